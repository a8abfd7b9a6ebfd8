// A DEM row's averaged pixels in vector registers, built once for every
// instruction set in the build's list (see CMakeLists.txt), each time in a
// namespace of its own (RASTER_KERNELS) so that no code built for one set is
// ever shared with another. Every sum is taken in GDAL's order, an
// operation at a time (-ffp-contract=off), so every set gives the same bits.
#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "core/instruction_sets.hpp"
#include "core/vectors.hpp"
#include "road/averaging.hpp"

namespace road::RASTER_KERNELS {

namespace {

using Sums = raster::Vector<double, 4>;
constexpr int lanes = 4;
constexpr int groups = 2;  // of lanes side by side: one alone waits on each addition, three spill
constexpr int side_by_side = lanes * groups;

// The sum of the cells of `line` under `f`, each weighed, in GDAL's order:
// from `sum`, which holds the first and the `done` cells after it.
double line_sum(const float* line, const Footprint& f, int done, double sum)
{
    if (f.first + 1 < f.last) {
        for (int c = f.first + 1 + done; c + 1 < f.last; ++c) {
            sum += line[c];
        }
        sum += line[f.last - 1] * f.last_weight;
    }
    return sum;
}

// The weighed sums of `line` under the footprints from `f`, as many as sum
// side by side, added to `totals` weighed by `row_weight`, each in GDAL's
// order: a lane a pixel, the cells its footprints have in common at once.
void add_line_sums(const float* line, const Footprint* f, double row_weight, double* totals)
{
    std::array<const float*, side_by_side> middles{};
    std::array<double, side_by_side> firsts{};
    int shortest = std::numeric_limits<int>::max();
    for (std::size_t k = 0; k < side_by_side; ++k) {
        middles[k] = line + f[k].first + 1;
        firsts[k] = line[f[k].first] * f[k].first_weight;
        shortest = std::min(shortest, f[k].last - f[k].first - 2);
    }
    shortest = std::max(shortest, 0);
    std::array<Sums, groups> sums{};
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = g * lanes;
        sums[g] = Sums{firsts[k], firsts[k + 1], firsts[k + 2], firsts[k + 3]};
    }
    for (int m = 0; m < shortest; ++m) {
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t k = g * lanes;
            sums[g] += Sums{middles[k][m], middles[k + 1][m], middles[k + 2][m], middles[k + 3][m]};
        }
    }
    for (std::size_t k = 0; k < side_by_side; ++k) {
        totals[k] += line_sum(line, f[k], shortest, sums[k / lanes][k % lanes]) * row_weight;
    }
}

// Each pixel as GDAL's averaged read makes it: its rows' sums of their
// weighed cells weighed in turn, each sum taken in GDAL's order, and their
// total divided by their weight as a float. The cells are taken a row at a
// time, as they lie, and eight pixels are summed side by side, each in its
// own order: GDAL's one at a time, a row after the other, waits on every
// addition (its sums were a quarter of the processor time of a 20000 x
// 20000 DEFLATE read; four side by side in scalar registers, an eighth).
void average_row(const float* const* lines, int first_row, const Footprint& down, const Footprint* across, int count,
                 double* totals, double* pixels)
{
    std::fill(totals, totals + count, 0.0);
    for (int row = down.first; row < down.last; ++row) {
        const double row_weight = row == down.first ? down.first_weight : row + 1 == down.last ? down.last_weight : 1.0;
        const float* const line = lines[row - first_row];
        int pixel = 0;
        for (; pixel + side_by_side <= count; pixel += side_by_side) {
            add_line_sums(line, across + pixel, row_weight, totals + pixel);
        }
        for (; pixel < count; ++pixel) {
            const Footprint& f = across[pixel];
            totals[pixel] += line_sum(line, f, 0, line[f.first] * f.first_weight) * row_weight;
        }
    }
    for (int pixel = 0; pixel < count; ++pixel) {
        pixels[pixel] = static_cast<float>(totals[pixel] / (across[pixel].total * down.total));
    }
}

}  // namespace

const AveragingKernels averaging_kernels{RASTER_KERNELS_NAME, average_row};

}  // namespace road::RASTER_KERNELS

template <>
const road::AveragingKernels&
raster::built_kernels<road::AveragingKernels, raster::InstructionSet::RASTER_KERNELS>() noexcept
{
    return road::RASTER_KERNELS::averaging_kernels;
}
