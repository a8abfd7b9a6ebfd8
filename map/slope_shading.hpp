// relief's rule on the elevations themselves: the map's default road, which
// shades the ground as read, filled and enlarged in floating point, with no
// elevation step between the ground and its grey.
//
// The rule is relief's (shading_rule.hpp) with the difference g taken in
// per cent of slope: the two lines of three elevations differ by g_e
// elevation units, three pixels' worth of rise over one pixel's run, so
//     g = 100 * g_e / (3 * pixel)       (per cent: 100 x rise / run)
//     v = g * scale + 128 (in double, rounded to float), 16 ... 255, truncated.
// A scale of 4 thus shades a slope of 10 % to 168: the same terrain gives
// the same contrast at every pixel size.
//
// The light weighs the rule's row difference (the centre row less the row
// above, side b, or less the row below, side t) and its column difference
// (the right column less the centre, side r):
//     g_e = row_weight * row difference + column_weight * column difference
// A side takes one of them whole; an azimuth, clockwise from the top,
// takes its cosine of the first and its sine of the second, exact at the
// quarters, so that 0, 90, 180 and 270 degrees give what b, r with the
// scale's sign turned, t and r give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dem/grid.hpp"
#include "relief/shading_rule.hpp"

namespace map {

struct SlopeLight {
    double row_weight = 0;
    int row_step = -1;  // the other row: -1 the one above (b), +1 the one below (t)
    double column_weight = 0;
};

// The light of one of relief's sides; none weighs nothing, and shades 128.
[[nodiscard]] SlopeLight light_of_side(relief::Light side) noexcept;

// The light from `degrees` clockwise from the top (0 lights the map from
// its top, 90 from its right); nothing outside 0 ... 360.
[[nodiscard]] std::optional<SlopeLight> light_of_azimuth(double degrees) noexcept;

// Per cent of slope for one elevation unit of the rule's difference, on
// square pixels of `pixel` ground units.
[[nodiscard]] inline double per_cent_per_difference(double pixel) noexcept
{
    return 100.0 / (3.0 * pixel);
}

// Where the light looks to come from, as the report says it: "lit from the
// top (side b)", or "lit from 315 degrees clockwise from the top"; a
// negative scale turns it round, and the words say so.
[[nodiscard]] std::string light_as_it_looks(relief::Light side, std::optional<double> azimuth, float scale);

struct SlopeShading {
    SlopeLight light;
    double per_cent = 1;  // per_cent_per_difference of the map's pixel
    float scale = 1;
};

// The rule's value at every interior pixel of `ground` (its outermost rows
// and columns, which have no neighbours all round, are 0).
[[nodiscard]] std::vector<std::uint8_t> shade_slopes(dem::GridView<const double> ground, const SlopeShading& shading);

}  // namespace map
