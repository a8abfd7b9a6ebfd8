/*
 * Plain functions without shared state that carry boxes and points between grid cells, ground
 * coordinates and longitude and latitude. An outline is sampled here, projected by the caller and
 * read back into an inner and an outer box, which works only while the samples keep their order.
 * Window corners go through an inverted transform to find the cells under them. Ground scales
 * measured at several places feed the final test of whether a projection's pixels stay square and
 * even. Results that cannot be had come back as nullopt.
 */
#include "dem/ground_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dem {

std::optional<GeoTransform> inverse(const GeoTransform& transform) noexcept
{
    const auto& g = transform.g;
    // A grid that is not turned inverts term by term, exactly.
    if (g[2] == 0 && g[4] == 0 && g[1] != 0 && g[5] != 0) {
        return GeoTransform{{-g[0] / g[1], 1 / g[1], 0, -g[3] / g[5], 0, 1 / g[5]}};
    }
    const double determinant = g[1] * g[5] - g[2] * g[4];
    const double magnitude = std::max(std::max(std::abs(g[1]), std::abs(g[2])), std::max(std::abs(g[4]), std::abs(g[5])));
    // The determinant grows with the square of the coefficients, so it is compared with their
    // largest squared and the test holds for any cell size. Written as a negated comparison, it
    // also turns away NaN and an all-zero matrix.
    if (!(std::abs(determinant) > 1e-10 * magnitude * magnitude)) {
        return std::nullopt;
    }
    const double reciprocal = 1 / determinant;
    return GeoTransform{{(g[2] * g[3] - g[0] * g[5]) * reciprocal, g[5] * reciprocal, -g[2] * reciprocal,
                         (-g[1] * g[3] + g[0] * g[4]) * reciprocal, -g[4] * reciprocal, g[1] * reciprocal}};
}

GroundBox picture_ground(const GroundBox& columns_and_rows) noexcept
{
    // The sign change turns the order round, so ymin comes from ymax: rows 10 to 30 become y from
    // -30 to -10. Applying the same step again restores the rows, which is why picture_cells has
    // the same body.
    return {columns_and_rows.xmin, -columns_and_rows.ymax, columns_and_rows.xmax, -columns_and_rows.ymin};
}

GroundBox picture_cells(const GroundBox& ground) noexcept
{
    return {ground.xmin, -ground.ymax, ground.xmax, -ground.ymin};
}

GroundBox extent_of(const GeoTransform& transform, int columns, int rows) noexcept
{
    // Starts inside out, so that the first corner replaces all four sides.
    GroundBox extent{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const auto& [column, row] : {std::array{0, 0}, std::array{columns, 0}, std::array{0, rows},
                                      std::array{columns, rows}}) {
        const GroundPoint corner = transform.at(column, row);
        extent = {std::min(extent.xmin, corner.x), std::min(extent.ymin, corner.y), std::max(extent.xmax, corner.x),
                  std::max(extent.ymax, corner.y)};
    }
    return extent;
}

// Each sample i is four points: on the left and right edges at the i-th
// height, on the bottom and top edges at the i-th breadth.
std::vector<GroundPoint> outline_samples(const GroundBox& region, int intervals)
{
    std::vector<GroundPoint> samples;
    samples.reserve(4 * static_cast<std::size_t>(intervals + 1));
    for (int i = 0; i <= intervals; ++i) {
        // `intervals` must be at least 1, since 0 would make this 0/0. With 4 intervals, t runs 0,
        // 0.25, 0.5, 0.75, 1, so both ends of each edge are sampled.
        const double t = double(i) / intervals;
        const double x = region.xmin + t * region.width();
        const double y = region.ymin + t * region.height();
        // boxes_of_outline tells the edges apart by position alone: left, right, bottom, top in
        // every group of four.
        samples.insert(samples.end(), {{region.xmin, y}, {region.xmax, y}, {x, region.ymin}, {x, region.ymax}});
    }
    return samples;
}

OutlineBoxes boxes_of_outline(std::span<const GroundPoint> projected_samples) noexcept
{
    // The inner box starts unbounded and shrinks, the outer one starts inside out and grows; with
    // no samples both come back like this.
    OutlineBoxes boxes{{-HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL}, {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
    for (std::size_t i = 0; i + 3 < projected_samples.size(); i += 4) {
        const GroundPoint& left = projected_samples[i];
        const GroundPoint& right = projected_samples[i + 1];
        const GroundPoint& bottom = projected_samples[i + 2];
        const GroundPoint& top = projected_samples[i + 3];
        // Each side of the inner box is the furthest inward its edge bends: left samples at x = 2,
        // 5 and 3 give xmin 5. The running value stands first in min and max, so a NaN sample
        // leaves it unchanged.
        boxes.inside.xmin = std::max(boxes.inside.xmin, left.x);
        boxes.inside.xmax = std::min(boxes.inside.xmax, right.x);
        boxes.inside.ymin = std::max(boxes.inside.ymin, bottom.y);
        boxes.inside.ymax = std::min(boxes.inside.ymax, top.y);
        for (const GroundPoint& p : {left, right, bottom, top}) {
            boxes.around = {std::min(boxes.around.xmin, p.x), std::min(boxes.around.ymin, p.y),
                            std::max(boxes.around.xmax, p.x), std::max(boxes.around.ymax, p.y)};
        }
    }
    return boxes;
}

std::array<GroundPoint, 4> corners_of(const GroundBox& window) noexcept
{
    return {{{window.xmin, window.ymin}, {window.xmax, window.ymin}, {window.xmin, window.ymax},
             {window.xmax, window.ymax}}};
}

CellsUnder cells_under_corners(std::array<GroundPoint, 4> corners, const GeoTransform& to_cells,
                               std::optional<double> longitude_centre) noexcept
{
    std::array<double, 4> columns{};
    std::array<double, 4> rows{};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (longitude_centre) {
            // The shift must come before the transform, which would otherwise place the longitude
            // columns away from the grid.
            corners[i].x = longitude_near(corners[i].x, *longitude_centre);
        }
        const GroundPoint cell = to_cells.at(corners[i].x, corners[i].y);
        columns[i] = cell.x;
        rows[i] = cell.y;
    }
    return cells_under(columns, rows);
}

std::optional<GroundScale> ground_scale(const Ellipsoid& ellipsoid, GroundPoint at, GroundPoint across,
                                        GroundPoint down, double step) noexcept
{
    const double a = ellipsoid.semi_major;
    const double b = ellipsoid.semi_minor;
    const double e2 = 1 - (b * b) / (a * a);
    const double latitude = at.y * std::numbers::pi / 180;
    // At the equator w is 1, so N is a and M is a (1 - e2); towards the poles w shrinks and both
    // radii grow.
    const double w = std::sqrt(1 - e2 * std::sin(latitude) * std::sin(latitude));
    const double prime_vertical = a / w;                 // N, across
    const double meridian = a * (1 - e2) / (w * w * w);  // M, along the meridian
    const auto metres = [&](GroundPoint p) {
        // Taken near the first point's longitude, so that a step over the 180 degree meridian
        // counts as a short one.
        const double east = longitude_near(p.x, at.x) - at.x;
        const double north = p.y - at.y;
        // The differences are still in degrees; the factor at the end turns both into radians at
        // once. The step is treated as flat, so it has to be short.
        return std::hypot(prime_vertical * std::cos(latitude) * east, meridian * north) * std::numbers::pi / 180;
    };
    const GroundScale scale{metres(across) / step, metres(down) / step};
    if (!std::isfinite(scale.across) || !std::isfinite(scale.down) || !(scale.across > 0) || !(scale.down > 0)) {
        return std::nullopt;
    }
    return scale;
}

bool distorted(std::span<const GroundScale> scales) noexcept
{
    constexpr double tolerance = 0.01;
    double smallest = HUGE_VAL;
    double largest = 0;
    for (const GroundScale& scale : scales) {
        // Across 1.02 and down 1.00 differ by 2 % and settle it at once.
        if (std::abs(scale.across / scale.down - 1) > tolerance) {
            return true;
        }
        smallest = std::min(smallest, scale.across);
        largest = std::max(largest, scale.across);
    }
    // Comparing `across` alone is enough, as each `down` is within about 1 % of it by now.
    // Extremes of 100 and 100.9 pass, 100 and 101.5 do not; an empty list gives false.
    return largest > smallest * (1 + tolerance);
}

}  // namespace dem
