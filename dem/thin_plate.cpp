#include "dem/thin_plate.hpp"

#include "dem/bilaplacian.hpp"
#include "dem/galerkin_levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace dem {
namespace {

using namespace plate;

// Gauss-Seidel sweeps before and after the coarse correction on the finest
// level.
constexpr int fine_sweeps = 1;
constexpr int steps_at_most = 50;
constexpr double settled = 1e-5;  // the largest change of a step, of the data's span
// Cells of a coarse level of a shared plate whose sweeps are shared too:
// with fewer, a sweep is over before the threads would have taken theirs.
constexpr std::size_t coarse_cells_for_shared_sweeps = 4096;

// The finest level: the frame itself, its unknown cells, and the scratch of
// the conjugate gradients, each a whole frame, 0 off the unknown cells.
struct Plate {
    int width;
    int height;
    std::vector<Cell> cells;
    std::vector<std::size_t> index;  // of each cell in the frame
    std::vector<std::uint8_t> inner;
    std::vector<double> inverse_diagonal;
    std::vector<CoarseLevel> coarse;
    std::vector<std::array<std::uint32_t, 4>> parents;  // of each cell on the first coarse level
    std::unique_ptr<StripSweep> strips;                 // where the plate's sweeps are shared
    std::size_t sum_piece;  // cells a piece of each sum takes, whatever the threads

    [[nodiscard]] double apply(const std::vector<double>& u, std::size_t k) const noexcept
    {
        return inner[k] != 0 ? inner_bilaplacian(u.data(), index[k], std::size_t(width))
                             : edge_bilaplacian({u, width, height}, cells[k].x, cells[k].y);
    }

    // The same, in a Gauss-Seidel sweep that has just changed the two cells
    // before k (forwards) or after it.
    [[nodiscard]] double apply_in_sweep(const std::vector<double>& u, std::size_t k, bool forwards) const noexcept
    {
        return inner[k] != 0 ? swept_bilaplacian(u.data(), index[k], std::size_t(width), forwards ? -1 : 1)
                             : edge_bilaplacian({u, width, height}, cells[k].x, cells[k].y);
    }
};

Plate plate_of(std::span<const std::uint8_t> unknown, int width, int height)
{
    Plate plate{width, height, {}, {}, {}, {}, {}, {}, {}, 0};
    const auto unknown_cells =
        static_cast<std::size_t>(std::count_if(unknown.begin(), unknown.end(), [](std::uint8_t u) { return u != 0; }));
    plate.cells.reserve(unknown_cells);
    plate.index.reserve(unknown_cells);
    plate.inner.reserve(unknown_cells);
    plate.inverse_diagonal.reserve(unknown_cells);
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
            plate.inverse_diagonal.push_back(1 / diagonal);
        }
    }
    plate.coarse = galerkin_levels(unknown, width, height, plate.cells);
    plate.parents = parent_cells(plate.cells, plate.coarse.front());
    plate.coarse.front().shares = shares_taken(plate.parents, plate.coarse.front());
    // A plate this large sums in pieces, which its threads sum side by
    // side, and a smaller one cell after cell, as on one thread.
    const bool shared = plate.cells.size() >= plate_cells_for_threads;
    plate.sum_piece = shared ? cells_a_piece : std::max<std::size_t>(plate.cells.size(), 1);
    if (shared) {
        plate.strips = std::make_unique<StripSweep>(plate.cells);
        for (std::size_t l = 0; l + 1 < plate.coarse.size(); ++l) {
            if (plate.coarse[l].cells.size() >= coarse_cells_for_shared_sweeps) {
                plate.coarse[l].strips = std::make_unique<StripSweep>(plate.coarse[l].cells);
            }
        }
    }
    return plate;
}

// z = M r, the preconditioner: one V-cycle from z = 0.
void precondition(Plate& plate, raster::ThreadPool& threads, const std::vector<double>& r, std::vector<double>& z,
                  std::vector<double>& scratch)
{
    const std::size_t n = plate.cells.size();
    const auto each_cell = [&](auto visit) { for_each_cell(threads, n, visit); };
    // z is 0 off the unknown cells, whatever the cycle does.
    each_cell([&](std::size_t k) { z[plate.index[k]] = 0; });
    const auto sweep = [&](bool forwards) {
        const auto update = [&](std::size_t k) {
            z[plate.index[k]] += (r[plate.index[k]] - plate.apply_in_sweep(z, k, forwards)) * plate.inverse_diagonal[k];
        };
        if (plate.strips) {
            plate.strips->sweep(threads, forwards, update);
        } else {
            for (std::size_t step = 0; step < n; ++step) {
                update(forwards ? step : n - 1 - step);
            }
        }
    };
    for (int s = 0; s < fine_sweeps; ++s) {
        sweep(true);
    }
    each_cell([&](std::size_t k) { scratch[k] = r[plate.index[k]] - plate.apply(z, k); });
    restrict_to(plate.coarse.front(), threads, [&](std::size_t k) { return scratch[k]; });
    coarse_cycle(plate.coarse, 0, threads);
    each_cell([&](std::size_t k) { z[plate.index[k]] += prolonged(plate.coarse.front(), plate.parents, k); });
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

// One step of the gradients: u moves by alpha p and the residual r by
// -alpha q (q = A p, by the plate's cell); the largest move of a cell.
double step_along(const Plate& plate, raster::ThreadPool& threads, double alpha, const std::vector<double>& p,
                  const std::vector<double>& q, std::vector<double>& u, std::vector<double>& r)
{
    return threads.combined_in_pieces(
        plate.cells.size(), cells_a_piece, 0.0,
        [&](std::size_t begin, std::size_t end) {
            double largest = 0;
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t i = plate.index[k];
                u[i] += alpha * p[i];
                r[i] -= alpha * q[k];
                largest = std::max(largest, std::abs(alpha * p[i]));
            }
            return largest;
        },
        [](double a, double b) { return std::max(a, b); });
}

// z q and z r, the two sums of the flexible step, in one walk, each summed
// in the pieces that a sum of its own would take.
std::array<double, 2> flexible_sums(const Plate& plate, raster::ThreadPool& threads, const std::vector<double>& z,
                                    const std::vector<double>& q, const std::vector<double>& r)
{
    using Sums = std::array<double, 2>;
    return threads.combined_in_pieces(
        plate.cells.size(), plate.sum_piece, Sums{0, 0},
        [&](std::size_t begin, std::size_t end) {
            Sums piece{0, 0};
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t i = plate.index[k];
                piece[0] += z[i] * q[k];
                piece[1] += z[i] * r[i];
            }
            return piece;
        },
        [](const Sums& a, const Sums& b) { return Sums{a[0] + b[0], a[1] + b[1]}; });
}

// Flexible preconditioned conjugate gradients on A u = 0 over the plate's
// unknown cells, from `u`, until a step moves no cell by more than
// `small_enough`.
void conjugate_gradients(Plate& plate, raster::ThreadPool& threads, std::vector<double>& u, double small_enough)
{
    const std::size_t frame = u.size();
    const std::size_t n = plate.cells.size();
    std::vector<double> r(frame, 0.0);
    std::vector<double> z(frame, 0.0);
    std::vector<double> q(n, 0.0);
    std::vector<double> scratch(n, 0.0);
    const auto each_cell = [&](auto visit) { for_each_cell(threads, n, visit); };
    // The sum of term(k) over the cells, in pieces that do not depend on
    // the threads.
    const auto sum = [&](auto term) {
        return threads.sum_in_pieces(n, plate.sum_piece, [&](std::size_t begin, std::size_t end) {
            double piece = 0;
            for (std::size_t k = begin; k < end; ++k) {
                piece += term(k);
            }
            return piece;
        });
    };
    each_cell([&](std::size_t k) { r[plate.index[k]] = -plate.apply(u, k); });
    const auto dot = [&](const std::vector<double>& a, const std::vector<double>& b) {
        return sum([&](std::size_t k) { return a[plate.index[k]] * b[plate.index[k]]; });
    };
    precondition(plate, threads, r, z, scratch);
    std::vector<double> p = z;
    double zr = dot(z, r);
    for (int step = 0; step < steps_at_most && zr > 0; ++step) {
        const double pq = sum([&](std::size_t k) {
            q[k] = plate.apply(p, k);
            return p[plate.index[k]] * q[k];
        });
        const double alpha = zr / pq;
        if (step_along(plate, threads, alpha, p, q, u, r) <= small_enough) {
            break;
        }
        precondition(plate, threads, r, z, scratch);
        // Flexible: the residual changed by -alpha q.
        const std::array<double, 2> zq_zr = flexible_sums(plate, threads, z, q, r);
        const double beta = -alpha * zq_zr[0] / zr;
        zr = zq_zr[1];
        each_cell([&](std::size_t k) {
            const std::size_t i = plate.index[k];
            p[i] = z[i] + beta * p[i];
        });
    }
}

}  // namespace

void settle_thin_plate(GridView<double> grid, std::span<const std::uint8_t> unknown, std::size_t threads)
{
    Plate plate = plate_of(unknown, grid.width, grid.height);
    const std::size_t n = plate.cells.size();
    if (n == 0) {
        return;
    }
    std::vector<double> u(grid.values.begin(), grid.values.end());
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
    raster::ThreadPool standing(plate.strips ? threads : 1);
    conjugate_gradients(plate, standing, u, small_enough);
    for (const std::size_t i : plate.index) {
        grid.values[i] = u[i];
    }
}

}  // namespace dem
