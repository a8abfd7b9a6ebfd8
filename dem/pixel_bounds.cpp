#include "dem/pixel_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace dem {
namespace {

// How smooth the ground around each cell is, from 1 (smooth) to 0 (a
// spike, a cliff, a kink near). Along each axis, the fourth difference of
// the five cells through it against their first and second: on a smooth
// surface the higher differences fall off, over a step or a spike they grow
// as the binomial coefficients do (1, 2, 3, 6 times the step). Natural
// ground sampled coarsely is rough by that measure too (its fourth
// differences reach a few times its first), so only ground far rougher, as
// flat ground beside a step is (no first difference at all), counts as
// rough: there the spline rings, elsewhere it only bends as the ground does.
// Cells recorded in whole steps (whole metres) are known only to a step, so
// the differences the fourth is set against count a quarter step more: a
// step of one between flat runs of such ground, as gentle ground recorded so
// is a staircase of, is the recording's, not a cliff (unheld, it rings by a
// fifth of a step, within what the cells record; held, it jumped a whole
// step between two pixels), and a step of ten or more is a cliff as before.
constexpr double roughness_at_rough = 40;
// The spline's ripple runs this many cells from a step before it falls
// below a DEM level of it: ground so near a rough cell is held as it is.
constexpr int ripple_reach = 3;

// The smoothness at (x, y) of cells known to within `uncertainty`.
double smoothness_at(GridView<const double> grid, int x, int y, double uncertainty) noexcept
{
    double roughness = 0;
    for (const bool across : {true, false}) {
        const auto c = [&](int k) { return across ? grid.clamped_at(x + k, y) : grid.clamped_at(x, y + k); };
        const double bend_before = c(-2) - 2 * c(-1) + c(0);
        const double bend = c(-1) - 2 * c(0) + c(1);
        const double bend_after = c(0) - 2 * c(1) + c(2);
        const double fourth = std::abs(bend_before - 2 * bend + bend_after);
        const double lower = std::max(std::abs(c(1) - c(0)), std::abs(c(0) - c(-1))) + std::abs(bend) + uncertainty;
        if (fourth > 0) {
            roughness = std::max(roughness, lower > 0 ? fourth / lower : HUGE_VAL);
        }
    }
    return std::max(1 - roughness / roughness_at_rough, 0.0);
}

// The least smoothness of the cells within the ripple's reach of (x, y),
// across and then down: a square's least is the least of its rows' least.
double least_across(GridView<const double> smoothness, int x, int y) noexcept
{
    double least = 1;
    for (int dx = -ripple_reach; dx <= ripple_reach; ++dx) {
        least = std::min(least, smoothness.clamped_at(x + dx, y));
    }
    return least;
}

double least_down(GridView<const double> smoothness, int x, int y) noexcept
{
    double least = 1;
    for (int dy = -ripple_reach; dy <= ripple_reach; ++dy) {
        least = std::min(least, smoothness.clamped_at(x, y + dy));
    }
    return least;
}

// The corners whose middles surround each of a line's pixels: corner k's
// middle lies between cell centres k - 1 and k, so the pixels of cell c lie
// between the middles of corners c and c + 1, both within the cells around
// c.
BetweenCorners between_corners(int n, int factor)
{
    BetweenCorners between;
    for (int p = 0; p < n * factor; ++p) {
        const double at = (p + 0.5) / factor;  // in corners' middles
        const int first = std::min(static_cast<int>(std::floor(at)), n - 1);
        between.first.push_back(first);
        between.along.push_back(at - first);
    }
    return between;
}

// The bounds of the pixels of row `y`, interpolated down between the rows of
// corners and then across.
void bounds_of_row(const Bounds& bounds, int y, std::span<double> low, std::span<double> high,
                   std::vector<double>& corners)
{
    const std::size_t above = std::size_t(bounds.rows.first[std::size_t(y)]) * std::size_t(bounds.width);
    const std::size_t below = above + std::size_t(bounds.width);
    const double down = bounds.rows.along[std::size_t(y)];
    corners.resize(2 * std::size_t(bounds.width));
    for (std::size_t k = 0; k < std::size_t(bounds.width); ++k) {
        corners[k] = bounds.low[above + k] + down * (bounds.low[below + k] - bounds.low[above + k]);
        corners[std::size_t(bounds.width) + k] =
            bounds.high[above + k] + down * (bounds.high[below + k] - bounds.high[above + k]);
    }
    const double* corner_high = corners.data() + bounds.width;
    for (std::size_t x = 0; x < low.size(); ++x) {
        const std::size_t k = std::size_t(bounds.columns.first[x]);
        const double across = bounds.columns.along[x];
        low[x] = corners[k] + across * (corners[k + 1] - corners[k]);
        high[x] = corner_high[k] + across * (corner_high[k + 1] - corner_high[k]);
    }
}

}  // namespace

Bounds bounds_of(const Grid& cells, const Grid& reflected, int factor, ElevationLimits limits, double recording_step)
{
    const double uncertainty = recording_step / 4;
    const auto smoothness_of_the_record = [uncertainty](GridView<const double> grid, int x, int y) {
        return smoothness_at(grid, x, y, uncertainty);
    };
    const int w = cells.width;
    const int h = cells.height;
    const GridView<const double> grid = cells.view();
    const auto at = [&grid](int x, int y) { return grid.at(x, y); };
    const std::vector<double> bend = each_cell(grid, five_point_laplacian).values;
    const Grid smoothness = each_cell(
        each_cell(each_cell(reflected.view(), smoothness_of_the_record).view(), least_across).view(), least_down);
    const auto smooth_at = [&smoothness](int x, int y) { return smoothness.view().clamped_at(x, y); };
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
            // Smooth ground may leave its cells as far as it likes: the
            // room grows without end as the smoothness nears 1.
            const double free_room = smooth / (1 - smooth) * (high - low + bent);
            const bool unbounded = smooth >= 1 || !std::isfinite(free_room);
            bounds.low[i] = unbounded ? limits.low : std::max(low - down - free_room, limits.low);
            bounds.high[i] = unbounded ? limits.high : std::min(high + up + free_room, limits.high);
        }
    }
    bounds.columns = between_corners(w, factor);
    bounds.rows = between_corners(h, factor);
    return bounds;
}

void hold_within(const Grid& cells, const Bounds& bounds, int factor, Grid& pixels)
{
    // The bounds of a row of blocks' pixels, made once for its cells.
    const std::size_t width = std::size_t(pixels.width);
    std::vector<double> low(std::size_t(factor) * width);
    std::vector<double> high(low.size());
    std::vector<double> corners;
    std::vector<double> sums(std::size_t(cells.width));
    for (int cy = 0; cy < cells.height; ++cy) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int r = 0; r < factor; ++r) {
            const std::span<double> row_low = std::span(low).subspan(std::size_t(r) * width, width);
            const std::span<double> row_high = std::span(high).subspan(std::size_t(r) * width, width);
            bounds_of_row(bounds, cy * factor + r, row_low, row_high, corners);
            double* row = &pixels.values[std::size_t(cy * factor + r) * width];
            for (std::size_t cx = 0, x = 0; cx < sums.size(); ++cx) {
                for (int k = 0; k < factor; ++k, ++x) {
                    row[x] = std::clamp(row[x], row_low[x], row_high[x]);
                    sums[cx] += row[x];
                }
            }
        }
        for (int cx = 0; cx < cells.width; ++cx) {
            const auto each_pixel = [&](auto visit) {
                for (int r = 0; r < factor; ++r) {
                    const std::size_t row = std::size_t(cy * factor + r) * width;
                    for (std::size_t x = std::size_t(cx * factor); x < std::size_t((cx + 1) * factor); ++x) {
                        const std::size_t i = std::size_t(r) * width + x;
                        visit(pixels.values[row + x], low[i], high[i]);
                    }
                }
            };
            const double cell = cells.values[std::size_t(cy) * std::size_t(cells.width) + std::size_t(cx)];
            const double missing = cell * factor * factor - sums[std::size_t(cx)];
            if (missing == 0) {
                continue;
            }
            const auto room = [&](double v, double at_least, double at_most) {
                return missing > 0 ? at_most - v : v - at_least;
            };
            double total_room = 0;
            each_pixel([&](double v, double at_least, double at_most) { total_room += room(v, at_least, at_most); });
            if (total_room <= 0) {
                continue;
            }
            const double share = std::min(std::abs(missing) / total_room, 1.0);
            each_pixel([&](double& v, double at_least, double at_most) {
                v = std::clamp(v + std::copysign(share * room(v, at_least, at_most), missing), at_least, at_most);
            });
        }
    }
}

}  // namespace dem
