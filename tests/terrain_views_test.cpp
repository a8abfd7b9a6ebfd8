// The views of a terrain that raster_views writes, beside a wall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "anaglyph/view_finish.hpp"
#include "anaglyph/wall_sight.hpp"
#include "tools/terrain_views.hpp"

namespace {

using anaglyph::Eye;

// Two planes, 0 and 255 high, with a wall between the terrain's columns 367
// and 368, its top to the east or to the west, and a grey of each plane's
// own draped over them. The eye on the top's side sees the wall's face:
// black in its view, past the column and a half its foot and top each keep,
// and black in the other view on the same screen columns; elsewhere each
// view shows each plane's own grey, the top's over the foot it hides in
// the other view.
TEST(TerrainViews, AWallsFaceIsBlackInBothViewsAndItsTopHidesItsFoot)
{
    constexpr int width = 735;
    constexpr int height = 927;
    constexpr std::uint8_t low_grey = 60;
    constexpr std::uint8_t high_grey = 200;
    // A terrain column's place in the view, before its parallax.
    const auto place = [](int column) {
        const double scale = 1024.0 / height;
        return (column + 0.5) * scale - 0.5 + (1024 - width * scale) / 2;
    };
    for (const int east : {1, -1}) {
        SCOPED_TRACE(east);
        raster::Raster elevation({width, height});
        raster::Raster texture({width, height});
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const bool high = (east > 0 ? c - 368 : 367 - c) >= 0;
                elevation.bytes()[std::size_t(r) * width + std::size_t(c)] = high ? 255 : 0;
                texture.bytes()[std::size_t(r) * width + std::size_t(c)] = high ? high_grey : low_grey;
            }
        }
        // The left eye's ground moves right, the right eye's left.
        const Eye facing = east > 0 ? Eye::left : Eye::right;
        const Eye hiding = east > 0 ? Eye::right : Eye::left;
        const double foot = place(east > 0 ? 367 : 368);
        const double top_in_facing = place(east > 0 ? 368 : 367) + east * tools::max_parallax;
        const double top_in_hiding = place(east > 0 ? 368 : 367) - east * tools::max_parallax;
        const auto face = [&](double c) {
            return std::min(foot, top_in_facing) + anaglyph::wall_keeps < c &&
                   c < std::max(foot, top_in_facing) - anaglyph::wall_keeps;
        };
        const auto near_edge = [&](double c) {
            return std::abs(c - foot) < 2.5 || std::abs(c - top_in_facing) < 2.5;
        };
        const raster::Raster facing_draped = tools::draped_view(facing, elevation, texture);
        const raster::Raster hiding_draped = tools::draped_view(hiding, elevation, texture);
        const raster::Raster facing_view = tools::terrain_view(facing, elevation, texture);
        const raster::Raster hiding_view = tools::terrain_view(hiding, elevation, texture);
        // The hiding view's column on the screen column of the facing view's.
        const int to_hiding = anaglyph::screen_column(facing, 0) - anaglyph::screen_column(hiding, 0);
        int face_off = 0;
        int facing_off = 0;
        int hiding_off = 0;
        int black_off = 0;
        for (int r = 10; r < 1014; r += 7) {
            const auto at = [&](const raster::Raster& view, int c) { return view.bytes()[std::size_t(r) * 1024 + c]; };
            for (int c = 440; c < 584; ++c) {
                if (face(c)) {
                    face_off += int(at(facing_draped, c) != 0);
                } else if (!near_edge(c)) {
                    facing_off += int(at(facing_draped, c) != ((c - foot) * east < 0 ? low_grey : high_grey));
                }
                if (std::abs(c - top_in_hiding) > 1) {
                    hiding_off += int(at(hiding_draped, c) != ((c - top_in_hiding) * east < 0 ? low_grey : high_grey));
                }
                if (!near_edge(c)) {
                    black_off += int((at(facing_view, c) == 0) != face(c)) +
                                 int((at(hiding_view, c + to_hiding) == 0) != face(c));
                }
            }
        }
        EXPECT_EQ(face_off, 0);
        EXPECT_EQ(facing_off, 0);
        EXPECT_EQ(hiding_off, 0);
        EXPECT_EQ(black_off, 0);
        // The pair, each eye's rows drawn forward once, is the two views.
        const tools::TerrainPair pair = tools::terrain_pair(elevation, texture);
        EXPECT_TRUE(std::ranges::equal((facing == Eye::left ? pair.left : pair.right).bytes(), facing_view.bytes()));
        EXPECT_TRUE(std::ranges::equal((hiding == Eye::left ? pair.left : pair.right).bytes(), hiding_view.bytes()));
    }
}

}  // namespace
