// A map of any size as tiles that the programs' own rules shade, apart from
// the files: where the tiles lie, which of their pixels the map takes, the
// one elevation step that every tile shares, and the scale the map's slopes
// suggest.
//
// The relief map, tiles of relief's 735 x 927 DEM, each giving the map its
// interior (relief leaves its outermost pixels unshaded), so that they
// overlap by two pixels:
//
//     map column 0   1                    734 735                1468
//                +---+---------------------+---+------------------+--
//     tile (0,0) | b |  interior 733 wide  | b |
//     tile (0,1)                       | b |  interior 733 wide  | b |
//                                     733 734
//
// The map's own outermost pixels are left to no tile: relief would leave
// them unshaded, so they count as outside. The anaglyph map's tiles are
// 1024 x 1024 views, of which the map takes the columns that the merge's
// 20-pixel shift and the parallax both leave whole (anaglyph_view_columns).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dem/grid.hpp"

namespace map {

// A box of map pixels; it may reach past the map's edges.
struct PixelBox {
    int column = 0;
    int row = 0;
    int width = 0;
    int height = 0;
};

// A tile's raster and the part of it that the map takes, from its first
// column and row.
struct TileShape {
    int width;
    int height;
    int part_column;
    int part_row;
    int part_width;
    int part_height;
};

inline constexpr TileShape relief_tile{735, 927, 1, 1, 733, 925};

// The highest ground moves `half_depth` view pixels in each eye's view, as
// in raster_views; the merge shifts the second view 20 to the right. A
// view's column c is whole where its sample c -+ half_depth lies in the
// tile, and the merge takes the second view from c - 20, so the map takes
// the columns first ... 1023 - margin of every tile, the margin the
// sample's column and the one after it.
[[nodiscard]] constexpr TileShape anaglyph_shape(double half_depth) noexcept
{
    int margin = static_cast<int>(half_depth);
    margin += (margin < half_depth ? 1 : 0) + 1;
    const int first_column = 20 + margin - 1;
    return {1024, 1024, first_column, 0, 1024 - margin - first_column, 1024};
}

// The byte road's parallax, the same on every map: 18 pixels between the
// eyes' views of the highest ground.
inline constexpr double byte_road_half_depth = 9.0;
inline constexpr TileShape anaglyph_tile = anaglyph_shape(byte_road_half_depth);

// The default road's depth, the parallax in pixels between the eyes' views
// of the highest ground and of the lowest: 1/30 of the map's width, up to a
// screen's 1920 pixels, which the eyes fuse in comfort at the screen's
// width; at most max_depth, which leaves a tile most of its columns.
[[nodiscard]] inline double default_depth(int map_width) noexcept
{
    return std::min(map_width, 1920) / 30.0;
}
inline constexpr double max_depth = 200.0;

struct Tile {
    int tile_row;
    int tile_column;
    PixelBox raster;  // the tile's whole raster
    PixelBox part;    // the map pixels it gives, inside the map's interior
};

// The tiles of a map `width` x `height`, row after row, that cover its
// interior (all but its outermost rows and columns) once. A map under 3 x 3
// pixels has none.
[[nodiscard]] std::vector<Tile> tiles_of(int width, int height, const TileShape& shape);

// "tile-RRR-CCC", the row and column zero-padded to three digits, or to as
// many as the map's largest needs.
[[nodiscard]] std::string tile_name(const Tile& tile, const std::vector<Tile>& tiles);

// The elevation step every tile shares: the finest at which the tile of the
// widest range still fits in a byte, each tile's levels counted from its
// own lowest. A flat map takes a step of 1.
[[nodiscard]] double common_step(double widest_range) noexcept;

// The level of an elevation at `step`, round(elevation / step) ties to
// even, as nearbyint rounds it, without the library call that a processor
// without a rounding instruction makes of nearbyint.
[[nodiscard]] inline double level_of(double elevation, double step) noexcept
{
    // Adding and taking away 1.5 x 2^52 leaves x rounded to an integer,
    // ties to even, wherever |x| < 2^51.
    constexpr double shifter = 6755399441055744.0;      // 1.5 * 2^52
    constexpr double exact_below = 2251799813685248.0;  // 2^51
    const double x = elevation / step;
    return std::abs(x) < exact_below ? (x + shifter) - shifter : std::nearbyint(x);
}

// The DEM of a tile at `step`: every elevation's level round(e / step),
// less the level of the tile's lowest elevation, so that it fits 0 ... 255.
// The differences relief takes are then those of the whole map's levels.
[[nodiscard]] std::vector<std::uint8_t> tile_levels(const std::vector<double>& elevations, double step);

// How often relief's differences t and r take each size, over the map's
// pixels with data, gathered in ground units before the step is known:
// |g| as a float, binned by its exponent and the top eight bits of its
// mantissa, a relative width under 1 / 256.
class SlopeCounts {
public:
    SlopeCounts() : counts_(std::size_t(1) << 16, 0) {}

    // The differences of `grid`'s pixels in every other row of `part` (in
    // the grid's own columns and rows, a pixel around it inside the grid)
    // where `data` marks a pixel that held data.
    void add(dem::GridView<const double> grid, const std::vector<std::uint8_t>& data, const PixelBox& part);
    void add(const SlopeCounts& other);

    // raster_dem's rule at `step`: the scale at which 9 in 10 of the
    // differences that are not 0 reach 100, to two significant digits; 0
    // for flat ground.
    [[nodiscard]] double suggested_scale(double step) const;

    // The same rule on the default road, where the scale multiplies per
    // cent of slope (`per_cent` for one elevation unit of a difference):
    // 9 in 10 of the differences that are not 0 then shade within
    // 28 ... 228.
    [[nodiscard]] double suggested_slope_scale(double per_cent) const;

private:
    std::vector<std::uint64_t> counts_;
};

}  // namespace map
