#include "dem/pixel_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

std::vector<int> corners_of_pixels(int n, int factor)
{
    std::vector<int> corners(std::size_t(n) * std::size_t(factor));
    for (std::size_t p = 0; p < corners.size(); ++p) {
        const double t = (double(p) + 0.5) / factor - 0.5;
        corners[p] = static_cast<int>(std::floor(t)) + 1;
    }
    return corners;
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
    bounds.corner_of_column = corners_of_pixels(w, factor);
    bounds.corner_of_row = corners_of_pixels(h, factor);
    return bounds;
}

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

}  // namespace dem
