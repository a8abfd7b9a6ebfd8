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

// g lies in -max_difference ... max_difference.
inline constexpr int max_difference = 3 * 255;

// The shaded value for one difference g and scale.
[[nodiscard]] std::uint8_t shade_value(int difference, float scale) noexcept;

// A value for every difference, at index g + max_difference.
using ShadeTable = std::array<std::uint8_t, 2 * max_difference + 1>;

}  // namespace relief
