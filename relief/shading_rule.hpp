// The rule of a shaded pixel, on which every way of shading stands: the
// difference g of two lines of three elevations (drawn in shading.hpp) becomes
//     v = g * scale + 128 (in double, rounded to float), limited to 16 ... 255,
// truncated toward zero.
#pragma once

#include <array>
#include <cstdint>

namespace relief {

// The side of the light: which two lines of three the difference g takes.
enum class Light { none, top, right, bottom };

// Each side with a light: the answer that selects it, where its other line
// of three lies from the centre line (a step of rows or of columns), the
// sign of g = sign * (other line - centre line), and where the light looks
// to come from, with a positive scale and with a negative one:
//     t  the row below, subtracted:           g = centre - below
//     b  the row above, subtracted:           g = centre - above
//     r  the column to the right, minus it:   g = right - centre
// With no light (any other answer) g is 0. Slopes that face the light
// come out bright: with b, those whose upper side is the higher.
struct LightSide {
    Light light;
    char answer;
    int row_step;
    int column_step;
    int sign;
    const char* looks_lit_from;
    const char* looks_lit_from_when_negative;
};

inline constexpr std::array<LightSide, 3> light_sides{{
    {Light::top, 't', 1, 0, -1, "the bottom", "the top"},
    {Light::bottom, 'b', -1, 0, -1, "the top", "the bottom"},
    {Light::right, 'r', 0, 1, 1, "the left", "the right"},
}};

// The side of `light`; none for Light::none.
[[nodiscard]] constexpr const LightSide* side_of(Light light) noexcept
{
    for (const LightSide& side : light_sides) {
        if (side.light == light) {
            return &side;
        }
    }
    return nullptr;
}

// g lies in -max_difference ... max_difference.
inline constexpr int max_difference = 3 * 255;

// The shaded value for one difference g and scale.
[[nodiscard]] std::uint8_t shade_value(int difference, float scale) noexcept;

// The same rule for a difference that is no whole number: g taken on the
// elevations themselves (the map's slopes) rather than on a DEM's bytes.
[[nodiscard]] std::uint8_t shade_value(double difference, float scale) noexcept;

// A value for every difference, at index g + max_difference.
using ShadeTable = std::array<std::uint8_t, 2 * max_difference + 1>;

}  // namespace relief
