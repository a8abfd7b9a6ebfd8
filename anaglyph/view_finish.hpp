// The last step of a view before the merge folds it: the frame that both
// eyes see alike, and the 16 grey levels that the fold keeps of it.
//
// The merge keeps the top 4 bits of each view, and shows the second view 20
// pixels to the right. A view therefore arrives black outside its eye's
// frame, given in screen columns (a left view's column c is on the screen at
// c, a right view's at c + view_shift), so that no strip that only one eye
// sees, the merge's first 20 columns among them, shows at an edge; and its
// greys are dithered to the 16 levels 0, 17, ... 255, whose top 4 bits are
// the level, so that a smooth area keeps its mean rather than falling into
// bands 17 greys apart.
#pragma once

#include <cstdint>
#include <span>

#include "anaglyph/merge.hpp"

namespace anaglyph {

enum class Eye { left, right };

// The merge gives its first view_shift columns the second view's own
// columns, which the second view also shows view_shift columns further
// right: a frame that both eyes see alike starts no further left than
// this, the second view black in its first view_shift columns.
inline constexpr int first_framed_column = 2 * view_shift;

// The screen's columns [left, right) and rows [top, bottom) that an eye sees.
struct Frame {
    int left;
    int right;
    int top;
    int bottom;
};

// The screen column of a view's column `column`.
[[nodiscard]] int screen_column(Eye eye, int column) noexcept;

// The level of grey `grey` (0 ... 255) at a pixel whose threshold is
// `threshold` (0 ... 2^32 - 1, spread evenly): one of 0, 17, ... 255, the
// nearer below or above it in the proportion that keeps the mean.
[[nodiscard]] std::uint8_t dithered(std::uint8_t grey, std::uint32_t threshold) noexcept;

// The threshold at a screen pixel: a low-discrepancy pattern (the plane's
// additive recurrence on the plastic number), which spreads every level's
// pixels evenly without the error diffusion's worms. It is a function of
// the screen's pixel, so both eyes see the same pattern where they see the
// same grey at the same place, and it does not sparkle between them.
[[nodiscard]] std::uint32_t screen_threshold(int column, int row) noexcept;

// Blackens what of the width x height `view` lies outside `frame` and
// dithers the rest, in place.
void finish_view(std::span<std::uint8_t> view, int width, int height, Eye eye, const Frame& frame);

}  // namespace anaglyph
