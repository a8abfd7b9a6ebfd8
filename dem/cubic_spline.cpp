#include "dem/cubic_spline.hpp"

#include <array>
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

// One pole's causal and anti-causal recursive filters over `line`, in
// place, the line reflected about its first and last samples.
void apply_pole(std::span<double> line, double pole)
{
    const int n = static_cast<int>(line.size());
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

// Samples to the coefficients of the cubic B-spline whose blocks average to
// them, in place: the inverse of the blocks' five-tap mean of the spline,
// as recursive filters with its poles.
void spline_coefficients(std::span<double> line, const std::vector<double>& poles)
{
    if (line.size() == 1) {
        return;
    }
    double gain = 1;
    for (const double pole : poles) {
        gain *= (1 - pole) * (1 - 1 / pole);
    }
    for (double& c : line) {
        c *= gain;
    }
    for (const double pole : poles) {
        apply_pole(line, pole);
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
    spline_coefficients(coefficients, taps.poles);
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

// The poles of the mean over a block of `factor` pixels of the cubic
// B-spline, as a filter over the coefficients of the cells around: five
// taps m(-2) ... m(2), symmetric, whose z-transform's roots come in pairs
// z, 1 / z. Substituting w = z + 1 / z leaves the quadratic
// m(2) w^2 + m(1) w + m(0) - 2 m(2) = 0, and each w gives the root of z^2 -
// w z + 1 = 0 inside the unit circle. Pixels at the cells' centres (an odd
// factor's middle ones, or a factor of 1) see m(2) = 0: one pole, sqrt(3) - 2
// for interpolation.
std::vector<double> block_mean_poles(int factor)
{
    const auto spline = [](double x) {
        x = std::abs(x);
        return x < 1 ? 2.0 / 3 - x * x + x * x * x / 2 : x < 2 ? (2 - x) * (2 - x) * (2 - x) / 6 : 0.0;
    };
    std::array<double, 3> m{};
    for (std::size_t d = 0; d < m.size(); ++d) {
        for (int p = 0; p < factor; ++p) {
            m[d] += spline((p + 0.5) / factor - 0.5 + double(d)) / factor;
        }
    }
    const auto inside = [](double w) { return (w + (w < 0 ? 1 : -1) * std::sqrt(w * w - 4)) / 2; };
    if (m[2] < 1e-12) {
        return {inside(-m[0] / m[1])};
    }
    const double discriminant = std::sqrt(m[1] * m[1] - 4 * m[2] * (m[0] - 2 * m[2]));
    return {inside((-m[1] + discriminant) / (2 * m[2])), inside((-m[1] - discriminant) / (2 * m[2]))};
}

}  // namespace

Taps taps_for(int n, int factor)
{
    Taps taps;
    taps.poles = block_mean_poles(factor);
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
