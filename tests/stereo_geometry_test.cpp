// The photo road's geometry over plain points: fits of known misalignments,
// the rectangle both photos show, the stereo window and the depth; and the
// right view made again from the left view and a disparity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "photos/rerendering.hpp"
#include "photos/stereo_geometry.hpp"
#include "photos/window_frame.hpp"

namespace {

using photos::Homography;
using photos::Match;
using photos::Point;
using photos::Size;

constexpr Size photo{1600, 1200};

// The right photo's map onto the left frame that undoes a turn (degrees,
// counter-clockwise on the screen), a scale and a vertical shift about the
// centre, and a keystone (the perspective row's x term).
Homography misalignment(double degrees, double scale, double shift, double keystone)
{
    const double cx = (photo.width - 1) / 2.0;
    const double cy = (photo.height - 1) / 2.0;
    const double turn = degrees * std::numbers::pi / 180;
    const double c = scale * std::cos(turn);
    const double s = scale * std::sin(turn);
    const Homography about_centre{c, s, cx - c * cx - s * cy, -s, c, cy + s * cx - c * cy + shift, 0, 0, 1};
    const Homography perspective{1, 0, 0, 0, 1, 0, keystone, 0, 1};
    const Homography to_centre{1, 0, cx, 0, 1, cy, 0, 0, 1};
    const Homography from_centre{1, 0, -cx, 0, 1, -cy, 0, 0, 1};
    return photos::compose(about_centre, photos::compose(to_centre, photos::compose(perspective, from_centre)));
}

// The horizontal parallax of the scene at a left point: a slanted ground,
// nearer down the picture, with things standing on it.
double depth_at(Point left) { return 5 + 30 * left.y / photo.height + (int(left.x) / 61) % 5; }

// A grid of left points, each seen by the right photo depth_at() pixels to
// the left, then misaligned by the inverse of `to_left`; every tenth paired
// wrongly, far off its row.
std::vector<Match> matches_of(const Homography& to_left)
{
    const Homography from_left = photos::inverse(to_left);
    std::vector<Match> matches;
    int n = 0;
    for (double y = 40; y < photo.height - 40; y += 53) {
        for (double x = 40; x < photo.width - 40; x += 61) {
            Point right = photos::apply(from_left, {x - depth_at({x, y}), y});
            if (++n % 10 == 0) {
                right.y += 25 + n % 17;
            }
            matches.push_back({{x, y}, right});
        }
    }
    return matches;
}

struct Misaligned {
    double degrees;
    double scale;
    double shift;
    double keystone;
};

class Fit : public ::testing::TestWithParam<Misaligned> {};

TEST_P(Fit, UndoesAKnownMisalignmentAndSetsTheWrongPairingsAside)
{
    const Misaligned m = GetParam();
    const Homography truth = misalignment(m.degrees, m.scale, m.shift, m.keystone);
    const std::vector<Match> matches = matches_of(truth);
    const photos::Alignment alignment = photos::fit_alignment(matches, photo, photo);

    EXPECT_EQ(alignment.keystone, m.keystone != 0);
    EXPECT_EQ(alignment.used.size(), matches.size() - matches.size() / 10);
    for (const double left_over : photos::vertical_parallax(alignment.used, alignment.to_left)) {
        EXPECT_NEAR(left_over, 0, 1e-6);
    }
    // The horizontal row only turns and scales: each point keeps its depth,
    // to within what the keystone's perspective changes.
    const std::vector<double> depth = photos::horizontal_parallax(alignment.used, alignment.to_left);
    for (std::size_t i = 0; i < depth.size(); ++i) {
        EXPECT_NEAR(depth[i], depth_at(alignment.used[i].left), m.keystone != 0 ? 0.5 : 1e-6);
    }
    if (m.keystone == 0) {
        EXPECT_NEAR(alignment.rotation_degrees, m.degrees, 1e-6);
        EXPECT_NEAR(alignment.scale, m.scale, 1e-9);
        EXPECT_NEAR(alignment.vertical_shift, m.shift, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Misalignments, Fit,
                         ::testing::Values(Misaligned{0, 1, 0, 0}, Misaligned{1, 1.01, 10, 0},
                                           Misaligned{-2.5, 0.97, -14, 0}, Misaligned{0.5, 1, 3, 2e-5},
                                           Misaligned{-1, 1.02, -8, -3e-5}));

TEST(StereoGeometry, CommonRectangleIsTheLargestCentredOneOfTheLeftPhotosShapeBothShow)
{
    const Homography same{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const photos::Rectangle whole = photos::common_rectangle(photo, photo, same);
    EXPECT_NEAR(whole.width, 1600, 1e-6);
    EXPECT_NEAR(whole.height, 1200, 1e-6);
    EXPECT_NEAR(whole.x, -0.5, 1e-6);
    EXPECT_NEAR(whole.y, -0.5, 1e-6);

    // A right photo 100 pixels further down: the rectangle halfway, 1100
    // high and as wide as the shape gives.
    const photos::Rectangle lower = photos::common_rectangle(photo, photo, {1, 0, 0, 0, 1, 100, 0, 0, 1});
    EXPECT_NEAR(lower.height, 1100, 1e-6);
    EXPECT_NEAR(lower.width, 1100 * 4.0 / 3, 1e-6);
    EXPECT_NEAR(lower.y, 99.5, 1e-6);

    // A tall photo keeps its shape too.
    const Size tall{900, 1500};
    const photos::Rectangle upright = photos::common_rectangle(tall, tall, {1, 0, 60, 0, 1, 0, 0, 0, 1});
    EXPECT_NEAR(upright.width / upright.height, 0.6, 1e-9);
    EXPECT_NEAR(upright.width, 840, 1e-6);

    // Turned by a degree: every corner of the rectangle inside both photos.
    const Homography turned = misalignment(1, 1, 0, 0);
    const photos::Rectangle rectangle = photos::common_rectangle(photo, photo, turned);
    EXPECT_LT(rectangle.width, 1600);
    EXPECT_GT(rectangle.width, 1500);
    const Homography back = photos::inverse(turned);
    for (const double x : {rectangle.x, rectangle.x + rectangle.width}) {
        for (const double y : {rectangle.y, rectangle.y + rectangle.height}) {
            const Point in_right = photos::apply(back, {x, y});
            EXPECT_GE(in_right.x, -0.5 - 1e-6);
            EXPECT_LE(in_right.x, photo.width - 0.5 + 1e-6);
            EXPECT_GE(in_right.y, -0.5 - 1e-6);
            EXPECT_LE(in_right.y, photo.height - 0.5 + 1e-6);
        }
    }
    EXPECT_EQ(photos::common_rectangle(photo, photo, {1, 0, 5000, 0, 1, 0, 0, 0, 1}).width, 0);
}

TEST(StereoGeometry, WindowPutsTheNearestGroundAtTheScreenAfterTheMergeShift)
{
    struct Case {
        double zoom;
        double near;
    };
    for (const Case c : {Case{1, 0}, Case{0.5, 0}, Case{2, 0}, Case{0.5, 12}}) {
        SCOPED_TRACE(c.zoom);
        const double shift = photos::window_shift(49.2, c.zoom, 20, c.near);
        // On the screen, after the merge: the right view's point less the left's.
        EXPECT_NEAR(20 + c.zoom * (shift - 49.2), -c.near, 1e-9);
    }
}

TEST(StereoGeometry, DepthSpansTheFarthestToTheNearestPercentOfThePoints)
{
    std::vector<double> parallax;
    for (int i = 0; i <= 1000; ++i) {
        parallax.push_back(i / 10.0);
    }
    parallax.push_back(-500);  // a stray pairing either side changes nothing
    parallax.push_back(900);
    EXPECT_NEAR(photos::depth_of(parallax), 98.0, 0.25);
    const std::vector<photos::Match> matches{{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}};
    const std::vector<photos::Match> other_way = photos::exchanged(matches);
    EXPECT_EQ(other_way[1].left.x, 7);
    EXPECT_EQ(other_way[1].right.y, 6);
}

TEST(StereoGeometry, PercentileLiesBetweenTheNearestValues)
{
    EXPECT_EQ(photos::percentile({}, 0.5), 0);
    EXPECT_EQ(photos::percentile({3, 1, 2}, 0.5), 2);
    EXPECT_EQ(photos::percentile({4, 1, 3, 2}, 0.5), 2.5);
    EXPECT_EQ(photos::percentile({4, 1, 3, 2}, 1), 4);
    EXPECT_NEAR(photos::percentile({0, 10}, 0.95), 9.5, 1e-12);
}

constexpr float unknown = std::numeric_limits<float>::quiet_NaN();

TEST(Rerendering, UnknownDisparityTakesTheFartherSide)
{
    struct Case {
        std::vector<float> row;
        std::vector<float> filled;
    };
    const std::vector<Case> cases{
        {{5, unknown, unknown, 9}, {5, 5, 5, 9}},
        {{9, unknown, 5}, {9, 5, 5}},
        {{unknown, unknown, 7, 8}, {7, 7, 7, 8}},
        {{3, unknown}, {3, 3}},
        {{2, 4, 6}, {2, 4, 6}},
    };
    for (const Case& c : cases) {
        std::vector<float> row = c.row;
        photos::fill_from_farther(row, int(row.size()), 1);
        EXPECT_EQ(row, c.filled);
    }
    std::vector<float> none(4, unknown);
    photos::fill_from_farther(none, 4, 1);
    EXPECT_TRUE(std::isnan(none[2]));
    // Rows with nothing known, a sky's, take the farther of the known rows
    // nearest above and below, pixel by pixel.
    std::vector<float> rows{unknown, unknown, unknown, 4, 9, unknown, unknown, unknown, unknown, 6, 3, unknown};
    photos::fill_from_farther(rows, 3, 4);
    EXPECT_EQ(rows, (std::vector<float>{4, 9, 9, 4, 9, 9, 4, 3, 3, 6, 3, 3}));
}

// A thin near line (grey 200, disparity 10) down a plain far ground (grey
// 50, disparity 2) and, beside a near block on the right, ground that only
// one eye saw: the holes in the line take the line's disparity along it,
// where the farther side would have broken it, and the ground's hole beside
// the block takes the ground's.
TEST(Rerendering, UnknownDisparityTakesTheSurfaceThePictureShowsItOn)
{
    constexpr int width = 12;
    constexpr int height = 9;
    std::vector<std::uint8_t> guide(width * height, 50);
    std::vector<float> disparity(width * height, 2);
    for (int r = 0; r < height; ++r) {
        guide[std::size_t(r * width + 3)] = 200;
        disparity[std::size_t(r * width + 3)] = r >= 3 && r <= 5 ? unknown : 10;
        for (int c = 9; c < width; ++c) {
            guide[std::size_t(r * width + c)] = 120;
            disparity[std::size_t(r * width + c)] = 12;
        }
        disparity[std::size_t(r * width + 7)] = unknown;
        disparity[std::size_t(r * width + 8)] = unknown;
    }
    std::vector<float> by_rows = disparity;
    photos::fill_from_farther(by_rows, width, height);
    EXPECT_EQ(by_rows[std::size_t(4 * width + 3)], 2);  // the line broken
    photos::fill_along_edges(disparity, guide, width, height);
    for (int r = 0; r < height; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(disparity[std::size_t(r * width + 3)], 10);
        EXPECT_EQ(disparity[std::size_t(r * width + 7)], 2);
        EXPECT_EQ(disparity[std::size_t(r * width + 8)], 2);
    }
    std::vector<float> none(4, unknown);
    photos::fill_along_edges(none, std::vector<std::uint8_t>(4, 0), 4, 1);
    EXPECT_TRUE(std::isnan(none[2]));
}

// A row of 40 pixels whose grey tells its column, a far ground at the
// views' disparity 4 and, at columns 20 to 27, a near block at 16, made
// again at half the baseline (2 and 8): what the block uncovers is the
// ground as the right view shows it, levelled to the left view's greys.
TEST(Rerendering, NearerPointsHideFartherOnesAndGapsTakeTheGroundTheRightViewShows)
{
    constexpr int width = 40;
    const photos::Remaking half_baseline{0.5, 0};
    std::vector<std::uint8_t> left(width);
    std::vector<std::uint8_t> right(width);
    std::vector<float> disparity(width, 4);
    for (int c = 0; c < width; ++c) {
        left[std::size_t(c)] = std::uint8_t(c < 20 || c > 27 ? 100 + c : 10 + c);
        right[std::size_t(c)] = std::uint8_t(c >= 4 && c <= 11 ? 5 + c + 16 : 95 + c + 4);  // 5 levels darker
        if (c >= 20 && c <= 27) {
            disparity[std::size_t(c)] = 16;
        }
    }
    const photos::RenderedView view =
        photos::right_view_from({left, right}, disparity, width, 1, 0, width, half_baseline);
    for (int at = 0; at < width; ++at) {
        SCOPED_TRACE(at);
        if (at >= 38) {
            EXPECT_EQ(view.seen[std::size_t(at)], 0);  // past the left view's edge
            continue;
        }
        EXPECT_EQ(view.seen[std::size_t(at)], 1);
        if (at >= 12 && at <= 19) {
            EXPECT_EQ(view.grey[std::size_t(at)], 10 + at + 8);  // the block, which hides the ground there
        } else {
            EXPECT_EQ(view.grey[std::size_t(at)], 100 + at + 2);  // the uncovered ground among the rest
        }
    }
    // Where the right view shows something else there (its greys far off the
    // ground's at the edge), the ground beyond the gap is mirrored about its
    // edge, and the mirror ends where that ground does: a nearer surface
    // there (columns 31 on at 8 made again, over the ground's 27 on) lends
    // the gap none of its greys, and the ground's last one fills the rest.
    const std::vector<std::uint8_t> dark(width, 0);
    const photos::RenderedView mirrored =
        photos::right_view_from({left, dark}, disparity, width, 1, 0, width, half_baseline);
    for (int at = 20; at <= 25; ++at) {
        EXPECT_EQ(mirrored.grey[std::size_t(at)], 128 + 25 - at) << at;
    }
    std::vector<float> before_a_nearer(disparity);
    std::vector<std::uint8_t> greys(left);
    for (int c = 31; c < width; ++c) {
        before_a_nearer[std::size_t(c)] = 8;
        greys[std::size_t(c)] = std::uint8_t(200 + c);
    }
    const photos::RenderedView stopped =
        photos::right_view_from({greys, dark}, before_a_nearer, width, 1, 0, width, half_baseline);
    for (int at = 20; at <= 26; ++at) {
        EXPECT_EQ(stopped.grey[std::size_t(at)], 128) << at;
    }
    EXPECT_EQ(stopped.grey[27], 231);
    // A fraction of a pixel lands between the left's pixels, and the shift
    // moves every point alike.
    const std::vector<float> none(width, 0);
    const photos::RenderedView moved = photos::right_view_from({left, right}, none, width, 1, 0, 20, {0.5, 0.5});
    EXPECT_EQ(moved.grey[5], 106);  // 105.5, rounded
    EXPECT_EQ(moved.seen[19], 0);
}

// A frame of the screen's columns 40 to 1023 over points at the screen (a
// parallax of the merge's 20 px), but for a few near ones at a side.
TEST(WindowFrame, AnEdgeFloatsForwardToTheNearestPointsThatTouchIt)
{
    const anaglyph::Frame frame{40, 1024, 100, 900};
    const auto points_with = [](double column, double parallax) {
        std::vector<photos::SeenPoint> points;
        for (double c = 50; c < 1010; c += 4) {
            points.push_back({c, 20 - c / 200});  // the left's nearest at the screen, the rest behind
        }
        for (int i = 0; i < 10; ++i) {
            points.push_back({column + i, parallax});
        }
        return points;
    };
    struct Case {
        double column;
        double parallax;
        int left;
        int right;
    };
    const std::vector<Case> cases{
        {60, 26.2, 7, 0},    // 6.2 px in front at the left edge: the left eye loses 7 columns
        {990, 25, 0, 5},     // on the screen at 990 - 25 + 20 = 985, in the right strip: the right eye loses 5
        {500, 40, 0, 0},     // in front, but in the middle: the edges stay at the screen
        {60, 20.3, 0, 0},    // within half a pixel of the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const photos::Frames frames = photos::floating_frames(frame, points_with(c.column, c.parallax));
        EXPECT_EQ(frames.floating_left, c.left);
        EXPECT_EQ(frames.floating_right, c.right);
        EXPECT_EQ(frames.left.left, 40 + c.left);
        EXPECT_EQ(frames.right.left, 40);
        EXPECT_EQ(frames.right.right, 1024 - c.right);
        EXPECT_EQ(frames.left.right, 1024);
        EXPECT_EQ(frames.left.top, 100);
    }
}

}  // namespace
