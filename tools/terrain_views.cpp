#include "tools/terrain_views.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "anaglyph/anaglyph_files.hpp"
#include "anaglyph/merge.hpp"
#include "anaglyph/wall_sight.hpp"
#include "relief/dem_file.hpp"

namespace tools {

namespace {

using anaglyph::Eye;
using anaglyph::Sight;
using anaglyph::view_size;
using relief::dem_size;
constexpr double background = 0.0;

// The raster's value between pixels, from the four around (row, column);
// outside, the nearest edge pixel.
double bilinear(const raster::Raster& raster, double row, double column)
{
    row = std::clamp(row, 0.0, dem_size.height - 1.0);
    column = std::clamp(column, 0.0, dem_size.width - 1.0);
    const int r0 = std::min(static_cast<int>(row), dem_size.height - 2);
    const int c0 = std::min(static_cast<int>(column), dem_size.width - 2);
    const double fr = row - r0;
    const double fc = column - c0;
    const auto at = [&](int r, int c) { return double(raster.bytes()[std::size_t(r) * dem_size.width + c]); };
    const double top = at(r0, c0) + fc * (at(r0, c0 + 1) - at(r0, c0));
    const double bottom = at(r0 + 1, c0) + fc * (at(r0 + 1, c0 + 1) - at(r0 + 1, c0));
    return top + fr * (bottom - top);
}

// View pixels to terrain pixels: the terrain fills the height, centred.
constexpr double scale = double(dem_size.height) / view_size.height;
constexpr double left_margin = (view_size.width - dem_size.width / scale) / 2.0;

// The terrain's column under a view's column, before the parallax, and the
// view's column over a terrain's column.
constexpr double terrain_column(int view_column) noexcept
{
    return (view_column - left_margin + 0.5) * scale - 0.5;
}
constexpr double view_column(int terrain_column) noexcept
{
    return (terrain_column + 0.5) / scale - 0.5 + left_margin;
}

constexpr double terrain_row(int view_row) noexcept
{
    return (view_row + 0.5) * scale - 0.5;
}

constexpr bool on_terrain(double column) noexcept
{
    return column >= -0.5 && column <= dem_size.width - 0.5;
}

// Which way the eye's ground moves on the screen, in view pixels a pixel
// of parallax: to the right for the left eye.
constexpr double sign_of(Eye eye) noexcept
{
    return eye == Eye::left ? 1.0 : -1.0;
}

// The view pixels that ground at `elevation` moves.
double shift_of(double elevation) noexcept
{
    return max_parallax * elevation / 255.0;
}

// The terrain column whose texture the drape shows in the eye's view at the
// terrain's `row` and `column`: the parallax of the ground there away.
double drape_source(Eye eye, const raster::Raster& elevation, double row, double column)
{
    return column - sign_of(eye) * shift_of(bilinear(elevation, row, column)) * scale;
}

// Whether the terrain's row `row`, between two of its rows, may hold a
// wall: its steps between neighbours lie within the larger of theirs, so
// that where neither has a step of wall_step it holds none, and the view's
// row is the drape's alone.
bool may_hold_wall(const raster::Raster& elevation, double row)
{
    const int r0 = std::min(static_cast<int>(std::clamp(row, 0.0, dem_size.height - 1.0)), dem_size.height - 2);
    const std::uint8_t* pixels = elevation.bytes().data() + std::size_t(r0) * dem_size.width;
    int steepest = 0;
    for (int c = 1; c < dem_size.width; ++c) {
        steepest = std::max({steepest, std::abs(pixels[c] - pixels[c - 1]),
                             std::abs(pixels[c + dem_size.width] - pixels[c - 1 + dem_size.width])});
    }
    return shift_of(steepest) > anaglyph::wall_step;
}

// Calls `each(c, sight, drawn)` for every view column on the terrain of
// the view's row `r`, where the terrain's row under it holds a wall: what
// the row drawn forward sees there, and the piece of ground the drape took
// its texture from (anaglyph/wall_sight.hpp). A view column whose own
// terrain column lies between a wall's foot and top took a parallax between
// theirs, which is neither's, and took its texture from no piece.
template <class Each>
void beside_walls(Eye eye, const raster::Raster& elevation, int r, Each each)
{
    const double row = terrain_row(r);
    if (!may_hold_wall(elevation, row)) {
        return;
    }
    std::vector<double> shifts(static_cast<std::size_t>(dem_size.width));
    std::vector<double> drawn_at(shifts.size());
    for (int x = 0; x < dem_size.width; ++x) {
        shifts[std::size_t(x)] = shift_of(bilinear(elevation, row, x));
        drawn_at[std::size_t(x)] = view_column(x) + sign_of(eye) * shifts[std::size_t(x)];
    }
    const std::vector<int> pieces = anaglyph::pieces_of_row(shifts);
    if (pieces.back() == 0) {
        return;
    }
    const std::vector<Sight> seen = anaglyph::seen_forward(drawn_at, shifts, pieces, view_size.width);
    for (int c = 0; c < view_size.width; ++c) {
        const double column = terrain_column(c);
        if (on_terrain(column)) {
            const double source = std::clamp(drape_source(eye, elevation, row, column), 0.0, dem_size.width - 1.0);
            const bool between = anaglyph::piece_under(pieces, std::clamp(column, 0.0, dem_size.width - 1.0)) < 0;
            each(c, seen[std::size_t(c)], between ? -1 : anaglyph::piece_under(pieces, source));
        }
    }
}

// Whether the row drawn forward sees a wall's face there, no ground of its
// own.
bool on_face(const Sight& sight) noexcept
{
    return sight.what != Sight::What::ground;
}

// 1 where the eye's view sees a wall's face.
std::vector<std::uint8_t> faces_of(Eye eye, const raster::Raster& elevation)
{
    std::vector<std::uint8_t> faces(view_size.bytes(), 0);
    for (int r = 0; r < view_size.height; ++r) {
        beside_walls(eye, elevation, r, [&](int c, const Sight& sight, int) {
            faces[std::size_t(r) * view_size.width + std::size_t(c)] = on_face(sight);
        });
    }
    return faces;
}

// The eye's drape before its frame, mended beside walls, and where it sees
// a wall's face (faces_of), from one drawing forward of each row.
struct DrapedView {
    raster::Raster view;
    std::vector<std::uint8_t> faces;
};

DrapedView drape_with_faces(Eye eye, const raster::Raster& elevation, const raster::Raster& texture)
{
    DrapedView draped{raster::Raster(view_size), std::vector<std::uint8_t>(view_size.bytes(), 0)};
    for (int r = 0; r < view_size.height; ++r) {
        const double row = terrain_row(r);
        const std::size_t line = std::size_t(r) * view_size.width;
        std::uint8_t* pixels = draped.view.bytes().data() + line;
        for (int c = 0; c < view_size.width; ++c) {
            const double column = terrain_column(c);
            const double value = on_terrain(column) ? bilinear(texture, row, drape_source(eye, elevation, row, column))
                                                    : background;
            pixels[c] = static_cast<std::uint8_t>(value + 0.5);
        }
        beside_walls(eye, elevation, r, [&](int c, const Sight& sight, int drawn) {
            draped.faces[line + std::size_t(c)] = on_face(sight);
            if (!anaglyph::drape_stands(sight, drawn)) {
                pixels[c] = on_face(sight) ? static_cast<std::uint8_t>(background)
                                           : static_cast<std::uint8_t>(bilinear(texture, row, sight.x) + 0.5);
            }
        });
    }
    return draped;
}

// The eye's draped view ready for the merge: black where the other eye's
// view, `other_faces`, sees a wall's face on the same screen column, framed
// and dithered.
raster::Raster finished(Eye eye, raster::Raster view, const std::vector<std::uint8_t>& other_faces)
{
    const Eye other = eye == Eye::left ? Eye::right : Eye::left;
    // The other view's column on the same screen column as this view's 0.
    const int offset = anaglyph::screen_column(eye, 0) - anaglyph::screen_column(other, 0);
    for (int r = 0; r < view_size.height; ++r) {
        for (int c = std::max(0, -offset); c < std::min(view_size.width, view_size.width - offset); ++c) {
            if (other_faces[std::size_t(r) * view_size.width + std::size_t(c + offset)] != 0) {
                view.bytes()[std::size_t(r) * view_size.width + std::size_t(c)] = 0;
            }
        }
    }
    anaglyph::finish_view(view.bytes(), view_size.width, view_size.height, eye, terrain_frame());
    return view;
}

// A texture's outermost pixels are not shown: a relief leaves them unshaded.
constexpr bool inside_border(double at, int size) noexcept
{
    return at >= 1 && at <= size - 2;
}

}  // namespace

raster::Raster draped_view(Eye eye, const raster::Raster& elevation, const raster::Raster& texture)
{
    return drape_with_faces(eye, elevation, texture).view;
}

// Each eye's view is on the terrain where its column, moved by any parallax
// from none to the most, stays on it, and the right view stands the merge's
// shift to the right.
anaglyph::Frame terrain_frame()
{
    const auto seen = [](double sign, int view_column) {
        const double column = terrain_column(view_column);
        return inside_border(column, dem_size.width) &&
               inside_border(column - sign * max_parallax * scale, dem_size.width);
    };
    anaglyph::Frame frame{view_size.width, 0, view_size.height, 0};
    for (int on_screen = 0; on_screen < view_size.width; ++on_screen) {
        if (seen(sign_of(Eye::left), on_screen) && seen(sign_of(Eye::right), on_screen - anaglyph::view_shift)) {
            frame.left = std::min(frame.left, on_screen);
            frame.right = on_screen + 1;
        }
    }
    for (int r = 0; r < view_size.height; ++r) {
        if (inside_border(terrain_row(r), dem_size.height)) {
            frame.top = std::min(frame.top, r);
            frame.bottom = r + 1;
        }
    }
    return frame;
}

raster::Raster terrain_view(Eye eye, const raster::Raster& elevation, const raster::Raster& texture)
{
    const Eye other = eye == Eye::left ? Eye::right : Eye::left;
    return finished(eye, draped_view(eye, elevation, texture), faces_of(other, elevation));
}

TerrainPair terrain_pair(const raster::Raster& elevation, const raster::Raster& texture)
{
    DrapedView left = drape_with_faces(Eye::left, elevation, texture);
    DrapedView right = drape_with_faces(Eye::right, elevation, texture);
    return {finished(Eye::left, std::move(left.view), right.faces),
            finished(Eye::right, std::move(right.view), left.faces)};
}

}  // namespace tools
