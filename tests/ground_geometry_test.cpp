// Where a grid lies on the ground, without a coordinate library: the affine
// map and its inverse, the frame of a picture without georeferencing, the
// boxes of a bent outline, the ground size on the ellipsoid and the test of
// distortion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "dem/ground_geometry.hpp"

namespace {

using dem::GeoTransform;
using dem::GroundBox;
using dem::GroundPoint;

void expect_box(const GroundBox& got, const GroundBox& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(got.xmin, expected.xmin, tolerance);
    EXPECT_NEAR(got.ymin, expected.ymin, tolerance);
    EXPECT_NEAR(got.xmax, expected.xmax, tolerance);
    EXPECT_NEAR(got.ymax, expected.ymax, tolerance);
}

struct TransformCase {
    const char* name;
    GeoTransform transform;
    int columns;
    int rows;
    GroundBox extent;
};

const TransformCase transform_cases[] = {
    {"NorthUpDegrees", {{7.0, 0.001, 0, 47.0, 0, -0.001}}, 1000, 500, {7.0, 46.5, 8.0, 47.0}},
    {"TurnedGrid", {{100, 2, 1, 500, 1, -2}}, 10, 20, {100, 460, 140, 510}},
    {"Picture", dem::picture_geotransform, 735, 927, {0, -927, 735, 0}},
};

TEST(GroundGeometry, ExtentHoldsEveryCornerAndTheInverseTakesPointsBack)
{
    for (const TransformCase& c : transform_cases) {
        SCOPED_TRACE(c.name);
        expect_box(dem::extent_of(c.transform, c.columns, c.rows), c.extent);
        const std::optional<GeoTransform> back = dem::inverse(c.transform);
        ASSERT_TRUE(back);
        for (const auto& [column, row] : {std::array{0.0, 0.0}, std::array{3.5, 7.25}, std::array{10.0, 20.0}}) {
            const GroundPoint ground = c.transform.at(column, row);
            const GroundPoint cell = back->at(ground.x, ground.y);
            EXPECT_NEAR(cell.x, column, 1e-9);
            EXPECT_NEAR(cell.y, row, 1e-9);
        }
    }
}

TEST(GroundGeometry, AFoldedTransformHasNoInverse)
{
    EXPECT_FALSE(dem::inverse({{0, 1, 2, 0, 2, 4}}));  // both axes along one line
    EXPECT_FALSE(dem::inverse({{0, 0, 0, 0, 0, 0}}));
}

TEST(GroundGeometry, APictureWindowInColumnsAndRowsIsItsGroundFlipped)
{
    // Column c and row r of a picture lie at (c, -r): rows grow downwards.
    const GroundPoint corner = dem::picture_geotransform.at(100, 200);
    EXPECT_EQ(corner.x, 100);
    EXPECT_EQ(corner.y, -200);
    const GroundBox cells{10, 20, 110, 220};
    expect_box(dem::picture_ground(cells), {10, -220, 110, -20});
    expect_box(dem::picture_cells(dem::picture_ground(cells)), cells);
}

TEST(GroundGeometry, TheBoxesOfAnOutlineLieWithinAndAroundItsBends)
{
    const GroundBox region{0, 0, 10, 10};
    const std::vector<GroundPoint> samples = dem::outline_samples(region, 64);
    ASSERT_EQ(samples.size(), 4u * 65u);
    const dem::OutlineBoxes unbent = dem::boxes_of_outline(samples);
    expect_box(unbent.inside, region);
    expect_box(unbent.around, region);

    // x bent by y squared over 100: the left edge reaches 1, the right 11.
    std::vector<GroundPoint> bent = samples;
    for (GroundPoint& p : bent) {
        p.x += p.y * p.y / 100;
    }
    const dem::OutlineBoxes boxes = dem::boxes_of_outline(bent);
    expect_box(boxes.inside, {1, 0, 10, 10});
    expect_box(boxes.around, {0, 0, 11, 10});
}

TEST(GroundGeometry, TheCellsUnderAWindowTakeLongitudesInTheInputsConvention)
{
    // A grid of 0 ... 360 degrees, a tenth of a degree a cell, rows from 10 N.
    const GeoTransform to_cells = *dem::inverse({{0, 0.1, 0, 10, 0, -0.1}});
    const dem::CellsUnder cells =
        dem::cells_under_corners(dem::corners_of({-170, 0, -169, 1}), to_cells, 180.0);
    EXPECT_NEAR(cells.first_column, 1900, 1e-6);
    EXPECT_NEAR(cells.last_column, 1910, 1e-6);
    EXPECT_NEAR(cells.first_row, 90, 1e-6);
    EXPECT_NEAR(cells.last_row, 100, 1e-6);
    EXPECT_NEAR(cells.count, 100, 1e-6);
}

struct ScaleCase {
    const char* name;
    dem::Ellipsoid ellipsoid;
    double latitude;
    double across;  // metres a degree along the parallel
    double down;    // metres a degree along the meridian
};

constexpr dem::Ellipsoid wgs84{6378137.0, 6356752.314245179};
const ScaleCase scale_cases[] = {
    {"Wgs84Equator", wgs84, 0, 111319.49079327358, 110574.27582159436},
    {"Wgs84At60North", wgs84, 60, 55800.00157243614, 111412.28745777943},
    {"SphereAt60South", {6371000, 6371000}, -60, 6371000 * 0.5 * std::numbers::pi / 180, 6371000 * std::numbers::pi / 180},
};

TEST(GroundGeometry, TheGroundScaleIsThePrimeVerticalAndTheMeridianOfTheEllipsoid)
{
    for (const ScaleCase& c : scale_cases) {
        SCOPED_TRACE(c.name);
        // One unit of the projection spanning a millionth of a degree.
        const double step = 1;
        const std::optional<dem::GroundScale> scale =
            dem::ground_scale(c.ellipsoid, {10, c.latitude}, {10 + 1e-6, c.latitude}, {10, c.latitude + 1e-6}, step);
        ASSERT_TRUE(scale);
        EXPECT_NEAR(scale->across, c.across * 1e-6, 1e-7);
        EXPECT_NEAR(scale->down, c.down * 1e-6, 1e-7);
    }
    // A step across the antimeridian is still a step.
    const std::optional<dem::GroundScale> across =
        dem::ground_scale(wgs84, {179.9999995, 0}, {-179.9999995, 0}, {179.9999995, 1e-6}, 1);
    ASSERT_TRUE(across);
    EXPECT_NEAR(across->across, 111319.49079327358 * 1e-6, 1e-7);
    // A point that does not move is no ground to measure on.
    EXPECT_FALSE(dem::ground_scale(wgs84, {10, 45}, {10, 45}, {10, 45 + 1e-6}, 1));
}

struct DistortionCase {
    const char* name;
    std::vector<dem::GroundScale> scales;
    bool distorted;
};

TEST(GroundGeometry, AProjectionIsDistortedPastOnePerCent)
{
    const DistortionCase cases[] = {
        {"SquareEverywhere", {{1, 1}, {1, 1}, {1, 1}}, false},
        {"HalfAPerCentLarger", {{1, 1}, {1.005, 1.005}}, false},
        {"NotSquare", {{1, 1}, {1, 1.02}}, true},
        {"TwoPerCentLargerAtACorner", {{1, 1}, {1.02, 1.02}}, true},
    };
    for (const DistortionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dem::distorted(c.scales), c.distorted);
    }
}

}  // namespace
