// The walks over a grid of width x height cells, row after row, that the
// fills and the enlargement share: the four cells beside one, and the
// four-connected region around one.
#pragma once

#include <cstddef>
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

}  // namespace dem
