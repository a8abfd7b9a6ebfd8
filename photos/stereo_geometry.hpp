// The geometry of a photo pair, apart from any picture or library: the
// alignment of the right photo onto the left fitted to matched points, what
// it leaves of the vertical parallax, the rectangle both views show, the
// horizontal shift that sets the stereo window, and the depth.
//
// Points are in photo pixels, pixel centres at whole numbers: a photo W
// pixels wide covers x = -0.5 ... W - 0.5. "The left frame" is the left
// photo's pixel grid, into which the right photo is resampled.
//
//     right photo --- to_left ---> left frame --- crop, scale ---> view
//                                  (the rectangle both show)       1024 x 1024
//
// Only the vertical is fitted: a point's horizontal parallax is its depth,
// and the alignment's horizontal row is the same turn and scale as its
// vertical row, about the photos' centres.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace photos {

struct Point {
    double x;
    double y;
};

struct Match {
    Point left;
    Point right;
};

struct Size {
    int width;
    int height;
};

// A plane projective map, row by row: (x, y) goes to
// ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w), w = m6 x + m7 y + m8.
using Homography = std::array<double, 9>;

[[nodiscard]] Point apply(const Homography& map, Point point) noexcept;
[[nodiscard]] Homography compose(const Homography& outer, const Homography& inner) noexcept;
[[nodiscard]] Homography inverse(const Homography& map) noexcept;

// `fraction` (0 ... 1) of the way through the sorted values, between the
// two nearest; 0 for none.
[[nodiscard]] double percentile(std::vector<double> values, double fraction);

// The values without their signs.
[[nodiscard]] std::vector<double> magnitudes(std::vector<double> values);

// The matches that agree, within `tolerance` pixels of vertical parallax,
// with the alignment (a keystone included) that most of them agree with:
// a random sample consensus, from a fixed seed so that a pair always gives
// the same views. Depth never counts against a match, as it would in an
// epipolar geometry fitted to a scene that is mostly one plane.
[[nodiscard]] std::vector<Match> agreeing_matches(std::span<const Match> matches, Size left, Size right,
                                                  double tolerance);

struct Alignment {
    Homography to_left;       // right photo to the left frame
    bool keystone;            // a perspective part was fitted, beyond a turn and a scale
    std::vector<Match> used;  // the matches that agree with it
    double vertical_shift;    // at the centre, left-frame pixels (positive: the right photo moves down)
    double rotation_degrees;  // counter-clockwise on the screen positive
    double scale;
};

// The alignment whose vertical row best fits the matches' left rows, in
// least squares, the matches that stray from it (a wrong pairing, a moving
// subject) set aside in turn. A keystone is fitted beside the turn, scale
// and shift, and kept where it leaves clearly less parallax. Needs three
// matches at least.
[[nodiscard]] Alignment fit_alignment(std::span<const Match> matches, Size left, Size right);

// What a map leaves of each match's vertical parallax (the right point's
// row in the left frame less the left point's), and its horizontal parallax
// (the left point's column less the right point's: positive for a point
// nearer than infinity in a pair taken left, then right).
[[nodiscard]] std::vector<double> vertical_parallax(std::span<const Match> matches, const Homography& to_left);
[[nodiscard]] std::vector<double> horizontal_parallax(std::span<const Match> matches, const Homography& to_left);

// The matches seen the other way round: a pair given right eye first.
[[nodiscard]] std::vector<Match> exchanged(std::span<const Match> matches);

// A rectangle in the left frame: its left and top edges, width and height.
struct Rectangle {
    double x;
    double y;
    double width;
    double height;
};

// The largest rectangle of the left photo's shape that both the left photo
// and the right photo, mapped by `to_left`, show whole, centred midway
// between their centres; a width of 0 when they share no ground there.
[[nodiscard]] Rectangle common_rectangle(Size left, Size right, const Homography& to_left);

// The matches whose left point lies in `rectangle`: what the views show.
[[nodiscard]] std::vector<Match> matches_in(std::span<const Match> matches, const Rectangle& rectangle);

// Where the parallax of a pair is read, as shares of its matched points
// from the farthest: the nearest points, which the stereo window is set on,
// and the span of the depth, which the depth budget holds.
inline constexpr double nearest_points = 0.995;
inline constexpr double farthest_of_depth = 0.01;
inline constexpr double nearest_of_depth = 0.99;

// The matches whose horizontal parallax lies within the span of their
// nearest neighbours' in the left photo, or `tolerance` pixels beyond it: a
// pairing along the right row but with the wrong point of a repeated
// pattern (a shelf, a grille) stands apart from all that surrounds it.
[[nodiscard]] std::vector<Match> consistent_in_depth(std::span<const Match> matches, const Homography& to_left,
                                                     double tolerance);

// The span from the farthest to the nearest of the depth, in the units of
// `parallax`.
[[nodiscard]] double depth_of(const std::vector<double>& parallax);

// The stereo window of a pair in views `zoom` view pixels a left-frame
// pixel: the horizontal shift of the right photo, in left-frame pixels,
// after which the merge's `merge_shift` pixels put the ground at horizontal
// parallax `nearest` `near` view pixels in front of the screen (crossed),
// and all that is farther behind it.
[[nodiscard]] double window_shift(double nearest, double zoom, int merge_shift, double near) noexcept;

// A horizontal shift of `pixels` after `to_left`.
[[nodiscard]] Homography shifted(const Homography& to_left, double pixels) noexcept;

}  // namespace photos
