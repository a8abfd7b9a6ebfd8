#include "dem/thin_plate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>
#include <cstdlib>

namespace dem {
namespace {

constexpr int reach = 2;  // of every level's operator, in its own cells
constexpr int side = 2 * reach + 1;
constexpr int weights_a_cell = side * side;
constexpr int centre = weights_a_cell / 2;
// Gauss-Seidel sweeps before and after each coarse correction: one on the
// finest level, two on the coarse ones, which cost a quarter as much and
// save more steps than they cost.
constexpr int fine_sweeps = 1;
constexpr int smoothing_sweeps = 2;
constexpr std::size_t directly_solved = 400;  // unknown cells at most on the coarsest level
constexpr int steps_at_most = 50;
constexpr double settled = 1e-5;  // the largest change of a step, of the data's span

struct Cell {
    int x;
    int y;
};

int clamped(int i, int n) noexcept
{
    return std::clamp(i, 0, n - 1);
}

// The thin plate's operator at (x, y), as weights on the cells it reads: the
// Laplacian (1, 1, -4, 1, 1) of the Laplacian, a step beyond the frame's
// edge landing on the edge cell.
template <typename Visit>
void for_each_bilaplacian_term(int width, int height, int x, int y, Visit visit)
{
    const auto laplacian = [&](int cx, int cy, double weight, auto term) {
        term(clamped(cx - 1, width), cy, weight);
        term(clamped(cx + 1, width), cy, weight);
        term(cx, clamped(cy - 1, height), weight);
        term(cx, clamped(cy + 1, height), weight);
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

// The operator at (x, y) on `u`, near the frame's edge.
double edge_bilaplacian(const std::vector<double>& u, int width, int height, Cell cell) noexcept
{
    double sum = 0;
    for_each_bilaplacian_term(width, height, cell.x, cell.y,
                              [&](int x, int y, double weight) { sum += weight * u[std::size_t(y) * width + x]; });
    return sum;
}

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
    return {{clamped(near, coarse_cells), clamped(far, coarse_cells)}, {0.75, 0.25}};
}

// A coarse level: its unknown cells, each with its 5 x 5 weights, and the
// correction it solves for, in a frame padded by the operator's reach so
// that every weight lands in it.
struct CoarseLevel {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<Cell> cells;
    std::vector<std::size_t> padded_index;  // of each cell
    std::vector<int> number;                // of the cell at each padded index, -1 where known
    std::vector<double> weights;            // rows of weights_a_cell, offsets row after row; the first the deep one
    std::vector<std::size_t> row;           // of each cell, where its weights start
    std::vector<double> correction;         // padded, 0 off the unknown cells
    std::vector<double> right_side;         // a cell
    std::vector<double> residual;           // a cell
    std::vector<double> factor;             // of the coarsest: its Cholesky factor, row after row
    std::size_t band = 0;                   // of the coarsest: how far from the diagonal the factor reaches
    std::vector<std::array<std::uint32_t, 4>> parents;  // of each cell on the next coarser level

    [[nodiscard]] const double* weights_of(std::size_t k) const noexcept { return &weights[row[k]]; }

    [[nodiscard]] std::size_t padded(int x, int y) const noexcept
    {
        return std::size_t(y + reach) * std::size_t(stride) + std::size_t(x + reach);
    }
};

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
    constexpr int span = 8;
    std::array<double, span * span> row_of_ap{};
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
    coarse.correction.assign(coarse.number.size(), 0.0);
    coarse.right_side.assign(coarse.cells.size(), 0.0);
    coarse.residual.assign(coarse.cells.size(), 0.0);
    return coarse;
}

// The coarse operator's row at cell k, on the padded correction.
double coarse_operator(const CoarseLevel& level, std::size_t k) noexcept
{
    const double* weights = level.weights_of(k);
    const double* e = &level.correction[level.padded_index[k]];
    double sum = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            sum += weights[(dy + reach) * side + dx + reach] * e[std::ptrdiff_t(dy) * level.stride + dx];
        }
    }
    return sum;
}

void coarse_sweep(CoarseLevel& level, bool forwards)
{
    const std::size_t n = level.cells.size();
    for (std::size_t step = 0; step < n; ++step) {
        const std::size_t k = forwards ? step : n - 1 - step;
        const double diagonal = level.weights_of(k)[centre];
        level.correction[level.padded_index[k]] += (level.right_side[k] - coarse_operator(level, k)) / diagonal;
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

// Where each fine cell's four coarse cells lie in the coarse level's padded
// frame, in the order of `bilinear_shares`.
using ParentCells = std::vector<std::array<std::uint32_t, 4>>;
constexpr std::array<double, 4> bilinear_shares{0.75 * 0.75, 0.25 * 0.75, 0.75 * 0.25, 0.25 * 0.25};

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

// The fine residual's share of each coarse cell, R r.
template <typename Residual>
void restrict_to(CoarseLevel& coarse, const ParentCells& parents, Residual residual)
{
    std::fill(coarse.right_side.begin(), coarse.right_side.end(), 0.0);
    for (std::size_t k = 0; k < parents.size(); ++k) {
        const double r = residual(k);
        for (std::size_t q = 0; q < 4; ++q) {
            const int owner = coarse.number[parents[k][q]];
            if (owner >= 0) {
                coarse.right_side[std::size_t(owner)] += bilinear_shares[q] * r;
            }
        }
    }
}

// P e at fine cell k: the coarse correction is 0 off its unknown cells.
double prolonged(const CoarseLevel& coarse, const ParentCells& parents, std::size_t k) noexcept
{
    const double* e = coarse.correction.data();
    const auto& at = parents[k];
    return bilinear_shares[0] * e[at[0]] + bilinear_shares[1] * e[at[1]] + bilinear_shares[2] * e[at[2]] +
           bilinear_shares[3] * e[at[3]];
}

// One V-cycle on coarse level `l` and below, from a zero correction.
void coarse_cycle(std::vector<CoarseLevel>& levels, std::size_t l)
{
    CoarseLevel& level = levels[l];
    std::fill(level.correction.begin(), level.correction.end(), 0.0);
    if (l + 1 == levels.size()) {
        solve_directly(level);
        return;
    }
    for (int sweep = 0; sweep < smoothing_sweeps; ++sweep) {
        coarse_sweep(level, true);
    }
    for (std::size_t k = 0; k < level.cells.size(); ++k) {
        level.residual[k] = level.right_side[k] - coarse_operator(level, k);
    }
    CoarseLevel& coarse = levels[l + 1];
    restrict_to(coarse, level.parents, [&](std::size_t k) { return level.residual[k]; });
    coarse_cycle(levels, l + 1);
    for (std::size_t k = 0; k < level.cells.size(); ++k) {
        level.correction[level.padded_index[k]] += prolonged(coarse, level.parents, k);
    }
    for (int sweep = 0; sweep < smoothing_sweeps; ++sweep) {
        coarse_sweep(level, false);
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

// The finest level: the frame itself, its unknown cells, and the scratch of
// the conjugate gradients, each a whole frame, 0 off the unknown cells.
struct Plate {
    int width;
    int height;
    std::vector<Cell> cells;
    std::vector<std::size_t> index;  // of each cell in the frame
    std::vector<std::uint8_t> inner;
    std::vector<double> diagonal;
    std::vector<CoarseLevel> coarse;
    std::vector<std::array<std::uint32_t, 4>> parents;  // of each cell on the first coarse level

    [[nodiscard]] double apply(const std::vector<double>& u, std::size_t k) const noexcept
    {
        return inner[k] != 0 ? inner_bilaplacian(u.data(), index[k], std::size_t(width))
                             : edge_bilaplacian(u, width, height, cells[k]);
    }
};

Plate plate_of(std::span<const std::uint8_t> unknown, int width, int height)
{
    Plate plate{width, height, {}, {}, {}, {}, {}, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
            if (unknown[i] == 0) {
                continue;
            }
            const bool inner = x >= reach && y >= reach && x < width - reach && y < height - reach;
            double diagonal = 20;  // the stencil's centre, away from the edge
            if (!inner) {
                diagonal = 0;
                for_each_bilaplacian_term(width, height, x, y, [&](int tx, int ty, double weight) {
                    diagonal += tx == x && ty == y ? weight : 0.0;
                });
            }
            plate.cells.push_back({x, y});
            plate.index.push_back(i);
            plate.inner.push_back(inner ? 1 : 0);
            plate.diagonal.push_back(diagonal);
        }
    }
    plate.coarse.push_back(galerkin({width, height, &plate.cells}, fine_rows(unknown, width, height, plate.cells),
                                    deep_under(unknown, width, height), deep_coarse_row()));
    plate.parents = parent_cells(plate.cells, plate.coarse.front());
    CoarseRow deep_row = deep_coarse_row();
    while (plate.coarse.back().cells.size() > directly_solved) {
        const CoarseLevel& finer = plate.coarse.back();
        // Small holes have no deep cells, and need no deep row.
        const bool deep = std::find(finer.row.begin(), finer.row.end(), 0) != finer.row.end();
        if (deep) {
            deep_row = deep_row_under(deep_row);
        }
        CoarseLevel next =
            deep ? galerkin({finer.width, finer.height, &finer.cells}, coarse_rows(finer), deep_under(finer), deep_row)
                 : galerkin({finer.width, finer.height, &finer.cells}, coarse_rows(finer), nowhere_deep, deep_row);
        plate.coarse.back().parents = parent_cells(plate.coarse.back().cells, next);
        plate.coarse.push_back(std::move(next));
    }
    factorise(plate.coarse.back());
    return plate;
}

// z = M r, the preconditioner: one V-cycle from z = 0.
void precondition(Plate& plate, const std::vector<double>& r, std::vector<double>& z, std::vector<double>& scratch)
{
    std::fill(z.begin(), z.end(), 0.0);
    const std::size_t n = plate.cells.size();
    const auto sweep = [&](bool forwards) {
        for (std::size_t step = 0; step < n; ++step) {
            const std::size_t k = forwards ? step : n - 1 - step;
            z[plate.index[k]] += (r[plate.index[k]] - plate.apply(z, k)) / plate.diagonal[k];
        }
    };
    for (int s = 0; s < fine_sweeps; ++s) {
        sweep(true);
    }
    for (std::size_t k = 0; k < n; ++k) {
        scratch[k] = r[plate.index[k]] - plate.apply(z, k);
    }
    restrict_to(plate.coarse.front(), plate.parents, [&](std::size_t k) { return scratch[k]; });
    coarse_cycle(plate.coarse, 0);
    for (std::size_t k = 0; k < n; ++k) {
        z[plate.index[k]] += prolonged(plate.coarse.front(), plate.parents, k);
    }
    for (int s = 0; s < fine_sweeps; ++s) {
        sweep(false);
    }
}

// The data the plate reads: the known cells of each unknown one's stencil.
struct DataRead {
    double low;
    double high;
    double mean;
};

std::optional<DataRead> data_read(const Plate& plate, const std::vector<double>& u, std::span<const std::uint8_t> unknown)
{
    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    double sum = 0;
    std::size_t count = 0;
    const auto read = [&](std::size_t i) {
        if (unknown[i] == 0) {
            low = std::min(low, u[i]);
            high = std::max(high, u[i]);
            sum += u[i];
            ++count;
        }
    };
    const int width = plate.width;
    const std::ptrdiff_t w = width;
    const std::array<std::ptrdiff_t, 12> stencil{-2 * w, -w - 1, -w, -w + 1, -2, -1, 1, 2, w - 1, w, w + 1, 2 * w};
    for (std::size_t k = 0; k < plate.cells.size(); ++k) {
        if (plate.inner[k] != 0) {
            for (const std::ptrdiff_t offset : stencil) {
                read(std::size_t(std::ptrdiff_t(plate.index[k]) + offset));
            }
        } else {
            for_each_bilaplacian_term(width, plate.height, plate.cells[k].x, plate.cells[k].y,
                                      [&](int x, int y, double) { read(std::size_t(y) * std::size_t(width) + std::size_t(x)); });
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return DataRead{low, high, sum / double(count)};
}

}  // namespace

void settle_thin_plate(std::span<double> values, std::span<const std::uint8_t> unknown, int width, int height)
{
    Plate plate = plate_of(unknown, width, height);
    const std::size_t n = plate.cells.size();
    if (n == 0) {
        return;
    }
    std::vector<double> u(values.begin(), values.end());
    const std::optional<DataRead> data = data_read(plate, u, unknown);
    if (!data) {
        return;
    }
    // The plate starts level at the mean of the data it reads, and is
    // settled when a step moves no cell by more than a small part of their
    // span.
    for (const std::size_t i : plate.index) {
        u[i] = data->mean;
    }
    const double small_enough = settled * (data->high - data->low);
    const std::size_t frame = values.size();
    std::vector<double> r(frame, 0.0);
    std::vector<double> z(frame, 0.0);
    std::vector<double> p(frame, 0.0);
    std::vector<double> q(n, 0.0);
    std::vector<double> scratch(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        r[plate.index[k]] = -plate.apply(u, k);
    }
    const auto dot = [&](const std::vector<double>& a, const std::vector<double>& b) {
        double sum = 0;
        for (const std::size_t i : plate.index) {
            sum += a[i] * b[i];
        }
        return sum;
    };
    precondition(plate, r, z, scratch);
    p = z;
    double zr = dot(z, r);
    for (int step = 0; step < steps_at_most && zr > 0; ++step) {
        double pq = 0;
        for (std::size_t k = 0; k < n; ++k) {
            q[k] = plate.apply(p, k);
            pq += p[plate.index[k]] * q[k];
        }
        const double alpha = zr / pq;
        double largest_change = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = plate.index[k];
            u[i] += alpha * p[i];
            r[i] -= alpha * q[k];
            largest_change = std::max(largest_change, std::abs(alpha * p[i]));
        }
        if (largest_change <= small_enough) {
            break;
        }
        precondition(plate, r, z, scratch);
        // Flexible: the residual changed by -alpha q.
        double zq = 0;
        for (std::size_t k = 0; k < n; ++k) {
            zq += z[plate.index[k]] * q[k];
        }
        const double beta = -alpha * zq / zr;
        zr = dot(z, r);
        for (const std::size_t i : plate.index) {
            p[i] = z[i] + beta * p[i];
        }
    }
    for (const std::size_t i : plate.index) {
        values[i] = u[i];
    }
}

}  // namespace dem
