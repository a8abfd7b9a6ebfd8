// The stereo window's edges: where the nearest points at a side of the
// frame stand in front of the screen, the frame's edge there, at the screen,
// would cut them from behind; it floats forward to them instead.
#pragma once

#include <vector>

#include "anaglyph/view_finish.hpp"

namespace photos {

// Each eye's frame on the screen.
struct Frames {
    anaglyph::Frame left;
    anaglyph::Frame right;
    int floating_left = 0;   // screen pixels the window's left edge stands in front, 0 for none
    int floating_right = 0;  // and its right edge
};

// A point the views show.
struct SeenPoint {
    double column;    // in the left view
    double parallax;  // in the finished views, before the merge: the left view's column less the right's
};

// The frames of both eyes from the frame they share on the screen: where
// the nearest 0.5 % of the points within a tenth of the frame's width of a
// side stand in front of the screen, after the merge's shift, that side
// floats forward to them, the strip that only the outer eye sees there
// taken from that eye (the left eye's at the left edge, the right eye's at
// the right), in whole pixels.
[[nodiscard]] Frames floating_frames(const anaglyph::Frame& frame, const std::vector<SeenPoint>& points);

}  // namespace photos
