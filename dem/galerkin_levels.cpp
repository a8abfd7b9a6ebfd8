#include "dem/galerkin_levels.hpp"

#include <cmath>
#include <utility>

namespace dem::plate {
namespace {

// Gauss-Seidel sweeps before and after each coarse correction on the coarse
// levels, which cost a quarter as much as the finest and save more steps
// than they cost.
constexpr int smoothing_sweeps = 2;
constexpr std::size_t directly_solved = 400;  // unknown cells at most on the coarsest level

// The coarse cells that a fine cell at `x` takes its bilinear share from,
// the frame's edge folding them onto the edge cell.
struct Parents {
    std::array<int, 2> index;
    std::array<double, 2> weight;
};

Parents parents_of(int x, int coarse_cells) noexcept
{
    const int near = x / 2;
    const int far = x % 2 == 0 ? near - 1 : near + 1;
    return {{clamped_to_the_frame(near, coarse_cells), clamped_to_the_frame(far, coarse_cells)}, {0.75, 0.25}};
}

// A finer level as the Galerkin product needs it: its unknown cells and each
// one's row of weights on the unknown cells, visited as (x, y, weight).
struct FinerRows {
    int width;
    int height;
    const std::vector<Cell>* cells;
};

using CoarseRow = std::array<double, weights_a_cell>;

// The coarse level's frame and cells over `finer`: the 2 x 2 blocks that
// hold any fine unknown cell.
CoarseLevel coarse_cells_over(const FinerRows& finer)
{
    CoarseLevel coarse;
    coarse.width = (finer.width + 1) / 2;
    coarse.height = (finer.height + 1) / 2;
    coarse.stride = coarse.width + 2 * reach;
    coarse.number.assign(std::size_t(coarse.stride) * std::size_t(coarse.height + 2 * reach), -1);
    for (const Cell& fine : *finer.cells) {
        const std::size_t at = coarse.padded(fine.x / 2, fine.y / 2);
        if (coarse.number[at] < 0) {
            coarse.number[at] = static_cast<int>(coarse.cells.size());
            coarse.cells.push_back({fine.x / 2, fine.y / 2});
            coarse.padded_index.push_back(at);
        }
    }
    return coarse;
}

// The deep cells share one row, which keeps the weights a sweep reads in
// the caches; every other cell gets a row of its own. Which are deep, in the
// padded frame.
template <typename Deep>
std::vector<std::uint8_t> share_the_deep_row(CoarseLevel& coarse, Deep deep, const CoarseRow& deep_row)
{
    coarse.weights.assign(deep_row.begin(), deep_row.end());
    std::vector<std::uint8_t> deep_cell(coarse.number.size(), 0);
    for (std::size_t k = 0; k < coarse.cells.size(); ++k) {
        if (deep(coarse.cells[k].x, coarse.cells[k].y)) {
            deep_cell[coarse.padded_index[k]] = 1;
            coarse.row.push_back(0);
        } else {
            coarse.row.push_back(coarse.weights.size());
            coarse.weights.resize(coarse.weights.size() + weights_a_cell, 0.0);
        }
    }
    return deep_cell;
}

// A P for one fine row, on the coarse cells within three of the fine cell's
// block: 8 x 8 of them from (base_x, base_y).
constexpr int span = 8;
using RowOfAp = std::array<double, span * span>;

struct FineCellParents {
    Parents px;
    Parents py;
    int base_x;
    int base_y;
};

// One fine row of A P spread by P's transpose onto the rows of the fine
// cell's coarse parents that have rows of their own.
template <typename Owner>
void spread_by_p_transpose(CoarseLevel& coarse, const FineCellParents& fine, const RowOfAp& row_of_ap, Owner shallow_owner)
{
    const Parents& px = fine.px;
    const Parents& py = fine.py;
    const int base_x = fine.base_x;
    const int base_y = fine.base_y;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const int owner = shallow_owner(px.index[i], py.index[j]);
            if (owner < 0) {
                continue;
            }
            const double p = px.weight[i] * py.weight[j];
            double* weights = &coarse.weights[coarse.row[std::size_t(owner)]];
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int ax = px.index[i] + dx - base_x;
                    const int ay = py.index[j] + dy - base_y;
                    if (ax >= 0 && ax < span && ay >= 0 && ay < span) {
                        weights[(dy + reach) * side + dx + reach] += p * row_of_ap[std::size_t(ay) * span + std::size_t(ax)];
                    }
                }
            }
        }
    }
}

// The coarse level under `finer`, whose unknown cells are the 2 x 2 blocks
// holding any fine unknown one, and its operator R A P. Where `deep` says
// that every fine cell a coarse row reads is unknown, away from the edge,
// the row is `deep_row`, the same everywhere.
template <typename Row, typename Deep>
CoarseLevel galerkin(const FinerRows& finer, Row row, Deep deep, const CoarseRow& deep_row)
{
    CoarseLevel coarse = coarse_cells_over(finer);
    const std::vector<std::uint8_t> deep_cell = share_the_deep_row(coarse, deep, deep_row);
    const auto shallow_owner = [&](int x, int y) {
        const std::size_t at = coarse.padded(x, y);
        return deep_cell[at] != 0 ? -1 : coarse.number[at];
    };
    // A P for one fine row, on the coarse cells within three of the fine
    // cell's block, then spread by P's transpose.
    RowOfAp row_of_ap{};
    for (std::size_t k = 0; k < finer.cells->size(); ++k) {
        const Cell fine = (*finer.cells)[k];
        const Parents px = parents_of(fine.x, coarse.width);
        const Parents py = parents_of(fine.y, coarse.height);
        if (shallow_owner(px.index[0], py.index[0]) < 0 && shallow_owner(px.index[1], py.index[0]) < 0 &&
            shallow_owner(px.index[0], py.index[1]) < 0 && shallow_owner(px.index[1], py.index[1]) < 0) {
            continue;
        }
        const int base_x = fine.x / 2 - 3;
        const int base_y = fine.y / 2 - 3;
        row_of_ap.fill(0.0);
        row(k, [&](int x, int y, double a) {
            const Parents px = parents_of(x, coarse.width);
            const Parents py = parents_of(y, coarse.height);
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    if (coarse.number[coarse.padded(px.index[i], py.index[j])] >= 0) {
                        row_of_ap[std::size_t(py.index[j] - base_y) * span + std::size_t(px.index[i] - base_x)] +=
                            a * px.weight[i] * py.weight[j];
                    }
                }
            }
        });
        spread_by_p_transpose(coarse, {px, py, base_x, base_y}, row_of_ap, shallow_owner);
    }
    coarse.correction.assign(coarse.number.size(), 0.0);
    coarse.right_side.assign(coarse.cells.size(), 0.0);
    coarse.residual.assign(coarse.cells.size(), 0.0);
    return coarse;
}

// One row of a coarse operator's weights on the correction's cells, as a
// tree of sums rather than a chain of them.
inline double row_of_five(const double* weights, const double* e) noexcept
{
    return (weights[0] * e[0] + weights[1] * e[1]) + (weights[3] * e[3] + weights[4] * e[4]) + weights[2] * e[2];
}

// The coarse operator's row at cell k, on the padded correction. The cell's
// own row comes last, and in it the two cells before it last of all: a
// sweep has just changed the cells beside it, and everything else is summed
// while it does.
double coarse_operator(const CoarseLevel& level, std::size_t k) noexcept
{
    const double* weights = level.weights_of(k);
    const double* e = &level.correction[level.padded_index[k]] - reach;
    const std::ptrdiff_t stride = level.stride;
    const double others =
        (row_of_five(weights, e - 2 * stride) + row_of_five(weights + side, e - stride)) +
        (row_of_five(weights + 3 * side, e + stride) + row_of_five(weights + 4 * side, e + 2 * stride));
    const double* middle = weights + 2 * side;
    const double after = (middle[3] * e[3] + middle[4] * e[4]) + middle[2] * e[2];
    return (others + after) + (middle[0] * e[0] + middle[1] * e[1]);
}

void coarse_sweep(CoarseLevel& level, bool forwards, raster::ThreadPool& threads)
{
    const auto update = [&level](std::size_t k) {
        // The inverse is taken apart from the sum, which is what the sweep waits for.
        const double inverse_diagonal = 1 / level.weights_of(k)[centre];
        level.correction[level.padded_index[k]] += (level.right_side[k] - coarse_operator(level, k)) * inverse_diagonal;
    };
    if (level.strips) {
        level.strips->sweep(threads, forwards, update);
        return;
    }
    const std::size_t n = level.cells.size();
    for (std::size_t step = 0; step < n; ++step) {
        update(forwards ? step : n - 1 - step);
    }
}

// The coarsest level's matrix, made symmetric against rounding, factorised.
void factorise(CoarseLevel& level)
{
    const std::size_t n = level.cells.size();
    std::vector<double>& m = level.factor;
    m.assign(n * n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                const int other =
                    level.number[std::size_t(std::ptrdiff_t(level.padded_index[k]) + std::ptrdiff_t(dy) * level.stride + dx)];
                if (other >= 0) {
                    const double a = level.weights_of(k)[(dy + reach) * side + dx + reach];
                    m[k * n + std::size_t(other)] += a / 2;
                    m[std::size_t(other) * n + k] += a / 2;
                    level.band = std::max(level.band, k > std::size_t(other) ? k - std::size_t(other) : std::size_t(other) - k);
                }
            }
        }
    }
    // The cells come row by row, so the matrix is banded, and so is its
    // factor.
    const std::size_t b = level.band;
    const auto from = [b](std::size_t i) { return i > b ? i - b : 0; };
    for (std::size_t j = 0; j < n; ++j) {
        double d = m[j * n + j];
        for (std::size_t k = from(j); k < j; ++k) {
            d -= m[j * n + k] * m[j * n + k];
        }
        m[j * n + j] = std::sqrt(std::max(d, 1e-300));
        for (std::size_t i = j + 1; i < std::min(n, j + b + 1); ++i) {
            double s = m[i * n + j];
            for (std::size_t k = from(i); k < j; ++k) {
                s -= m[i * n + k] * m[j * n + k];
            }
            m[i * n + j] = s / m[j * n + j];
        }
    }
}

void solve_directly(CoarseLevel& level)
{
    const std::size_t n = level.cells.size();
    const std::size_t b = level.band;
    const std::vector<double>& m = level.factor;
    std::vector<double>& y = level.residual;
    for (std::size_t i = 0; i < n; ++i) {
        double s = level.right_side[i];
        for (std::size_t k = i > b ? i - b : 0; k < i; ++k) {
            s -= m[i * n + k] * y[k];
        }
        y[i] = s / m[i * n + i];
    }
    for (std::size_t i = n; i-- > 0;) {
        double s = y[i];
        for (std::size_t k = i + 1; k < std::min(n, i + b + 1); ++k) {
            s -= m[k * n + i] * level.correction[level.padded_index[k]];
        }
        level.correction[level.padded_index[i]] = s / m[i * n + i];
    }
}

// The fine operator's rows on the unknown cells, for the Galerkin product.
auto fine_rows(std::span<const std::uint8_t> unknown, int width, int height, const std::vector<Cell>& cells)
{
    return [unknown, width, height, &cells](std::size_t k, auto visit) {
        for_each_bilaplacian_term(width, height, cells[k].x, cells[k].y, [&](int x, int y, double weight) {
            if (unknown[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0) {
                visit(x, y, weight);
            }
        });
    };
}

// Whether `flag` holds on every finer cell that the coarse row at (x, y)
// reads (8 x 8 from 2x - 3): a box sum over a table of the flags.
template <typename Flag>
auto all_under(int width, int height, Flag flag)
{
    const std::size_t stride = std::size_t(width) + 1;
    std::vector<int> sums(stride * std::size_t(height + 1), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            sums[std::size_t(y + 1) * stride + std::size_t(x + 1)] =
                (flag(x, y) ? 1 : 0) + sums[std::size_t(y) * stride + std::size_t(x + 1)] +
                sums[std::size_t(y + 1) * stride + std::size_t(x)] - sums[std::size_t(y) * stride + std::size_t(x)];
        }
    }
    return [sums = std::move(sums), stride, width, height](int x, int y) {
        const int x0 = 2 * x - 3;
        const int y0 = 2 * y - 3;
        const int x1 = x0 + 8;
        const int y1 = y0 + 8;
        if (x0 < 0 || y0 < 0 || x1 > width || y1 > height) {
            return false;
        }
        const auto at = [&](int ax, int ay) { return sums[std::size_t(ay) * stride + std::size_t(ax)]; };
        return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) == 64;
    };
}

// Deep under the finest level: every cell read unknown, two inside the frame.
auto deep_under(std::span<const std::uint8_t> unknown, int width, int height)
{
    return all_under(width, height, [&](int x, int y) {
        const bool inner = x >= reach && y >= reach && x < width - reach && y < height - reach;
        return inner && unknown[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0;
    });
}

// Deep under a coarse level: every cell read unknown and deep itself.
auto deep_under(const CoarseLevel& finer)
{
    return all_under(finer.width, finer.height, [&](int x, int y) {
        const int k = finer.number[finer.padded(x, y)];
        return k >= 0 && finer.row[std::size_t(k)] == 0;
    });
}

// A coarse level's rows, for the Galerkin product.
auto coarse_rows(const CoarseLevel& finer)
{
    return [&finer](std::size_t k, auto visit) {
        const Cell c = finer.cells[k];
        const double* weights = finer.weights_of(k);
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                const double a = weights[(dy + reach) * side + dx + reach];
                if (a != 0) {
                    visit(c.x + dx, c.y + dy, a);
                }
            }
        }
    };
}

const auto nowhere_deep = [](int, int) { return false; };

// The deep row of the level under one whose deep row is `finer_deep`, from a
// patch of such rows.
CoarseRow deep_row_under(const CoarseRow& finer_deep)
{
    constexpr int size = 40;
    CoarseLevel patch;
    patch.width = size;
    patch.height = size;
    patch.stride = size + 2 * reach;
    patch.number.assign(std::size_t(patch.stride) * std::size_t(size + 2 * reach), -1);
    patch.weights.assign(finer_deep.begin(), finer_deep.end());
    for (int y = reach; y < size - reach; ++y) {
        for (int x = reach; x < size - reach; ++x) {
            patch.number[patch.padded(x, y)] = static_cast<int>(patch.cells.size());
            patch.padded_index.push_back(patch.padded(x, y));
            patch.cells.push_back({x, y});
            patch.row.push_back(0);
        }
    }
    const CoarseLevel under = galerkin({size, size, &patch.cells}, coarse_rows(patch), nowhere_deep, CoarseRow{});
    CoarseRow row{};
    std::copy_n(under.weights_of(std::size_t(under.number[under.padded(size / 4, size / 4)])), weights_a_cell,
                row.begin());
    return row;
}

// The coarse row of the deep interior, from a patch that is all unknown
// within its rim.
const CoarseRow& deep_coarse_row()
{
    static const CoarseRow row = [] {
        constexpr int size = 40;
        std::vector<std::uint8_t> unknown(std::size_t(size) * size, 0);
        std::vector<Cell> cells;
        for (int y = reach; y < size - reach; ++y) {
            for (int x = reach; x < size - reach; ++x) {
                unknown[std::size_t(y) * size + std::size_t(x)] = 1;
                cells.push_back({x, y});
            }
        }
        const CoarseLevel patch = galerkin({size, size, &cells}, fine_rows(unknown, size, size, cells), nowhere_deep,
                                           CoarseRow{});
        const int middle = patch.number[patch.padded(size / 4, size / 4)];
        CoarseRow weights{};
        std::copy_n(patch.weights_of(std::size_t(middle)), weights_a_cell, weights.begin());
        return weights;
    }();
    return row;
}

}  // namespace

ParentCells parent_cells(const std::vector<Cell>& fine_cells, const CoarseLevel& coarse)
{
    ParentCells parents(fine_cells.size());
    for (std::size_t k = 0; k < fine_cells.size(); ++k) {
        const Parents px = parents_of(fine_cells[k].x, coarse.width);
        const Parents py = parents_of(fine_cells[k].y, coarse.height);
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                parents[k][std::size_t(2 * j + i)] = static_cast<std::uint32_t>(coarse.padded(px.index[i], py.index[j]));
            }
        }
    }
    return parents;
}

SharesTaken shares_taken(const ParentCells& parents, const CoarseLevel& coarse)
{
    SharesTaken shares{std::vector<std::uint32_t>(coarse.cells.size() + 1, 0), {}};
    const auto for_each_share = [&](auto take) {
        for (std::size_t k = 0; k < parents.size(); ++k) {
            for (std::size_t q = 0; q < 4; ++q) {
                const int owner = coarse.number[parents[k][q]];
                if (owner >= 0) {
                    take(std::size_t(owner), static_cast<std::uint32_t>(4 * k + q));
                }
            }
        }
    };
    for_each_share([&](std::size_t owner, std::uint32_t) { ++shares.begin[owner + 1]; });
    for (std::size_t c = 0; c < coarse.cells.size(); ++c) {
        shares.begin[c + 1] += shares.begin[c];
    }
    shares.taken.resize(shares.begin.back());
    std::vector<std::uint32_t> next(shares.begin.begin(), shares.begin.end() - 1);
    for_each_share([&](std::size_t owner, std::uint32_t share) { shares.taken[next[owner]++] = share; });
    return shares;
}

void coarse_cycle(std::vector<CoarseLevel>& levels, std::size_t l, raster::ThreadPool& threads)
{
    CoarseLevel& level = levels[l];
    const std::size_t n = level.cells.size();
    // The correction is 0 off the unknown cells, whatever the cycle does.
    for_each_cell(threads, n, [&](std::size_t k) { level.correction[level.padded_index[k]] = 0; });
    if (l + 1 == levels.size()) {
        solve_directly(level);
        return;
    }
    for (int sweep = 0; sweep < smoothing_sweeps; ++sweep) {
        coarse_sweep(level, true, threads);
    }
    for_each_cell(threads, n,
                  [&](std::size_t k) { level.residual[k] = level.right_side[k] - coarse_operator(level, k); });
    CoarseLevel& coarse = levels[l + 1];
    restrict_to(coarse, threads, [&](std::size_t k) { return level.residual[k]; });
    coarse_cycle(levels, l + 1, threads);
    for_each_cell(threads, n, [&](std::size_t k) {
        level.correction[level.padded_index[k]] += prolonged(coarse, level.parents, k);
    });
    for (int sweep = 0; sweep < smoothing_sweeps; ++sweep) {
        coarse_sweep(level, false, threads);
    }
}

std::vector<CoarseLevel> galerkin_levels(std::span<const std::uint8_t> unknown, int width, int height,
                                         const std::vector<Cell>& cells)
{
    std::vector<CoarseLevel> levels;
    levels.push_back(galerkin({width, height, &cells}, fine_rows(unknown, width, height, cells),
                              deep_under(unknown, width, height), deep_coarse_row()));
    CoarseRow deep_row = deep_coarse_row();
    while (levels.back().cells.size() > directly_solved) {
        const CoarseLevel& finer = levels.back();
        // Small holes have no deep cells, and need no deep row.
        const bool deep = std::find(finer.row.begin(), finer.row.end(), 0) != finer.row.end();
        if (deep) {
            deep_row = deep_row_under(deep_row);
        }
        CoarseLevel next =
            deep ? galerkin({finer.width, finer.height, &finer.cells}, coarse_rows(finer), deep_under(finer), deep_row)
                 : galerkin({finer.width, finer.height, &finer.cells}, coarse_rows(finer), nowhere_deep, deep_row);
        levels.back().parents = parent_cells(levels.back().cells, next);
        next.shares = shares_taken(levels.back().parents, next);
        levels.push_back(std::move(next));
    }
    factorise(levels.back());
    return levels;
}

}  // namespace dem::plate
