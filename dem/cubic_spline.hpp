// The cubic B-spline over a grid's cells, evaluated at the centres of its
// pixels when each cell becomes factor x factor of them, each block of
// pixels averaging to its cell. Its coefficients come from the inverse of
// the blocks' mean of the spline (five taps over the coefficients), run as
// recursive filters with its poles, causally and anti-causally along each
// line, each line reflected about its first and last samples (whole-sample
// symmetry).
#pragma once

#include "dem/grid.hpp"

#include <vector>

namespace dem {

// Where the pixels of a line of n samples enlarged `factor` times take their
// values from: for each pixel, its four coefficients and their weights. The
// same for every line of that length.
struct Taps {
    std::vector<int> index;       // four a pixel
    std::vector<double> weight;   // four a pixel
    std::vector<double> poles;    // of the prefilter that gives each block its cell's mean
};

[[nodiscard]] Taps taps_for(int n, int factor);

// Adds the spline of `cells` to every pixel of `pixels`: down the
// columns of the cells first, while the grid is small, then along the rows
// of pixels.
void add_spline(const Grid& cells, const Taps& down_taps, const Taps& across_taps, Grid& pixels);

}  // namespace dem
