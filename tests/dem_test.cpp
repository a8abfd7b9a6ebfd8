// The arithmetic of the DEM, apart from the files: the window, the UTM
// zones, the stretch, the suggested scale, the fills of cells without data
// and the enlargement of coarse grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "dem/dem_preparation.hpp"
#include "dem/enlargement.hpp"
#include "dem/nodata_fill.hpp"
#include "dem/terrain.hpp"
#include "dem/thin_plate.hpp"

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

TEST(CoveringWindow, IsTheSmallestOfTheDemsShapeThatHoldsTheRegion)
{
    const WindowCase cases[] = {
        {"ExactShape", {0, 0, 735, 927}, {0, 0, 735, 927}},
        {"WideRegionKeepsTheWidth", {0, 0, 3000, 927}, {0, -1428.3367346938776, 3000, 2355.3367346938776}},
        {"TallRegionKeepsTheHeight", {100, 0, 835, 2000}, {-325.38025889967639, 0, 1260.3802588996764, 2000}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const dem::GroundBox window = dem::covering_window(c.region, {width, height});
        EXPECT_DOUBLE_EQ(window.xmin, c.window.xmin);
        EXPECT_DOUBLE_EQ(window.ymin, c.window.ymin);
        EXPECT_DOUBLE_EQ(window.xmax, c.window.xmax);
        EXPECT_DOUBLE_EQ(window.ymax, c.window.ymax);
        EXPECT_NEAR(window.width() / window.height(), double(width) / height, 1e-12);
    }
}

TEST(CellsUnder, CountsTheCellsTheWindowsOutlineCovers)
{
    struct Case {
        const char* name;
        std::array<double, 4> columns;
        std::array<double, 4> rows;
        dem::CellsUnder cells;
    };
    const double c30 = std::cos(std::numbers::pi / 6);
    const double s30 = std::sin(std::numbers::pi / 6);
    const Case cases[] = {
        // Rows grow downwards: the lower corners have the larger rows.
        {"Box", {2, 12, 2, 12}, {25, 25, 5, 5}, {2, 12, 5, 25, 200}},
        {"TurnedThirtyDegrees",
         {0, 10 * c30, -10 * s30, 10 * c30 - 10 * s30},
         {0, 10 * s30, 10 * c30, 10 * s30 + 10 * c30},
         {-10 * s30, 10 * c30, 0, 10 * s30 + 10 * c30, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const dem::CellsUnder cells = dem::cells_under(c.columns, c.rows);
        EXPECT_NEAR(cells.first_column, c.cells.first_column, 1e-12);
        EXPECT_NEAR(cells.last_column, c.cells.last_column, 1e-12);
        EXPECT_NEAR(cells.first_row, c.cells.first_row, 1e-12);
        EXPECT_NEAR(cells.last_row, c.cells.last_row, 1e-12);
        EXPECT_NEAR(cells.count, c.cells.count, 1e-9) << "not the box around it";
    }
}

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
    EXPECT_EQ(dem::suggested_scale({Bytes(dem_bytes, 77), width, height}), 0.0) << "flat";
    EXPECT_DOUBLE_EQ(dem::suggested_scale({ramp, width, height}), 33.0);
    EXPECT_DOUBLE_EQ(dem::suggested_scale({checkerboard, width, height}), 2.5);

    // Flat sea over most of the frame, or filled cells, leave the land's
    // scale as it is.
    Bytes coast = checkerboard;
    std::vector<std::uint8_t> filled(dem_bytes, 0);
    for (std::size_t i = 0; i < dem_bytes * 6 / 10; ++i) {
        coast[i] = 0;
    }
    EXPECT_DOUBLE_EQ(dem::suggested_scale({coast, width, height}), 2.5);
    Bytes filled_steeply = ramp;
    for (std::size_t i = 0; i < dem_bytes / 2; ++i) {
        filled_steeply[i] = std::uint8_t(i % 2 == 0 ? 0 : 200);
        filled[i] = 1;
    }
    EXPECT_DOUBLE_EQ(dem::suggested_scale({filled_steeply, width, height}, filled), 33.0);
}

// --- Filling cells without data ----------------------------------------------

struct Surface {
    const char* name;
    double (*height)(double x, double y);
    double tolerance;  // of the thin plate, in units of the surface (spans of 500 to 6000)
};

// Surfaces up to the third degree: the thin plate bends to each exactly
// (their Laplacian is a plane, on the grid too), so a void cut out of any
// comes back as it was, whatever its size, once the plate has settled.
const Surface surfaces[] = {
    {"Plane", [](double x, double y) { return 3 * x - 2 * y + 100; }, 0.01},
    {"Paraboloid", [](double x, double y) { return (x - 80) * (x - 80) / 50 + (y - 60) * (y - 60) / 30; }, 0.01},
    {"Cubic", [](double x, double y) { return (x - 70) * (x - 70) * (x - 70) / 2000 - x * y * y / 900 + y; }, 0.05},
};

class VoidFill : public ::testing::TestWithParam<Surface> {};

// A surface on a w x h grid, and the same with no data where `in_void` holds.
struct CutSurface {
    std::vector<double> truth;
    std::vector<double> values;
};

template <typename InVoid>
CutSurface cut_out(const Surface& surface, int w, int h, InVoid in_void)
{
    CutSurface cut{std::vector<double>(std::size_t(w) * std::size_t(h)), {}};
    cut.values.resize(cut.truth.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            cut.truth[i] = surface.height(x, y);
            cut.values[i] = in_void(x, y) ? std::numeric_limits<double>::quiet_NaN() : cut.truth[i];
        }
    }
    return cut;
}

double largest_error(const std::vector<double>& values, const std::vector<double>& truth)
{
    double worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        worst = std::max(worst, std::abs(values[i] - truth[i]));
    }
    return worst;
}

TEST_P(VoidFill, ContinuesTheSlopesThroughAVoid)
{
    const Surface& surface = GetParam();
    constexpr int w = 200;
    constexpr int h = 150;
    CutSurface cut = cut_out(surface, w, h, [](int x, int y) {
        return std::hypot(x - 70.0, y - 70.0) < 40 || (x >= 150 && x < 156 && y > 10 && y < 140) ||
               (x == 195 && y == 4);
    });
    const dem::FilledCells filled = dem::fill_nodata({cut.values, w, h}, std::nullopt);
    EXPECT_EQ(filled.outside, 0U);
    EXPECT_GT(filled.voids, 5000U);
    EXPECT_LT(largest_error(cut.values, cut.truth), surface.tolerance);
}

// A void large enough for its plate to take threads comes back as it was
// too, and as the same cells on any number of threads.
TEST_P(VoidFill, ContinuesTheSlopesThroughALargeVoidOnAnyNumberOfThreads)
{
    const Surface& surface = GetParam();
    constexpr int w = 300;
    constexpr int h = 264;
    const CutSurface cut = cut_out(surface, w, h, [](int x, int y) { return std::hypot(x - 150.0, y - 132.0) < 128; });
    std::vector<double> alone = cut.values;
    const dem::FilledCells filled = dem::fill_nodata({alone, w, h}, std::nullopt, {}, 1);
    ASSERT_GE(filled.voids, dem::plate_cells_for_threads) << "large enough to take threads";
    const auto [low, high] = std::minmax_element(cut.truth.begin(), cut.truth.end());
    EXPECT_LT(largest_error(alone, cut.truth), 1e-5 * (*high - *low))
        << "the plate settled to a step of 1e-5 of the span";
    for (const unsigned threads : {2U, 3U, 8U}) {
        std::vector<double> shared = cut.values;
        dem::fill_nodata({shared, w, h}, std::nullopt, {}, threads);
        EXPECT_EQ(shared, alone) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, VoidFill, ::testing::ValuesIn(surfaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Data on a disc, a cone, with nothing around it: the outside levels off,
// never above or below the disc's rim, and flatter the further it lies.
TEST(OutsideFill, LevelsOffAroundADisc)
{
    constexpr int w = 300;
    constexpr int h = 240;
    std::vector<double> values(std::size_t(w) * h);
    double rim_low = HUGE_VAL;
    double rim_high = -HUGE_VAL;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - 150.0, y - 120.0);
            const double height = 500 - 3 * r + 0.8 * (x - 150.0);
            values[std::size_t(y) * w + x] = r < 80 ? height : std::numeric_limits<double>::quiet_NaN();
            if (r < 80 && r > 78) {
                rim_low = std::min(rim_low, height);
                rim_high = std::max(rim_high, height);
            }
        }
    }
    const dem::FilledCells filled = dem::fill_nodata({values, w, h}, std::nullopt);
    EXPECT_EQ(filled.voids, 0U);
    EXPECT_GT(filled.outside, 40000U);
    const auto at = [&](int x, int y) { return values[std::size_t(y) * w + x]; };
    double near_slope = 0;
    double far_slope = 0;
    for (int y = 1; y < h; ++y) {
        for (int x = 1; x < w; ++x) {
            const double r = std::hypot(x - 150.0, y - 120.0);
            if (r >= 80) {
                EXPECT_GE(at(x, y), rim_low - 1e-6);
                EXPECT_LE(at(x, y), rim_high + 1e-6);
            }
            const double slope = std::hypot(at(x, y) - at(x - 1, y), at(x, y) - at(x, y - 1));
            if (r > 82 && r < 90) {
                near_slope = std::max(near_slope, slope);
            }
            if (r > 140) {
                far_slope = std::max(far_slope, slope);
            }
        }
    }
    EXPECT_LT(far_slope, near_slope / 3) << "near " << near_slope << ", far " << far_slope;
    EXPECT_LT(near_slope, 3.5) << "no steeper than the data";

    // With a level, the outside is flat at it.
    std::vector<double> flat = values;
    flat[0] = std::numeric_limits<double>::quiet_NaN();
    flat[1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(dem::fill_nodata({flat, w, h}, -7.5).outside, 2U);
    EXPECT_EQ(flat[0], -7.5);
    EXPECT_EQ(flat[1], -7.5);
}

// Pieces of the outside and groups of voids, some voids close enough to the
// outside to read its fill, give the same cells whichever number of threads
// takes them.
TEST(FillThreads, GiveTheSameCellsOnAnyNumber)
{
    constexpr int w = 240;
    constexpr int h = 200;
    std::vector<double> values(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool outside = x + y < 60 || (x > 200 && y < 50) || y > 130 + 10 * std::sin(x / 9.0);
            const bool in_void = std::hypot(x - 80.0, y - 80.0) < 30 || std::hypot(x - 170.0, y - 90.0) < 18 ||
                                 (x > 150 && x < 190 && y > 60 && y < 63) || (x > 40 && x < 44 && y > 114 && y < 120);
            values[std::size_t(y) * w + x] = outside || in_void
                                                 ? std::numeric_limits<double>::quiet_NaN()
                                                 : 300 + 40 * std::sin(x / 17.0) * std::cos(y / 23.0) + x;
        }
    }
    std::vector<double> alone = values;
    const dem::FilledCells filled = dem::fill_nodata({alone, w, h}, std::nullopt, {}, 1);
    EXPECT_GT(filled.outside + filled.voids, 20000U) << "enough for the fill to take threads";
    EXPECT_GT(filled.voids, 3000U);
    for (const unsigned threads : {2U, 3U, 8U}) {
        std::vector<double> shared = values;
        dem::fill_nodata({shared, w, h}, std::nullopt, {}, threads);
        EXPECT_EQ(shared, alone) << threads << " threads";
    }
}

// The fill tells how far it is as it goes, from the outside through each
// group of voids to the end, and telling changes nothing it fills.
TEST(FillProgress, RisesToTheEndAndLeavesTheFillAsItIs)
{
    constexpr int w = 60;
    constexpr int h = 40;
    std::vector<double> values(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool hole = x < 3 || (x > 20 && x < 24 && y > 10 && y < 14) || (x > 40 && x < 45 && y > 20 && y < 30);
            values[std::size_t(y) * w + x] = hole ? std::numeric_limits<double>::quiet_NaN() : 0.5 * x + y;
        }
    }
    std::vector<double> told = values;
    std::vector<double> heard;
    dem::fill_nodata({values, w, h}, std::nullopt);
    dem::fill_nodata({told, w, h}, std::nullopt, [&heard](double done) { heard.push_back(done); });
    EXPECT_EQ(told, values);
    ASSERT_EQ(heard.size(), 4U) << "after the outside, after each of two groups of voids, and at the end";
    EXPECT_GT(heard.front(), 0.0);
    EXPECT_LT(heard.front(), 1.0);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.back(), 1.0);
}

// --- Enlarging coarse grids ---------------------------------------------------

// Rolling ground sampled at cell centres, in DEM steps (0 ... 255).
dem::Grid rolling_cells(int width, int height)
{
    dem::Grid cells{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            cells.values.push_back(128 + 60 * std::sin(x * 0.7) * std::cos(y * 0.45) + 40 * std::sin((x + y) * 0.21) +
                                   (x * 7 + y * 13) % 5);
        }
    }
    return cells;
}

TEST(Enlargement, EveryBlockAveragesBackToItsCell)
{
    // A cell without data gives a block without, and leaves the others be.
    dem::Grid holed = rolling_cells(10, 8);
    holed.values[0] = std::numeric_limits<double>::quiet_NaN();
    holed.values[45] = std::numeric_limits<double>::quiet_NaN();
    const dem::Grid enlarged = dem::enlarge(holed, 3);
    const dem::Grid holed_means = dem::block_means(enlarged, 3);
    for (std::size_t i = 0; i < holed.values.size(); ++i) {
        if (std::isnan(holed.values[i])) {
            EXPECT_TRUE(std::isnan(holed_means.values[i])) << "cell " << i;
        } else {
            EXPECT_NEAR(holed_means.values[i], holed.values[i], 0.01) << "cell " << i;
        }
    }

    for (const int factor : {1, 2, 7, 16}) {
        SCOPED_TRACE(factor);
        const dem::Grid cells = rolling_cells(23, 17);
        const dem::Grid pixels = dem::enlarge(cells, factor);
        ASSERT_EQ(pixels.width, 23 * factor);
        ASSERT_EQ(pixels.height, 17 * factor);
        const dem::Grid means = dem::block_means(pixels, factor);
        for (std::size_t i = 0; i < cells.values.size(); ++i) {
            ASSERT_NEAR(means.values[i], cells.values[i], 0.01) << "cell " << i;
        }
    }
}

// Cells that are not smooth: the enlargement may not ring around them. Flat
// cells whose neighbours are all as flat stay flat to within a DEM level,
// every pixel stays within the cells' range (and a float's), and each block
// still averages to its cell. Stripes two cells wide, and a checkerboard
// (whose reflection past the frame's corner bends as ground does, without a
// step on flat ground), may bulge past their cells as smooth troughs and
// ridges would, but never past a float.
struct RoughCells {
    const char* name;
    int width;
    int height;
    double (*value)(int x, int y);
    bool within_the_cells = true;
};

const RoughCells rough_cells[] = {
    {"SpikeOnFlatGround", 9, 9, [](int x, int y) { return x == 4 && y == 4 ? 1000.0 : 0.0; }},
    {"Cliff", 10, 6, [](int x, int) { return x < 5 ? 0.0 : 100.0; }},
    {"DiagonalCliff", 10, 10, [](int x, int y) { return x + y < 9 ? 0.0 : 100.0; }},
    {"SpikeBesideAPit", 12, 8, [](int x, int y) { return y != 3   ? 0.0
                                                         : x == 5 ? 1000.0
                                                         : x == 7 ? -1000.0
                                                                  : 0.0; }},
    {"CliffOfTenWholeMetres", 10, 6, [](int x, int) { return x < 5 ? 300.0 : 310.0; }},
    {"HugeCheckerboard", 8, 6, [](int x, int y) { return (x + y) % 2 == 0 ? 3e38 : -3e38; }, false},
    {"HugeStripes", 8, 6, [](int x, int y) { return (x / 2 + y / 3) % 2 == 0 ? 3.3e38 : -3.3e38; }, false},
};

class EnlargementOfRoughCells : public ::testing::TestWithParam<RoughCells> {};

TEST_P(EnlargementOfRoughCells, DoesNotRing)
{
    const RoughCells& c = GetParam();
    constexpr int factor = 7;
    dem::Grid cells{c.width, c.height, {}};
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            cells.values.push_back(c.value(x, y));
        }
    }
    const auto [low, high] = std::minmax_element(cells.values.begin(), cells.values.end());
    const double level = (*high - *low) / 255;
    const dem::Grid pixels = dem::enlarge(cells, factor);
    const auto cell = [&](int x, int y) {
        return cells.values[std::size_t(std::clamp(y, 0, c.height - 1)) * std::size_t(c.width) +
                            std::size_t(std::clamp(x, 0, c.width - 1))];
    };
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            const double v = pixels.values[std::size_t(y) * std::size_t(pixels.width) + std::size_t(x)];
            ASSERT_TRUE(std::isfinite(v)) << "pixel " << x << ", " << y;
            ASSERT_LE(std::abs(v), std::numeric_limits<float>::max());
            if (c.within_the_cells) {
                ASSERT_GE(v, *low - level) << "pixel " << x << ", " << y;
                ASSERT_LE(v, *high + level) << "pixel " << x << ", " << y;
            }
            const int cx = x / factor;
            const int cy = y / factor;
            bool flat_around = true;
            for (int ny = cy - 1; ny <= cy + 1; ++ny) {
                for (int nx = cx - 1; nx <= cx + 1; ++nx) {
                    flat_around &= cell(nx, ny) == cell(cx, cy);
                }
            }
            if (flat_around) {
                ASSERT_NEAR(v, cell(cx, cy), level) << "pixel " << x << ", " << y;
            }
        }
    }
    const dem::Grid means = dem::block_means(pixels, factor);
    for (std::size_t i = 0; i < cells.values.size(); ++i) {
        ASSERT_NEAR(means.values[i], cells.values[i], 1e-6 * (*high - *low)) << "cell " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, EnlargementOfRoughCells, ::testing::ValuesIn(rough_cells),
                         [](const auto& info) { return std::string(info.param.name); });

// Bilinear interpolation bends only at cell centres, so the relief of its
// pixels changes in steps there; the enlargement's slopes change smoothly.
TEST(Enlargement, HasNoFacets)
{
    constexpr int size = 40;
    constexpr int factor = 8;
    dem::Grid paraboloid{size, size, {}};
    dem::Grid plane{size, size, {}};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            paraboloid.values.push_back((x - 20.0) * (x - 20.0) + 0.5 * (y - 20.0) * (y - 20.0));
            plane.values.push_back(10 + 3 * x - 2 * y);
        }
    }
    // Along a row in the middle, the second difference is the curvature:
    // 2 / factor^2 a pixel, everywhere, with no kink at the cells' edges.
    const dem::Grid curved = dem::enlarge(paraboloid, factor);
    const std::size_t row = std::size_t(20 * factor) * curved.width;
    for (int x = 15 * factor; x < 25 * factor; ++x) {
        const double bend = curved.values[row + x - 1] - 2 * curved.values[row + x] + curved.values[row + x + 1];
        EXPECT_NEAR(bend, 2.0 / (factor * factor), 1e-6) << "pixel " << x;
    }
    // A plane stays the plane, to the frame's edge.
    const dem::Grid flat = dem::enlarge(plane, factor);
    for (int y = 0; y < size * factor; ++y) {
        for (int x = 0; x < size * factor; ++x) {
            const double column = (x + 0.5) / factor - 0.5;
            const double row_in_cells = (y + 0.5) / factor - 0.5;
            EXPECT_NEAR(flat.values[std::size_t(y) * flat.width + x], 10 + 3 * column - 2 * row_in_cells, 1e-3);
        }
    }
}

// Smooth rolling ground, given as the means of its blocks, comes back close
// to itself: its ridges, saddles and shoulders pass the cells' range as the
// ground does, rather than being cut flat at it.
TEST(Enlargement, GivesSmoothGroundBack)
{
    constexpr int width = 24;
    constexpr int height = 20;
    constexpr int factor = 7;
    dem::Grid ground{width * factor, height * factor, {}};
    for (int y = 0; y < ground.height; ++y) {
        for (int x = 0; x < ground.width; ++x) {
            const double across = (x + 0.5) / factor;
            const double down = (y + 0.5) / factor;
            ground.values.push_back(100 * std::sin(across * 0.9) * std::cos(down * 0.6) +
                                    30 * std::sin((across + down) * 0.5));
        }
    }
    const dem::Grid pixels = dem::enlarge(dem::block_means(ground, factor), factor);
    double squares = 0;
    int count = 0;
    for (int y = 2 * factor; y < (height - 2) * factor; ++y) {
        for (int x = 2 * factor; x < (width - 2) * factor; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(ground.width) + std::size_t(x);
            squares += (pixels.values[i] - ground.values[i]) * (pixels.values[i] - ground.values[i]);
            ++count;
        }
    }
    // The ground spans about 260: within a DEM level, as cut flat it was twice that.
    EXPECT_LT(std::sqrt(squares / count), 1.0);
}

// Gentle ground recorded in whole metres is a staircase, steps of one
// between flat runs. Those steps are the recording's, not cliffs: the
// enlargement spreads each over the pixels of its cells, where holding
// them within the cells around put a whole step between two pixels, which
// shows as a dash across the relief.
TEST(Enlargement, SpreadsTheStepsOfWholeMetres)
{
    constexpr int width = 40;
    constexpr int height = 30;
    constexpr int factor = 7;
    struct Plane {
        double across;
        double down;
    };
    for (const Plane plane : {Plane{0.27, 0.11}, Plane{0.05, 0.13}, Plane{0.9, 0.45}, Plane{-0.3, 0.7}}) {
        dem::Grid cells{width, height, {}};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                cells.values.push_back(std::round(300 + plane.across * x + plane.down * y));
            }
        }
        const dem::Grid pixels = dem::enlarge(cells, factor);
        const auto at = [&](int x, int y) {
            return pixels.values[std::size_t(y) * std::size_t(pixels.width) + std::size_t(x)];
        };
        double largest = 0;
        for (int y = 3 * factor; y < (height - 3) * factor; ++y) {
            for (int x = 3 * factor; x < (width - 3) * factor; ++x) {
                largest = std::max({largest, std::abs(at(x + 1, y) - at(x, y)), std::abs(at(x, y + 1) - at(x, y))});
            }
        }
        EXPECT_LT(largest, 0.5) << "a plane rising " << plane.across << " across and " << plane.down << " down";
    }
}

// Gentle ground given as the means of its blocks rounded to whole metres
// comes back with its slopes, not with its rounding: the spline's prefilter
// sharpens, and made each cell's rounding relief, where the slope of a
// metre or two a cell is little more than the rounding itself.
TEST(Enlargement, GivesGentleGroundInWholeMetresBack)
{
    constexpr int width = 30;
    constexpr int height = 24;
    constexpr int factor = 7;
    for (const double amplitude : {3.0, 6.0}) {
        dem::Grid ground{width * factor, height * factor, {}};
        for (int y = 0; y < ground.height; ++y) {
            for (int x = 0; x < ground.width; ++x) {
                const double across = (x + 0.5) / factor;
                const double down = (y + 0.5) / factor;
                ground.values.push_back(300 + amplitude * std::sin(across * 0.35) * std::cos(down * 0.25) +
                                        0.3 * across);
            }
        }
        dem::Grid cells = dem::block_means(ground, factor);
        for (double& cell : cells.values) {
            cell = std::round(cell);
        }
        const dem::Grid pixels = dem::enlarge(cells, factor);
        const auto slope = [&](const dem::Grid& grid, int x, int y) {
            return (grid.values[std::size_t(y + 1) * std::size_t(grid.width) + std::size_t(x)] -
                    grid.values[std::size_t(y) * std::size_t(grid.width) + std::size_t(x)]) *
                   factor;
        };
        double squares = 0;
        int count = 0;
        for (int y = 2 * factor; y < (height - 2) * factor; ++y) {
            for (int x = 2 * factor; x < (width - 2) * factor; ++x) {
                squares += std::pow(slope(pixels, x, y) - slope(ground, x, y), 2);
                ++count;
            }
        }
        // In metres a cell: 0.25 and 0.24; 1.06 and 0.78 where the rounding's
        // steps were held as cliffs, 0.70 and 0.64 where they were spread.
        EXPECT_LT(std::sqrt(squares / count), 0.3) << "amplitude " << amplitude;
    }
}

// The erosion's bands wait for each other only where their cells are
// neighbours: one worker, the sweep in plain order, and any split into bands,
// thick or as thin as they are allowed, give the same terrain.
TEST(SampleTerrain, IsTheSameOnAnyNumberOfWorkers)
{
    const raster::Raster alone = dem::sample_terrain(1);
    for (const int workers : {2, 3, 28}) {
        const raster::Raster shared = dem::sample_terrain(workers);
        EXPECT_TRUE(std::ranges::equal(shared.bytes(), alone.bytes())) << workers << " workers";
    }
}

}  // namespace
