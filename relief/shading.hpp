// Shaded relief from a digital elevation model, in memory.
//
// Every interior pixel (r, c) becomes a value from the difference g of two
// lines of three elevations, the centre line and one neighbouring line:
//
//        top (t)              bottom (b)            right (r)
//     . . . . .            . - - - .            . . - + .
//     . + + + .  centre    . + + + .  centre    . . - + .
//     . - - - .  below     . . . . .            . . - + .
//                                        right (+) minus centre (-)
//
// For t and b the neighbouring row is subtracted from the centre row; for r
// the centre column is subtracted from the column to its right. There is no
// left. So g lies in -765 ... 765, and the pixel becomes
//     v = g * scale + 128 (in double, rounded to float), limited to 16 ... 255,
// truncated toward zero. The border rows and columns keep their elevations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relief/shading_rule.hpp"

namespace relief {

// The light for a direction answer: only its first character counts, and
// only lower-case t, r and b select a side. Every other answer is none,
// which shades every interior pixel to 128.
[[nodiscard]] Light light_from_answer(std::string_view answer) noexcept;

// The scale in a decimal answer such as "1", "-0.5", ".5" or "2.5e-1".
// Returns nothing unless the whole answer is a decimal number whose nearest
// float is finite: 1e39 is refused, 1e-50 is taken (as 0).
[[nodiscard]] std::optional<float> parse_scale(const std::string& answer) noexcept;

// True for a decimal answer that parse_scale() refuses only because no
// float holds it (1e39, -1e400).
[[nodiscard]] bool beyond_float_range(const std::string& answer) noexcept;

// Shades `raster` (width x height, row after row) in place: it comes in as
// the elevation model and leaves as the shaded relief, every interior pixel
// computed from the elevations as they came in, the border untouched. Uses
// the fastest vector kernels this processor runs that give the rule's
// values for this scale, and otherwise a table of the rule's values.
void shade_relief(std::span<std::uint8_t> raster, int width, int height, Light light, float scale);

struct VectorKernels;

// shade_relief() with the given vector kernels (vector_kernels.hpp) where
// they give the rule's values, or with the table alone when `kernels` is
// null: every choice gives the same bytes. For the tests and benchmarks of
// each way.
void shade_relief_with(std::span<std::uint8_t> raster, int width, int height, Light light, float scale,
                       const VectorKernels* kernels);

// The difference g of every interior pixel of `dem` for the light, as the
// shading takes it: `visit(row, differences)` for each row from 1 to
// height - 2 with its width - 2 of them. A row at a time, as a DEM's worth
// of them, fresh memory, took longer to fault in than to compute.
void for_each_light_difference_row(std::span<const std::uint8_t> dem, int width, int height, Light light,
                                   const std::function<void(int, std::span<const int>)>& visit);

}  // namespace relief
