// A coarse elevation grid made finer without facets.
//
// Each cell becomes a block of factor x factor pixels:
//
//     cells                 pixels (factor 3)
//     +-----+-----+         +--+--+--+--+--+--+
//     |     |     |         |  |  |  |  |  |  |
//     |  a  |  b  |   --->  +--+--+--+--+--+--+   a smooth surface (a cubic
//     |     |     |         |  |  a  |  |  b  |   B-spline knotted at the cells'
//     +-----+-----+         +--+--+--+--+--+--+   centres) whose pixels in the
//                           |  |  |  |  |  |  |   block of a average to a
//                           +--+--+--+--+--+--+
//
// Bilinear interpolation makes every cell a plane, and the relief of its
// pixels a chequerboard of facets. The spline is smooth, and its blocks
// average to their cells: its coefficients come from the inverse of the
// blocks' mean of the cubic B-spline, a symmetric filter of five taps over
// the coefficients, run as recursive filters with its two poles, causally
// and anti-causally along each line (for interpolation at the cells'
// centres it would be the one pole sqrt(3) - 2). Rounds of back-projection,
// which settled on the same pixels, took up to 30 passes of the spline.
//
// A spline rings beside a spike or a cliff, and holding the means feeds the
// ringing. So once the blocks hold their means, pixels within three cells
// of a step (a spike, a cliff, the edge of flat ground; in cells of whole
// metres, not the one-metre steps of the recording) are held within the
// range of the two by two cells around them (blended into the next across
// a cell, so that a held pixel does not jump), and each block's remaining
// difference is shared among its pixels within those bounds. Everywhere
// else the spline bends past its cells as the ground does (the true ground
// leaves its cells' range at a fifth to a third of its pixels): flat ground
// beside a cliff stays flat, and ridges and saddles keep their shape.
#pragma once

#include "dem/grid.hpp"

namespace dem {

// `cells` enlarged `factor` times across and down (factor >= 1). A cell
// without data (NaN) gives a block without data; the spline runs over a
// stand-in for it, peeled in from the cells around.
[[nodiscard]] Grid enlarge(const Grid& cells, int factor);

// The mean of each factor x factor block of `pixels`, whose width and
// height are multiples of `factor`.
[[nodiscard]] Grid block_means(const Grid& pixels, int factor);

}  // namespace dem
