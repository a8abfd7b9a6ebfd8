// A right view made again from the left view and its disparity, at a
// fraction of the photos' baseline: the depth budget's arithmetic, over
// plain buffers.
//
// A disparity is in view pixels, a left view's column less the column
// where the right view shows the same point: the larger, the nearer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace photos {

// Fills each row's runs of unknown disparity (NaN) from the farther of the
// known pixels on either side (the smaller disparity), or from the one there
// is: what only one eye sees lies behind the nearer edge beside it, and
// taking the nearer one would smear the edge over it. A row with nothing
// known takes the farther of the nearest known rows above and below; with
// nothing known anywhere, all stays unknown.
void fill_from_farther(std::span<float> disparity, int width, int height);

struct RenderedView {
    std::vector<std::uint8_t> grey;
    std::vector<std::uint8_t> seen;  // 1 where the left view shows the point, 0 past its edges
};

// The right view that sees each pixel of the grey width x height `left`
// `disparity` pixels to the left, the nearer point where two land on one
// pixel, by linear interpolation between neighbouring left pixels. Only the
// left view's columns [first, end) are its picture. Where a nearer edge
// uncovers what the left view does not show, the gap takes the farther
// side's grey, never a blend across the edge; past the picture's edges the
// pixels are not seen.
[[nodiscard]] RenderedView right_view_from(std::span<const std::uint8_t> left, std::span<const float> disparity,
                                           int width, int height, int first, int end);

}  // namespace photos
