// relief's rule on the elevations themselves: on a byte DEM it is relief's
// own shading, the quarter azimuths are the sides, a scale means the same
// at every pixel size, and the light is named as it looks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "map/slope_shading.hpp"
#include "map/tiling.hpp"
#include "relief/shading.hpp"

namespace {

// Width and height differ, so a mix-up of rows and columns changes the result instead of passing
// unnoticed.
constexpr int width = 61;
constexpr int height = 43;

// Rough ground with every size of difference, and its bytes.
std::vector<std::uint8_t> rough_bytes()
{
    std::vector<std::uint8_t> bytes(std::size_t(width) * height);
    // The fixed seed gives the same ground on each run, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition, and the shift takes the byte from bits 23 to 30, because the
    // low bits of such a generator repeat after short periods.
    unsigned state = 12345;
    for (std::uint8_t& b : bytes) {
        state = state * 1103515245U + 12345U;
        b = static_cast<std::uint8_t>(state >> 23);
    }
    return bytes;
}

// A double holds each byte value exactly, so widening adds no rounding of its own to the
// comparison.
dem::Grid grid_of(const std::vector<std::uint8_t>& bytes)
{
    return {width, height, std::vector<double>(bytes.begin(), bytes.end())};
}

// The interior of a shading, which is all that either way shades.
std::vector<std::uint8_t> interior(const std::vector<std::uint8_t>& shaded, int w, int h)
{
    std::vector<std::uint8_t> inside;
    // Both loops leave out the outermost rows and columns: 61 by 43 pixels become 59 by 41, or
    // 2419 values. A side under 3 leaves nothing.
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            inside.push_back(shaded[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
        }
    }
    return inside;
}

TEST(SlopeShading, OnAByteDemIsReliefsOwnShadingForEverySideAndScale)
{
    const std::vector<std::uint8_t> bytes = rough_bytes();
    const dem::Grid grid = grid_of(bytes);
    for (const relief::Light side : {relief::Light::top, relief::Light::bottom, relief::Light::right, relief::Light::none}) {
        // The scales run from tiny to huge, with both signs. In the trace below 1e-7 reads as
        // 0.000000, since std::to_string keeps six decimals.
        for (const float scale : {1.0F, -0.37F, 0.1F, 3.5F, 1e-7F, -1e30F}) {
            SCOPED_TRACE(std::to_string(int(side)) + " at " + std::to_string(scale));
            // shade_relief overwrites the raster it is given, so each round needs a fresh copy of
            // the bytes.
            std::vector<std::uint8_t> shaded = bytes;
            relief::shade_relief(shaded, width, height, side, scale);
            // One per cent for one elevation unit: g as relief takes it.
            const std::vector<std::uint8_t> slopes =
                map::shade_slopes(grid.view(), {map::light_of_side(side), 1.0, scale});
            EXPECT_EQ(interior(slopes, width, height), interior(shaded, width, height));
        }
    }
}

struct QuarterCase {
    double degrees;
    relief::Light side;
    // True where the side matches the azimuth only with the sign of the scale reversed: side r
    // looks lit from the left, so 270 degrees takes it as it is and 90 degrees takes it turned.
    bool scale_turned;
};

TEST(SlopeShading, TheQuarterAzimuthsAreTheSidesExactly)
{
    // Elevations that are no whole numbers, so that every sum rounds.
    dem::Grid grid{width, height, std::vector<double>(std::size_t(width) * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            grid.values[std::size_t(y) * width + std::size_t(x)] =
                301.7 + 13.3 * std::sin(x * 0.71) * std::cos(y * 0.43) + 0.001 * x * y;
        }
    }
    // Degrees run clockwise from the top. Both 0 and 360 are accepted and must give the same
    // light.
    const QuarterCase cases[] = {{0, relief::Light::bottom, false},
                                 {90, relief::Light::right, true},
                                 {180, relief::Light::top, false},
                                 {270, relief::Light::right, false},
                                 {360, relief::Light::bottom, false}};
    for (const QuarterCase& c : cases) {
        for (const float scale : {2.5F, -0.75F, 40.0F}) {
            SCOPED_TRACE(std::to_string(c.degrees) + " degrees at " + std::to_string(scale));
            const std::optional<map::SlopeLight> light = map::light_of_azimuth(c.degrees);
            // An assertion, not an expectation: the optional is dereferenced just below and must
            // not be empty there.
            ASSERT_TRUE(light.has_value());
            const double per_cent = map::per_cent_per_difference(10.0);
            EXPECT_EQ(map::shade_slopes(grid.view(), {*light, per_cent, scale}),
                      map::shade_slopes(grid.view(),
                                        {map::light_of_side(c.side), per_cent, c.scale_turned ? -scale : scale}));
        }
    }
    // Between them, both differences count: lit from the top right, a
    // slope rising to the left faces away from the light.
    const map::SlopeLight top_right = *map::light_of_azimuth(45);
    EXPECT_NEAR(top_right.row_weight, std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(top_right.column_weight, -std::sqrt(0.5), 1e-9);
    // Half a turn of the light, from 45 to 225 degrees, reverses the row step.
    EXPECT_EQ(top_right.row_step, -1);
    EXPECT_EQ(map::light_of_azimuth(225)->row_step, 1);
    // The range is closed at 0 and 360, and whole turns are not taken off, so 720 is refused. NaN
    // compares false with everything, so it needs a range check that refuses it too.
    for (const double refused : {-0.5, 360.001, 720.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(map::light_of_azimuth(refused).has_value()) << refused;
    }
}

TEST(SlopeShading, TheSameGroundAtAnyPixelSizeShadesTheSameContrast)
{
    // Smooth hills 3 km across, sampled at 30 m and at 74.5 m.
    const auto mean_contrast = [](double pixel) {
        // Both grids cover nearly the same ground: 666 pixels of 30 m are 19980 m, 268 pixels of
        // 74.5 m are 19966 m.
        const int size = static_cast<int>(20000 / pixel);
        dem::Grid grid{size, size, std::vector<double>(std::size_t(size) * std::size_t(size))};
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                grid.values[std::size_t(y) * std::size_t(size) + std::size_t(x)] =
                    200 * std::sin(x * pixel / 3000.0) * std::cos(y * pixel / 2100.0);
            }
        }
        const std::vector<std::uint8_t> shaded = interior(
            map::shade_slopes(grid.view(), {map::light_of_side(relief::Light::bottom),
                                            map::per_cent_per_difference(pixel), 4.0F}),
            size, size);
        double sum = 0;
        for (const std::uint8_t v : shaded) {
            sum += std::abs(int(v) - 128);
        }
        // A mean, not a sum, because the finer grid has far more pixels: 664 by 664 inside against
        // 266 by 266.
        return sum / double(shaded.size());
    };
    const double fine = mean_contrast(30);
    const double coarse = mean_contrast(74.5);
    // Without this floor, two flat grey results would agree with each other and pass.
    EXPECT_GT(fine, 10.0);
    EXPECT_NEAR(coarse, fine, 0.02 * fine);
}

TEST(SlopeShading, TheSuggestedScaleShadesNineSlopesInTenWithinARangeOf100)
{
    // A plane rising 5 % to the right, on 10 m pixels, on a floor whose
    // flat differences do not count.
    constexpr int size = 100;
    constexpr double pixel = 10;
    dem::Grid grid{size, size, std::vector<double>(std::size_t(size) * size)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            grid.values[std::size_t(y) * size + std::size_t(x)] = 0.05 * pixel * x;
        }
    }
    map::SlopeCounts counts;
    // The mask counts each pixel, and the rectangle starts at 1 to keep off the border, where a
    // neighbour is lacking.
    counts.add(grid.view(), std::vector<std::uint8_t>(grid.values.size(), 1), {1, 1, size - 2, size - 2});
    // A slope of 5 % times 20 gives the range of 100.
    EXPECT_EQ(counts.suggested_slope_scale(map::per_cent_per_difference(pixel)), 20.0);
    // With nothing counted the answer is 0, not a division by zero.
    EXPECT_EQ(map::SlopeCounts().suggested_slope_scale(1.0), 0.0);
}

struct LooksCase {
    relief::Light side;
    // When set, the azimuth decides the wording and the side is not mentioned.
    std::optional<double> azimuth;
    float scale;
    const char* said;
};

TEST(LightAsItLooks, NamesWhereTheLightSeemsToComeFrom)
{
    // A side is named for the edge opposite to where the light seems to be. A negative scale swaps
    // light and dark, which looks like half a turn of the light: 315 becomes 135.
    const LooksCase cases[] = {
        {relief::Light::bottom, std::nullopt, 4, "lit from the top (side b)"},
        {relief::Light::top, std::nullopt, 4, "lit from the bottom (side t)"},
        {relief::Light::right, std::nullopt, 4, "lit from the left (side r)"},
        {relief::Light::right, std::nullopt, -4, "lit from the right (side r, turned by the negative scale)"},
        {relief::Light::bottom, 315.0, 4, "lit from 315 degrees clockwise from the top"},
        {relief::Light::bottom, 315.0, -1, "lit from 135 degrees clockwise from the top (--light 315, turned by the "
                                            "negative scale)"},
        {relief::Light::bottom, 22.5, 4, "lit from 22.5 degrees clockwise from the top"},
    };
    for (const LooksCase& c : cases) {
        EXPECT_EQ(map::light_as_it_looks(c.side, c.azimuth, c.scale), c.said);
    }
}

TEST(AnaglyphTiles, LeaveTheirDepthAMarginAndTheByteRoadItsOwn)
{
    // The part ends at 29 + 985 = 1014, which leaves 10 columns of 1024 on the right.
    EXPECT_EQ(map::anaglyph_tile.part_column, 29);
    EXPECT_EQ(map::anaglyph_tile.part_width, 985);
    const map::TileShape deep = map::anaglyph_shape(32);
    // Depth 32 takes a margin of 33 at both ends: the part starts at 52 and stops at 991, so it is
    // 939 wide. A margin of 10 in the same sums gives the 29 and 1014 above.
    EXPECT_EQ(deep.part_column, 20 + 33 - 1);
    EXPECT_EQ(deep.part_column + deep.part_width, 1024 - 33);
    EXPECT_GT(map::anaglyph_shape(map::max_depth / 2).part_width, 700);
    // 13.07 is 392 / 30. For 4000 the same division would give 133.3, but the depth is held at 64.
    EXPECT_NEAR(map::default_depth(392), 13.07, 0.01);
    EXPECT_EQ(map::default_depth(4000), 64.0);
}

}  // namespace
