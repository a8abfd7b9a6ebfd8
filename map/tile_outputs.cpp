// The ground of a tile made whole, and what it gives the map.
#include "map/tile_outputs.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <tuple>

#include "anaglyph/merge.hpp"
#include "anaglyph/wall_sight.hpp"
#include "dem/grid_walks.hpp"
#include "dem/nodata_fill.hpp"
#include "map/kind.hpp"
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

// The map's part of a window, as the ground copies it: its elevations, from
// (`column`, `row`) of `elevations`, and which of its pixels hold data and
// which are outside, a byte each; none where every pixel holds data.
struct MapPart {
    const dem::Grid& elevations;
    int column;
    int row;
    const std::vector<std::uint8_t>* data;
    const std::vector<std::uint8_t>* outside;
};

// The ground of the box `margin` pixels in from the window's edges. Each
// row of the box: the pixels on the map copied, those past its left and
// right edges the map's edge pixel; rows past its top and bottom those of
// its edge row. The elevations are laid row after row rather than zeroed
// and copied over: the zeros took a tenth of the ground's time.
TileGround ground_in_box(const dem::Grid& window, int margin, const PixelBox& on_map, const MapPart& part)
{
    const int width = window.width - 2 * margin;
    const int height = window.height - 2 * margin;
    TileGround ground{dem::Grid{width, height, {}},
                      std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height), 0),
                      std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height), 1)};
    std::vector<double>& elevations = ground.elevations.values;
    elevations.reserve(std::size_t(width) * std::size_t(height));
    const int first_on = std::clamp(on_map.column - margin, 0, width);
    const int last_on = std::clamp(on_map.column + on_map.width - margin, first_on, width);
    for (int y = 0; y < height; ++y) {
        const int window_row = y + margin;
        const int map_row = std::clamp(window_row, on_map.row, on_map.row + on_map.height - 1) - on_map.row;
        const auto source = part.elevations.values.begin() +
                            std::ptrdiff_t(std::size_t(map_row + part.row) * std::size_t(part.elevations.width) +
                                           std::size_t(part.column));
        const int first_map_column = first_on + margin - on_map.column;
        elevations.insert(elevations.end(), std::size_t(first_on), *source);
        elevations.insert(elevations.end(), source + first_map_column, source + first_map_column + (last_on - first_on));
        elevations.insert(elevations.end(), std::size_t(width - last_on), *(source + (on_map.width - 1)));
        if (window_row - on_map.row != map_row) {
            continue;  // a row past the map's edge: no data, outside
        }
        const auto line = std::ptrdiff_t(std::size_t(y) * std::size_t(width) + std::size_t(first_on));
        if (part.data == nullptr) {
            std::fill_n(ground.data.begin() + line, last_on - first_on, 1);
            std::fill_n(ground.outside.begin() + line, last_on - first_on, 0);
            continue;
        }
        const auto from = std::ptrdiff_t(std::size_t(map_row) * std::size_t(on_map.width) + std::size_t(first_map_column));
        std::copy_n(part.data->begin() + from, last_on - first_on, ground.data.begin() + line);
        std::copy_n(part.outside->begin() + from, last_on - first_on, ground.outside.begin() + line);
    }
    return ground;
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
    if (with_data == map_pixels) {
        // Data everywhere on the map: the window is its own ground.
        return ground_in_box(window, margin, on_map, MapPart{window, on_map.column, on_map.row, nullptr, nullptr});
    }
    dem::Grid map_part{on_map.width, on_map.height, {}};
    map_part.values.reserve(map_pixels);
    for (int y = on_map.row; y < on_map.row + on_map.height; ++y) {
        map_part.values.insert(map_part.values.end(), on_map_line(window, y), on_map_line(window, y) + on_map.width);
    }
    std::vector<std::uint8_t> data(map_pixels);
    std::transform(map_part.values.begin(), map_part.values.end(), data.begin(),
                   [](double e) { return static_cast<std::uint8_t>(!std::isnan(e)); });
    const std::vector<std::uint8_t> outside =
        dem::reaching_the_edge(map_part.width, map_part.height, [&](std::size_t i) { return data[i] == 0; });
    fill_part(map_part, data, box_in_part(window, margin, on_map), kept, fill_values);
    return ground_in_box(window, margin, on_map, MapPart{map_part, 0, 0, &data, &outside});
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

namespace {

// The map's pixels of the tile's part from a shading of its raster (with
// `ring` pixels around it): 0 outside the data.
std::vector<std::uint8_t> part_of(const std::vector<std::uint8_t>& shaded, const TileGround& ground, const Tile& tile,
                                  int ring)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(part_bytes(tile));
    for (int y = 0; y < tile.part.height; ++y) {
        const std::size_t line =
            std::size_t(tile.part.row - tile.raster.row + y + ring) * std::size_t(ground.elevations.width) +
            std::size_t(tile.part.column - tile.raster.column + ring);
        for (std::size_t i = line; i < line + std::size_t(tile.part.width); ++i) {
            pixels.push_back(ground.outside[i] != 0 ? 0 : shaded[i]);
        }
    }
    return pixels;
}

// The texture that both views drape, and where each view's pixels move:
// `shift` of the ring's every pixel, in view pixels. Clean edges make a
// pixel outside where either view's pixel lies outside, or would take its
// texture from there: past the map's edge its ground is made up; and where
// it has no ground of its own beside a wall (mend_walls).
struct Drape {
    const std::vector<std::uint8_t>& texture;
    std::vector<double> shift;
    bool clean_edges;
};

// Where a drape takes a row's texture at a column between two pixels
// (0 ... the row's width - 1): the pixel before it, and how far past.
struct Between {
    int c0;
    double fraction;
};

Between between(double x, int width) noexcept
{
    const int c0 = std::min(static_cast<int>(x), width - 2);
    return {c0, x - c0};
}

// The ring's texture there, on the row whose first pixel of the tile is
// `line`.
std::uint8_t texture_at(const Drape& drape, std::size_t line, Between at) noexcept
{
    const double a = drape.texture[line + std::size_t(at.c0)];
    const double b = drape.texture[line + std::size_t(at.c0) + 1];
    return static_cast<std::uint8_t>(a + at.fraction * (b - a) + 0.5);
}

// Whether the view's pixel `c` of that row, or the ground it takes its
// texture from, is outside.
bool outside_at(const TileGround& ground, std::size_t line, int c, Between at) noexcept
{
    return ground.outside[line + std::size_t(c)] != 0 || ground.outside[line + std::size_t(at.c0)] != 0 ||
           (at.fraction > 0 && ground.outside[line + std::size_t(at.c0) + 1] != 0);
}

using anaglyph::Sight;

// Where one view's row is mended, its pixels and bare marks.
struct ViewRow {
    std::uint8_t* view;
    std::uint8_t* bare;
    double sign;
};

// One view's row mended beside its walls: a pixel where a wall is drawn,
// or whose drape took its texture from ground that nearer ground hides or
// from between a wall's foot and top, takes what the row drawn forward sees
// there, and is bare (black in the view) where that is no ground of its
// own; every other pixel keeps its drape.
void mend_view_row(const TileGround& ground, const Drape& drape, int r, const std::vector<int>& pieces,
                   const ViewRow& row)
{
    const int ring_width = ground.elevations.width;
    const int width = ring_width - 2;
    const std::size_t line = std::size_t(r + 1) * std::size_t(ring_width) + 1;
    const std::span<const double> shifts(drape.shift.data() + line, std::size_t(width));
    std::vector<double> drawn_at(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        drawn_at[std::size_t(x)] = x + row.sign * shifts[std::size_t(x)];
    }
    const std::vector<Sight> seen = anaglyph::seen_forward(drawn_at, shifts, pieces, width);
    for (int c = 0; c < width; ++c) {
        const Sight& sight = seen[std::size_t(c)];
        const int drawn =
            anaglyph::piece_under(pieces, std::clamp(c - row.sign * shifts[std::size_t(c)], 0.0, width - 1.0));
        if (anaglyph::drape_stands(sight, drawn)) {
            continue;
        }
        if (sight.what != Sight::What::ground) {
            row.view[c] = 0;
            row.bare[c] = 1;
            continue;
        }
        const Between at_x = between(sight.x, width);
        row.view[c] = texture_at(drape, line, at_x);
        row.bare[c] = static_cast<std::uint8_t>(outside_at(ground, line, c, at_x));
    }
}

// Both views mended in every row that holds a wall; a row without one is
// the drape's alone.
void mend_walls(const TileGround& ground, const Drape& drape, AnaglyphOutput& output,
                std::vector<std::uint8_t>& left_bare, std::vector<std::uint8_t>& right_bare)
{
    const int ring_width = ground.elevations.width;
    const int width = ring_width - 2;
    const int height = ground.elevations.height - 2;
    for (int r = 0; r < height; ++r) {
        const std::vector<int> pieces = anaglyph::pieces_of_row(
            {drape.shift.data() + std::size_t(r + 1) * std::size_t(ring_width) + 1, std::size_t(width)});
        if (pieces.back() == 0) {
            continue;
        }
        const std::size_t at = std::size_t(r) * std::size_t(width);
        mend_view_row(ground, drape, r, pieces, {output.left.data() + at, left_bare.data() + at, 1.0});
        mend_view_row(ground, drape, r, pieces, {output.right.data() + at, right_bare.data() + at, -1.0});
    }
}

// Each eye's view as raster_views drapes it, folded by the anaglyph
// programs' rule: a pixel takes the texture from its parallax away, to the
// left for the left eye, so that high ground moves right there and left in
// the right eye's view; the left view copied, the right merged into it
// shifted.
AnaglyphOutput drape_and_fold(const TileGround& ground, const Tile& tile, const Drape& drape)
{
    const int ring_width = ground.elevations.width;  // the tile's and a pixel on each side
    const int width = ring_width - 2;
    const int height = ground.elevations.height - 2;
    const auto ring_index = [&](int r, int c) { return std::size_t(r + 1) * std::size_t(ring_width) + std::size_t(c + 1); };
    AnaglyphOutput output{std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height)),
                          std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height)),
                          {}};
    // 1 where a view's pixel takes its texture from outside, or past the tile.
    std::vector<std::uint8_t> left_bare(drape.clean_edges ? output.left.size() : 0, 0);
    std::vector<std::uint8_t> right_bare(left_bare.size(), 0);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const double shift = drape.shift[ring_index(r, c)];
            for (const auto& [view, bare, column] : {std::tuple{&output.left, &left_bare, c - shift},
                                                     std::tuple{&output.right, &right_bare, c + shift}}) {
                const double x = std::clamp(column, 0.0, width - 1.0);
                const Between at_x = between(x, width);
                const std::size_t at = std::size_t(r) * std::size_t(width) + std::size_t(c);
                const std::size_t line = ring_index(r, 0);
                (*view)[at] = texture_at(drape, line, at_x);
                if (drape.clean_edges) {
                    (*bare)[at] = static_cast<std::uint8_t>(x != column || outside_at(ground, line, c, at_x));
                }
            }
        }
    }
    if (drape.clean_edges) {
        mend_walls(ground, drape, output, left_bare, right_bare);
    }
    std::vector<std::uint8_t> folded = output.left;
    anaglyph::merge_view(folded, output.right, width, height, anaglyph::view_shift);
    output.pixels.reserve(part_bytes(tile));
    for (int y = 0; y < tile.part.height; ++y) {
        const int r = tile.part.row - tile.raster.row + y;
        for (int x = 0; x < tile.part.width; ++x) {
            const int c = tile.part.column - tile.raster.column + x;
            const std::size_t at = std::size_t(r) * std::size_t(width) + std::size_t(c);
            const bool bare = drape.clean_edges && (left_bare[at] != 0 || right_bare[at - anaglyph::view_shift] != 0);
            output.pixels.push_back(ground.outside[ring_index(r, c)] != 0 || bare ? 0 : folded[at]);
        }
    }
    return output;
}

// Where each pixel of the ground moves: half_depth at the highest, 0 at the
// lowest, in proportion to `height_of` its elevation between them.
template <typename HeightOf>
std::vector<double> shifts_of(const TileGround& ground, ParallaxLevels parallax, HeightOf height_of)
{
    const double span = parallax.high - parallax.low;
    std::vector<double> shifts(ground.elevations.values.size());
    std::transform(ground.elevations.values.begin(), ground.elevations.values.end(), shifts.begin(), [&](double e) {
        return span > 0 ? parallax.half_depth * (height_of(e) - parallax.low) / span : 0.0;
    });
    return shifts;
}

}  // namespace

ReliefOutput relief_output(const TileGround& ground, const Tile& tile, double step, relief::Light light, float scale)
{
    ReliefOutput output{tile_levels(ground.elevations.values, step), {}};
    std::vector<std::uint8_t> shaded = output.dem;
    relief::shade_relief(shaded, ground.elevations.width, ground.elevations.height, light, scale);
    output.pixels = part_of(shaded, ground, tile, 0);
    return output;
}

std::vector<std::uint8_t> relief_output(const TileGround& ground, const Tile& tile, const SlopeShading& shading)
{
    return part_of(shade_slopes(ground.elevations.view(), shading), ground, tile, 0);
}

ParallaxLevels parallax_levels(double lowest, double highest, double step) noexcept
{
    return {level_of(lowest, step), level_of(highest, step)};
}

AnaglyphOutput anaglyph_output(const TileGround& ground, const Tile& tile, double step, ParallaxLevels parallax,
                               relief::Light light, float scale)
{
    std::vector<std::uint8_t> texture = tile_levels(ground.elevations.values, step);
    relief::shade_relief(texture, ground.elevations.width, ground.elevations.height, light, scale);
    return drape_and_fold(ground, tile,
                          {texture, shifts_of(ground, parallax, [&](double e) { return level_of(e, step); }), false});
}

AnaglyphOutput anaglyph_output(const TileGround& ground, const Tile& tile, ParallaxLevels parallax,
                               const SlopeShading& shading)
{
    const std::vector<std::uint8_t> texture = shade_slopes(ground.elevations.view(), shading);
    return drape_and_fold(ground, tile, {texture, shifts_of(ground, parallax, [](double e) { return e; }), true});
}

}  // namespace map
