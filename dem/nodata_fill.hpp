// Cells without data, filled so that they shade like the ground would.
//
// Two kinds, told apart by where they lie in the frame:
//
//     +----------------------------------+
//     |~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~|   ~  outside: no data reaching the
//     |~~~~~~~~+-------------------+~~~~~|      frame's edge (beyond a border,
//     |~~~~~~~~|   ground    .--.  |~~~~~|      a coast, a survey's footprint);
//     |~~~~~~~~|            ( oo ) |~~~~~|      filled calm: a membrane that
//     |~~~~~~~~|             '--'  |~~~~~|      levels off without overshoot,
//     |~~~~~~~~+-------------------+~~~~~|      or flat at a level given
//     +----------------------------------+
//                                             o  a void: no data enclosed by
//                                                data; filled so that the
//                                                slopes around it go on through
//                                                it (minimum curvature, a thin
//                                                plate bent to the cells around)
//
// In the textbook's words: the outside is the membrane, Laplace's equation
// with the data as Dirichlet values and a Neumann condition at the frame's
// edge, solved on the cells without data only. It starts from nested
// iteration: the grid coarsened by block means (restriction) until it is
// small, solved there by Gauss-Seidel, and every finer level started from
// the coarser one's answer by bilinear prolongation and relaxed; then a
// fixed number of multigrid V-cycles settle it. A void is the thin plate,
// the biharmonic equation (thin_plate.hpp). Each hole of the outside, and
// each group of voids within two cells of each other, is filled in a frame
// of its own around it, and the pieces share nothing they write, so threads
// take them side by side: first the outside, then the voids, which read it.
#pragma once

#include "dem/grid.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace dem {

struct FilledCells {
    std::size_t voids = 0;    // in holes enclosed by data
    std::size_t outside = 0;  // in nodata that reaches the frame's edge
};

// Fills every NaN of `grid`: the outside with the membrane, or with
// `outside_level` when one is given, then the voids with the thin plate. At least one cell must hold data.
// `progress`, where there is one, hears how far the fill is (0 ... 1) as it
// goes, one call at a time, from whichever thread finished a piece. The
// fill runs on `threads` threads, 0 for one a usable processor; it gives
// the same cells on any number.
FilledCells fill_nodata(GridView<double> grid, std::optional<double> outside_level,
                        const std::function<void(double)>& progress = {}, unsigned threads = 0);

}  // namespace dem
