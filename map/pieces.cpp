// The ground of a tile made whole, and the pieces it gives the map.
#include "map/pieces.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "anaglyph/merge.hpp"
#include "dem/grid_walks.hpp"
#include "dem/nodata_fill.hpp"
#include "relief/shading.hpp"

namespace map {

namespace {

// 1 where a pixel without data reaches the frame's edge through others.
std::vector<std::uint8_t> outside_of(const dem::Grid& grid)
{
    const int width = grid.width;
    const int height = grid.height;
    std::vector<std::uint8_t> outside(grid.values.size(), 0);
    // Tests and marks in one step, so that a pixel already marked is refused and the fill cannot
    // go round in circles.
    const auto take = [&](std::size_t i) {
        if (!std::isnan(grid.values[i]) || outside[i] != 0) {
            return false;
        }
        outside[i] = 1;
        return true;
    };
    std::vector<std::size_t> pending;
    const auto visit = [&](std::size_t i) {
        if (take(i)) {
            dem::flood_fill(i, width, height, pending, take, [](std::size_t) {});
        }
    };
    // Filling starts from the four sides only. A hole closed in by data is not reached and stays
    // 0; corners are visited twice, and the second visit does nothing.
    for (int x = 0; x < width; ++x) {
        visit(std::size_t(x));
        visit(std::size_t(height - 1) * std::size_t(width) + std::size_t(x));
    }
    for (int y = 0; y < height; ++y) {
        visit(std::size_t(y) * std::size_t(width));
        visit(std::size_t(y) * std::size_t(width) + std::size_t(width - 1));
    }
    return outside;
}

}  // namespace

// Cuts the map's share out of the window, fills its gaps, then lays it into a frame without the
// margin. `on_map` is in the window's pixels, and the result is empty when that box is empty or
// holds no data at all.
std::optional<TileGround> ground_of(const dem::Grid& window, int margin, const PixelBox& on_map)
{
    if (on_map.width < 1 || on_map.height < 1) {
        return std::nullopt;
    }
    // A copy of the map's pixels alone, so that what the window holds beyond the map has no part
    // in the fill or in the frame.
    dem::Grid map_part{on_map.width, on_map.height, {}};
    map_part.values.reserve(std::size_t(on_map.width) * std::size_t(on_map.height));
    for (int y = on_map.row; y < on_map.row + on_map.height; ++y) {
        const auto line = window.values.begin() +
                          std::ptrdiff_t(std::size_t(y) * std::size_t(window.width) + std::size_t(on_map.column));
        map_part.values.insert(map_part.values.end(), line, line + on_map.width);
    }
    // Noted before the gaps are filled, since it is the NaNs that tell where data is missing.
    std::vector<std::uint8_t> data(map_part.values.size());
    std::transform(map_part.values.begin(), map_part.values.end(), data.begin(),
                   [](double e) { return static_cast<std::uint8_t>(!std::isnan(e)); });
    if (std::find(data.begin(), data.end(), 1) == data.end()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> outside(map_part.values.size(), 0);
    if (std::find(data.begin(), data.end(), 0) != data.end()) {
        // outside_of has to run before fill_nodata too, as it follows the NaNs from edge to edge.
        // A part without gaps skips both and keeps its zeros.
        outside = outside_of(map_part);
        dem::fill_nodata(map_part.view(), std::nullopt);
    }

    const int width = window.width - 2 * margin;
    const int height = window.height - 2 * margin;
    // The frame starts as no data and all outside; the loop below overwrites these marks only for
    // pixels that lie on the map.
    TileGround ground{dem::Grid{width, height, std::vector<double>(std::size_t(width) * std::size_t(height))},
                      std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height), 0),
                      std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height), 1)};
    for (int y = 0; y < height; ++y) {
        const int window_row = y + margin;
        // Beyond the map the nearest edge pixel is repeated. With the map's rows at 3 ... 12 of
        // the window, window row 1 is clamped to 3 and takes map row 0.
        const int map_row = std::clamp(window_row, on_map.row, on_map.row + on_map.height - 1) - on_map.row;
        for (int x = 0; x < width; ++x) {
            const int window_column = x + margin;
            const int map_column =
                std::clamp(window_column, on_map.column, on_map.column + on_map.width - 1) - on_map.column;
            const std::size_t from = std::size_t(map_row) * std::size_t(on_map.width) + std::size_t(map_column);
            const std::size_t to = std::size_t(y) * std::size_t(width) + std::size_t(x);
            ground.elevations.values[to] = map_part.values[from];
            // Clamping changed nothing just where the pixel is on the map: for window row 1 above,
            // 1 - 3 = -2 is not 0, so only its elevation is set.
            const bool on = window_row - on_map.row == map_row && window_column - on_map.column == map_column;
            if (on) {
                ground.data[to] = data[from];
                ground.outside[to] = outside[from];
            }
        }
    }
    return ground;
}

ReliefPiece relief_piece(const TileGround& ground, const Tile& tile, double step, relief::Light light, float scale)
{
    ReliefPiece piece{tile_levels(ground.elevations.values, step), {}};
    // Shading works in place, so it gets a copy and piece.dem keeps the unshaded levels.
    std::vector<std::uint8_t> shaded = piece.dem;
    // The whole raster is shaded before the part is cut from it, so the part's border is shaded
    // with the ground around it present.
    relief::shade_relief(shaded, ground.elevations.width, ground.elevations.height, light, scale);
    piece.pixels.reserve(std::size_t(tile.part.width) * std::size_t(tile.part.height));
    for (int y = 0; y < tile.part.height; ++y) {
        // The part's place is counted from the raster's corner: a part at row 102 of a raster that
        // starts at row 100 begins on ground row 2.
        const std::size_t line =
            std::size_t(tile.part.row - tile.raster.row + y) * std::size_t(ground.elevations.width) +
            std::size_t(tile.part.column - tile.raster.column);
        for (std::size_t i = line; i < line + std::size_t(tile.part.width); ++i) {
            // Only the outside becomes 0; a filled hole within the data keeps its shade.
            piece.pixels.push_back(ground.outside[i] != 0 ? 0 : shaded[i]);
        }
    }
    return piece;
}

ParallaxLevels parallax_levels(double lowest, double highest, double step) noexcept
{
    // Rounded by the same division as each pixel's level in anaglyph_piece, so that the lowest and
    // highest elevations land exactly on the ends of the range. With a step of 0.5, 12.4 ... 87.6
    // becomes 25 ... 175.
    return {std::nearbyint(lowest / step), std::nearbyint(highest / step)};
}

// `ground` must hold one more pixel on each side than the tile's raster. The ring is there for the
// shading; the views and the fold have the size without it.
AnaglyphPiece anaglyph_piece(const TileGround& ground, const Tile& tile, double step, ParallaxLevels parallax,
                             relief::Light light, float scale)
{
    const int ring_width = ground.elevations.width;  // the tile's and a pixel on each side
    const int width = ring_width - 2;
    const int height = ground.elevations.height - 2;
    std::vector<std::uint8_t> texture = tile_levels(ground.elevations.values, step);
    relief::shade_relief(texture, ring_width, height + 2, light, scale);
    // Takes the tile's row and column to the ring's grid: (0, 0) is the second pixel of the second
    // row.
    const auto ring_index = [&](int r, int c) { return std::size_t(r + 1) * std::size_t(ring_width) + std::size_t(c + 1); };

    // Each eye's view as raster_views drapes it: a pixel takes the texture
    // from its parallax away, to the left for the left eye, so that high
    // ground moves right there and left in the right eye's view.
    const double span = parallax.high - parallax.low;
    AnaglyphPiece piece{std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height)),
                        std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height)),
                        {}};
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const double level = std::nearbyint(ground.elevations.values[ring_index(r, c)] / step);
            // A map of a single level would divide by 0, so it gets no shift. Otherwise the shift
            // grows with height: level 100 in 25 ... 175 gets half of max_parallax.
            const double shift = span > 0 ? max_parallax * (level - parallax.low) / span : 0.0;
            for (const auto& [view, column] : {std::pair{&piece.left, c - shift}, std::pair{&piece.right, c + shift}}) {
                const double x = std::clamp(column, 0.0, width - 1.0);
                // Kept one short of the last column so that c0 + 1 stays in the tile. At x = width
                // - 1 the fraction is then 1, which gives the last pixel itself.
                const int c0 = std::min(static_cast<int>(x), width - 2);
                const double fraction = x - c0;
                // The shade between two neighbours, rounded by the 0.5: at x = 4.25, shades 100
                // and 110 give 102.5, stored as 103.
                const double a = texture[ring_index(r, c0)];
                const double b = texture[ring_index(r, c0 + 1)];
                (*view)[std::size_t(r) * std::size_t(width) + std::size_t(c)] =
                    static_cast<std::uint8_t>(a + fraction * (b - a) + 0.5);
            }
        }
    }

    // Folded by the anaglyph programs' rule: the left view copied, the
    // right merged into it shifted.
    std::vector<std::uint8_t> folded = piece.left;
    // Merged in place into the copy, so piece.left and piece.right are returned as they were
    // before the fold.
    anaglyph::merge_view(folded, piece.right, width, height, anaglyph::view_shift);
    piece.pixels.reserve(std::size_t(tile.part.width) * std::size_t(tile.part.height) * 4);
    for (int y = 0; y < tile.part.height; ++y) {
        const int r = tile.part.row - tile.raster.row + y;
        for (int x = 0; x < tile.part.width; ++x) {
            const int c = tile.part.column - tile.raster.column + x;
            const std::uint8_t packed = folded[std::size_t(r) * std::size_t(width) + std::size_t(c)];
            // Two grids are read here: the fold by the tile's width, the outside marks through the
            // ring. Mixing the indices would shift the mask by a pixel.
            if (ground.outside[ring_index(r, c)] != 0) {
                piece.pixels.insert(piece.pixels.end(), {0, 0, 0, 0});
            } else {
                // Times 17 stretches a nibble's 0 ... 15 to 0 ... 255. Holes within the data come
                // here too and are opaque.
                piece.pixels.insert(piece.pixels.end(), {static_cast<std::uint8_t>(anaglyph::red_of(packed) * 17),
                                                         static_cast<std::uint8_t>(anaglyph::green_of(packed) * 17),
                                                         0, 255});
            }
        }
    }
    return piece;
}

}  // namespace map
