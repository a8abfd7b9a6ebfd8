#include "enlargement.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <span>

namespace dem {
namespace {

// Rounds of back-projection at most, and the largest difference between a
// cell and its block's mean, relative to the cells' span, that stops them.
constexpr int back_projection_rounds = 30;
constexpr double settled_difference = 1e-6;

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
void spline_weights(double t, double weights[4]) noexcept
{
    const double f = t - std::floor(t);
    const double g = 1 - f;
    weights[0] = g * g * g / 6;
    weights[1] = (4 - 6 * f * f + 3 * f * f * f) / 6;
    weights[2] = (4 - 6 * g * g + 3 * g * g * g) / 6;
    weights[3] = f * f * f / 6;
}

// One line of n samples, `stride` apart in `from`, interpolated at the
// centres of n * factor pixels, `stride` apart in `to`.
void interpolate_line(const double* from, int n, std::size_t from_stride, int factor, double* to,
                      std::size_t to_stride)
{
    std::vector<double> coefficients(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        coefficients[std::size_t(i)] = from[std::size_t(i) * from_stride];
    }
    spline_coefficients(coefficients);
    for (int p = 0; p < n * factor; ++p) {
        const double t = (p + 0.5) / factor - 0.5;  // the pixel's centre in cells
        double weights[4];
        spline_weights(t, weights);
        const int first = static_cast<int>(std::floor(t)) - 1;
        double value = 0;
        for (int k = 0; k < 4; ++k) {
            value += weights[k] * coefficients[std::size_t(mirrored(first + k, n))];
        }
        to[std::size_t(p) * to_stride] = value;
    }
}

// The spline through the cells, at every pixel: along the rows, then down
// the columns.
Grid interpolate(const Grid& cells, int factor)
{
    const int wide = cells.width * factor;
    std::vector<double> across(std::size_t(wide) * cells.height);
    for (int y = 0; y < cells.height; ++y) {
        interpolate_line(&cells.values[std::size_t(y) * cells.width], cells.width, 1, factor,
                         &across[std::size_t(y) * wide], 1);
    }
    Grid pixels{wide, cells.height * factor, std::vector<double>(std::size_t(wide) * cells.height * factor)};
    for (int x = 0; x < wide; ++x) {
        interpolate_line(&across[std::size_t(x)], cells.height, std::size_t(wide), factor, &pixels.values[std::size_t(x)],
                         std::size_t(wide));
    }
    return pixels;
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

}  // namespace

Grid block_means(const Grid& pixels, int factor)
{
    Grid means{pixels.width / factor, pixels.height / factor, {}};
    means.values.assign(std::size_t(means.width) * means.height, 0.0);
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            means.values[std::size_t(y / factor) * means.width + std::size_t(x / factor)] +=
                pixels.values[std::size_t(y) * pixels.width + x];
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
    constexpr int pad = 8;  // the ripple falls to 0.27^8 = 3e-5 of the kink
    const Grid cells = padded(original, pad);
    Grid pixels = interpolate(cells, factor);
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
        const Grid correction = interpolate(difference, factor);
        for (std::size_t i = 0; i < pixels.values.size(); ++i) {
            pixels.values[i] += correction.values[i];
        }
    }
    Grid cut{original.width * factor, original.height * factor, {}};
    cut.values.reserve(std::size_t(cut.width) * std::size_t(cut.height));
    for (int y = 0; y < cut.height; ++y) {
        const auto row = pixels.values.begin() + std::ptrdiff_t(std::size_t(y + pad * factor) * pixels.width + std::size_t(pad * factor));
        cut.values.insert(cut.values.end(), row, row + cut.width);
    }
    return cut;
}

}  // namespace dem
