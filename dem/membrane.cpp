#include "dem/membrane.hpp"

#include "dem/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace dem {
namespace {

// The membrane starts from the coarser levels' answers (a cascade), each
// level relaxed a few sweeps, then takes multigrid V-cycles: relaxation
// smooths the error on each level and the coarser level removes what is
// smooth, each cycle a few sweeps over the unknown cells of all levels,
// about 4/3 of the finest one's.
constexpr int guess_sweeps = 4;     // on each level of the cascade
constexpr int membrane_sweeps = 2;  // before and after each coarse correction
constexpr int membrane_cycles = 4;
constexpr int sweeps_at_the_coarsest = 200;
constexpr int coarsest_cells = 64;

// An unknown cell as relaxation visits it.
struct Cell {
    std::size_t index;
    int x;
    int y;
    bool inner;     // the whole stencil inside the frame
    double weight;  // of the cell itself in the equation at it
};

// One level: the values, where they are unknown, and the equation's right
// side there (A u = f, zero on the finest level). What depends on the
// unknown cells alone is kept for the next cycle: the cells that relaxation
// visits and the coarser level of the membrane's correction.
struct Level {
    Level(int frame_width, int frame_height, std::vector<double> start, std::vector<std::uint8_t> holes,
          std::vector<double> sides)
        : width(frame_width), height(frame_height), values(std::move(start)), unknown(std::move(holes)),
          right_side(std::move(sides))
    {
    }

    int width;
    int height;
    std::vector<double> values;
    std::vector<std::uint8_t> unknown;
    std::vector<double> right_side;
    std::vector<Cell> cells;
    std::unique_ptr<Level> correction;

    [[nodiscard]] GridView<const double> grid() const noexcept { return {values, width, height}; }

    [[nodiscard]] bool coarsest() const noexcept
    {
        return width * height <= coarsest_cells || (width <= 2 && height <= 2);
    }
};

// How much cell p weighs in the Laplacian at q, mirror included.
int laplacian_weight(const Level& level, int qx, int qy, int px, int py) noexcept
{
    const int w = level.width;
    const int h = level.height;
    const int beside = (qy == py && clamped_to_the_frame(qx - 1, w) == px) + (qy == py && clamped_to_the_frame(qx + 1, w) == px) +
                       (qx == px && clamped_to_the_frame(qy - 1, h) == py) + (qx == px && clamped_to_the_frame(qy + 1, h) == py);
    return beside - 4 * (qx == px && qy == py);
}

// A level's unknown cells, row after row, listed once, their weights with
// them.
const std::vector<Cell>& cells_of(Level& level)
{
    // Away from the frame's edge the weight is the stencil's centre.
    constexpr int margin = 1;
    constexpr double inner_weight = -4.0;
    std::vector<Cell>& cells = level.cells;
    const int w = level.width;
    const int h = level.height;
    if (cells.empty()) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * w + x;
                if (level.unknown[i] == 0) {
                    continue;
                }
                const bool inner = x >= margin && x < w - margin && y >= margin && y < h - margin;
                cells.push_back({i, x, y, inner, inner ? inner_weight : double(laplacian_weight(level, x, y, x, y))});
            }
        }
    }
    return cells;
}

// The five-point Laplacian at an unknown cell.
double laplacian_at(const Level& level, const Cell& cell) noexcept
{
    if (!cell.inner) {
        return five_point_laplacian(level.grid(), cell.x, cell.y);
    }
    const double* u = &level.values[cell.index];
    const std::ptrdiff_t w = level.width;
    return u[-1] + u[1] + u[-w] + u[w] - 4 * u[0];
}

// Gauss-Seidel: each unknown cell in turn takes the value that makes the
// equation hold there.
void relax(Level& level, int sweeps)
{
    const std::vector<Cell>& cells = cells_of(level);
    const std::ptrdiff_t w = level.width;
    double* u = level.values.data();
    const double* f = level.right_side.data();
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        for (const Cell& cell : cells) {
            double* at = u + cell.index;
            if (!cell.inner) {
                *at -= (five_point_laplacian(level.grid(), cell.x, cell.y) - f[cell.index]) / cell.weight;
            } else {
                // The cell before, changed just now, is added last.
                *at = ((at[1] + at[-w]) + (at[w] - f[cell.index]) + at[-1]) * 0.25;
            }
        }
    }
}

// A level of half the size over 2 x 2 blocks of `fine`, with nothing in it.
Level coarser_frame(const Level& fine)
{
    Level coarse((fine.width + 1) / 2, (fine.height + 1) / 2, {}, {}, {});
    const std::size_t cells = std::size_t(coarse.width) * coarse.height;
    coarse.values.assign(cells, 0.0);
    coarse.unknown.assign(cells, 0);
    coarse.right_side.assign(cells, 0.0);
    return coarse;
}

template <typename Visit>
void for_each_block_cell(const Level& fine, int x, int y, Visit visit)
{
    for (int fy = 2 * y; fy < std::min(2 * y + 2, fine.height); ++fy) {
        for (int fx = 2 * x; fx < std::min(2 * x + 2, fine.width); ++fx) {
            visit(std::size_t(fy) * fine.width + fx);
        }
    }
}

// Where a fine cell at `x` lies between the coarse cells along one axis of
// `coarse_cells`: the two it reads and the share of the second.
struct Between {
    int low;
    int high;
    double share;
};

std::vector<Between> betweens(int fine_cells, int coarse_cells)
{
    std::vector<Between> along(static_cast<std::size_t>(fine_cells));
    for (int x = 0; x < fine_cells; ++x) {
        const double c = std::clamp((x - 0.5) / 2, 0.0, coarse_cells - 1.0);
        const int low = static_cast<int>(c);
        along[std::size_t(x)] = {low, std::min(low + 1, coarse_cells - 1), c - low};
    }
    return along;
}

// The coarse level's values, interpolated bilinearly at a fine cell.
double interpolated(const Level& coarse, const Between& x, const Between& y) noexcept
{
    const auto at = [&](int ax, int ay) { return coarse.values[std::size_t(ay) * coarse.width + ax]; };
    const double top = at(x.low, y.low) + x.share * (at(x.high, y.low) - at(x.low, y.low));
    const double bottom = at(x.low, y.high) + x.share * (at(x.high, y.high) - at(x.low, y.high));
    return top + y.share * (bottom - top);
}

// visit(c, each_fine_cell) for each cell c of `coarse`, where
// each_fine_cell(f) calls f(i) for the cells of its block in `fine`.
template <typename Visit>
void for_each_block(const Level& fine, const Level& coarse, Visit visit)
{
    for (int y = 0; y < coarse.height; ++y) {
        for (int x = 0; x < coarse.width; ++x) {
            visit(std::size_t(y) * coarse.width + x, [&](auto f) { for_each_block_cell(fine, x, y, f); });
        }
    }
}

// Each unknown cell of `fine` given combine(its value, the coarse level
// interpolated bilinearly there): the prolongation.
template <typename Combine>
void prolong(const Level& coarse, Level& fine, Combine combine)
{
    const std::vector<Between> across = betweens(fine.width, coarse.width);
    const std::vector<Between> down = betweens(fine.height, coarse.height);
    for (const Cell& cell : cells_of(fine)) {
        fine.values[cell.index] = combine(fine.values[cell.index],
                                          interpolated(coarse, across[std::size_t(cell.x)], down[std::size_t(cell.y)]));
    }
}

// The first guess: a coarse cell holds the mean of the cells of its block
// that have a value and is unknown where none has; its answer, interpolated,
// starts the fine unknown cells.
void first_guess(Level& level)
{
    if (level.coarsest()) {
        double sum = 0;
        int known = 0;
        for (std::size_t i = 0; i < level.values.size(); ++i) {
            if (level.unknown[i] == 0 && !std::isnan(level.values[i])) {
                sum += level.values[i];
                ++known;
            }
        }
        for (std::size_t i = 0; i < level.values.size(); ++i) {
            if (level.unknown[i] != 0 || std::isnan(level.values[i])) {
                level.values[i] = known > 0 ? sum / known : 0.0;
            }
        }
        relax(level, sweeps_at_the_coarsest);
        return;
    }
    Level coarse = coarser_frame(level);
    for_each_block(level, coarse, [&](std::size_t c, auto each_fine_cell) {
        double sum = 0;
        int known = 0;
        each_fine_cell([&](std::size_t i) {
            if (level.unknown[i] == 0 && !std::isnan(level.values[i])) {
                sum += level.values[i];
                ++known;
            }
        });
        coarse.values[c] = known > 0 ? sum / known : 0.0;
        coarse.unknown[c] = known == 0;
    });
    first_guess(coarse);
    prolong(coarse, level, [](double, double guess) { return guess; });
    relax(level, guess_sweeps);
}

// One V-cycle of the membrane's correction: the coarse level solves for the
// error of the fine one on the blocks of unknown cells alone, with the
// residual's block means as its right side, scaled to the coarser spacing
// (the Laplacian grows 4 times); `sweeps` before it and after it.
void cycle(Level& level, int sweeps)
{
    if (level.coarsest()) {
        relax(level, sweeps_at_the_coarsest);
        return;
    }
    relax(level, sweeps);
    if (!level.correction) {
        level.correction = std::make_unique<Level>(coarser_frame(level));
        Level& coarse = *level.correction;
        for_each_block(level, coarse, [&](std::size_t c, auto each_fine_cell) {
            bool all_unknown = true;
            each_fine_cell([&](std::size_t i) { all_unknown &= level.unknown[i] != 0; });
            coarse.unknown[c] = all_unknown ? 1 : 0;
        });
    }
    Level& coarse = *level.correction;
    std::fill(coarse.values.begin(), coarse.values.end(), 0.0);
    // The fine cells come row after row, so each block sums its residuals in
    // the block's own order.
    std::fill(coarse.right_side.begin(), coarse.right_side.end(), 0.0);
    for (const Cell& cell : cells_of(level)) {
        coarse.right_side[std::size_t(cell.y / 2) * coarse.width + std::size_t(cell.x / 2)] +=
            level.right_side[cell.index] - laplacian_at(level, cell);
    }
    for (int y = 0; y < coarse.height; ++y) {
        const int rows = std::min(2, level.height - 2 * y);
        for (int x = 0; x < coarse.width; ++x) {
            const int cells = rows * std::min(2, level.width - 2 * x);
            double& side = coarse.right_side[std::size_t(y) * coarse.width + x];
            side = 4 * side / cells;
        }
    }
    cycle(coarse, sweeps);
    prolong(coarse, level, [](double value, double correction) { return value + correction; });
    relax(level, sweeps);
}

}  // namespace

void fill_membrane(GridView<double> grid, std::span<const std::uint8_t> unknown)
{
    const std::span<double> values = grid.values;
    if (std::none_of(unknown.begin(), unknown.end(), [](std::uint8_t u) { return u != 0; })) {
        return;
    }
    Level level(grid.width, grid.height, std::vector<double>(values.begin(), values.end()),
                std::vector<std::uint8_t>(unknown.begin(), unknown.end()), std::vector<double>(values.size(), 0.0));
    first_guess(level);
    for (int i = 0; i < membrane_cycles; ++i) {
        cycle(level, membrane_sweeps);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (unknown[i] != 0) {
            values[i] = level.values[i];
        }
    }
}

}  // namespace dem
