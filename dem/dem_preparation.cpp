/*
 * Fits ground windows to a raster's shape, picks UTM zones, and turns elevations into bytes and a
 * shading scale. The functions share no state. The two window functions differ only in whether the
 * region is cut down or extended to the raster's aspect. stretch_to_bytes asks flat() before it
 * divides by the range's span, and suggested_scale works on bytes, counting the differences that
 * relief computes.
 */
#include "dem/dem_preparation.hpp"

#include "relief/shading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace dem {

// Boxes that do not meet give a maximum below its minimum: x from 0 to 1 with 2 to 3 gives xmin 2,
// xmax 1.
GroundBox intersection(const GroundBox& a, const GroundBox& b) noexcept
{
    return {std::max(a.xmin, b.xmin), std::max(a.ymin, b.ymin), std::min(a.xmax, b.xmax), std::min(a.ymax, b.ymax)};
}

// The largest window of the raster's aspect inside the region: 300 x 100 of ground for a square
// raster is cut to 100 x 100 about the same centre.
GroundBox centred_window(const GroundBox& region, raster::RasterSize shape) noexcept
{
    const double aspect = double(shape.width) / double(shape.height);
    double width = region.width();
    double height = region.height();
    if (width > height * aspect) {
        width = height * aspect;
    } else {
        height = width / aspect;
    }
    const double x = (region.xmin + region.xmax) / 2;
    const double y = (region.ymin + region.ymax) / 2;
    return {x - width / 2, y - height / 2, x + width / 2, y + height / 2};
}

CellsUnder cells_under(const std::array<double, 4>& columns, const std::array<double, 4>& rows) noexcept
{
    CellsUnder cells{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        cells.first_column = std::min(cells.first_column, columns[i]);
        cells.last_column = std::max(cells.last_column, columns[i]);
        cells.first_row = std::min(cells.first_row, rows[i]);
        cells.last_row = std::max(cells.last_row, rows[i]);
    }
    // The shoelace, round the outline: corners 0, 1, 3, 2.
    constexpr std::array<std::size_t, 4> round{0, 1, 3, 2};
    // The order 0, 1, 2, 3 would cross itself and cancel area. Columns 0, 4, 0, 4 with rows 0, 0,
    // 3, 3 sum to 24, so 12 cells.
    double twice_the_area = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t i = round[k];
        const std::size_t j = round[(k + 1) % 4];
        twice_the_area += columns[i] * rows[j] - columns[j] * rows[i];
    }
    // The sum's sign depends on which way round the corners run, so a mirrored grid needs the
    // absolute value.
    cells.count = std::abs(twice_the_area) / 2;
    return cells;
}

// The smallest window of that aspect around the region: 300 x 100 for a square raster grows to 300
// x 300, beyond the region's own edges.
GroundBox covering_window(const GroundBox& region, raster::RasterSize shape) noexcept
{
    const double aspect = double(shape.width) / double(shape.height);
    double width = region.width();
    double height = region.height();
    if (width > height * aspect) {
        height = width / aspect;
    } else {
        width = height * aspect;
    }
    const double x = (region.xmin + region.xmax) / 2;
    const double y = (region.ymin + region.ymax) / 2;
    return {x - width / 2, y - height / 2, x + width / 2, y + height / 2};
}

double longitude_near(double longitude, double centre) noexcept
{
    return longitude - 360.0 * std::round((longitude - centre) / 360.0);
}

int utm_zone(double longitude) noexcept
{
    // Exactly 180 stays as it is: longitude_near would make it -180 and move it from zone 60 to
    // zone 1.
    const double wrapped = longitude < -180 || longitude > 180 ? longitude_near(longitude, 0) : longitude;
    const int zone = static_cast<int>(std::floor((wrapped + 180.0) / 6.0)) + 1;
    // Longitude 180 computes as zone 61 and is held to 60.
    return std::clamp(zone, 1, 60);
}

bool utm_holds(const GroundBox& region) noexcept
{
    return region.width() <= 18 && region.ymin >= -84 && region.ymax <= 84;
}

int utm_epsg(double longitude, double latitude) noexcept
{
    return (latitude >= 0 ? 32600 : 32700) + utm_zone(longitude);
}

bool flat(ElevationRange range) noexcept
{
    // A resampler's sums and the fills of one value come back up to a few
    // hundred roundings of its own size apart; data that vary by more are
    // ground, however small or large the values.
    constexpr double roundings = 1024 * std::numeric_limits<double>::epsilon();
    const double size = std::max(std::abs(range.low), std::abs(range.high));
    // Negated so that a NaN bound counts as flat too; so does a range of zeros, where both sides
    // are 0.
    return !(range.high - range.low > size * roundings);
}

std::optional<ElevationRange> exact_range(std::span<const double> values) noexcept
{
    std::optional<ElevationRange> range;
    for (const double value : values) {
        if (std::isnan(value)) {
            continue;
        }
        if (!range) {
            range = ElevationRange{value, value};
        }
        range->low = std::min(range->low, value);
        range->high = std::max(range->high, value);
    }
    return range;
}

Clipped stretch_to_bytes(std::span<const double> values, ElevationRange range, std::span<std::uint8_t> out) noexcept
{
    Clipped clipped;
    const double span = range.high - range.low;
    const bool levelled = flat(range);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double value = values[i];
        clipped.below += value < range.low;
        clipped.above += value > range.high;
        // The level rounded half up and held to 0 ... 255: inside, where it
        // is positive, the truncation is the floor, with no call for it.
        const double step = levelled ? 0.0 : (value - range.low) / span * 255.0 + 0.5;
        // From 100 to 300, the value 200 gives 0.5 * 255 + 0.5 = 128. Clipped values take the end
        // levels, and a flat range gives 0 throughout.
        out[i] = step <= 0.0 ? 0 : step >= 255.0 ? 255 : static_cast<std::uint8_t>(step);
    }
    return clipped;
}

double suggested_scale(GridView<const std::uint8_t> dem, std::span<const std::uint8_t> filled)
{
    const int width = dem.width;
    // How often each |g| occurs, for relief's differences t and r, where the
    // ground has a slope and holds data.
    std::array<std::size_t, 3 * 255 + 1> counts{};
    std::size_t total = 0;
    for (const relief::Light light : {relief::Light::top, relief::Light::right}) {
        relief::for_each_light_difference_row(
            dem.values, width, dem.height, light, [&](int row, std::span<const int> differences) {
                const std::uint8_t* const filled_row =
                    filled.empty() ? nullptr : filled.data() + std::size_t(row) * std::size_t(width) + 1;
                for (std::size_t column = 0; column < differences.size(); ++column) {
                    const int difference = differences[column];
                    if (difference == 0 || (filled_row != nullptr && filled_row[column] != 0)) {
                        continue;
                    }
                    ++counts[std::size_t(std::abs(difference))];
                    ++total;
                }
            });
    }
    std::size_t seen = 0;
    int percentile = 0;
    // Stops at the smallest difference that at least nine tenths of the counted ones do not
    // exceed. Zeros were never counted, so with any data it ends at 1 or more, and the division
    // below is defined.
    while (percentile < int(counts.size()) - 1 && (seen += counts[std::size_t(percentile)]) * 10 < total * 9) {
        ++percentile;
    }
    if (total == 0) {
        return 0.0;
    }
    const double scale = 100.0 / percentile;
    // The unit of the second significant digit: a percentile of 30 gives 3.33, unit 0.1 and result
    // 3.3.
    const double unit = std::pow(10.0, std::floor(std::log10(scale)) - 1);
    return std::round(scale / unit) * unit;
}

}  // namespace dem
