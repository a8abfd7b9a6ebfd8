#include "dem/enlargement.hpp"

#include "dem/cubic_spline.hpp"
#include "dem/grid_walks.hpp"
#include "dem/pixel_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

namespace dem {
namespace {


// The cells with `pad` more on every side, each the point reflection of a
// cell inside through the edge cell (2 edge - inside): planes go on as
// planes, so the spline's mirror beyond the frame ripples out there, where
// the pad is cut off again. With `only_where_straight`, a reflection goes on
// only as far as the line into the grid is straight (its bend against its
// step): a cliff that meets the edge ends there rather than turning back.
Grid padded(const Grid& cells, int pad, bool only_where_straight)
{
    const auto reflected = [](int i, int n) { return i < 0 ? std::min(-i, n - 1) : std::max(2 * (n - 1) - i, 0); };
    Grid wide{cells.width + 2 * pad, cells.height + 2 * pad, {}};
    wide.values.resize(std::size_t(wide.width) * std::size_t(wide.height));
    // The share of the reflection kept beyond the edge sample `edge` of a
    // line whose next samples inward are `at(edge + inward)` and two steps in.
    const auto straightness = [&](auto at, int edge, int inward, int n) {
        if (!only_where_straight || n < 3) {
            return 1.0;
        }
        const double step = std::abs(at(edge) - at(edge + inward));
        const double bend = std::abs(at(edge) - 2 * at(edge + inward) + at(edge + 2 * inward));
        return step > 0 ? std::max(1 - bend / step, 0.0) : 1.0;
    };
    const auto value = [&](int x, int y) { return cells.values[std::size_t(y) * cells.width + std::size_t(x)]; };
    for (int y = -pad; y < cells.height + pad; ++y) {
        for (int x = -pad; x < cells.width + pad; ++x) {
            const int ex = clamped_to_the_frame(x, cells.width);
            const int ey = clamped_to_the_frame(y, cells.height);
            // Across first, then down, as reflections compose.
            const auto across = [&](int row) {
                if (x == ex) {
                    return value(x, row);
                }
                const double keep = straightness([&](int i) { return value(i, row); }, ex, x < 0 ? 1 : -1, cells.width);
                return value(ex, row) + keep * (value(ex, row) - value(reflected(x, cells.width), row));
            };
            const auto down = [&] {
                const double keep = straightness(across, ey, y < 0 ? 1 : -1, cells.height);
                return across(ey) + keep * (across(ey) - across(reflected(y, cells.height)));
            };
            const double v = y == ey ? across(y) : down();
            wide.values[std::size_t(y + pad) * wide.width + std::size_t(x + pad)] = v;
        }
    }
    return wide;
}

// The cells without data (0 in `known`) given values ring by ring from the
// data, each the mean of the known cells beside it. Where no cell has data,
// every cell is 0.
void peel_in(Grid& cells, std::vector<std::uint8_t>& known)
{
    const auto beside = [&](std::size_t i, auto visit) { for_each_neighbour(i, cells.width, cells.height, visit); };
    std::vector<std::size_t> ring;
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (known[i] != 0) {
            ring.push_back(i);
        }
    }
    if (ring.empty()) {
        std::fill(cells.values.begin(), cells.values.end(), 0.0);
        return;
    }
    std::vector<std::size_t> next;
    while (true) {
        next.clear();
        for (const std::size_t i : ring) {
            beside(i, [&](std::size_t j) {
                if (known[j] == 0) {
                    known[j] = 2;  // queued
                    next.push_back(j);
                }
            });
        }
        if (next.empty()) {
            return;
        }
        for (const std::size_t i : next) {
            double sum = 0;
            int count = 0;
            beside(i, [&](std::size_t j) {
                if (known[j] == 1) {
                    sum += cells.values[j];
                    ++count;
                }
            });
            cells.values[i] = sum / count;
        }
        for (const std::size_t i : next) {
            known[i] = 1;
        }
        ring.swap(next);
    }
}

// Stand-ins for the cells without data, so that the spline can run over
// them: peeled in from the data. Returns which cells had none.
std::vector<std::uint8_t> stand_in_for_missing(Grid& cells)
{
    std::vector<std::uint8_t> missing(cells.values.size());
    std::vector<std::uint8_t> known(cells.values.size());
    for (std::size_t i = 0; i < cells.values.size(); ++i) {
        missing[i] = std::isnan(cells.values[i]) ? 1 : 0;
        known[i] = 1 - missing[i];
    }
    peel_in(cells, known);
    return missing;
}

// The step the cells are recorded in: 1 where every cell with data is a
// whole number (a DEM in whole metres or feet), else 0 (any value).
double recording_step(const Grid& cells)
{
    const bool whole = std::all_of(cells.values.begin(), cells.values.end(),
                                   [](double v) { return std::isnan(v) || v == std::round(v); });
    return whole ? 1.0 : 0.0;
}

// Cells recorded in whole steps hold the ground's means rounded, and gentle
// ground comes as a staircase: the spline's prefilter, which sharpens, would
// show each cell's rounding as relief. So each cell is moved, three rounds,
// towards the mean of its four neighbours (past the frame, their point
// reflections: planes stay planes), but never past half a step from its
// record, which it still rounds to: the smoothest ground the record allows
// nearby. Cells among a spike, a cliff or steep ground, where the three by
// three cells around span more than `steep_steps`, keep their record: flat
// ground beside a cliff stays flat, and the rounding there is small beside
// the ground's own differences. Three rounds reach three cells, within the
// margin the map's chunks are enlarged with.
Grid smoothed_within_the_record(const Grid& cells, double step)
{
    constexpr double steep_steps = 8;
    constexpr int rounds = 3;
    if (step == 0) {
        return cells;
    }
    const GridView<const double> recorded = cells.view();
    const Grid span = each_cell(recorded, [](GridView<const double> grid, int x, int y) {
        double low = HUGE_VAL;
        double high = -HUGE_VAL;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                low = std::min(low, grid.clamped_at(x + dx, y + dy));
                high = std::max(high, grid.clamped_at(x + dx, y + dy));
            }
        }
        return high - low;
    });
    Grid smoothed = cells;
    for (int round = 0; round < rounds; ++round) {
        const Grid before = smoothed;
        const GridView<const double> grid = before.view();
        const auto reflected = [&grid](int x, int y) {
            const int ex = clamped_to_the_frame(x, grid.width);
            const int ey = clamped_to_the_frame(y, grid.height);
            return x == ex && y == ey ? grid.at(x, y) : 2 * grid.at(ex, ey) - grid.clamped_at(2 * ex - x, 2 * ey - y);
        };
        for (int y = 0; y < grid.height; ++y) {
            for (int x = 0; x < grid.width; ++x) {
                const std::size_t i = grid.index(x, y);
                if (span.values[i] <= steep_steps * step) {
                    const double mean =
                        (reflected(x - 1, y) + reflected(x + 1, y) + reflected(x, y - 1) + reflected(x, y + 1)) / 4;
                    smoothed.values[i] = std::clamp(mean, cells.values[i] - step / 2, cells.values[i] + step / 2);
                }
            }
        }
    }
    return smoothed;
}

}  // namespace

Grid block_means(const Grid& pixels, int factor)
{
    Grid means{pixels.width / factor, pixels.height / factor, {}};
    means.values.assign(std::size_t(means.width) * means.height, 0.0);
    for (int y = 0; y < pixels.height; ++y) {
        const double* in = &pixels.values[std::size_t(y) * pixels.width];
        double* out = &means.values[std::size_t(y / factor) * means.width];
        for (int cell = 0; cell < means.width; ++cell) {
            double sum = 0;
            for (int k = 0; k < factor; ++k) {
                sum += in[cell * factor + k];
            }
            out[cell] += sum;
        }
    }
    for (double& mean : means.values) {
        mean /= double(factor) * factor;
    }
    return means;
}

Grid enlarge(const Grid& original, int factor)
{
    if (factor == 1 || original.values.empty()) {
        return original;
    }
    Grid complete = original;
    const std::vector<std::uint8_t> missing = stand_in_for_missing(complete);
    const double step = recording_step(original);
    complete = smoothed_within_the_record(complete, step);
    constexpr int pad = 8;  // the ripple falls to 0.27^8 = 3e-5 of the kink
    const Grid cells = padded(complete, pad, false);
    const Taps down_taps = taps_for(cells.height, factor);
    const Taps across_taps = taps_for(cells.width, factor);
    Grid pixels{cells.width * factor, cells.height * factor, {}};
    pixels.values.assign(std::size_t(pixels.width) * std::size_t(pixels.height), 0.0);
    add_spline(cells, down_taps, across_taps, pixels);
    const auto [low, high] = std::minmax_element(complete.values.begin(), complete.values.end());
    // Beyond the frame the pad's reflections may pass the cells, but never
    // the range of a float unless the cells do.
    constexpr double float_range = std::numeric_limits<float>::max();
    const Bounds bounds = bounds_of(padded(complete, pad, true), cells, factor,
                                    {std::min(*low, -float_range), std::max(*high, float_range)}, step);
    // The spline holds the blocks' means already, then is held within its
    // bounds once: rounds that clamp and correct in turn would spread each
    // clamp's deficit over the blocks around as new ripples.
    hold_within(cells, bounds, factor, pixels);
    Grid cut{original.width * factor, original.height * factor, {}};
    cut.values.reserve(std::size_t(cut.width) * std::size_t(cut.height));
    for (int y = 0; y < cut.height; ++y) {
        const auto row = pixels.values.begin() +
                         std::ptrdiff_t(std::size_t(y + pad * factor) * pixels.width + std::size_t(pad * factor));
        cut.values.insert(cut.values.end(), row, row + cut.width);
    }
    for (int y = 0; y < cut.height; ++y) {
        for (int x = 0; x < cut.width; ++x) {
            if (missing[std::size_t(y / factor) * std::size_t(original.width) + std::size_t(x / factor)] != 0) {
                cut.values[std::size_t(y) * std::size_t(cut.width) + std::size_t(x)] =
                    std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    return cut;
}

}  // namespace dem
