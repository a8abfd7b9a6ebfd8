// raster_views: stands in for the view producer of the anaglyph road.
//
// A view is a 1024 x 1024 grey raster of the 735 x 927 TEXTURE raster (a
// shaded relief, say) draped over the 735 x 927 ELEVATION raster: the
// terrain fills the view's height, centred, and every pixel moves sideways in
// proportion to its elevation: to the right in the left eye's view and to the
// left in the right eye's, as near things move for a pair of eyes (crossed
// disparity), so that high ground stands out in front of low ground. Both
// rasters are sampled bilinearly. "pair" writes both views, to "left.raw" and "right.raw", and
// without a TEXTURE drapes the elevation's own shaded relief. "photos" makes
// the same two views of a photo pair instead (photos/photo_road.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "anaglyph/anaglyph_files.hpp"
#include "relief/dem_file.hpp"
#include "relief/input_warnings.hpp"
#include "photos/photo_road.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "relief/shading.hpp"
#include "tools/tool_arguments.hpp"

namespace {

constexpr raster::Program views_program{
    "raster_views",
    "left|right ELEVATION TEXTURE [OUTPUT]\n"
    "pair ELEVATION [TEXTURE]\n"
    "photos LEFT RIGHT [--near PIXELS]",
    "Makes the views of the anaglyph road: a 1024 x 1024 grey view of the\n"
    "735 x 927 TEXTURE raster draped over the 735 x 927 ELEVATION raster, seen\n"
    "by the left or the right eye (to OUTPUT, \"per.out\" unless given). \"pair\"\n"
    "writes both, to \"left.raw\" and \"right.raw\", and without a TEXTURE\n"
    "drapes the elevation's own shaded relief. \"photos\" makes both of a photo\n"
    "pair, the left eye's photo first: the right photo aligned onto the left,\n"
    "both cropped alike and the nearest ground set at the screen (--near brings\n"
    "it PIXELS in front). See man raster_views for more.\n",
    true};

using anaglyph::view_size;
using relief::dem_size;
constexpr double max_parallax = 9.0;  // view pixels each eye moves the highest ground
constexpr double background = 0.0;

raster::Raster read_whole(const std::string& name)
{
    raster::Raster raster(dem_size);
    relief::read_raster(name, raster, relief::RasterKind::dem);
    return raster;
}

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

raster::Raster view_of(int direction, const raster::Raster& elevation, const raster::Raster& texture)
{
    // View pixels to terrain pixels: the terrain fills the height.
    const double scale = double(dem_size.height) / view_size.height;
    const double terrain_width = dem_size.width / scale;
    const double left_margin = (view_size.width - terrain_width) / 2.0;

    raster::Raster view(view_size);
    for (int r = 0; r < view_size.height; ++r) {
        const double row = (r + 0.5) * scale - 0.5;
        for (int c = 0; c < view_size.width; ++c) {
            const double column = (c - left_margin + 0.5) * scale - 0.5;
            double value = background;
            if (column >= -0.5 && column <= dem_size.width - 0.5) {
                const double shift = direction * max_parallax * bilinear(elevation, row, column) / 255.0;
                value = bilinear(texture, row, column + shift * scale);
            }
            view.bytes()[std::size_t(r) * view_size.width + c] = static_cast<std::uint8_t>(value + 0.5);
        }
    }
    return view;
}

int direction_of(const std::string& eye)
{
    if (eye != "left" && eye != "right") {
        throw raster::UsageError("the eye is 'left' or 'right', not '" + eye + "' (see raster_views --help)");
    }
    return eye == "left" ? -1 : 1;
}

// The elevation's own relief, lit from the top of the picture, for a pair
// made from the elevation alone.
raster::Raster own_relief(const raster::Raster& elevation)
{
    raster::Raster relief(dem_size);
    std::copy(elevation.bytes().begin(), elevation.bytes().end(), relief.bytes().begin());
    relief::shade_relief(relief.bytes(), dem_size.width, dem_size.height, relief::Light::bottom, 6.0F);
    return relief;
}

// "photos LEFT RIGHT [--near PIXELS]", after its first word.
void views_from_photos(const std::vector<std::string>& arguments)
{
    constexpr std::array<tools::OptionSpec, 1> near_option{{{"--near", "", 1}}};
    const tools::CommandLine line = tools::parse_command_line(views_program, arguments, near_option, 2, 2);
    photos::PhotoRequest request{line.positionals[0], line.positionals[1], 0};
    for (const tools::GivenOption& given : line.options) {
        const std::string& text = given.values[0];
        const std::optional<double> near = tools::finite_number(text);
        if (!near || !(*near >= 0 && *near <= 1000)) {
            throw raster::UsageError("--near takes the pixels from 0 to 1000 that the nearest ground stands in "
                                     "front of the screen, not '" + text + "' (see raster_views --help)");
        }
        request.near = *near;
    }
    const std::string report = photos::views_from_photos(request);
    try {
        raster::print(report);
    } catch (const raster::Failure& failure) {
        throw raster::Failure(std::string(failure.what()) + " (the report); 'left.raw' and 'right.raw' hold the new "
                              "views");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(views_program, argc, argv, [](const std::vector<std::string>& given) {
        if (!given.empty() && given[0] == "photos") {
            views_from_photos({given.begin() + 1, given.end()});
            return;
        }
        const std::vector<std::string> arguments =
            tools::parse_command_line(views_program, given, {}, 2, 4).positionals;
        if (arguments[0] == "pair") {
            if (arguments.size() != 2 && arguments.size() != 3) {
                throw raster::usage_error(views_program);
            }
            const raster::Raster elevation = read_whole(arguments[1]);
            const raster::Raster texture = arguments.size() == 3 ? read_whole(arguments[2]) : own_relief(elevation);
            raster::write_raster("left.raw", view_of(direction_of("left"), elevation, texture));
            raster::write_raster("right.raw", view_of(direction_of("right"), elevation, texture));
            return;
        }
        if (arguments.size() != 3 && arguments.size() != 4) {
            throw raster::usage_error(views_program);
        }
        const int direction = direction_of(arguments[0]);
        const raster::Raster elevation = read_whole(arguments[1]);
        const raster::Raster texture = read_whole(arguments[2]);
        raster::write_raster(arguments.size() == 4 ? arguments[3] : "per.out", view_of(direction, elevation, texture));
    });
}
