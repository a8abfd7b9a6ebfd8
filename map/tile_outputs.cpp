// The ground of a tile made whole, and the pieces it gives the map.
#include "map/tile_outputs.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "anaglyph/merge.hpp"
#include "dem/grid_walks.hpp"
#include "dem/nodata_fill.hpp"
#include "relief/shading.hpp"

namespace map {

namespace {

// The pixels of `map_part` (the window's pixels on the map) inside the box
// the ground is cut to, `margin` pixels in from the window's edges: the
// only ones the ground takes its values from, those past the map's edge
// taking the nearest of them.
PixelBox box_in_part(const dem::Grid& window, int margin, const PixelBox& on_map)
{
    const int first_column = std::max(0, margin - on_map.column);
    const int first_row = std::max(0, margin - on_map.row);
    return {first_column, first_row,
            std::min(on_map.width, window.width - margin - on_map.column) - first_column,
            std::min(on_map.height, window.height - margin - on_map.row) - first_row};
}

// Calls `each(value)` for every pixel without data (`data` 0) of `box` in
// `part`, row after row.
template <class Each>
void for_each_void(dem::Grid& part, const std::vector<std::uint8_t>& data, const PixelBox& box, Each each)
{
    for (int y = box.row; y < box.row + box.height; ++y) {
        const std::size_t line = std::size_t(y) * std::size_t(part.width);
        for (std::size_t i = line + std::size_t(box.column); i < line + std::size_t(box.column + box.width); ++i) {
            if (data[i] == 0) {
                each(part.values[i]);
            }
        }
    }
}

// The voids of `part` filled, or given back their kept values: `kept` the
// values of an earlier fill of the same part, else null; `filled` takes the
// fill's values where not null.
void fill_part(dem::Grid& part, const std::vector<std::uint8_t>& data, const PixelBox& box, const FilledVoids* kept,
               FilledVoids* filled)
{
    if (kept != nullptr) {
        std::size_t voids = 0;
        for_each_void(part, data, box, [&](double) { ++voids; });
        if (voids == kept->size()) {
            auto value = kept->begin();
            for_each_void(part, data, box, [&](double& e) { e = *value++; });
            return;
        }
    }
    // The map's passes already keep every processor busy with a tile each.
    dem::fill_nodata(part.view(), std::nullopt, {}, 1);
    if (filled != nullptr) {
        for_each_void(part, data, box, [&](double e) { filled->push_back(e); });
    }
}

std::optional<TileGround> ground_made(const dem::Grid& window, int margin, const PixelBox& on_map,
                                      const FilledVoids* kept, FilledVoids* fill_values)
{
    if (on_map.width < 1 || on_map.height < 1) {
        return std::nullopt;
    }
    const auto on_map_line = [&](const dem::Grid& grid, int y) {
        return grid.values.begin() +
               std::ptrdiff_t(std::size_t(y) * std::size_t(grid.width) + std::size_t(on_map.column));
    };
    std::size_t with_data = 0;
    for (int y = on_map.row; y < on_map.row + on_map.height; ++y) {
        with_data += std::size_t(std::count_if(on_map_line(window, y), on_map_line(window, y) + on_map.width,
                                               [](double e) { return !std::isnan(e); }));
    }
    if (with_data == 0) {
        return std::nullopt;
    }
    const std::size_t map_pixels = std::size_t(on_map.width) * std::size_t(on_map.height);
    dem::Grid map_part{on_map.width, on_map.height, {}};
    std::vector<std::uint8_t> data(map_pixels, 1);
    std::vector<std::uint8_t> outside(map_pixels, 0);
    const bool filled = with_data < map_pixels;
    if (filled) {
        map_part.values.reserve(map_pixels);
        for (int y = on_map.row; y < on_map.row + on_map.height; ++y) {
            map_part.values.insert(map_part.values.end(), on_map_line(window, y), on_map_line(window, y) + on_map.width);
        }
        std::transform(map_part.values.begin(), map_part.values.end(), data.begin(),
                       [](double e) { return static_cast<std::uint8_t>(!std::isnan(e)); });
        outside = dem::reaching_the_edge(map_part.width, map_part.height,
                                         [&](std::size_t i) { return data[i] == 0; });
        fill_part(map_part, data, box_in_part(window, margin, on_map), kept, fill_values);
    }
    // Where the window lay whole on the map and held data everywhere, it is
    // its own ground.
    const dem::Grid& ground_source = filled ? map_part : window;
    const int source_column = filled ? 0 : on_map.column;
    const int source_row = filled ? 0 : on_map.row;

    const int width = window.width - 2 * margin;
    const int height = window.height - 2 * margin;
    TileGround ground{dem::Grid{width, height, std::vector<double>(std::size_t(width) * std::size_t(height))},
                      std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height), 0),
                      std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height), 1)};
    // Each row of the box: the pixels on the map copied, those past its
    // left and right edges the map's edge pixel; rows past its top and
    // bottom those of its edge row.
    const int first_on = std::clamp(on_map.column - margin, 0, width);
    const int last_on = std::clamp(on_map.column + on_map.width - margin, first_on, width);
    for (int y = 0; y < height; ++y) {
        const int window_row = y + margin;
        const int map_row = std::clamp(window_row, on_map.row, on_map.row + on_map.height - 1) - on_map.row;
        const bool on = window_row - on_map.row == map_row;
        const std::size_t from_line = std::size_t(map_row) * std::size_t(on_map.width);
        const auto source = ground_source.values.begin() +
                            std::ptrdiff_t(std::size_t(map_row + source_row) * std::size_t(ground_source.width) +
                                           std::size_t(source_column));
        const auto to = ground.elevations.values.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(width));
        const int first_map_column = first_on + margin - on_map.column;
        std::fill(to, to + first_on, *source);
        std::copy_n(source + first_map_column, last_on - first_on, to + first_on);
        std::fill(to + last_on, to + width, *(source + (on_map.width - 1)));
        if (on) {
            const std::size_t line = std::size_t(y) * std::size_t(width);
            std::copy_n(data.begin() + std::ptrdiff_t(from_line + std::size_t(first_map_column)), last_on - first_on,
                        ground.data.begin() + std::ptrdiff_t(line + std::size_t(first_on)));
            std::copy_n(outside.begin() + std::ptrdiff_t(from_line + std::size_t(first_map_column)), last_on - first_on,
                        ground.outside.begin() + std::ptrdiff_t(line + std::size_t(first_on)));
        }
    }
    return ground;
}

}  // namespace

std::optional<TileGround> ground_of(const dem::Grid& window, int margin, const PixelBox& on_map)
{
    return ground_made(window, margin, on_map, nullptr, nullptr);
}

std::optional<TileGround> ground_of(const dem::Grid& window, int margin, const PixelBox& on_map, FilledVoids& filled)
{
    filled.clear();
    return ground_made(window, margin, on_map, nullptr, &filled);
}

std::optional<TileGround> ground_again(const dem::Grid& window, int margin, const PixelBox& on_map,
                                       const FilledVoids& filled)
{
    return ground_made(window, margin, on_map, &filled, nullptr);
}

ReliefPiece relief_piece(const TileGround& ground, const Tile& tile, double step, relief::Light light, float scale)
{
    ReliefPiece piece{tile_levels(ground.elevations.values, step), {}};
    std::vector<std::uint8_t> shaded = piece.dem;
    relief::shade_relief(shaded, ground.elevations.width, ground.elevations.height, light, scale);
    piece.pixels.reserve(std::size_t(tile.part.width) * std::size_t(tile.part.height));
    for (int y = 0; y < tile.part.height; ++y) {
        const std::size_t line =
            std::size_t(tile.part.row - tile.raster.row + y) * std::size_t(ground.elevations.width) +
            std::size_t(tile.part.column - tile.raster.column);
        for (std::size_t i = line; i < line + std::size_t(tile.part.width); ++i) {
            piece.pixels.push_back(ground.outside[i] != 0 ? 0 : shaded[i]);
        }
    }
    return piece;
}

ParallaxLevels parallax_levels(double lowest, double highest, double step) noexcept
{
    return {level_of(lowest, step), level_of(highest, step)};
}

AnaglyphPiece anaglyph_piece(const TileGround& ground, const Tile& tile, double step, ParallaxLevels parallax,
                             relief::Light light, float scale)
{
    const int ring_width = ground.elevations.width;  // the tile's and a pixel on each side
    const int width = ring_width - 2;
    const int height = ground.elevations.height - 2;
    std::vector<std::uint8_t> texture = tile_levels(ground.elevations.values, step);
    relief::shade_relief(texture, ring_width, height + 2, light, scale);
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
            const double level = level_of(ground.elevations.values[ring_index(r, c)], step);
            const double shift = span > 0 ? max_parallax * (level - parallax.low) / span : 0.0;
            for (const auto& [view, column] : {std::pair{&piece.left, c - shift}, std::pair{&piece.right, c + shift}}) {
                const double x = std::clamp(column, 0.0, width - 1.0);
                const int c0 = std::min(static_cast<int>(x), width - 2);
                const double fraction = x - c0;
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
    anaglyph::merge_view(folded, piece.right, width, height, anaglyph::view_shift);
    piece.pixels.reserve(std::size_t(tile.part.width) * std::size_t(tile.part.height));
    for (int y = 0; y < tile.part.height; ++y) {
        const int r = tile.part.row - tile.raster.row + y;
        for (int x = 0; x < tile.part.width; ++x) {
            const int c = tile.part.column - tile.raster.column + x;
            const std::uint8_t packed = folded[std::size_t(r) * std::size_t(width) + std::size_t(c)];
            piece.pixels.push_back(ground.outside[ring_index(r, c)] != 0 ? 0 : packed);
        }
    }
    return piece;
}

}  // namespace map
