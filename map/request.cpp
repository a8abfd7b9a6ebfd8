/*
 * Turns command words into a Request, and a plan's lines into a Line and back. A user's words go
 * through request_from, a plan's through is_line and then line_from; both use set_carried and
 * require_light_and_depth, so an option means the same on either road. line_words writes what
 * line_from reads, which ties the two: an option added to one needs the other. Words that break a
 * rule end in a UsageError, and numbers are written so that they read back unchanged.
 */
#include "map/request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/command_line.hpp"
#include "map/slope_shading.hpp"
#include "relief/shading.hpp"

namespace map {

namespace {

using raster::GivenOption;
using raster::OptionSpec;
using raster::UsageError;

// The options of the request that a plan's line carries too.
constexpr std::array<OptionSpec, 10> carried_options{{
    {"--side", "", 1},
    {"--light", "", 1},
    {"--depth", "", 1},
    {"--byte-tiles", "", 0},
    {"--scale", "", 1},
    {"--pixel", "", 1},
    {"--window", "", 4},
    {"--band", "", 1},
    {"--nodata", "", 1},
    {"--tiles", "", 1},
}};

// The user's own: what a run shows, and whether it runs or plans.
constexpr std::array<OptionSpec, 3> user_options{{
    {"--whole", "", 0},
    {"--plan", "", 0},
    {"--quiet", "-q", 0},
}};

// A plan's own, which only its lines carry.
constexpr std::array<OptionSpec, 5> plan_options{{
    {"--parts", "", 1},
    {"--step", "", 1},
    {"--elevations", "", 2},
    {"--tile", "", 3},
    {"--assemble", "", 0},
}};

// The tables differ in length, hence the pack of sizes; the fold appends them in the order given.
template <std::size_t... Sizes>
std::vector<OptionSpec> joined(const std::array<OptionSpec, Sizes>&... tables)
{
    std::vector<OptionSpec> all;
    (all.insert(all.end(), tables.begin(), tables.end()), ...);
    return all;
}

std::string see_help(const raster::Program& program) { return std::string(" (see ") + program.name + " --help)"; }

std::string exact_text(double value)
{
    std::array<char, 32> text{};
    // 17 significant digits bring every finite double back to the same value: 0.1 is written
    // 0.10000000000000001. The longest such text has 24 characters, so 32 are enough.
    std::snprintf(text.data(), text.size(), "%.17g", value);
    return text.data();
}

MapKind kind_of(const raster::Program& program, const std::string& word)
{
    const std::optional<MapKind> kind = kind_named(word);
    if (!kind) {
        throw UsageError("the map is 'relief' or 'anaglyph', not '" + word + "'" + see_help(program));
    }
    return *kind;
}

void set_side(const raster::Program& program, Request& request, const std::string& side)
{
    request.light = relief::light_from_answer(side);
    // The length is tested as well, so that a longer word is refused whatever light_from_answer
    // makes of it.
    if (side.size() != 1 || request.light == relief::Light::none) {
        throw UsageError("--side takes t, r or b, the side of the light, not '" + side + "'" + see_help(program));
    }
}

// One of the options a plan's line carries, set in `request`; false for
// any other option.
bool set_carried(const raster::Program& program, Request& request, const GivenOption& given)
{
    const std::vector<std::string>& values = given.values;
    const auto number = [&](std::size_t i) { return raster::option_number(program, values[i], given.name); };
    if (given.name == "--side") {
        set_side(program, request, values[0]);
    } else if (given.name == "--light") {
        request.azimuth = raster::finite_number(values[0]);
        // Both tests are needed: the word may be no number, or a number for which light_of_azimuth
        // has no light.
        if (!request.azimuth || !light_of_azimuth(*request.azimuth)) {
            throw UsageError("--light takes the light's azimuth, 0 ... 360 degrees clockwise from the top, not '" +
                             values[0] + "'" + see_help(program));
        }
    } else if (given.name == "--depth") {
        request.depth = raster::finite_number(values[0]);
        // The range is tested in the positive and then negated, so a value that compares false
        // with everything would be refused too.
        if (!request.depth || !(*request.depth >= 0 && *request.depth <= max_depth)) {
            throw UsageError("--depth takes the anaglyph's parallax, 0 ... 200 pixels, not '" + values[0] + "'" +
                             see_help(program));
        }
    } else if (given.name == "--byte-tiles") {
        request.byte_tiles = true;
    } else if (given.name == "--scale") {
        request.scale = relief::parse_scale(values[0]);
        if (!request.scale) {
            throw UsageError("--scale '" + values[0] + "' is not a number a float holds" + see_help(program));
        }
    } else if (given.name == "--pixel") {
        const std::optional<double> pixel = raster::finite_number(values[0]);
        if (!pixel || !(*pixel > 0)) {
            throw UsageError("--pixel " + values[0] +
                             ": the size of a pixel is a positive number of ground units; nothing was written");
        }
        request.pixel = *pixel;
    } else if (given.name == "--window") {
        // The four values come in the order XMIN YMIN XMAX YMAX, the order in which line_words
        // writes them.
        request.window = dem::GroundBox{number(0), number(1), number(2), number(3)};
        if (request.window->empty()) {
            throw UsageError("--window: XMIN must be below XMAX and YMIN below YMAX");
        }
    } else if (given.name == "--band") {
        request.band = raster::band_number(program, values[0]);
    } else if (given.name == "--nodata") {
        request.nodata = number(0);
    } else if (given.name == "--tiles") {
        request.tiles = values[0];
    } else {
        // Nothing was set: the caller then takes the option as one of its own, the user's or the
        // plan's.
        return false;
    }
    return true;
}

// The light and the depth as the road takes them: --light in place of
// --side, and neither it nor --depth on the byte road, whose DEMs relief
// shades from a side and whose views have the one depth of earlier maps.
void require_light_and_depth(const raster::Program& program, const Request& request,
                             const std::vector<GivenOption>& options)
{
    // Looked up among the given options, because request.light alone does not tell a side that was
    // asked for from one that was not.
    const bool side_given = std::any_of(options.begin(), options.end(),
                                        [](const GivenOption& given) { return given.name == "--side"; });
    if (request.azimuth && (side_given || request.byte_tiles)) {
        throw UsageError(std::string("--light is given in place of --side, and not with --byte-tiles, whose DEMs "
                                     "relief shades from a side: ") +
                         (side_given ? "give one of --light and --side" : "give --side") + see_help(program));
    }
    // Whether a depth fits depends on the kind and on --byte-tiles together, so it can be judged
    // only once all options are set, whatever their order.
    if (request.depth && !takes_depth(request.kind, request.byte_tiles)) {
        throw UsageError("--depth is the anaglyph's, on its default road (not with --byte-tiles)" + see_help(program));
    }
}

// A plan's own option on a user's command line, refused by its name.
void refuse_plan_options(const raster::Program& program, const std::vector<std::string>& arguments)
{
    // Compares whole words, values as well as options, with the plan's names. It runs before the
    // parser so that the user reads this message.
    for (const std::string& argument : arguments) {
        for (const OptionSpec& option : plan_options) {
            if (argument == option.name) {
                throw UsageError(argument + " is an option of a plan's lines, which --plan prints, not one to give" +
                                 see_help(program));
            }
        }
    }
}

// A tile's row or column on a line: a whole number that a tile's name holds.
int tile_index(const raster::Program& program, const std::string& text)
{
    const double index = raster::option_number(program, text, "--tile");
    // Refuses -1, 2.5 and 100000 before the cast, so the int holds exactly the number given and
    // has at most five digits.
    if (index < 0 || index != std::floor(index) || index > 99999) {
        throw UsageError("--tile " + text + ": a tile's row and column are whole numbers from 0" + see_help(program));
    }
    return static_cast<int>(index);
}

// One of a plan's own options, set in `line`.
void set_plan_option(const raster::Program& program, Line& line, const GivenOption& given, bool& assemble)
{
    const auto number = [&](std::size_t i) { return raster::option_number(program, given.values[i], given.name); };
    if (given.name == "--parts") {
        line.parts = given.values[0];
    } else if (given.name == "--step") {
        line.step = number(0);
        if (!(line.step > 0)) {
            throw UsageError("--step takes the plan's positive step" + see_help(program));
        }
    } else if (given.name == "--elevations") {
        line.lowest = number(0);
        line.highest = number(1);
    } else if (given.name == "--tile") {
        const std::optional<std::vector<std::uint8_t>> outside = outside_from_text(given.values[2]);
        if (!outside) {
            throw UsageError("--tile: '" + given.values[2] + "' is not a plan's list of holes" + see_help(program));
        }
        // Each --tile adds one more tile, and the line keeps them in the order given.
        line.tiles.push_back({tile_index(program, given.values[0]), tile_index(program, given.values[1]), *outside});
    } else {
        // The one option of the plan's table left after the branches above is --assemble.
        assemble = true;
    }
}

}  // namespace

Request request_from(const raster::Program& program, const std::vector<std::string>& arguments)
{
    refuse_plan_options(program, arguments);
    // Exactly three positionals are asked for, the kind, the input and the output, so the indices
    // below always exist.
    const raster::CommandLine line = raster::parse_command_line(
        program, arguments, joined(carried_options, user_options), 3, 3);
    Request request;
    request.kind = kind_of(program, line.positionals[0]);
    request.input = line.positionals[1];
    request.output = line.positionals[2];
    bool whole = false;
    for (const GivenOption& given : line.options) {
        // What set_carried does not know is one of the three user flags. Each is only ever
        // switched on, so giving one twice changes nothing.
        if (!set_carried(program, request, given)) {
            whole = whole || given.name == "--whole";
            request.plan = request.plan || given.name == "--plan";
            request.quiet = request.quiet || given.name == "--quiet";
        }
    }
    require_light_and_depth(program, request, line.options);
    // Tested after the loop, so that the order of the two options does not matter. --whole is not
    // kept in the request: it only rules out a window.
    if (request.window && whole) {
        throw UsageError("--window and --whole each choose the map: give one" + see_help(program));
    }
    return request;
}

// Without --tiles the folder stands beside the output: map.tif gives map.tif.parts.
std::string parts_folder(const Request& request) { return request.tiles.value_or(request.output + ".parts"); }

bool is_line(const std::vector<std::string>& arguments) noexcept
{
    // The test for emptiness comes first, as the first word may not exist.
    return !arguments.empty() && arguments[0] == line_word;
}

Line line_from(const raster::Program& program, const std::vector<std::string>& arguments)
{
    // The version is compared before anything is parsed, so a line with other options is answered
    // with this message and not with one about an unknown option. The first word is not tested
    // here; is_line does that.
    if (arguments.size() < 2 || arguments[1] != line_version) {
        throw UsageError(std::string("a plan's line of another version than ") + std::string(line_version) +
                         ", which this " + program.name + " reads: print the plan again");
    }
    const std::vector<std::string> words(arguments.begin() + 2, arguments.end());
    const raster::CommandLine given = raster::parse_command_line(
        program, words, joined(carried_options, plan_options), 3, 3);
    Line line;
    line.request.kind = kind_of(program, given.positionals[0]);
    line.request.input = given.positionals[1];
    line.request.output = given.positionals[2];
    // Lines carry no --quiet, so it is set for each of them.
    line.request.quiet = true;
    bool assemble = false;
    // The numbers cannot tell whether they were given, since an elevation of 0 is a valid one;
    // these flags record it.
    bool stepped = false;
    bool ranged = false;
    for (const GivenOption& option : given.options) {
        if (!set_carried(program, line.request, option)) {
            set_plan_option(program, line, option, assemble);
            stepped = stepped || option.name == "--step";
            ranged = ranged || option.name == "--elevations";
        }
    }
    require_light_and_depth(program, line.request, given.options);
    // The last test refuses both and neither: with tiles and --assemble it compares true with
    // true, without either false with false. A line thus makes tiles or assembles, one of the two.
    if (line.parts.empty() || !line.request.scale || !stepped || !ranged || assemble == !line.tiles.empty()) {
        throw UsageError("a plan's line carries --parts, --scale, --step, --elevations and its tiles or --assemble: "
                         "print the plan again" + see_help(program));
    }
    return line;
}

std::vector<std::string> line_words(const Line& line)
{
    const Request& request = line.request;
    // line_from relies on this order: the word, the version, then the three positionals. The
    // options after them may come in any order.
    std::vector<std::string> words{std::string(line_word), std::string(line_version),
                                   std::string(row_of(request.kind).name), request.input, request.output};
    words.insert(words.end(), {"--parts", line.parts});
    if (request.tiles) {
        words.insert(words.end(), {"--tiles", *request.tiles});
    }
    // One of the two is written, never both, because require_light_and_depth refuses them together
    // when the line is read.
    if (request.azimuth) {
        words.insert(words.end(), {"--light", exact_text(*request.azimuth)});
    } else {
        words.insert(words.end(), {"--side", std::string(1, side_letter(request.light))});
    }
    // Written even when the request has none, because line_from refuses a line without --scale.
    // The other optional values are left out when unset, so that reading the line leaves them
    // unset too.
    words.insert(words.end(), {"--scale", scale_text(request.scale.value_or(0))});
    if (request.depth) {
        words.insert(words.end(), {"--depth", exact_text(*request.depth)});
    }
    if (request.byte_tiles) {
        words.emplace_back("--byte-tiles");
    }
    if (request.pixel) {
        words.insert(words.end(), {"--pixel", exact_text(*request.pixel)});
    }
    if (const std::optional<dem::GroundBox>& w = request.window) {
        words.insert(words.end(), {"--window", exact_text(w->xmin), exact_text(w->ymin), exact_text(w->xmax),
                                   exact_text(w->ymax)});
    }
    if (request.band) {
        words.insert(words.end(), {"--band", std::to_string(*request.band)});
    }
    if (request.nodata) {
        words.insert(words.end(), {"--nodata", exact_text(*request.nodata)});
    }
    words.insert(words.end(), {"--step", exact_text(line.step), "--elevations", exact_text(line.lowest),
                               exact_text(line.highest)});
    for (const LineTile& tile : line.tiles) {
        words.insert(words.end(),
                     {"--tile", std::to_string(tile.row), std::to_string(tile.column), outside_text(tile.outside)});
    }
    // An empty list of tiles is what marks the line that assembles, so a line meant to make tiles
    // must have at least one.
    if (line.tiles.empty()) {
        words.emplace_back("--assemble");
    }
    return words;
}

std::vector<std::pair<std::size_t, std::size_t>> line_blocks(std::size_t tiles, std::size_t tiles_a_line)
{
    // Rounded down, so tiles_a_line is the least a line gets when there are that many tiles, not
    // the most: 11 tiles at 4 a line make 2 lines. A tiles_a_line of 0 counts as 1.
    const std::size_t lines = std::max<std::size_t>(1, tiles / std::max<std::size_t>(1, tiles_a_line));
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t line = 0; line < lines && tiles > 0; ++line) {
        // Half-open ranges, each starting where the last ended, with sizes that differ by at most
        // one: 11 tiles on 2 lines give 0 ... 5 and 5 ... 11. No tiles give no blocks.
        blocks.emplace_back(tiles * line / lines, tiles * (line + 1) / lines);
    }
    return blocks;
}

// Writes the nonzero places as runs: 0 1 1 1 0 1 becomes 1-3,5. Zeros after the last run leave no
// trace, so the list read back can be shorter than the one written, and places past its end count
// as 0.
std::string outside_text(const std::vector<std::uint8_t>& outside)
{
    std::string text;
    for (std::size_t first = 0; first < outside.size(); ++first) {
        if (outside[first] == 0) {
            continue;
        }
        std::size_t last = first;
        while (last + 1 < outside.size() && outside[last + 1] != 0) {
            ++last;
        }
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(first);
        if (last > first) {
            text += '-';
            text += std::to_string(last);
        }
        // Jumps to the run's end; the loop's own step then goes past it, so no run is written
        // twice.
        first = last;
    }
    // A lone dash stands for no holes, since an empty word would be easily lost on a printed line.
    return text.empty() ? "-" : text;
}

std::optional<std::vector<std::uint8_t>> outside_from_text(std::string_view text)
{
    std::vector<std::uint8_t> outside;
    if (text == "-") {
        return outside;
    }
    constexpr std::size_t most = 100'000'000;  // no tile has as many holes as pixels
    while (true) {
        // Without a comma, find returns npos, and the minimum makes the rest of the text the last
        // range.
        const std::size_t end = std::min(text.find(','), text.size());
        const std::string_view range = text.substr(0, end);
        const std::size_t dash = range.find('-');
        // The whole word must be digits: 3x stops before its end, and a sign or an overflow is an
        // error. An empty word is refused too, which is how 3, with nothing after its comma fails.
        const auto read = [](std::string_view digits, std::size_t& value) {
            const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return !digits.empty() && error == std::errc{} && rest == digits.data() + digits.size();
        };
        std::size_t first = 0;
        std::size_t last = 0;
        // Without a dash both reads take the same word, so 5 is the run 5 ... 5; 5-3 is refused.
        // The limit is tested before the resize, so a huge number cannot ask for the memory.
        if (!read(range.substr(0, dash), first) ||
            !read(dash == std::string_view::npos ? range : range.substr(dash + 1), last) || last < first ||
            last >= most) {
            return std::nullopt;
        }
        // Only ever grows, so runs may overlap or come out of order: 5,1-3 gives six places with
        // 1, 2, 3 and 5 set.
        outside.resize(std::max(outside.size(), last + 1), 0);
        std::fill(outside.begin() + std::ptrdiff_t(first), outside.begin() + std::ptrdiff_t(last) + 1, 1);
        if (end == text.size()) {
            return outside;
        }
        text.remove_prefix(end + 1);
    }
}

char side_letter(relief::Light light) noexcept
{
    const relief::LightSide* side = relief::side_of(light);
    // A light without a side is written as b, so that the word is one that set_side accepts.
    return side != nullptr ? side->answer : 'b';
}

std::string scale_text(float scale)
{
    std::array<char, 32> text{};
    // to_chars writes the shortest text that reads back as the same float: 0.1 stays 0.1, where
    // exact_text would give the digits of the nearest double, 0.10000000149011612. It adds no
    // final zero, so the end comes from written.ptr.
    const auto written = std::to_chars(text.data(), text.data() + text.size(), scale);
    return {text.data(), written.ptr};
}

}  // namespace map
