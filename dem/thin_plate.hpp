// The thin plate settled: the biharmonic equation (the Laplacian of the
// Laplacian, each with a Neumann edge at the frame: a step beyond it lands
// on the edge cell) on the cells without data, the cells within two steps of
// them holding the data as Dirichlet values.
//
// Solved by preconditioned conjugate gradients, in the flexible form, each
// step preconditioned by one symmetric multigrid V-cycle: Gauss-Seidel
// forwards before each coarse correction and backwards after it. The
// coarse levels are Galerkin's: each coarse operator is R A P of the finer
// masked one, with P the bilinear prolongation of cell-centred grids (each
// fine cell from the four coarse cells around it, 9/16, 3/16, 3/16, 1/16)
// onto the unknown cells only, and R its transpose. Built from the fine
// operator, the coarse one keeps the hole's edge where the fine one has it,
// where a coarse thin plate discretised anew would part from the fine one
// and diverge. The coarse operators reach two coarse cells (5 x 5 weights
// a cell); the coarsest level, a few hundred cells, is solved directly.
// The steps needed do not grow with the hole: a few, whatever its size.
#pragma once

#include "dem/grid.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace dem {

// Unknown cells of a plate that takes threads: with fewer, a step is over
// before the threads would have taken their share.
constexpr std::size_t plate_cells_for_threads = 50000;

// Fills the cells of `grid` where `unknown` (of the same shape) is not 0
// with the settled plate; what they held there is not read. The cells
// within two steps of an unknown one must hold numbers. A plate of at least
// `plate_cells_for_threads` cells is settled on `threads` threads, with the same
// cells on any number.
void settle_thin_plate(GridView<double> grid, std::span<const std::uint8_t> unknown, std::size_t threads = 1);

}  // namespace dem
