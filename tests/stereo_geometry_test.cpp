// The photo road's geometry over plain points: fits of known misalignments,
// the square both photos show, and the stereo window.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "photos/stereo_geometry.hpp"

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

TEST(StereoGeometry, CommonSquareIsTheLargestCentredSquareBothShow)
{
    const Homography same{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const photos::Square whole = photos::common_square(photo, photo, same);
    EXPECT_NEAR(whole.side, 1200, 1e-6);
    EXPECT_NEAR(whole.x, -0.5 + 200, 1e-6);
    EXPECT_NEAR(whole.y, -0.5, 1e-6);

    // A right photo 100 pixels further down: the square halfway, 1100 high.
    const photos::Square lower = photos::common_square(photo, photo, {1, 0, 0, 0, 1, 100, 0, 0, 1});
    EXPECT_NEAR(lower.side, 1100, 1e-6);
    EXPECT_NEAR(lower.y, 99.5, 1e-6);

    // Turned by a degree: every corner of the square inside both photos.
    const Homography turned = misalignment(1, 1, 0, 0);
    const photos::Square square = photos::common_square(photo, photo, turned);
    EXPECT_LT(square.side, 1200);
    EXPECT_GT(square.side, 1150);
    const Homography back = photos::inverse(turned);
    for (const double x : {square.x, square.x + square.side}) {
        for (const double y : {square.y, square.y + square.side}) {
            const Point in_right = photos::apply(back, {x, y});
            EXPECT_GE(in_right.x, -0.5 - 1e-6);
            EXPECT_LE(in_right.x, photo.width - 0.5 + 1e-6);
            EXPECT_GE(in_right.y, -0.5 - 1e-6);
            EXPECT_LE(in_right.y, photo.height - 0.5 + 1e-6);
        }
    }
    EXPECT_EQ(photos::common_square(photo, photo, {1, 0, 5000, 0, 1, 0, 0, 0, 1}).side, 0);
}

TEST(StereoGeometry, WindowPutsTheNearestGroundAtTheScreenAfterTheMergeShift)
{
    struct Case {
        double side;
        double near;
    };
    for (const Case c : {Case{1024, 0}, Case{2048, 0}, Case{512, 0}, Case{2048, 12}}) {
        SCOPED_TRACE(c.side);
        const double shift = photos::window_shift(49.2, c.side, 1024, 20, c.near);
        const double zoom = 1024 / c.side;
        // On the screen, after the merge: the right view's point less the left's.
        EXPECT_NEAR(20 + zoom * (shift - 49.2), -c.near, 1e-9);
    }
}

TEST(StereoGeometry, NearestGroundIsTheNearestCellsMedianWhateverStraysAndCrowdsThereAre)
{
    // A ground whose parallax grows down the square, 12 to 34 pixels, and
    // a crowd of features on one far spot.
    const photos::Homography same{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const photos::Square square{0, 0, 1200};
    std::vector<Match> matches;
    for (double y = 5; y < 1200; y += 20) {
        for (double x = 5; x < 1200; x += 20) {
            const double depth = 12 + 22 * y / 1200;
            matches.push_back({{x, y}, {x - depth, y}});
        }
    }
    for (int i = 0; i < 2000; ++i) {
        matches.push_back({{600.0 + i % 40, 50.0 + i / 40}, {590.0 + i % 40, 50.0 + i / 40}});
    }
    // The nearest cell, the bottom row of twelve, spans y 1100 ... 1200.
    const double expected = 12 + 22 * 1145.0 / 1200;
    EXPECT_NEAR(photos::nearest_ground(matches, same, square), expected, 1e-9);
    // Four stray pairings standing far in front change nothing.
    for (double x : {105.0, 305.0, 505.0, 705.0}) {
        matches.push_back({{x, 1185}, {x - 200, 1185}});
    }
    EXPECT_NEAR(photos::nearest_ground(matches, same, square), expected, 1e-9);
    // Outside the square nothing counts.
    EXPECT_NEAR(photos::nearest_ground(matches, same, {0, 0, 600}), 12 + 22 * 575.0 / 1200, 1e-9);
}

TEST(StereoGeometry, PercentileLiesBetweenTheNearestValues)
{
    EXPECT_EQ(photos::percentile({}, 0.5), 0);
    EXPECT_EQ(photos::percentile({3, 1, 2}, 0.5), 2);
    EXPECT_EQ(photos::percentile({4, 1, 3, 2}, 0.5), 2.5);
    EXPECT_EQ(photos::percentile({4, 1, 3, 2}, 1), 4);
    EXPECT_NEAR(photos::percentile({0, 10}, 0.95), 9.5, 1e-12);
}

}  // namespace
