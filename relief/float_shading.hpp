// The fast way to shade: float arithmetic in AVX2 registers, 32 pixels at a
// time, on processors with AVX2 and FMA.
//
// Its values are min(255, g * scale + 128), truncated, then at least 16, with
// g * scale + 128 rounded once to float rather than computed in double, so
// for a few scales a value differs from the exact rule by one. A run therefore uses
// it only after checking it against the rule on all 1531 possible
// differences: a pixel's value depends on nothing else.
#pragma once

#include <array>
#include <cstdint>

#include "shading.hpp"

namespace relief {

// A value for every difference, at index g + max_difference.
using ShadeTable = std::array<std::uint8_t, 2 * max_difference + 1>;

inline constexpr int float_block = 32;

// True when this processor runs the float kernel.
[[nodiscard]] bool float_shading_available() noexcept;

// The sums of three that the differences come from, as the portable
// sums_across() and sums_down() of the shading compute them. Need
// float_shading_available() and width >= float_block.
void sums_across_in_avx2(const std::uint8_t* line, std::int16_t* across, int width) noexcept;
void sums_down_in_avx2(const std::uint8_t* above, const std::uint8_t* centre,
                       const std::uint8_t* below, std::int16_t* down, int width) noexcept;

// out[i] = the value of g = plus[i] - minus[i], for i < count. Needs
// float_shading_available() and count >= float_block.
void values_in_float(const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out,
                     int count, float scale) noexcept;

// values_in_float() for every difference. Needs float_shading_available().
[[nodiscard]] ShadeTable float_values(float scale) noexcept;

}  // namespace relief
