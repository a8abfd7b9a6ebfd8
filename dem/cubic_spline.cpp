#include "dem/cubic_spline.hpp"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <span>

namespace dem {
namespace {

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

}  // namespace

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

}  // namespace dem
