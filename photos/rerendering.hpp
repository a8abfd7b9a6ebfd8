// A right view made again from the views and their disparity, at a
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

// Fills each unknown disparity (NaN) from the known pixel that one of the
// eight rays from it (along the row, the column and the diagonals) reaches
// across the fewest greys of the grey width x height `guide`, the left
// view: a hole takes the surface it lies on as the picture shows it, the
// thin near thing along its length as well as the ground behind an edge,
// with the farther of similar ways preferred. Whatever no ray reaches is
// filled from the farther side, as above.
void fill_along_edges(std::span<float> disparity, std::span<const std::uint8_t> guide, int width, int height);

struct RenderedView {
    std::vector<std::uint8_t> grey;
    std::vector<std::uint8_t> seen;  // 1 where the left view shows the point, 0 past its edges
};

// How the made-again view's disparity follows the views' own: a share of
// it, the fraction of the baseline kept, and a shift, which sets the window.
struct Remaking {
    double fraction;  // > 0
    double shift;

    [[nodiscard]] double made(double between) const { return fraction * between + shift; }
};

// The grey left and right views, each width x height.
struct ViewPair {
    std::span<const std::uint8_t> left;
    std::span<const std::uint8_t> right;
};

// The right view that sees each pixel of the left view at its made-again
// disparity (`remaking` of the views' own `disparity`) to the left, the
// nearer point where two land on one pixel, by linear interpolation between
// neighbouring left pixels. Only the views' columns [first, end) are their
// picture. Where a nearer edge uncovers what the left view does not show,
// the gap takes what the right view shows of the farther side's ground
// there, never a blend across the edge; where the right view shows another
// thing there, the farther side mirrored about its edge. Past the
// picture's edges the pixels are not seen.
[[nodiscard]] RenderedView right_view_from(const ViewPair& views, std::span<const float> disparity, int width,
                                           int height, int first, int end, const Remaking& remaking);

}  // namespace photos
