// raster_views: stands in for the view producer of the anaglyph road.
//
// "left", "right" and "pair" drape a texture over an elevation raster
// (tools/terrain_views.hpp); "pair" writes both views, to "left.raw" and
// "right.raw", and without a TEXTURE drapes the elevation's own shaded
// relief. "photos" makes the same two views of a photo pair instead
// (photos/photo_road.hpp).
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "anaglyph/anaglyph_files.hpp"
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
#include "tools/terrain_views.hpp"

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

using relief::dem_size;

raster::Raster read_whole(const std::string& name)
{
    raster::Raster raster(dem_size);
    relief::read_raster(name, raster, relief::RasterKind::dem);
    return raster;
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

anaglyph::Eye eye_of(const std::string& eye)
{
    if (eye != "left" && eye != "right") {
        throw raster::UsageError("the eye is 'left' or 'right', not '" + eye + "' (see raster_views --help)");
    }
    return eye == "left" ? anaglyph::Eye::left : anaglyph::Eye::right;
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
            const tools::TerrainPair views = tools::terrain_pair(elevation, texture);
            raster::write_raster("left.raw", views.left);
            raster::write_raster("right.raw", views.right);
            return;
        }
        if (arguments.size() != 3 && arguments.size() != 4) {
            throw raster::usage_error(views_program);
        }
        const anaglyph::Eye eye = eye_of(arguments[0]);
        const std::string output = arguments.size() == 4 ? arguments[3] : anaglyph::view_file_name;
        require_outputs_apart_from_inputs({output}, {arguments[1], arguments[2]}, arguments.size() == 4);
        const raster::Raster elevation = read_whole(arguments[1]);
        const raster::Raster texture = read_whole(arguments[2]);
        raster::write_raster(output, tools::terrain_view(eye, elevation, texture));
    });
}
