// The one shape of the DEM's arithmetic: a grid of values, width x height,
// row after row, owned (Grid) or viewed in place (GridView).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace dem {

// The frame's edge as a mirror between cells: a step beyond it lands on the
// edge cell again (the Neumann condition, no slope across).
[[nodiscard]] inline int clamped_to_the_frame(int i, int n) noexcept
{
    return std::clamp(i, 0, n - 1);
}

template <typename T>
struct GridView {
    std::span<T> values;
    int width = 0;
    int height = 0;

    [[nodiscard]] std::size_t index(int x, int y) const noexcept
    {
        return std::size_t(y) * std::size_t(width) + std::size_t(x);
    }

    [[nodiscard]] T& at(int x, int y) const noexcept { return values[index(x, y)]; }

    // The same cells, read only.
    [[nodiscard]] operator GridView<const T>() const noexcept
        requires(!std::is_const_v<T>)
    {
        return {values, width, height};
    }

    [[nodiscard]] T& clamped_at(int x, int y) const noexcept
    {
        return at(clamped_to_the_frame(x, width), clamped_to_the_frame(y, height));
    }
};

// A grid of values that owns them.
struct Grid {
    int width = 0;
    int height = 0;
    std::vector<double> values;

    [[nodiscard]] GridView<double> view() noexcept { return {values, width, height}; }
    [[nodiscard]] GridView<const double> view() const noexcept { return {values, width, height}; }
};

// The grid of stencil(grid, x, y) at every cell of `grid`.
template <typename Stencil>
[[nodiscard]] Grid each_cell(GridView<const double> grid, Stencil stencil)
{
    Grid out{grid.width, grid.height, std::vector<double>(grid.values.size())};
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            out.values[grid.index(x, y)] = stencil(grid, x, y);
        }
    }
    return out;
}

// The five-point Laplacian at (x, y), the frame's edge a mirror:
//
//          1
//       1 -4  1
//          1
[[nodiscard]] inline double five_point_laplacian(GridView<const double> grid, int x, int y) noexcept
{
    return grid.clamped_at(x - 1, y) + grid.clamped_at(x + 1, y) + grid.clamped_at(x, y - 1) +
           grid.clamped_at(x, y + 1) - 4 * grid.at(x, y);
}

}  // namespace dem
