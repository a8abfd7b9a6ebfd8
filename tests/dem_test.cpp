// The arithmetic of the DEM, apart from the files: the window, the UTM
// zones, the stretch, the suggested scale, the fills of cells without data
// and the enlargement of coarse grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dem_preparation.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int width = 735;
constexpr int height = 927;
constexpr std::size_t dem_bytes = std::size_t(width) * height;

// --- The arithmetic -----------------------------------------------------------

struct WindowCase {
    const char* name;
    dem::GroundBox region;
    dem::GroundBox window;
};

const WindowCase window_cases[] = {
    {"ExactShape", {0, 0, 735, 927}, {0, 0, 735, 927}},
    {"WideRegionKeepsTheHeight", {0, 0, 3000, 927}, {1132.5, 0, 1867.5, 927}},
    {"TallRegionKeepsTheWidth", {100, 0, 835, 2000}, {100, 536.5, 835, 1463.5}},
    {"SquareSrtmTile", {0, 0, 3601, 3601}, {372.91909385113263, 0, 3228.080906148867, 3601}},
};

class CentredWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CentredWindow, IsTheLargestOfTheDemsShapeInTheMiddle)
{
    const WindowCase& c = GetParam();
    const dem::GroundBox window = dem::centred_window(c.region, {width, height});
    EXPECT_NEAR(window.xmin, c.window.xmin, 1e-9);
    EXPECT_NEAR(window.ymin, c.window.ymin, 1e-9);
    EXPECT_NEAR(window.xmax, c.window.xmax, 1e-9);
    EXPECT_NEAR(window.ymax, c.window.ymax, 1e-9);
    EXPECT_NEAR(window.width() / width, window.height() / height, 1e-12) << "square pixels";
}

INSTANTIATE_TEST_SUITE_P(Regions, CentredWindow, ::testing::ValuesIn(window_cases),
                         [](const auto& info) { return info.param.name; });

TEST(UtmZone, FollowsTheSixDegreeBands)
{
    EXPECT_EQ(dem::utm_epsg(13.5, 37.5), 32633);
    EXPECT_EQ(dem::utm_epsg(-0.1, 51.5), 32630);
    EXPECT_EQ(dem::utm_epsg(0.0, 51.5), 32631);
    EXPECT_EQ(dem::utm_epsg(-70.6, -33.4), 32719);
    EXPECT_EQ(dem::utm_epsg(-180.0, 10), 32601);
    EXPECT_EQ(dem::utm_epsg(180.0, 10), 32660);
}

TEST(UtmZone, TakesLongitudesInAnyConvention)
{
    EXPECT_EQ(dem::utm_epsg(236.0, 49.0), dem::utm_epsg(-124.0, 49.0));
    EXPECT_EQ(dem::utm_epsg(-124.0, 49.0), 32610);
    EXPECT_EQ(dem::utm_epsg(359.0, 1.0), 32631 - 1);
    EXPECT_DOUBLE_EQ(dem::longitude_near(-170.0, 180.0), 190.0);
    EXPECT_DOUBLE_EQ(dem::longitude_near(236.0, 0.0), -124.0);
    EXPECT_DOUBLE_EQ(dem::longitude_near(10.0, 0.0), 10.0);
    EXPECT_TRUE(dem::utm_holds({10, -40, 25, 40}));
    EXPECT_FALSE(dem::utm_holds({-10, 0, 20, 10})) << "five zones";
    EXPECT_FALSE(dem::utm_holds({0, 80, 5, 86})) << "beyond 84 north";
}

TEST(Stretch, TakesTheExactRangeAndCountsWhatClips)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values{nan, 120.0, 1800.0, 960.0, nan, 121.0};
    const auto range = dem::exact_range(values);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->low, 120.0);
    EXPECT_EQ(range->high, 1800.0);
    EXPECT_FALSE(dem::exact_range(std::vector<double>{nan, nan}));

    const std::vector<double> elevations{120.0, 1800.0, 960.0, 121.0, 100.0, 2000.0};
    std::vector<std::uint8_t> bytes(elevations.size());
    const dem::Clipped clipped = dem::stretch_to_bytes(elevations, *range, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 255, 128, 0, 0, 255}));  // 127.5 rounds up; 0.15 down
    EXPECT_EQ(clipped.below, 1U);
    EXPECT_EQ(clipped.above, 1U);
}

TEST(SuggestedScale, BringsNineSlopesInTenWithinAHundred)
{
    // A ramp one step a row: every t difference is 3 and every r one 0, so
    // nine in ten |g| are at most 3 (the wraps at 200 are too few to count).
    Bytes ramp(dem_bytes);
    // A checkerboard of 0 and 40: |g| is 40 in both directions.
    Bytes checkerboard(dem_bytes);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            ramp[std::size_t(r) * width + c] = std::uint8_t(r % 200);
            checkerboard[std::size_t(r) * width + c] = std::uint8_t((r + c) % 2 == 0 ? 0 : 40);
        }
    }
    EXPECT_EQ(dem::suggested_scale(Bytes(dem_bytes, 77), width, height), 0.0) << "flat";
    EXPECT_DOUBLE_EQ(dem::suggested_scale(ramp, width, height), 33.0);
    EXPECT_DOUBLE_EQ(dem::suggested_scale(checkerboard, width, height), 2.5);
}

}  // namespace
