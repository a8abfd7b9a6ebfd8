// Maps in tiles, apart from the files: the tiles cover the map once, the
// step keeps every tile in a byte, and the mosaic of the tiles' outputs is the
// programs' rule over the whole map, with no seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <random>
#include <span>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "anaglyph/merge.hpp"
#include "core/thread_pool.hpp"
#include "dem/dem_preparation.hpp"
#include "map/band_gate.hpp"
#include "map/holes.hpp"
#include "map/overviews.hpp"
#include "map/slope_shading.hpp"
#include "map/tile_outputs.hpp"
#include "map/tiling.hpp"
#include "relief/shading.hpp"

namespace {

using map::PixelBox;
using map::Tile;

// Stands for an elevation that is missing. It compares unequal even to itself, so the checks below
// look for it with std::isnan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// --- The tiles ----------------------------------------------------------------

struct CoverCase {
    const char* name;
    int width;
    int height;
    const map::TileShape* shape;
    std::size_t tiles;
};

// The counts follow from the interior, which is the map less one pixel on each side. A relief
// tile's part is 733 x 925: a map 735 wide has 733 interior columns and needs one tile, 736 has
// 734 and needs two. For 2000 x 1900 the interior is 1998 x 1898, which takes 3 columns and 3
// rows. A map 2 wide has no interior, so no tile at all.
const CoverCase cover_cases[] = {
    {"OneReliefTileExactly", 735, 927, &map::relief_tile, 1},
    {"OnePixelMoreTakesANewColumn", 736, 927, &map::relief_tile, 2},
    {"ManyReliefTiles", 2000, 1900, &map::relief_tile, 3 * 3},
    {"SmallestMap", 3, 3, &map::relief_tile, 1},
    {"AnaglyphTiles", 2000, 1100, &map::anaglyph_tile, 3 * 2},
    {"TooSmallForAny", 2, 900, &map::relief_tile, 0},
};

class TilesCover : public testing::TestWithParam<CoverCase> {};

TEST_P(TilesCover, EveryInteriorPixelOnceAndTheBorderNever)
{
    const CoverCase& c = GetParam();
    const std::vector<Tile> tiles = map::tiles_of(c.width, c.height, *c.shape);
    ASSERT_EQ(tiles.size(), c.tiles);
    // Counts rather than flags, so that an overlap shows as 2 and a gap as 0.
    std::vector<int> covered(std::size_t(c.width) * std::size_t(c.height), 0);
    for (const Tile& tile : tiles) {
        // A tile's raster keeps its full shape even where it reaches past the map; it is the part
        // that is cut to the interior.
        EXPECT_EQ(tile.raster.width, c.shape->width);
        EXPECT_EQ(tile.raster.height, c.shape->height);
        EXPECT_EQ(tile.part.column - tile.raster.column, c.shape->part_column);
        EXPECT_EQ(tile.part.row - tile.raster.row, c.shape->part_row);
        for (int y = tile.part.row; y < tile.part.row + tile.part.height; ++y) {
            for (int x = tile.part.column; x < tile.part.column + tile.part.width; ++x) {
                ++covered[std::size_t(y) * std::size_t(c.width) + std::size_t(x)];
            }
        }
    }
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // The border belongs to no tile because shading a pixel takes neighbours on both
            // sides, which a border pixel lacks.
            const bool interior = x > 0 && y > 0 && x < c.width - 1 && y < c.height - 1;
            ASSERT_EQ(covered[std::size_t(y) * std::size_t(c.width) + std::size_t(x)], interior ? 1 : 0)
                << "pixel " << x << ", " << y;
        }
    }
}

// GoogleTest makes the case's name part of the test's name, so the names must be unique and hold
// letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(Maps, TilesCover, testing::ValuesIn(cover_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TileNames, PadToThreeDigitsOrToTheLargest)
{
    // Three rows of three tiles: index 4 is the middle one, row 1 and column 1 counted from 0.
    const std::vector<Tile> few = map::tiles_of(2000, 1900, map::relief_tile);
    EXPECT_EQ(map::tile_name(few[4], few), "tile-001-001");
    // One row of 1200 tiles, as 733 * 1200 + 2 leaves exactly 1200 parts between the two border
    // columns. The largest number, 1199, needs four digits, so the row is padded to four as well;
    // the name gives the row first, then the column.
    const std::vector<Tile> many = map::tiles_of(733 * 1200 + 2, 927, map::relief_tile);
    EXPECT_EQ(map::tile_name(many.back(), many), "tile-0000-1199");
}

// --- The step ------------------------------------------------------------------

TEST(CommonStep, KeepsTheWidestTileInAByteAndTheOthersOnItsLevels)
{
    for (const double range : {1.0, 254.0, 1000.0, 8848.0 + 430.0, 1e-3}) {
        const double step = map::common_step(range);
        // The offsets in steps move the two ends against the rounding. Each end is rounded on its
        // own, so a range can take more levels than its length in steps: from 0.4 to 1.6 steps is
        // 1.2 steps long, yet goes from level 0 to level 2. The step must leave room for that
        // within 255.
        for (const double lowest : {0.0, -430.0, 0.3 * step, 1e6 + 0.49 * step}) {
            std::vector<double> elevations{lowest, lowest + range, lowest + range / 2};
            const std::vector<std::uint8_t> levels = map::tile_levels(elevations, step);
            EXPECT_EQ(levels[0], 0) << range << " from " << lowest;
            EXPECT_LE(std::nearbyint((lowest + range) / step) - std::nearbyint(lowest / step), 255.0);
            // Levels are rounded on the scale common to the whole map, and only then lowered by
            // the tile's own lowest. Rounding the height above the tile's lowest instead could put
            // the same ground on different levels in two neighbouring tiles, and a seam would
            // show.
            EXPECT_EQ(levels[1] - levels[0],
                      std::nearbyint((lowest + range) / step) - std::nearbyint(lowest / step));
        }
    }
    // A flat map has a range of 0; a step of 0 would be divided by, so it gets 1.
    EXPECT_EQ(map::common_step(0), 1.0);
}

TEST(SuggestedScale, IsRasterDemsRuleOnLevelsOfOneMetre)
{
    // Whole-metre elevations at a step of 1 make the levels' differences
    // the float differences exactly: both rules must agree.
    constexpr int width = 300;
    constexpr int height = 200;
    dem::Grid grid{width, height, std::vector<double>(std::size_t(width) * height)};
    std::vector<std::uint8_t> bytes(grid.values.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The values stay within 40 ... 162, so the cast to a byte below loses nothing. The x
            // % 3 term adds small jumps between neighbouring columns to the smooth waves.
            const double e = std::round(100 + 60 * std::sin(x / 17.0) * std::cos(y / 23.0) + x % 3);
            grid.values[grid.view().index(x, y)] = e;
            bytes[grid.view().index(x, y)] = static_cast<std::uint8_t>(e);
        }
    }
    map::SlopeCounts counts;
    // Every pixel is marked as having data, and the box leaves out the border, whose pixels lack
    // neighbours.
    counts.add(grid.view(), std::vector<std::uint8_t>(grid.values.size(), 1), {1, 1, width - 2, height - 2});
    EXPECT_EQ(counts.suggested_scale(1.0), dem::suggested_scale({bytes, width, height}));
    // At a tenth of the step the differences are ten times fewer levels.
    EXPECT_NEAR(counts.suggested_scale(10.0), 10 * dem::suggested_scale({bytes, width, height}),
                0.1 * 10 * dem::suggested_scale({bytes, width, height}));
    // With no slopes counted there is nothing to suggest a scale from, and the answer is 0.
    EXPECT_EQ(map::SlopeCounts().suggested_scale(1.0), 0.0);
}

// --- The mosaic ----------------------------------------------------------------

// A map of slopes across every tile's edge, and the windows a reader would
// give of it: NaN past its edges and where `holes` says.
struct GroundMap {
    int width;
    int height;
    std::vector<double> values;

    // Does not check its arguments: x and y must lie on the map.
    double at(int x, int y) const { return values[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }

    // The corner may lie off the map, even at negative coordinates. With column -2, the window's
    // columns 0 and 1 stay NaN and its column 2 holds the map's column 0.
    dem::Grid window(int column, int row, int w, int h) const
    {
        dem::Grid grid{w, h, std::vector<double>(std::size_t(w) * std::size_t(h), nan)};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (column + x >= 0 && column + x < width && row + y >= 0 && row + y < height) {
                    grid.values[std::size_t(y) * std::size_t(w) + std::size_t(x)] = at(column + x, row + y);
                }
            }
        }
        return grid;
    }
};

// The waves give slopes in both directions, and the x * y term climbs to about 14,000 at the far
// corner of a map of 1000 x 1100. The tiles therefore differ in both lowest elevation and range,
// which is what puts the common step to the test.
GroundMap hills(int width, int height)
{
    GroundMap ground{width, height, std::vector<double>(std::size_t(width) * std::size_t(height))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ground.values[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                1200 + 400 * std::sin(x / 97.0 + y / 131.0) + 150 * std::cos(x / 41.0 - y / 37.0) + 0.013 * x * y;
        }
    }
    return ground;
}

// The ground of a tile as the tool reads it: its box, a margin around.
map::TileGround tile_ground(const GroundMap& ground, const PixelBox& box)
{
    constexpr int margin = map::fill_margin;
    const PixelBox window{box.column - margin, box.row - margin, box.width + 2 * margin, box.height + 2 * margin};
    // The box of map pixels is counted from the window's corner, not the map's. For a window of
    // 200 columns that starts at -30 on a map 100 wide, the first column is 30 and the width is
    // min(200, 100 + 30) - 30 = 100.
    const int first_column = std::max(0, -window.column);
    const int first_row = std::max(0, -window.row);
    const PixelBox on_map{first_column, first_row,
                          std::min(window.width, ground.width - window.column) - first_column,
                          std::min(window.height, ground.height - window.row) - first_row};
    // The window goes in with its margin and comes back without it, so the ground made has the
    // size of the box.
    std::optional<map::TileGround> made =
        map::ground_of(ground.window(window.column, window.row, window.width, window.height), margin, on_map);
    EXPECT_TRUE(made.has_value());
    return *made;
}

// The ring widens each raster by as many pixels as the pieces' ground has around it: 0 for relief,
// 1 for the anaglyph. It must match the boxes the test then makes its pieces from, or a piece
// could hold a range wider than the step was chosen for. The elevations are taken after the fill,
// so what lies past the map's edge counts too.
double widest_range(const GroundMap& ground, const std::vector<Tile>& tiles, int ring)
{
    double widest = 0;
    for (const Tile& tile : tiles) {
        const map::TileGround made = tile_ground(
            ground, {tile.raster.column - ring, tile.raster.row - ring, tile.raster.width + 2 * ring,
                     tile.raster.height + 2 * ring});
        const auto [low, high] = std::minmax_element(made.elevations.values.begin(), made.elevations.values.end());
        widest = std::max(widest, *high - *low);
    }
    return widest;
}

TEST(ReliefMosaic, IsReliefsRuleOverTheWholeMapAtTheCommonStep)
{
    const GroundMap ground = hills(1000, 1100);
    const std::vector<Tile> tiles = map::tiles_of(ground.width, ground.height, map::relief_tile);
    const double step = map::common_step(widest_range(ground, tiles, 0));
    constexpr float scale = 3.5F;
    std::vector<std::uint8_t> mosaic(ground.values.size(), 0);
    for (const Tile& tile : tiles) {
        const map::TileGround made = tile_ground(ground, tile.raster);
        const map::ReliefOutput output = map::relief_output(made, tile, step, relief::Light::top, scale);
        // The output is relief's own shading of the tile's DEM.
        std::vector<std::uint8_t> shaded = output.dem;
        relief::shade_relief(shaded, 735, 927, relief::Light::top, scale);
        for (int y = 0; y < tile.part.height; ++y) {
            for (int x = 0; x < tile.part.width; ++x) {
                const std::uint8_t value = output.pixels[std::size_t(y) * std::size_t(tile.part.width) + std::size_t(x)];
                ASSERT_EQ(value, shaded[std::size_t(y + 1) * 735 + std::size_t(x + 1)]);
                mosaic[std::size_t(tile.part.row + y) * std::size_t(ground.width) + std::size_t(tile.part.column + x)] =
                    value;
            }
        }
    }
    const auto level = [&](int x, int y) { return std::nearbyint(ground.at(x, y) / step); };
    for (int y = 1; y < ground.height - 1; ++y) {
        for (int x = 1; x < ground.width - 1; ++x) {
            const double g = level(x - 1, y) + level(x, y) + level(x + 1, y) - level(x - 1, y + 1) - level(x, y + 1) -
                             level(x + 1, y + 1);
            ASSERT_EQ(mosaic[std::size_t(y) * std::size_t(ground.width) + std::size_t(x)],
                      relief::shade_value(static_cast<int>(g), scale))
                << "pixel " << x << ", " << y;
        }
    }
}

TEST(AnaglyphMosaic, IsOneDrapeAndFoldOverTheWholeMap)
{
    const GroundMap ground = hills(1500, 1100);
    const std::vector<Tile> tiles = map::tiles_of(ground.width, ground.height, map::anaglyph_tile);
    const double step = map::common_step(widest_range(ground, tiles, 1));
    const auto [low, high] = std::minmax_element(ground.values.begin(), ground.values.end());
    const map::ParallaxLevels parallax = map::parallax_levels(*low, *high, step);
    constexpr float scale = 2.0F;
    std::vector<std::uint8_t> mosaic(ground.values.size(), 0);
    for (const Tile& tile : tiles) {
        const map::TileGround made = tile_ground(ground, {tile.raster.column - 1, tile.raster.row - 1,
                                                          tile.raster.width + 2, tile.raster.height + 2});
        const map::AnaglyphOutput output = map::anaglyph_output(made, tile, step, parallax, relief::Light::bottom, scale);
        // The output is the anaglyph programs' fold of the tile's two views.
        std::vector<std::uint8_t> folded = output.left;
        anaglyph::merge_view(folded, output.right, 1024, 1024, anaglyph::view_shift);
        for (int y = 0; y < tile.part.height; ++y) {
            for (int x = 0; x < tile.part.width; ++x) {
                const std::uint8_t value = output.pixels[std::size_t(y) * std::size_t(tile.part.width) + std::size_t(x)];
                ASSERT_EQ(value, folded[std::size_t(tile.part.row - tile.raster.row + y) * 1024 +
                                        std::size_t(tile.part.column - tile.raster.column + x)]);
                mosaic[std::size_t(tile.part.row + y) * std::size_t(ground.width) + std::size_t(tile.part.column + x)] =
                    value;
            }
        }
    }
    // The same drape over the whole map at once, away from its edges, where
    // the tiles' fill of what lies past the map shows.
    const auto level = [&](int x, int y) { return std::nearbyint(ground.at(x, y) / step); };
    const auto texture = [&](int x, int y) {
        const double g = level(x - 1, y) + level(x, y) + level(x + 1, y) - level(x - 1, y - 1) - level(x, y - 1) -
                         level(x + 1, y - 1);
        return double(relief::shade_value(static_cast<int>(g), scale));
    };
    const auto view = [&](int x, int y, int eye) {
        const double shift = map::byte_road_half_depth * (level(x, y) - parallax.low) / (parallax.high - parallax.low);
        const double column = x + eye * shift;
        const int c0 = static_cast<int>(std::floor(column));
        const double a = texture(c0, y);
        return static_cast<std::uint8_t>(a + (column - c0) * (texture(c0 + 1, y) - a) + 0.5);
    };
    for (int y = 2; y < ground.height - 2; ++y) {
        for (int x = 40; x < ground.width - 20; ++x) {
            const std::uint8_t packed = anaglyph::merge_pixel(view(x, y, -1), view(x - 20, y, 1));
            ASSERT_EQ(mosaic[std::size_t(y) * std::size_t(ground.width) + std::size_t(x)], packed)
                << "pixel " << x << ", " << y;
        }
    }
}

// On the default road too: the rule on the elevations draped by their own
// parallax, one function of the ground over the whole map, and nothing where
// the second view would come from past the map's left edge.
TEST(AnaglyphMosaic, OnTheElevationsIsOneDrapeWithCleanEdges)
{
    const GroundMap ground = hills(1500, 1100);
    constexpr double depth = 40;
    const std::vector<Tile> tiles = map::tiles_of(ground.width, ground.height, map::anaglyph_shape(depth / 2));
    const auto [low, high] = std::minmax_element(ground.values.begin(), ground.values.end());
    const map::ParallaxLevels parallax{*low, *high, depth / 2};
    const map::SlopeShading shading{map::light_of_side(relief::Light::bottom), map::per_cent_per_difference(10), 2.0F};
    std::vector<std::uint8_t> mosaic(ground.values.size(), 0);
    for (const Tile& tile : tiles) {
        const map::TileGround made = tile_ground(ground, {tile.raster.column - 1, tile.raster.row - 1,
                                                          tile.raster.width + 2, tile.raster.height + 2});
        const map::AnaglyphOutput output = map::anaglyph_output(made, tile, parallax, shading);
        for (int y = 0; y < tile.part.height; ++y) {
            std::copy_n(output.pixels.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(tile.part.width)),
                        tile.part.width,
                        mosaic.begin() + std::ptrdiff_t(std::size_t(tile.part.row + y) * std::size_t(ground.width) +
                                                        std::size_t(tile.part.column)));
        }
    }
    const auto along = [&](int x, int y) { return ground.at(x - 1, y) + ground.at(x, y) + ground.at(x + 1, y); };
    const auto texture = [&](int x, int y) {
        return double(relief::shade_value((along(x, y) - along(x, y - 1)) * shading.per_cent, shading.scale));
    };
    const auto view = [&](int x, int y, int eye) {
        const double shift = parallax.half_depth * (ground.at(x, y) - parallax.low) / (parallax.high - parallax.low);
        const double column = x + eye * shift;
        const int c0 = static_cast<int>(std::floor(column));
        const double a = texture(c0, y);
        return static_cast<std::uint8_t>(a + (column - c0) * (texture(c0 + 1, y) - a) + 0.5);
    };
    for (int y = 2; y < ground.height - 2; ++y) {
        for (int x = 1; x < anaglyph::view_shift; ++x) {
            ASSERT_EQ(mosaic[std::size_t(y) * std::size_t(ground.width) + std::size_t(x)], 0) << "pixel " << x << ", " << y;
        }
        for (int x = anaglyph::view_shift + 22; x < ground.width - 22; ++x) {
            const std::uint8_t packed = anaglyph::merge_pixel(view(x, y, -1), view(x - anaglyph::view_shift, y, 1));
            ASSERT_EQ(mosaic[std::size_t(y) * std::size_t(ground.width) + std::size_t(x)], packed)
                << "pixel " << x << ", " << y;
        }
    }
}

// A wall 3000 m high across a map of two planes, each of one grey, its top
// to the east and to the west. The eye on the side of the wall's foot (the
// left for a top to the east) sees the wall's face, which is no ground and
// so transparent in the map, where the drape showed the foot again; the
// other eye sees the top where the drape showed the foot that it hides.
// Away from the wall both views are the drape's.
TEST(AnaglyphMosaic, AWallsFaceIsTransparentAndItsTopHidesItsFoot)
{
    constexpr int width = 240;
    constexpr int wall = 120;  // the first column east of the wall
    constexpr double depth = 40;
    for (const int east : {1, -1}) {
        SCOPED_TRACE(east);
        // Columns from the wall towards its top: the top at u >= 0.
        const auto u_of = [&](int x) { return east > 0 ? x - wall : wall - 1 - x; };
        GroundMap ground{width, 30, std::vector<double>(std::size_t(width) * 30)};
        for (int y = 0; y < ground.height; ++y) {
            for (int x = 0; x < width; ++x) {
                ground.values[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                    u_of(x) < 0 ? 100 + 0.5 * y : 3100 + 2.0 * y;
            }
        }
        const std::vector<Tile> tiles = map::tiles_of(width, ground.height, map::anaglyph_shape(depth / 2));
        ASSERT_EQ(tiles.size(), 1U);
        const Tile& tile = tiles[0];
        const map::ParallaxLevels parallax{100, 3100 + 2.0 * (ground.height - 1), depth / 2};
        const map::SlopeShading shading{map::light_of_side(relief::Light::bottom), map::per_cent_per_difference(10),
                                        2.0F};
        const map::TileGround made = tile_ground(
            ground, {tile.raster.column - 1, tile.raster.row - 1, tile.raster.width + 2, tile.raster.height + 2});
        const map::AnaglyphOutput output = map::anaglyph_output(made, tile, parallax, shading);
        const auto shift = [&](double elevation) {
            return parallax.half_depth * (elevation - parallax.low) / (parallax.high - parallax.low);
        };
        const auto view_at = [&](const std::vector<std::uint8_t>& view, int x, int y) {
            return view[std::size_t(y - tile.raster.row) * 1024 + std::size_t(x - tile.raster.column)];
        };
        // The view that sees the face, where it lies on the screen, and the other.
        const std::vector<std::uint8_t>& facing = east > 0 ? output.left : output.right;
        const int facing_screen = east > 0 ? 0 : anaglyph::view_shift;
        const std::vector<std::uint8_t>& hiding = east > 0 ? output.right : output.left;
        std::vector<std::uint8_t> folded = output.left;
        anaglyph::merge_view(folded, output.right, 1024, 1024, anaglyph::view_shift);
        // Pixels off what they should be, in every row: the map's transparent
        // ones, the fold, and each view.
        int transparent = 0;
        int fold = 0;
        int facing_off = 0;
        int hiding_off = 0;
        for (int y = 2; y < ground.height - 2; ++y) {
            const double foot = shift(100 + 0.5 * y);
            const double top = shift(3100 + 2.0 * y);
            const std::uint8_t low_grey = view_at(output.right, wall - 40 * east, y);
            const std::uint8_t high_grey = view_at(output.right, wall + 40 * east, y);
            ASSERT_NE(low_grey, high_grey);
            // The face, past the column and a half that the foot and the top each keep.
            const auto face = [&](int x) { return u_of(x) > foot + 0.5 && u_of(x) < top - 1.5; };
            for (int x = 40; x < width - 22; ++x) {
                const std::uint8_t pixel = output.pixels[std::size_t(y - tile.part.row) * std::size_t(tile.part.width) +
                                                         std::size_t(x - tile.part.column)];
                transparent += int((pixel == 0) != face(x - facing_screen) || (view_at(facing, x, y) == 0) != face(x));
                fold += int(pixel != 0 && pixel != view_at(folded, x, y));
                // Each plane's own grey beside the face; the top's over the foot it hides.
                const int u = u_of(x);
                if (!face(x) && std::abs(u) > 2 && std::abs(u - top) > 2) {
                    facing_off += int(view_at(facing, x, y) != (u < 0 ? low_grey : high_grey));
                }
                if (std::abs(u) > 2 && std::abs(u + top) > 2) {
                    hiding_off += int(view_at(hiding, x, y) != (u > -top ? high_grey : low_grey));
                }
            }
        }
        EXPECT_EQ(transparent, 0);
        EXPECT_EQ(fold, 0);
        EXPECT_EQ(facing_off, 0);
        EXPECT_EQ(hiding_off, 0);
    }
}

TEST(TileGround, FillsVoidsAndMarksTheOutside)
{
    // Data in a disc with a void in it; the window's corners lie outside.
    constexpr int size = 120;
    dem::Grid window{size, size, std::vector<double>(size * size)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double r = std::hypot(x - 60.0, y - 60.0);
            window.values[std::size_t(y) * size + std::size_t(x)] =
                r > 55 ? nan : (std::hypot(x - 50.0, y - 60.0) < 6 ? nan : 100 + x + 2.0 * y);
        }
    }
    const std::optional<map::TileGround> ground = map::ground_of(window, 10, {0, 0, size, size});
    ASSERT_TRUE(ground.has_value());
    ASSERT_EQ(ground->elevations.width, 100);
    const auto at = [&](int x, int y) { return std::size_t(y - 10) * 100 + std::size_t(x - 10); };
    EXPECT_EQ(ground->outside[at(12, 12)], 1);      // a corner, past the disc
    EXPECT_EQ(ground->outside[at(50, 60)], 0);      // the void
    EXPECT_EQ(ground->data[at(50, 60)], 0);
    EXPECT_NEAR(ground->elevations.values[at(50, 60)], 100 + 50 + 120, 0.5);  // the plane goes on through it
    EXPECT_EQ(ground->data[at(80, 60)], 1);
    for (const double e : ground->elevations.values) {
        ASSERT_FALSE(std::isnan(e));
    }
    // The outside gives 0 in the relief; the void is shaded.
    const std::vector<Tile> one = map::tiles_of(100, 100, {100, 100, 1, 1, 98, 98});
    const map::ReliefOutput output = map::relief_output(*ground, one[0], 1.0, relief::Light::right, 1.0F);
    EXPECT_EQ(output.pixels[std::size_t(12 - 11) * 98 + std::size_t(12 - 11)], 0);
    EXPECT_EQ(output.pixels[std::size_t(60 - 11) * 98 + std::size_t(50 - 11)], relief::shade_value(3, 1.0F));
    EXPECT_FALSE(map::ground_of(dem::Grid{4, 4, std::vector<double>(16, nan)}, 1, {0, 0, 4, 4}).has_value());
    // Past the map's edge the ground is the nearest on the map, and outside.
    const std::optional<map::TileGround> edge = map::ground_of(window, 10, {0, 0, 70, size});
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->elevations.values[at(90, 60)], edge->elevations.values[at(69, 60)]);
    EXPECT_EQ(edge->outside[at(90, 60)], 1);
    EXPECT_EQ(edge->outside[at(69, 60)], 0);
}

// Two tiles whose rasters reach four columns into the part to their left:
// the second judges the pieces of no data it reads there as the first's
// part tells them, whatever it sees of them itself. A void enclosed in the
// first part stays a void to it, and a strip that reaches the map's top
// edge is outside, in the first tile's judgement and the second's alike.
TEST(OutsideJoin, ATileJudgesItsNeighboursPiecesAsTheyDo)
{
    const std::vector<Tile> tiles = map::tiles_of(14, 10, {12, 8, 4, 0, 6, 8});
    ASSERT_EQ(tiles.size(), 2U);
    ASSERT_EQ(tiles[1].part.column, 7);
    ASSERT_EQ(tiles[1].raster.column, 3);
    const auto in_void = [](int column, int row) { return column >= 4 && column <= 6 && row >= 3 && row <= 5; };
    const auto in_strip = [](int column, int row) { return column == 3 && row <= 2; };
    const auto data_of = [&](const PixelBox& box) {
        std::vector<std::uint8_t> data;
        for (int row = box.row; row < box.row + box.height; ++row) {
            for (int column = box.column; column < box.column + box.width; ++column) {
                data.push_back(static_cast<std::uint8_t>(!in_void(column, row) && !in_strip(column, row)));
            }
        }
        return data;
    };
    for (const bool beyond_parts : {false, true}) {
        SCOPED_TRACE(beyond_parts);
        map::OutsideJoin join(tiles, 14, 10, beyond_parts);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            join.add(i, map::pieces_of(data_of(tiles[i].part), tiles[i].part.width, tiles[i].part.height));
        }
        const std::vector<std::vector<std::uint8_t>> outside = join.outside();
        EXPECT_EQ(outside[0], (std::vector<std::uint8_t>{1, 0}));  // the strip, met first, then the void
        EXPECT_EQ(outside[1], (beyond_parts ? std::vector<std::uint8_t>{1, 0} : std::vector<std::uint8_t>{}));
        if (!beyond_parts) {
            continue;
        }
        // The second tile sees the void reach the edge of its raster, and
        // every pixel without data there as the outside; the join says not.
        const PixelBox& raster = tiles[1].raster;
        std::vector<std::uint8_t> pixels(std::size_t(raster.width) * std::size_t(raster.height), 1);
        map::mark_neighbour_outside(pixels, data_of(raster), raster, tiles, tiles[1], outside[1], 0);
        const auto at = [&](int column, int row) {
            return pixels[std::size_t(row - raster.row) * std::size_t(raster.width) + std::size_t(column - raster.column)];
        };
        EXPECT_EQ(at(3, 1), 1);
        EXPECT_EQ(at(4, 4), 0);
        EXPECT_EQ(at(6, 5), 0);
        EXPECT_EQ(at(5, 1), 0);  // ground
        EXPECT_EQ(at(13, 4), 1);  // past the parts, as it was
    }
}

// --- The overviews ------------------------------------------------------------

struct HalvedCase {
    const char* name;
    int field_bits;
    std::vector<std::uint8_t> upper;
    std::vector<std::uint8_t> lower;  // empty: a last row alone
    std::vector<std::uint8_t> made;
};

const HalvedCase halved_cases[] = {
    {"FourShades", 8, {16, 17}, {18, 20}, {18}},
    {"ShadesWithDataAlone", 8, {0, 100}, {0, 0}, {100}},
    {"TheOutsideStaysOutside", 8, {0, 0}, {0, 0}, {0}},
    {"AnOddColumnAlone", 8, {10, 20, 30}, {40, 50, 60}, {30, 45}},
    {"ALastRowAlone", 8, {10, 21}, {}, {16}},
    // Red, green and alpha.
    {"FourWholeColours", 4, {17, 34, 255, 51, 68, 255}, {85, 102, 255, 119, 136, 255}, {68, 85, 255}},
    {"ColoursWeighedByTheirAlpha", 4, {17, 34, 255, 0, 0, 0}, {51, 68, 128, 0, 0, 0}, {28, 45, 96}},
    {"TheOutsideStaysOutsideInColour", 4, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0}},
    {"AColouredLastRowAlone", 4, {17, 0, 255, 0, 17, 255}, {}, {9, 9, 255}},
};

class HalvedRows : public ::testing::TestWithParam<HalvedCase> {};

TEST_P(HalvedRows, AverageWhatThePixelsShowOverThoseWithData)
{
    const HalvedCase& c = GetParam();
    std::vector<std::uint8_t> made(c.made.size(), 0xAA);
    map::halve_rows(c.upper, c.lower, c.field_bits, made);
    EXPECT_EQ(made, c.made);
}

INSTANTIATE_TEST_SUITE_P(Overviews, HalvedRows, ::testing::ValuesIn(halved_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fold's byte as the colours it shows and back: every byte again, and
// colours between the levels to the nearest, none with data to 0.
TEST(Overviews, TheFoldsColoursAreItsNibblesTimes17)
{
    std::vector<std::uint8_t> every(256);
    std::iota(every.begin(), every.end(), std::uint8_t{0});
    std::vector<std::uint8_t> colours(3 * 256);
    map::spread_pixels(every, 4, colours);
    EXPECT_EQ((std::vector<std::uint8_t>(colours.begin() + 3 * 0x4F, colours.begin() + 3 * 0x50)),
              (std::vector<std::uint8_t>{68, 255, 255}));
    EXPECT_EQ((std::vector<std::uint8_t>(colours.begin(), colours.begin() + 3)), (std::vector<std::uint8_t>{0, 0, 0}));
    std::vector<std::uint8_t> again(256);
    map::pack_pixels(colours, 4, again);
    EXPECT_EQ(again, every);
    const std::vector<std::uint8_t> between{8, 8, 128, 9, 0, 255, 25, 42, 10, 0, 0, 0, 255, 255, 1};
    std::vector<std::uint8_t> packed(5);
    map::pack_pixels(between, 4, packed);
    EXPECT_EQ(packed, (std::vector<std::uint8_t>{0x01, 0x10, 0x12, 0x00, 0xFF}));
}

// Any four pixels: 0 exactly where none holds data, for either kind.
TEST(Overviews, APixelWithDataNeverBecomesTheOutside)
{
    std::mt19937 random(43);
    for (const int field_bits : {8, 4}) {
        const auto bytes = static_cast<std::size_t>(map::averaged_bytes(field_bits));
        for (int round = 0; round < 20000; ++round) {
            std::vector<std::uint8_t> four(4);
            for (std::uint8_t& pixel : four) {
                pixel = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random());
            }
            std::vector<std::uint8_t> spread(4 * bytes);
            map::spread_pixels(four, field_bits, spread);
            std::vector<std::uint8_t> made(bytes);
            map::halve_rows(std::span(spread).first(2 * bytes), std::span(spread).last(2 * bytes), field_bits, made);
            std::vector<std::uint8_t> packed(1);
            map::pack_pixels(made, field_bits, packed);
            const bool any_data = std::any_of(four.begin(), four.end(), [](std::uint8_t p) { return p != 0; });
            ASSERT_EQ(packed[0] != 0, any_data) << int(four[0]) << " " << int(four[1]) << " " << int(four[2]) << " "
                                                << int(four[3]);
        }
    }
}

TEST(Overviews, GoDownToOneBlock)
{
    EXPECT_EQ(map::overview_factors(512, 512, 512), std::vector<int>{});
    EXPECT_EQ(map::overview_factors(513, 1, 512), std::vector<int>{2});
    EXPECT_EQ(map::overview_factors(700, 601, 512), std::vector<int>{2});
    EXPECT_EQ(map::overview_factors(10, 2049, 512), (std::vector<int>{2, 4}));
    EXPECT_EQ(map::overview_factors(20000, 20000, 512), (std::vector<int>{2, 4, 8, 16, 32, 64}));
}

// The levels of a map `width` x `height` halved whole, level by level, from
// its colours, each given as the map's bytes.
std::vector<std::vector<std::uint8_t>> halved_whole(const std::vector<std::uint8_t>& map_pixels, int width,
                                                    int height, std::size_t levels, int field_bits)
{
    const auto bytes = static_cast<std::size_t>(map::averaged_bytes(field_bits));
    std::vector<std::uint8_t> below(map_pixels.size() * bytes);
    map::spread_pixels(map_pixels, field_bits, below);
    std::vector<std::vector<std::uint8_t>> packed;
    for (std::size_t level = 0; level < levels; ++level) {
        const int w = (width + 1) / 2;
        const int h = (height + 1) / 2;
        std::vector<std::uint8_t> made(std::size_t(w) * std::size_t(h) * bytes);
        const auto row = [&](int y) { return std::span(below).subspan(std::size_t(y) * width * bytes, width * bytes); };
        for (int y = 0; y < h; ++y) {
            map::halve_rows(row(2 * y), 2 * y + 1 < height ? row(2 * y + 1) : std::span<const std::uint8_t>{},
                            field_bits, std::span(made).subspan(std::size_t(y) * w * bytes, w * bytes));
        }
        packed.emplace_back(std::size_t(w) * std::size_t(h));
        map::pack_pixels(made, field_bits, packed.back());
        below = std::move(made);
        width = w;
        height = h;
    }
    return packed;
}

// The pyramid made as rows come, in bands of any height, is each level
// halved from the whole level below it, for either kind.
TEST(Overviews, ThePyramidAsRowsComeIsEachLevelHalvedWhole)
{
    constexpr int width = 37;
    constexpr int height = 29;
    constexpr std::size_t levels = 4;
    std::mt19937 random(7);
    std::vector<std::uint8_t> map_pixels(std::size_t(width) * height);
    for (std::uint8_t& pixel : map_pixels) {
        pixel = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random());
    }
    for (const int field_bits : {8, 4}) {
        const std::vector<std::vector<std::uint8_t>> expected =
            halved_whole(map_pixels, width, height, levels, field_bits);
        const auto level_width = [](std::size_t level) {
            int w = width;
            for (std::size_t l = 0; l <= level; ++l) {
                w = (w + 1) / 2;
            }
            return std::size_t(w);
        };
        for (const int band_rows : {1, 2, 3, 7, height}) {
            SCOPED_TRACE(testing::Message() << field_bits << " bits, bands of " << band_rows);
            std::vector<std::vector<std::uint8_t>> made(levels);
            map::OverviewPyramid pyramid(width, levels, field_bits,
                                         [&](std::size_t level, int rows, std::span<const std::uint8_t> pixels) {
                                             ASSERT_EQ(pixels.size(), std::size_t(rows) * level_width(level));
                                             made[level].insert(made[level].end(), pixels.begin(), pixels.end());
                                         });
            for (int row = 0; row < height; row += band_rows) {
                const int rows = std::min(band_rows, height - row);
                pyramid.add_rows(rows,
                                 std::span(map_pixels).subspan(std::size_t(row) * width, std::size_t(rows) * width));
            }
            pyramid.finish();
            for (std::size_t level = 0; level < levels; ++level) {
                EXPECT_EQ(pyramid.width(level), static_cast<int>(level_width(level)));
                EXPECT_EQ(made[level], expected[level]) << "level " << level;
            }
        }
    }
}

// A ground made again with the voids its first making filled is that
// ground to the last bit, without the fill; voids that do not match the
// window (another window's) are filled anew.
TEST(TileGround, MadeAgainWithItsFilledVoidsIsTheSameGround)
{
    constexpr int size = 140;
    constexpr int margin = 12;
    dem::Grid window{size, size, std::vector<double>(size * size)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool no_data = std::hypot(x - 70.0, y - 70.0) > 66 || std::hypot(x - 40.0, y - 75.0) < 9 ||
                                 (x > 90 && x < 96 && y > 20 && y < 120) || (x < 8 && y < 30);
            window.values[std::size_t(y) * size + std::size_t(x)] =
                no_data ? nan : 300 + 40 * std::sin(x / 9.0) * std::cos(y / 13.0) + 0.3 * x;
        }
    }
    const struct {
        const char* what;
        PixelBox on_map;
    } cases[] = {
        {"all of the window on the map", {0, 0, size, size}},
        {"the map's edge inside the box on the right", {0, 0, 110, size}},
        {"the map's edge inside the margin at the top", {0, 5, size, size - 5}},
        {"the map's corner inside the box", {30, 25, size - 30, size - 25}},
        {"a part of the window, its voids inside", {30, 30, 80, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        map::FilledVoids filled;
        const std::optional<map::TileGround> first = map::ground_of(window, margin, c.on_map, filled);
        ASSERT_TRUE(first.has_value());
        const std::optional<map::TileGround> again = map::ground_again(window, margin, c.on_map, filled);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(std::memcmp(first->elevations.values.data(), again->elevations.values.data(),
                              first->elevations.values.size() * sizeof(double)),
                  0);
        EXPECT_EQ(first->data, again->data);
        EXPECT_EQ(first->outside, again->outside);
        // The voids kept are the box's pixels without data on the map, no more.
        std::size_t voids = 0;
        for (int y = std::max(margin, c.on_map.row); y < std::min(size - margin, c.on_map.row + c.on_map.height); ++y) {
            for (int x = std::max(margin, c.on_map.column); x < std::min(size - margin, c.on_map.column + c.on_map.width);
                 ++x) {
                voids += std::isnan(window.values[std::size_t(y) * size + std::size_t(x)]) ? 1 : 0;
            }
        }
        EXPECT_EQ(filled.size(), voids);
        const std::optional<map::TileGround> plain = map::ground_of(window, margin, c.on_map);
        const std::optional<map::TileGround> refilled =
            map::ground_again(window, margin, c.on_map, map::FilledVoids(voids + 1, 0.0));
        EXPECT_EQ(std::memcmp(plain->elevations.values.data(), refilled->elevations.values.data(),
                              plain->elevations.values.size() * sizeof(double)),
                  0);
    }
}

// --- The gate of the second pass ------------------------------------------------

// A tile's piece as the test makes it: each pixel a mix of its tile and its
// place, so that a piece in the wrong place or band shows.
std::vector<std::uint8_t> test_piece(const Tile& tile, std::size_t i)
{
    std::vector<std::uint8_t> piece(std::size_t(tile.part.width) * std::size_t(tile.part.height));
    for (std::size_t at = 0; at < piece.size(); ++at) {
        piece[at] = static_cast<std::uint8_t>(1 + (i * 31 + at * 7) % 255);
    }
    return piece;
}

struct GateRun {
    std::vector<std::uint8_t> rows;  // of the map's interior, as they were when told whole
    std::vector<int> first_rows;     // of each band told whole
    std::size_t ahead = 0;           // tiles made more than a band ahead of the whole rows
};

// The tiles made on a pool of `threads`, as the second pass makes them,
// each through the gate into a map `width` wide, into `run`; tile
// `failing` throws.
void run_gate(const std::vector<Tile>& tiles, int width, std::size_t threads, GateRun& run,
              std::size_t failing = SIZE_MAX)
{
    std::mutex writes;
    int height = 0;
    for (const Tile& tile : tiles) {
        height = std::max(height, tile.part.row + tile.part.height);
    }
    std::vector<std::uint8_t> map(std::size_t(width) * std::size_t(height), 0);
    map::BandGate gate(
        tiles,
        [&](const Tile& tile, std::span<const std::uint8_t> piece) {
            const std::scoped_lock hold(writes);
            EXPECT_EQ(piece.size(), std::size_t(tile.part.width) * std::size_t(tile.part.height));
            for (int y = 0; y < tile.part.height; ++y) {
                std::copy_n(piece.begin() + std::ptrdiff_t(y) * tile.part.width, tile.part.width,
                            map.begin() + std::ptrdiff_t(tile.part.row + y) * width + tile.part.column);
            }
        },
        [&](int first_row, int rows) {
            const std::scoped_lock hold(writes);
            run.first_rows.push_back(first_row);
            run.rows.insert(run.rows.end(), map.begin() + std::ptrdiff_t(first_row) * width,
                            map.begin() + std::ptrdiff_t(first_row + rows) * width);
        });
    std::atomic<std::size_t> ahead{0};
    raster::ThreadPool pool(threads);
    pool.share_out(
        tiles.size(), [] { return 0; },
        [&](int, std::size_t i, const auto& finished) {
            try {
                if (!gate.admit(i)) {
                    return;
                }
                ahead += std::size_t(tiles[i].tile_row) > gate.bands_written() + 1 ? 1 : 0;
                if (i == failing) {
                    throw std::runtime_error("tile failed");
                }
                std::this_thread::yield();  // the tiles finish out of order
                gate.place(i, test_piece(tiles[i], i));
                finished(i);
            } catch (...) {
                gate.stop();
                throw;
            }
        },
        [](std::size_t) {});
    run.ahead = ahead;
}

// Every band told whole once, in order, once all of its pieces are put, the
// same on any number of threads, and no tile made more than a band ahead.
TEST(BandGate, TellsEveryBandWholeInOrderOnAnyNumberOfThreads)
{
    constexpr int width = 2000;
    constexpr int height = 3000;
    const std::vector<Tile> tiles = map::tiles_of(width, height, map::relief_tile);
    std::vector<std::uint8_t> expected(std::size_t(width) * std::size_t(height - 2), 0);
    std::vector<int> band_rows;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const Tile& tile = tiles[i];
        if (i == 0 || tile.tile_row != tiles[i - 1].tile_row) {
            band_rows.push_back(tile.part.row);
        }
        const std::vector<std::uint8_t> piece = test_piece(tile, i);
        for (int y = 0; y < tile.part.height; ++y) {
            std::copy_n(piece.begin() + std::ptrdiff_t(y) * tile.part.width, tile.part.width,
                        expected.begin() + std::ptrdiff_t(tile.part.row - 1 + y) * width + tile.part.column);
        }
    }
    ASSERT_GE(band_rows.size(), 3U);
    for (const std::size_t threads : {1, 2, 3, 28}) {
        SCOPED_TRACE(threads);
        GateRun run;
        run_gate(tiles, width, threads, run);
        EXPECT_EQ(run.first_rows, band_rows);
        EXPECT_TRUE(run.rows == expected);
        EXPECT_EQ(run.ahead, 0U);
    }
}

// A tile that fails stops the gate: the failure comes out, no band from the
// failing one on is told whole, and no thread is left waiting.
TEST(BandGate, ATileThatFailsStopsTheBandsAfterIt)
{
    constexpr int width = 2000;
    constexpr int height = 3000;
    const std::vector<Tile> tiles = map::tiles_of(width, height, map::relief_tile);
    const std::size_t failing = tiles.size() / 2;
    for (const std::size_t threads : {1, 3, 28}) {
        SCOPED_TRACE(threads);
        GateRun run;
        EXPECT_THROW(run_gate(tiles, width, threads, run, failing), std::runtime_error);
        for (const int row : run.first_rows) {
            EXPECT_LT(row, tiles[failing].part.row) << "a band written from the failing tile's on";
        }
    }
}

// A piece that cannot be put, or rows that cannot be made whole, is thrown
// from its tile's thread and stops the others.
TEST(BandGate, AWriteThatFailsStopsTheGate)
{
    const std::vector<Tile> tiles = map::tiles_of(2000, 3000, map::relief_tile);
    struct Failing {
        const char* name;
        std::size_t failing_put;    // the count of puts that fails, or 0
        int failing_whole;          // the count of bands told whole that fails, or 0
        std::size_t bands_told;     // before the failure
    };
    for (const Failing& failing : {Failing{"a piece", tiles.size() / 2 + 1, 0, 0}, Failing{"whole rows", 0, 2, 1}}) {
        SCOPED_TRACE(failing.name);
        std::atomic<std::size_t> puts{0};
        std::atomic<int> wholes{0};
        std::atomic<int> failed_band{0};
        map::BandGate gate(
            tiles,
            [&](const Tile& tile, std::span<const std::uint8_t>) {
                if (++puts == failing.failing_put) {
                    failed_band = tile.tile_row;
                    throw std::runtime_error("disk full");
                }
            },
            [&](int, int) {
                if (++wholes == failing.failing_whole) {
                    throw std::runtime_error("disk full");
                }
            });
        raster::ThreadPool pool(3);
        EXPECT_THROW(pool.share_out(
                         tiles.size(), [] { return 0; },
                         [&](int, std::size_t i, const auto&) {
                             if (gate.admit(i)) {
                                 gate.place(i, test_piece(tiles[i], i));
                             }
                         },
                         [](std::size_t) {}),
                     std::runtime_error);
        EXPECT_FALSE(gate.admit(tiles.size() - 1));
        if (failing.failing_whole != 0) {
            EXPECT_EQ(wholes.load(), failing.failing_whole);
            EXPECT_EQ(gate.bands_written(), failing.bands_told);
        } else {
            EXPECT_LE(gate.bands_written(), std::size_t(failed_band.load()));  // its band is never whole
        }
    }
}

}  // namespace
