#include "dem/enlargement.hpp"

#include "dem/grid_walks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <iterator>
#include <span>

namespace dem {
namespace {

// Rounds of back-projection at most, and the largest difference between a
// cell and its block's mean, relative to the cells' span, that stops them.
constexpr int back_projection_rounds = 30;
constexpr double settled_difference = 2e-5;

// The sample at `i` of a line of `n`, reflected about its first and last
// samples beyond them (whole-sample symmetry: -1 is 1, n is n - 2).
int whole_sample_reflection(int i, int n) noexcept
{
    if (n == 1) {
        return 0;
    }
    const int period = 2 * (n - 1);
    i = std::abs(i) % period;
    return i < n ? i : period - i;
}

// Samples to the coefficients of the cubic B-spline that passes through
// them, in place: a causal and an anti-causal recursive filter with the
// spline's pole, reflected about both end samples.
void spline_coefficients(std::span<double> line)
{
    const int n = static_cast<int>(line.size());
    if (n == 1) {
        return;
    }
    const double pole = std::sqrt(3.0) - 2.0;
    for (double& c : line) {
        c *= (1 - pole) * (1 - 1 / pole);
    }
    // The causal filter's start, as if the mirrored line went on forever:
    // beyond 40 samples the pole's powers are below a double's precision.
    double start = 0;
    if (n > 40) {
        double power = 1;
        for (int k = 0; k < 40; ++k) {
            start += power * line[std::size_t(k)];
            power *= pole;
        }
    } else {
        double power = pole;
        double mirror_power = std::pow(pole, n - 1);
        start = line[0] + mirror_power * line[std::size_t(n - 1)];
        mirror_power *= mirror_power / pole;
        for (int k = 1; k <= n - 2; ++k) {
            start += (power + mirror_power) * line[std::size_t(k)];
            power *= pole;
            mirror_power /= pole;
        }
        start /= 1 - power * power;
    }
    line[0] = start;
    for (int k = 1; k < n; ++k) {
        line[std::size_t(k)] += pole * line[std::size_t(k - 1)];
    }
    line[std::size_t(n - 1)] =
        pole / (pole * pole - 1) * (line[std::size_t(n - 1)] + pole * line[std::size_t(n - 2)]);
    for (int k = n - 2; k >= 0; --k) {
        line[std::size_t(k)] = pole * (line[std::size_t(k + 1)] - line[std::size_t(k)]);
    }
}

// The cubic B-spline's four weights for the samples around position t, from
// the one below floor(t).
void spline_weights(double t, double* weights) noexcept
{
    const double f = t - std::floor(t);
    const double g = 1 - f;
    weights[0] = g * g * g / 6;
    weights[1] = (4 - 6 * f * f + 3 * f * f * f) / 6;
    weights[2] = (4 - 6 * g * g + 3 * g * g * g) / 6;
    weights[3] = f * f * f / 6;
}

// Where the pixels of a line of n samples enlarged `factor` times take their
// values from: for each pixel, its four coefficients and their weights. The
// same for every line of that length.
struct Taps {
    std::vector<int> index;       // four a pixel
    std::vector<double> weight;   // four a pixel
};

Taps taps_for(int n, int factor)
{
    Taps taps;
    const int pixels = n * factor;
    taps.index.resize(std::size_t(pixels) * 4);
    taps.weight.resize(std::size_t(pixels) * 4);
    for (int p = 0; p < pixels; ++p) {
        const double t = (p + 0.5) / factor - 0.5;  // the pixel's centre in cells
        const int first = static_cast<int>(std::floor(t)) - 1;
        spline_weights(t, &taps.weight[std::size_t(p) * 4]);
        for (int k = 0; k < 4; ++k) {
            taps.index[std::size_t(p) * 4 + std::size_t(k)] = whole_sample_reflection(first + k, n);
        }
    }
    return taps;
}

// One line of samples, `stride` apart in `from`, interpolated at the
// centres of the pixels that `taps` describe, `stride` apart in `to`.
void interpolate_line(const double* from, int n, std::size_t from_stride, const Taps& taps, double* to,
                      std::size_t to_stride, std::vector<double>& coefficients)
{
    coefficients.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        coefficients[std::size_t(i)] = from[std::size_t(i) * from_stride];
    }
    spline_coefficients(coefficients);
    const std::size_t pixels = taps.weight.size() / 4;
    for (std::size_t p = 0; p < pixels; ++p) {
        const int* index = &taps.index[p * 4];
        const double* weight = &taps.weight[p * 4];
        to[p * to_stride] = weight[0] * coefficients[std::size_t(index[0])] +
                            weight[1] * coefficients[std::size_t(index[1])] +
                            weight[2] * coefficients[std::size_t(index[2])] +
                            weight[3] * coefficients[std::size_t(index[3])];
    }
}

// Adds the spline through `cells` to every pixel of `pixels`: down the
// columns of the cells first, while the grid is small, then along the rows
// of pixels.
void add_spline(const Grid& cells, const Taps& down_taps, const Taps& across_taps, Grid& pixels)
{
    std::vector<double> coefficients;
    std::vector<double> down(std::size_t(pixels.height) * cells.width);
    for (int x = 0; x < cells.width; ++x) {
        interpolate_line(&cells.values[std::size_t(x)], cells.height, std::size_t(cells.width), down_taps,
                         &down[std::size_t(x)], std::size_t(cells.width), coefficients);
    }
    std::vector<double> row(std::size_t(pixels.width));
    for (int y = 0; y < pixels.height; ++y) {
        interpolate_line(&down[std::size_t(y) * cells.width], cells.width, 1, across_taps, row.data(), 1,
                         coefficients);
        double* out = &pixels.values[std::size_t(y) * pixels.width];
        for (int x = 0; x < pixels.width; ++x) {
            out[x] += row[std::size_t(x)];
        }
    }
}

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
            const int ex = std::clamp(x, 0, cells.width - 1);
            const int ey = std::clamp(y, 0, cells.height - 1);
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

// Stand-ins for the cells without data, so that the spline can run over
// them: peeled in from the data, each cell the mean of the cells beside it
// that have a value. Where no cell has one, every cell is 0.
std::vector<std::uint8_t> stand_in_for_missing(Grid& cells)
{
    const int w = cells.width;
    const int h = cells.height;
    std::vector<std::uint8_t> missing(cells.values.size(), 0);
    std::vector<std::size_t> edge;
    for (std::size_t i = 0; i < cells.values.size(); ++i) {
        missing[i] = std::isnan(cells.values[i]) ? 1 : 0;
    }
    if (std::all_of(missing.begin(), missing.end(), [](std::uint8_t m) { return m != 0; })) {
        std::fill(cells.values.begin(), cells.values.end(), 0.0);
        return missing;
    }
    std::vector<std::uint8_t> known(missing.size());
    for (std::size_t i = 0; i < missing.size(); ++i) {
        known[i] = missing[i] == 0;
    }
    const auto beside = [&](std::size_t i, auto visit) { for_each_neighbour(i, w, h, visit); };
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (known[i] == 0) {
            bool next_to_data = false;
            beside(i, [&](std::size_t j) { next_to_data |= known[j] != 0; });
            if (next_to_data) {
                edge.push_back(i);
            }
        }
    }
    std::vector<std::size_t> next;
    while (!edge.empty()) {
        for (const std::size_t i : edge) {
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
        next.clear();
        for (const std::size_t i : edge) {
            known[i] = 1;
        }
        for (const std::size_t i : edge) {
            beside(i, [&](std::size_t j) {
                if (known[j] == 0) {
                    known[j] = 2;  // queued
                    next.push_back(j);
                }
            });
        }
        for (const std::size_t j : next) {
            known[j] = 0;
        }
        edge.swap(next);
    }
    return missing;
}


// How smooth the ground around each cell is, from 1 (smooth) to 0 (a
// spike, a cliff, a kink near). Along each axis, the fourth difference of
// the five cells through it against their first and second: on a smooth
// surface the higher differences fall off, over a step or a spike they grow
// as the binomial coefficients do (1, 2, 3, 6 times the step).
constexpr double roughness_at_rough = 1.5;

std::vector<double> smoothness_of(const Grid& cells)
{
    const int w = cells.width;
    const int h = cells.height;
    const auto at = [&](int x, int y) {
        return cells.values[std::size_t(std::clamp(y, 0, h - 1)) * std::size_t(w) + std::size_t(std::clamp(x, 0, w - 1))];
    };
    std::vector<double> smoothness(cells.values.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double roughness = 0;
            for (const bool across : {true, false}) {
                const auto c = [&](int k) { return across ? at(x + k, y) : at(x, y + k); };
                const double bend_before = c(-2) - 2 * c(-1) + c(0);
                const double bend = c(-1) - 2 * c(0) + c(1);
                const double bend_after = c(0) - 2 * c(1) + c(2);
                const double fourth = std::abs(bend_before - 2 * bend + bend_after);
                const double lower = std::max(std::abs(c(1) - c(0)), std::abs(c(0) - c(-1))) + std::abs(bend);
                if (fourth > 0) {
                    roughness = std::max(roughness, lower > 0 ? fourth / lower : HUGE_VAL);
                }
            }
            smoothness[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                std::max(1 - roughness / roughness_at_rough, 0.0);
        }
    }
    return smoothness;
}

// The range a pixel may take: that of the two by two cells whose centres
// surround it, widened by what a smooth surface bulges past its cells'
// means. A paraboloid whose cells bend by k (the cells' five-point
// Laplacian) rises k / 24 above the mean of its top cell: so much room is
// kept where all four cells bend the same way. Where they are smooth, room
// grows to an eighth of their largest bend either way, for the ridges,
// saddles and shoulders between them, and shrinks with their smoothness, to
// none where a spike, a cliff or a kink is near: flat ground beside those
// stays flat. Kept in the range of a float wherever the cells are.
struct ElevationLimits {
    double low;
    double high;
};

struct Bounds {
    // Over the corners between cell centres, (width + 1) x (height + 1): the
    // pixels between centres k - 1 and k of a line share corner k.
    int width = 0;
    std::vector<double> low;
    std::vector<double> high;
    std::vector<int> corner_of_column;  // for each pixel of a row
    std::vector<int> corner_of_row;     // for each row of pixels
};

std::vector<int> corners_of_pixels(int n, int factor)
{
    std::vector<int> corners(std::size_t(n) * std::size_t(factor));
    for (std::size_t p = 0; p < corners.size(); ++p) {
        const double t = (double(p) + 0.5) / factor - 0.5;
        corners[p] = static_cast<int>(std::floor(t)) + 1;
    }
    return corners;
}

Bounds bounds_of(const Grid& cells, int factor, ElevationLimits limits)
{
    const int w = cells.width;
    const int h = cells.height;
    const auto at = [&](int x, int y) {
        return cells.values[std::size_t(std::clamp(y, 0, h - 1)) * std::size_t(w) + std::size_t(std::clamp(x, 0, w - 1))];
    };
    std::vector<double> bend(cells.values.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bend[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) - 4 * at(x, y);
        }
    }
    const std::vector<double> smoothness = smoothness_of(cells);
    const auto smooth_at = [&](int x, int y) {
        return smoothness[std::size_t(std::clamp(y, 0, h - 1)) * std::size_t(w) + std::size_t(std::clamp(x, 0, w - 1))];
    };
    Bounds bounds;
    bounds.width = w + 1;
    bounds.low.resize(std::size_t(w + 1) * std::size_t(h + 1));
    bounds.high.resize(bounds.low.size());
    for (int cy = 0; cy <= h; ++cy) {
        for (int cx = 0; cx <= w; ++cx) {
            double low = HUGE_VAL;
            double high = -HUGE_VAL;
            double least_bend = HUGE_VAL;
            double most_bend = -HUGE_VAL;
            for (const int y : {std::max(cy - 1, 0), std::min(cy, h - 1)}) {
                for (const int x : {std::max(cx - 1, 0), std::min(cx, w - 1)}) {
                    low = std::min(low, at(x, y));
                    high = std::max(high, at(x, y));
                    least_bend = std::min(least_bend, bend[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
                    most_bend = std::max(most_bend, bend[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
                }
            }
            const std::size_t i = std::size_t(cy) * std::size_t(w + 1) + std::size_t(cx);
            // A paraboloid's top cell is its peak less k / 24.
            const double smooth = std::min({smooth_at(cx - 1, cy - 1), smooth_at(cx, cy - 1), smooth_at(cx - 1, cy), smooth_at(cx, cy)});
            const double bent = smooth * std::max(std::abs(least_bend), std::abs(most_bend)) / 8;
            const double down = std::max(std::max(least_bend, 0.0) / 24, bent);
            const double up = std::max(std::max(-most_bend, 0.0) / 24, bent);
            bounds.low[i] = std::max(low - down, limits.low);
            bounds.high[i] = std::min(high + up, limits.high);
        }
    }
    bounds.corner_of_column = corners_of_pixels(w, factor);
    bounds.corner_of_row = corners_of_pixels(h, factor);
    return bounds;
}

// Each pixel brought into its bounds.
void keep_within(const Bounds& bounds, Grid& pixels)
{
    for (int y = 0; y < pixels.height; ++y) {
        const std::size_t corners = std::size_t(bounds.corner_of_row[std::size_t(y)]) * std::size_t(bounds.width);
        double* row = &pixels.values[std::size_t(y) * std::size_t(pixels.width)];
        for (int x = 0; x < pixels.width; ++x) {
            const std::size_t i = corners + std::size_t(bounds.corner_of_column[std::size_t(x)]);
            row[x] = std::clamp(row[x], bounds.low[i], bounds.high[i]);
        }
    }
}

// Each block given its cell's mean exactly without leaving its bounds: the
// difference shared among the block's pixels by the room each has towards
// the bound in its direction. The cell's own value is within every one of
// its pixels' bounds, so the room always suffices.
void give_blocks_their_means(const Grid& cells, const Bounds& bounds, int factor, Grid& pixels)
{
    const auto corner = [&](int x, int y) {
        return std::size_t(bounds.corner_of_row[std::size_t(y)]) * std::size_t(bounds.width) +
               std::size_t(bounds.corner_of_column[std::size_t(x)]);
    };
    for (int cy = 0; cy < cells.height; ++cy) {
        for (int cx = 0; cx < cells.width; ++cx) {
            const auto each_pixel = [&](auto visit) {
                for (int y = cy * factor; y < (cy + 1) * factor; ++y) {
                    for (int x = cx * factor; x < (cx + 1) * factor; ++x) {
                        visit(pixels.values[std::size_t(y) * std::size_t(pixels.width) + std::size_t(x)],
                              corner(x, y));
                    }
                }
            };
            double sum = 0;
            each_pixel([&](double v, std::size_t) { sum += v; });
            const double missing =
                cells.values[std::size_t(cy) * std::size_t(cells.width) + std::size_t(cx)] * factor * factor - sum;
            if (missing == 0) {
                continue;
            }
            const auto room = [&](double v, std::size_t i) {
                return missing > 0 ? bounds.high[i] - v : v - bounds.low[i];
            };
            double total_room = 0;
            each_pixel([&](double v, std::size_t i) { total_room += room(v, i); });
            if (total_room <= 0) {
                continue;
            }
            const double share = std::min(std::abs(missing) / total_room, 1.0);
            each_pixel([&](double& v, std::size_t i) {
                v = std::clamp(v + std::copysign(share * room(v, i), missing), bounds.low[i], bounds.high[i]);
            });
        }
    }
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
    const Bounds bounds = bounds_of(padded(complete, pad, true), factor, {std::min(*low, -float_range), std::max(*high, float_range)});
    // The spline settled on the blocks' means first, then held within its
    // bounds once: rounds that clamp and correct in turn spread each clamp's
    // deficit over the blocks around as new ripples.
    const double settled = settled_difference * std::max(*high - *low, 1e-300);
    for (int round = 0; round < back_projection_rounds; ++round) {
        Grid difference = block_means(pixels, factor);
        double largest = 0;
        for (std::size_t i = 0; i < difference.values.size(); ++i) {
            difference.values[i] = cells.values[i] - difference.values[i];
            largest = std::max(largest, std::abs(difference.values[i]));
        }
        if (largest <= settled) {
            break;
        }
        add_spline(difference, down_taps, across_taps, pixels);
    }
    keep_within(bounds, pixels);
    give_blocks_their_means(cells, bounds, factor, pixels);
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
