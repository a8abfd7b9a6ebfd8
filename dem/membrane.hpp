// The membrane: Laplace's equation on the cells without data, the data
// around them as Dirichlet values and a Neumann condition at the frame's
// edge (a step beyond it lands on the edge cell again), discretised by the
// five-point Laplacian.
//
// Solved by multigrid: nested iteration first, the grid coarsened by block
// means (restriction) until it is small, solved there by Gauss-Seidel, and
// every finer level started from the coarser one's answer by bilinear
// prolongation and relaxed; then a fixed number of V-cycles of the coarse
// correction, Gauss-Seidel before and after each.
#pragma once

#include "dem/grid.hpp"

#include <cstdint>
#include <span>

namespace dem {

// The membrane on its own, over the cells where `unknown` is not 0; the
// other cells keep their values. It reads the four cells beside each
// unknown one: those must hold numbers.
void fill_membrane(GridView<double> grid, std::span<const std::uint8_t> unknown);

}  // namespace dem
