// raster_views: stands in for the view producer of the anaglyph road.
//
// A view is a 1024 x 1024 grey raster of the 735 x 927 TEXTURE raster (a
// shaded relief, say) draped over the 735 x 927 ELEVATION raster: the
// terrain fills the view's height, centred, and every pixel moves sideways in
// proportion to its elevation: to the right in the left eye's view and to the
// left in the right eye's, as near things move for a pair of eyes (crossed
// disparity), so that high ground stands out in front of low ground. Both
// rasters are sampled bilinearly. Each view is then framed and dithered for
// the merge (anaglyph/view_finish.hpp): black where the other eye sees no
// terrain. "pair" writes both views, to "left.raw" and "right.raw", and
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
#include "anaglyph/merge.hpp"
#include "anaglyph/view_finish.hpp"
#include "core/platform.hpp"
#include "relief/dem_file.hpp"
#include "relief/input_warnings.hpp"
#include "photos/photo_road.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "relief/shading.hpp"
#include "core/command_line.hpp"

namespace {

constexpr raster::Program views_program{
    "raster_views",
    "left|right ELEVATION TEXTURE [OUTPUT]\n"
    "pair ELEVATION [TEXTURE]\n"
    "photos LEFT RIGHT [--near PIXELS] [--depth BUDGET] [--as-given]",
    "Makes the views of the anaglyph road: a 1024 x 1024 grey view of the\n"
    "735 x 927 TEXTURE raster draped over the 735 x 927 ELEVATION raster, seen\n"
    "by the left or the right eye (to OUTPUT, \"per.out\" unless given). \"pair\"\n"
    "writes both, to \"left.raw\" and \"right.raw\", and without a TEXTURE\n"
    "drapes the elevation's own shaded relief. \"photos\" makes both of a photo\n"
    "pair, the left eye's photo first (a pair taken the other way round is put\n"
    "right unless --as-given): the right photo aligned onto the left, both\n"
    "cropped alike, the nearest points set at the screen (--near brings them\n"
    "PIXELS in front) and the depth held to BUDGET, a share of the width like\n"
    "2%, view pixels or \"full\" (1/30 of the width unless given). See man\n"
    "raster_views for more.\n",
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

// View pixels to terrain pixels: the terrain fills the height, centred.
constexpr double scale = double(dem_size.height) / view_size.height;
constexpr double left_margin = (view_size.width - dem_size.width / scale) / 2.0;

// The terrain's column under a view's column, before the parallax.
constexpr double terrain_column(int view_column) noexcept
{
    return (view_column - left_margin + 0.5) * scale - 0.5;
}

constexpr bool on_terrain(double column) noexcept
{
    return column >= -0.5 && column <= dem_size.width - 0.5;
}

// The eye's view before its frame: `direction` -1 for the left eye, 1 for
// the right.
raster::Raster draped_view(int direction, const raster::Raster& elevation, const raster::Raster& texture)
{
    raster::Raster view(view_size);
    for (int r = 0; r < view_size.height; ++r) {
        const double row = (r + 0.5) * scale - 0.5;
        for (int c = 0; c < view_size.width; ++c) {
            const double column = terrain_column(c);
            double value = background;
            if (on_terrain(column)) {
                const double shift = direction * max_parallax * bilinear(elevation, row, column) / 255.0;
                value = bilinear(texture, row, column + shift * scale);
            }
            view.bytes()[std::size_t(r) * view_size.width + c] = static_cast<std::uint8_t>(value + 0.5);
        }
    }
    return view;
}

// A texture's outermost pixels are not shown: a relief leaves them unshaded.
constexpr bool inside_border(double at, int size) noexcept
{
    return at >= 1 && at <= size - 2;
}

// The screen's columns and rows where both eyes see terrain inside its
// border, whatever its elevation: each eye's view is on it where its
// column, moved by any parallax from none to the most, stays on it, and the
// right view stands the merge's shift to the right.
anaglyph::Frame terrain_frame()
{
    const auto seen = [](int direction, int view_column) {
        const double column = terrain_column(view_column);
        return inside_border(column, dem_size.width) &&
               inside_border(column + direction * max_parallax * scale, dem_size.width);
    };
    anaglyph::Frame frame{view_size.width, 0, view_size.height, 0};
    for (int on_screen = 0; on_screen < view_size.width; ++on_screen) {
        if (seen(-1, on_screen) && seen(1, on_screen - anaglyph::view_shift)) {
            frame.left = std::min(frame.left, on_screen);
            frame.right = on_screen + 1;
        }
    }
    for (int r = 0; r < view_size.height; ++r) {
        if (inside_border((r + 0.5) * scale - 0.5, dem_size.height)) {
            frame.top = std::min(frame.top, r);
            frame.bottom = r + 1;
        }
    }
    return frame;
}

raster::Raster view_of(int direction, const raster::Raster& elevation, const raster::Raster& texture)
{
    raster::Raster view = draped_view(direction, elevation, texture);
    anaglyph::finish_view(view.bytes(), view_size.width, view_size.height,
                          direction < 0 ? anaglyph::Eye::left : anaglyph::Eye::right, terrain_frame());
    return view;
}

// Refuses, before any work, an output that is one of the inputs, under its
// name, another or a link: the view would destroy it. `given` says whether
// the user named the output (a wrong argument) or the tool did.
void require_outputs_apart_from_inputs(const std::vector<std::string>& outputs,
                                       const std::vector<std::string>& inputs, bool given)
{
    for (const std::string& output : outputs) {
        raster::platform::FileFacts output_facts;
        if (!raster::platform::file_facts(output, output_facts) || !output_facts.exists) {
            continue;  // nothing there yet, or the writing will say why it cannot look
        }
        for (const std::string& input : inputs) {
            raster::platform::FileFacts input_facts;
            if (raster::platform::file_facts(input, input_facts) &&
                raster::platform::same_file(output_facts, input_facts)) {
                const std::string message = raster::quoted(output) + " is the same file as the input " +
                                            raster::quoted(input) + ": writing the view would destroy it; " +
                                            "nothing was written, " +
                                            (given ? "choose another OUTPUT" : "run raster_views in another folder");
                if (given) {
                    throw raster::UsageError(message);
                }
                throw raster::Failure(message);
            }
        }
    }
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

// "--near PIXELS": the pixels the nearest points stand in front of the screen.
double near_of(const std::string& text)
{
    const std::optional<double> near = raster::finite_number(text);
    if (!near || !(*near >= 0 && *near <= 1000)) {
        throw raster::UsageError("--near takes the pixels from 0 to 1000 that the nearest points stand in front of "
                                 "the screen, not '" + text + "' (see raster_views --help)");
    }
    return *near;
}

// "--depth BUDGET": a share of the picture's width ("2%"), view pixels, or
// "full"; none, or more than half the width, makes no anaglyph.
photos::DepthBudget depth_of(const std::string& text)
{
    constexpr double widest_share = 0.5;
    photos::DepthBudget budget;
    if (text == "full") {
        budget.full = true;
        return budget;
    }
    const bool share = !text.empty() && text.back() == '%';
    const std::optional<double> number = raster::finite_number(share ? text.substr(0, text.size() - 1) : text);
    const double most = share ? 100 * widest_share : widest_share * anaglyph::view_size.width;
    if (!number || !(*number > 0 && *number <= most)) {
        throw raster::UsageError("--depth takes the largest parallax as a share of the picture's width above 0% "
                                 "and up to 50% (like 2%), as view pixels above 0 and up to 512, or 'full', not '" +
                                 text + "' (see raster_views --help)");
    }
    (share ? budget.share : budget.pixels) = share ? *number / 100 : *number;
    return budget;
}

// "photos LEFT RIGHT [--near PIXELS] [--depth BUDGET] [--as-given]", after
// its first word.
void views_from_photos(const std::vector<std::string>& arguments)
{
    constexpr std::array<raster::OptionSpec, 3> photo_options{{{"--near", "", 1}, {"--depth", "", 1}, {"--as-given", "", 0}}};
    const raster::CommandLine line = raster::parse_command_line(views_program, arguments, photo_options, 2, 2);
    photos::PhotoRequest request{line.positionals[0], line.positionals[1], 0, {}, false};
    for (const raster::GivenOption& given : line.options) {
        if (given.name == "--near") {
            request.near = near_of(given.values[0]);
        } else if (given.name == "--depth") {
            request.depth = depth_of(given.values[0]);
        } else {
            request.as_given = true;
        }
    }
    require_outputs_apart_from_inputs({"left.raw", "right.raw"}, line.positionals, false);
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
            raster::parse_command_line(views_program, given, {}, 2, 4).positionals;
        if (arguments[0] == "pair") {
            if (arguments.size() != 2 && arguments.size() != 3) {
                throw raster::usage_error(views_program);
            }
            require_outputs_apart_from_inputs({"left.raw", "right.raw"}, {arguments.begin() + 1, arguments.end()},
                                              false);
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
        const std::string output = arguments.size() == 4 ? arguments[3] : anaglyph::view_file_name;
        require_outputs_apart_from_inputs({output}, {arguments[1], arguments[2]}, arguments.size() == 4);
        const raster::Raster elevation = read_whole(arguments[1]);
        const raster::Raster texture = read_whole(arguments[2]);
        raster::write_raster(output, view_of(direction, elevation, texture));
    });
}
