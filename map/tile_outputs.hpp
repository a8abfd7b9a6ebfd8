// The outputs of a map's tiles, apart from the files: the ground read
// around a tile made whole, and what the tile gives the map, shaded by
// relief's rule, or draped and folded by the anaglyph's.
//
//     window read   +-----------------------------+
//     (the tile's   |  margin                     |   no data reaching the
//     raster and    |   +---------------------+   |   window's edge is the
//     a margin)     |   |  tile raster        |   |   outside; enclosed, a
//                   |   |    +-----------+    |   |   void; both filled as
//                   |   |    | map part  |    |   |   raster_dem fills them,
//                   |   |    +-----------+    |   |   the margin giving the
//                   |   +---------------------+   |   fill its surroundings
//                   +-----------------------------+
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dem/grid.hpp"
#include "map/slope_shading.hpp"
#include "map/tiling.hpp"
#include "relief/shading_rule.hpp"

namespace map {

// Pixels of ground read around a tile beyond its raster on every side.
inline constexpr int fill_margin = 48;

// A tile's ground, made whole: every pixel an elevation, with the pixels
// that held data and those outside the data (no data reaching the read
// window's edge, four-connected) marked.
struct TileGround {
    dem::Grid elevations;
    std::vector<std::uint8_t> data;     // 1 where the pixel held data
    std::vector<std::uint8_t> outside;  // 1 outside the data
};

// The ground of `window` (read `margin` pixels beyond the box it is for on
// every side, NaN without data) filled, cut to that box. Only its pixels
// `on_map` (in the window's columns and rows) are filled; those past the
// map's edge, which no pixel of the map is shaded from, take the nearest
// pixel on the map and count as outside: filling them too would cost a
// tile at the map's edge many times a whole one. Nothing where the window
// holds no data on the map.
[[nodiscard]] std::optional<TileGround> ground_of(const dem::Grid& window, int margin, const PixelBox& on_map);

// The fill's values at the box's pixels without data on the map, row after
// row: all that a ground made again from the same window needs to skip its
// fill, which costs many times the rest.
using FilledVoids = std::vector<double>;

// ground_of, with the fill's values left in `filled` (empty where the
// window held data everywhere on the map, and no fill ran).
[[nodiscard]] std::optional<TileGround> ground_of(const dem::Grid& window, int margin, const PixelBox& on_map,
                                                  FilledVoids& filled);

// ground_of made again from the same window, the values a fill gave it
// before (`filled`) put back rather than filled anew: the same ground, to
// the last bit.
[[nodiscard]] std::optional<TileGround> ground_again(const dem::Grid& window, int margin, const PixelBox& on_map,
                                                     const FilledVoids& filled);

// What a tile gives the map, on the road it takes: the byte road makes a
// byte DEM of every tile at the common step and shades it as relief does,
// the default road shades the elevations themselves (slope_shading.hpp).

// A relief tile on the byte road: its DEM (relief's 735 x 927 bytes) and
// the map's pixels of its part, row after row, relief's shading of the DEM
// there and 0 outside the data.
struct ReliefOutput {
    std::vector<std::uint8_t> dem;
    std::vector<std::uint8_t> pixels;
};

// `ground` is the tile's raster.
[[nodiscard]] ReliefOutput relief_output(const TileGround& ground, const Tile& tile, double step, relief::Light light,
                                         float scale);

// The map's pixels of a relief tile's part on the default road: the rule
// on its ground, 0 outside the data.
[[nodiscard]] std::vector<std::uint8_t> relief_output(const TileGround& ground, const Tile& tile,
                                                      const SlopeShading& shading);

// The heights the parallax spans, so that it is one function of elevation
// over the map: on the byte road the whole map's lowest and highest levels
// at the common step, on the default road its lowest and highest
// elevations; and how far the highest moves in each eye's view.
struct ParallaxLevels {
    double low;
    double high;
    double half_depth = byte_road_half_depth;
};

// The byte road's, at the common step.
[[nodiscard]] ParallaxLevels parallax_levels(double lowest, double highest, double step) noexcept;

// What an anaglyph tile gives: its two 1024 x 1024 views, and the map's
// pixels of its part, the fold's byte each (red the high nibble, green the
// low, never 0); 0 outside the data.
struct AnaglyphOutput {
    std::vector<std::uint8_t> left;
    std::vector<std::uint8_t> right;
    std::vector<std::uint8_t> pixels;
};

// The byte road's. `ground` is the tile's raster and one pixel around it,
// which its relief, the texture the views drape, takes its differences from.
[[nodiscard]] AnaglyphOutput anaglyph_output(const TileGround& ground, const Tile& tile, double step,
                                             ParallaxLevels parallax, relief::Light light, float scale);

// The default road's: the texture is the rule on the ground, the parallax
// that of the elevations, and a pixel where either eye's view has no ground
// of its own (it would take it from past the map's edge or from outside the
// data, or it sees the face of a wall, black in that view) is outside, so
// that the map's edges are clean, and its walls; beside a wall each view
// shows the ground that its eye sees there, the nearer in front.
[[nodiscard]] AnaglyphOutput anaglyph_output(const TileGround& ground, const Tile& tile, ParallaxLevels parallax,
                                             const SlopeShading& shading);

}  // namespace map
