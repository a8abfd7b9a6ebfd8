#include "enlargement.hpp"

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

// The sample at `i` of a line of `n`, mirrored about its first and last
// samples beyond them.
int mirrored(int i, int n) noexcept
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
// spline's pole, mirrored at both ends.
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
            taps.index[std::size_t(p) * 4 + std::size_t(k)] = mirrored(first + k, n);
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
// the pad is cut off again.
Grid padded(const Grid& cells, int pad)
{
    const auto reflected = [](int i, int n) { return i < 0 ? std::min(-i, n - 1) : std::max(2 * (n - 1) - i, 0); };
    Grid wide{cells.width + 2 * pad, cells.height + 2 * pad, {}};
    wide.values.resize(std::size_t(wide.width) * std::size_t(wide.height));
    const auto value = [&](int x, int y) { return cells.values[std::size_t(y) * cells.width + std::size_t(x)]; };
    for (int y = -pad; y < cells.height + pad; ++y) {
        for (int x = -pad; x < cells.width + pad; ++x) {
            const int ex = std::clamp(x, 0, cells.width - 1);
            const int ey = std::clamp(y, 0, cells.height - 1);
            // Across first, then down, as reflections compose.
            const auto across = [&](int row) {
                return x == ex ? value(x, row) : 2 * value(ex, row) - value(reflected(x, cells.width), row);
            };
            const double v = y == ey ? across(y) : 2 * across(ey) - across(reflected(y, cells.height));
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
    const auto beside = [&](std::size_t i, auto visit) {
        const int x = static_cast<int>(i % std::size_t(w));
        const int y = static_cast<int>(i / std::size_t(w));
        if (x > 0) {
            visit(i - 1);
        }
        if (x < w - 1) {
            visit(i + 1);
        }
        if (y > 0) {
            visit(i - std::size_t(w));
        }
        if (y < h - 1) {
            visit(i + std::size_t(w));
        }
    };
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
    const Grid cells = padded(complete, pad);
    const Taps down_taps = taps_for(cells.height, factor);
    const Taps across_taps = taps_for(cells.width, factor);
    Grid pixels{cells.width * factor, cells.height * factor, {}};
    pixels.values.assign(std::size_t(pixels.width) * std::size_t(pixels.height), 0.0);
    add_spline(cells, down_taps, across_taps, pixels);
    const auto [low, high] = std::minmax_element(cells.values.begin(), cells.values.end());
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
