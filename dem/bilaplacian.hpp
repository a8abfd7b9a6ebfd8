// The thin plate's operator, the biharmonic (the five-point Laplacian of
// the five-point Laplacian), each Laplacian with a Neumann edge at the frame:
// a step beyond it lands on the edge cell. Shared by the conjugate-gradient
// driver, which applies it, and the multigrid hierarchy, which builds its
// Galerkin operators from it.
#pragma once

#include "dem/grid.hpp"

#include <cstddef>

namespace dem::plate {

constexpr int reach = 2;  // of every level's operator, in its own cells
constexpr int side = 2 * reach + 1;
constexpr int weights_a_cell = side * side;
constexpr int centre = weights_a_cell / 2;

struct Cell {
    int x;
    int y;
};

// The thin plate's operator at (x, y), as weights on the cells it reads: the
// Laplacian (1, 1, -4, 1, 1) of the Laplacian, a step beyond the frame's
// edge landing on the edge cell.
template <typename Visit>
void for_each_bilaplacian_term(int width, int height, int x, int y, Visit visit)
{
    const auto laplacian = [&](int cx, int cy, double weight, auto term) {
        term(clamped_to_the_frame(cx - 1, width), cy, weight);
        term(clamped_to_the_frame(cx + 1, width), cy, weight);
        term(cx, clamped_to_the_frame(cy - 1, height), weight);
        term(cx, clamped_to_the_frame(cy + 1, height), weight);
        term(cx, cy, -4 * weight);
    };
    laplacian(x, y, 1.0, [&](int nx, int ny, double outer) { laplacian(nx, ny, outer, visit); });
}

// The operator at frame index i on `u`, its thirteen cells inside the frame.
inline double inner_bilaplacian(const double* u, std::size_t i, std::size_t w) noexcept
{
    return 20 * u[i] - 8 * (u[i - 1] + u[i + 1] + u[i - w] + u[i + w]) +
           2 * (u[i - w - 1] + u[i - w + 1] + u[i + w - 1] + u[i + w + 1]) + u[i - 2] + u[i + 2] + u[i - 2 * w] +
           u[i + 2 * w];
}

// The same, with the two cells on the side `behind` (-1 or 1) of i added
// last: a sweep has just changed them, and the rest is summed meanwhile.
inline double swept_bilaplacian(const double* u, std::size_t i, std::size_t w, std::ptrdiff_t behind) noexcept
{
    const double* c = u + i;
    const std::ptrdiff_t row = std::ptrdiff_t(w);
    const double rest = 20 * c[0] - 8 * (c[-behind] + c[-row] + c[row]) +
                        2 * ((c[-row - 1] + c[-row + 1]) + (c[row - 1] + c[row + 1])) + (c[-2 * behind] + c[-2 * row]) +
                        c[2 * row];
    return (rest + c[2 * behind]) - 8 * c[behind];
}

// The operator at (x, y) on `grid`, near the frame's edge.
inline double edge_bilaplacian(GridView<const double> grid, int x, int y) noexcept
{
    double sum = 0;
    for_each_bilaplacian_term(grid.width, grid.height, x, y,
                              [&](int tx, int ty, double weight) { sum += weight * grid.at(tx, ty); });
    return sum;
}

}  // namespace dem::plate
