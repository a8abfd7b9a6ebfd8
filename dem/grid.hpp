// The one shape of the DEM's arithmetic: a grid of values, width x height,
// row after row, owned (Grid) or viewed in place (GridView).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace dem {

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

    // The frame's edge as a mirror between cells: a step beyond it lands on
    // the edge cell again (the Neumann condition, no slope across).
    [[nodiscard]] T& clamped_at(int x, int y) const noexcept
    {
        return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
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

}  // namespace dem
