#include "photos/window_frame.hpp"

#include <cmath>
#include <cstddef>

#include "anaglyph/merge.hpp"
#include "photos/stereo_geometry.hpp"

namespace photos {

namespace {

// The strips at the frame's sides whose nearest points may break the window.
constexpr double side_strip = 0.1;

// How far in front of the screen the nearest points within a strip at one
// side of the frame stand, in whole screen pixels; 0 where none do.
int in_front_at(const std::vector<SeenPoint>& points, const auto& in_strip)
{
    std::vector<double> parallax;
    for (const SeenPoint& point : points) {
        if (in_strip(point)) {
            parallax.push_back(point.parallax);
        }
    }
    constexpr std::size_t fewest = 5;
    constexpr double tolerance = 0.5;
    const double in_front = percentile(parallax, nearest_points) - anaglyph::view_shift;
    return parallax.size() >= fewest && in_front > tolerance ? int(std::ceil(in_front)) : 0;
}

}  // namespace

Frames floating_frames(const anaglyph::Frame& frame, const std::vector<SeenPoint>& points)
{
    Frames frames{frame, frame};
    const double strip = side_strip * (frame.right - frame.left);
    frames.floating_left = in_front_at(points, [&](const SeenPoint& point) {
        return point.column >= frame.left && point.column < frame.left + strip;
    });
    frames.floating_right = in_front_at(points, [&](const SeenPoint& point) {
        const double on_screen = point.column - point.parallax + anaglyph::view_shift;
        return on_screen < frame.right && on_screen >= frame.right - strip;
    });
    frames.left.left += frames.floating_left;
    frames.right.right -= frames.floating_right;
    return frames;
}

}  // namespace photos
