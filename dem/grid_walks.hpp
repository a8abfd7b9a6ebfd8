// The walks over a grid of width x height cells, row after row, that the
// fills, the enlargement and the masks share: the four cells beside one,
// the four-connected region around one, and the cells that reach the edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dem {

// visit(j) for each of the four cells beside cell i that lie in the frame:
// left, right, above, below.
template <typename Visit>
void for_each_neighbour(std::size_t i, int width, int height, Visit visit)
{
    const std::size_t w = std::size_t(width);
    const std::size_t x = i % w;
    const std::size_t y = i / w;
    if (x > 0) {
        visit(i - 1);
    }
    if (x + 1 < w) {
        visit(i + 1);
    }
    if (y > 0) {
        visit(i - w);
    }
    if (y + 1 < std::size_t(height)) {
        visit(i + w);
    }
}

// visit(i) for every cell four-connected to `start` through cells that
// `take(i)` claims (it returns whether it took i, and takes each once);
// `start` must be taken already. `pending` is scratch.
template <typename Take, typename Visit>
void flood_fill(std::size_t start, int width, int height, std::vector<std::size_t>& pending, Take take, Visit visit)
{
    pending.assign(1, start);
    while (!pending.empty()) {
        const std::size_t i = pending.back();
        pending.pop_back();
        visit(i);
        for_each_neighbour(i, width, height, [&](std::size_t j) {
            if (take(j)) {
                pending.push_back(j);
            }
        });
    }
}

// 1 for every cell that `open(i)` holds for and that reaches the frame's
// edge through such cells, four-connected; 0 for the rest. No data that
// reaches the edge is the outside of the data, as the fill tells it from
// the voids.
template <typename Open>
[[nodiscard]] std::vector<std::uint8_t> reaching_the_edge(int width, int height, Open open)
{
    std::vector<std::uint8_t> reached(std::size_t(width) * std::size_t(height), 0);
    const auto take = [&](std::size_t i) {
        if (reached[i] != 0 || !open(i)) {
            return false;
        }
        reached[i] = 1;
        return true;
    };
    std::vector<std::size_t> pending;
    const auto visit = [&](std::size_t i) {
        if (take(i)) {
            flood_fill(i, width, height, pending, take, [](std::size_t) {});
        }
    };
    for (int x = 0; x < width; ++x) {
        visit(std::size_t(x));
        visit(std::size_t(height - 1) * std::size_t(width) + std::size_t(x));
    }
    for (int y = 0; y < height; ++y) {
        visit(std::size_t(y) * std::size_t(width));
        visit(std::size_t(y) * std::size_t(width) + std::size_t(width - 1));
    }
    return reached;
}

}  // namespace dem
