// raster_map: the relief or the anaglyph of a whole elevation model at full
// detail, from tiles that the programs' own rules shade.
//
// The map's grid is the input's own where its pixels are square on the
// ground, else the UTM zone of its centre (map/io/grid.hpp). Its interior
// is cut into tiles of relief's 735 x 927 DEM, or of the anaglyph's
// 1024 x 1024 views, which overlap where each leaves pixels that it cannot
// make whole (map/tiling.hpp). Every tile's DEM counts the levels of one
// elevation step, from its own lowest: so the mosaic is relief's rule over
// the whole map at that step, and shows no seams. A first pass over the
// tiles finds the step, the scale and the outside, a second shades them on
// every core and hands the map to GDAL row after row (map/io/passes.hpp,
// map/io/output.hpp). Here are the command line, each tile's piece and
// kept files, the plan's lines and the flow.
//
// --plan prints the second pass as one command a tile and a last that
// assembles the map, for GNU parallel or any batch system on machines that
// share the tiles' folder.
#include <cpl_conv.h>
#include <cpl_string.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "map/holes.hpp"
#include "map/tile_outputs.hpp"
#include "map/tiling.hpp"
#include "relief/shading.hpp"
#include "road/dem_output.hpp"
#include "road/dem_sidecars.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "map/io/grid.hpp"
#include "map/io/output.hpp"
#include "map/io/ground_spill.hpp"
#include "map/io/map_files.hpp"
#include "map/io/passes.hpp"
#include "tools/tool_arguments.hpp"

namespace {

constexpr raster::Program map_program{
    "raster_map",
    "relief|anaglyph INPUT OUTPUT [--side t|r|b] [--scale S] [--pixel SIZE]\n"
    " [--window XMIN YMIN XMAX YMAX | --whole] [--band N] [--tiles DIR] [--plan] [--quiet]",
    "Makes the shaded relief, or the red-green anaglyph, of all of an elevation\n"
    "model that GDAL reads, at full detail: OUTPUT.tif is a tiled DEFLATE GeoTIFF\n"
    "with overviews, OUTPUT.png a PNG with its world file, both on the map's grid.\n"
    "  the map     all of the data, or --window (in the input's coordinates), in\n"
    "              pixels as fine as the input's cells and square on the ground\n"
    "              (a longitude and latitude grid is warped to the UTM zone of\n"
    "              its centre), or of --pixel SIZE ground units\n"
    "  the tiles   relief's 735 x 927 DEMs (the anaglyph's 1024 x 1024 views),\n"
    "              overlapping, each shaded by relief's rule at one elevation\n"
    "              step shared by all, so that no edge shows\n"
    "  --side      the light, as relief takes it (b by default)\n"
    "  --scale     relief's scale on that step; by default the one raster_dem\n"
    "              suggests for the map's slopes\n"
    "  the outside transparent: 0 in both; the anaglyph is the fold's byte, shown\n"
    "              in colour through the colour table of the file\n"
    "  --tiles DIR keeps every tile's DEM and ENVI header, and the command that\n"
    "              shades it with relief (DIR/shade-tiles.sh, run in DIR)\n"
    "  --plan      prints a command a tile and a last one that assembles OUTPUT,\n"
    "              to run anywhere that shares DIR: in any order, they give the\n"
    "              same bytes as one run\n"
    "              (raster_map ... --plan >plan; head -n -1 plan | parallel;\n"
    "              tail -n 1 plan | sh)\n"
    "  --quiet     no report, and no progress (shown on a terminal only)\n"
    "See man raster_map for more.\n",
    true};

using map::Tile;

// The tool as the user started it, which the plan's lines start again: by
// its name where it was found on the path, else by its whole path.
std::string started_as = "raster_map";
using raster::Failure;
using raster::quoted;
using raster::UsageError;

struct Options {
    map::io::MapKind kind = map::io::MapKind::relief;
    std::string input;
    std::string output;
    relief::Light light = relief::Light::bottom;
    char side = 'b';
    std::optional<float> scale;
    std::optional<double> pixel;
    std::optional<dem::GroundBox> window;
    int band = 1;
    bool band_chosen = false;
    std::optional<std::string> tiles;
    bool plan = false;
    bool quiet = false;
    // The first pass's findings, which --plan hands to each line.
    std::optional<double> step;
    std::optional<std::array<double, 2>> elevations;
    std::optional<std::array<int, 2>> tile;  // the one tile a line shades
    std::vector<std::uint8_t> outside_pieces;  // of that tile, 1 for each piece of no data that is outside
    bool assemble = false;
    std::vector<std::string> given;  // the options as given, for --plan's lines
};

constexpr std::array<tools::OptionSpec, 14> option_specs{{
    {"--side", "", 1},
    {"--scale", "", 1},
    {"--pixel", "", 1},
    {"--window", "", 4},
    {"--whole", "", 0},
    {"--band", "", 1},
    {"--tiles", "", 1},
    {"--plan", "", 0},
    {"--quiet", "-q", 0},
    {"--step", "", 1},
    {"--elevations", "", 2},
    {"--tile", "", 2},
    {"--assemble", "", 0},
    {"--outside-pieces", "", 1},
}};

// "-" for no piece, else "0-17,19": the pieces of a tile's no data that
// are outside, as a plan's line carries them, and back.
std::string pieces_text(const std::vector<std::uint8_t>& outside)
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
        first = last;
    }
    return text.empty() ? "-" : text;
}

std::vector<std::uint8_t> pieces_from_text(const std::string& text)
{
    std::vector<std::uint8_t> outside;
    if (text == "-") {
        return outside;
    }
    const CPLStringList ranges(CSLTokenizeString2(text.c_str(), ",", 0));
    for (int i = 0; i < ranges.size(); ++i) {
        const CPLStringList ends(CSLTokenizeString2(ranges[i], "-", 0));
        const std::optional<double> first = ends.size() >= 1 ? tools::finite_number(ends[0]) : std::nullopt;
        const std::optional<double> last = ends.size() == 2 ? tools::finite_number(ends[1]) : first;
        if (!first || !last || ends.size() > 2 || *first < 0 || *last < *first || *last > 1e8) {
            throw UsageError("--outside-pieces '" + text + "' is not a plan's list of pieces (see raster_map --help)");
        }
        outside.resize(std::max(outside.size(), std::size_t(*last) + 1), 0);
        std::fill(outside.begin() + std::ptrdiff_t(*first), outside.begin() + std::ptrdiff_t(*last) + 1, 1);
    }
    return outside;
}

Options options_from(const std::vector<std::string>& arguments)
{
    const tools::CommandLine line = tools::parse_command_line(map_program, arguments, option_specs, 3, 3);
    Options options;
    const std::string& kind = line.positionals[0];
    if (kind != "relief" && kind != "anaglyph") {
        throw UsageError("the map is 'relief' or 'anaglyph', not '" + kind + "' (see raster_map --help)");
    }
    options.kind = kind == "relief" ? map::io::MapKind::relief : map::io::MapKind::anaglyph;
    options.input = line.positionals[1];
    options.output = line.positionals[2];
    bool whole = false;
    for (const tools::GivenOption& given : line.options) {
        const std::string name(given.name);
        const auto value = [&](std::size_t i) { return tools::option_number(map_program, given.values[i], given.name); };
        const bool handed_on = name != "--tiles" && name != "--plan" && name != "--quiet" && name != "--step" &&
                               name != "--elevations" && name != "--tile" && name != "--assemble" &&
                               name != "--outside-pieces" &&
                               name != "--scale";
        if (handed_on) {
            options.given.push_back(name);
            options.given.insert(options.given.end(), given.values.begin(), given.values.end());
        }
        if (name == "--side") {
            const std::string& side = given.values[0];
            options.light = relief::light_from_answer(side);
            if (side.size() != 1 || options.light == relief::Light::none) {
                throw UsageError("--side takes t, r or b, the side of the light, not '" + side +
                                 "' (see raster_map --help)");
            }
            options.side = side[0];
        } else if (name == "--scale") {
            options.scale = relief::parse_scale(given.values[0]);
            if (!options.scale) {
                throw UsageError("--scale '" + given.values[0] + "' is not a number a float holds (see raster_map --help)");
            }
        } else if (name == "--pixel") {
            const std::optional<double> pixel = tools::finite_number(given.values[0]);
            if (!pixel || !(*pixel > 0)) {
                throw Failure("--pixel " + given.values[0] + ": the size of a pixel is a positive number of ground "
                              "units; nothing was written");
            }
            options.pixel = *pixel;
        } else if (name == "--window") {
            options.window = dem::GroundBox{value(0), value(1), value(2), value(3)};
            if (options.window->empty()) {
                throw Failure("--window: XMIN must be below XMAX and YMIN below YMAX");
            }
        } else if (name == "--whole") {
            whole = true;
        } else if (name == "--band") {
            const double band = value(0);
            if (band < 1 || band != std::floor(band) || band > 1e6) {
                throw UsageError("--band takes a band number from 1 (see raster_map --help)");
            }
            options.band = static_cast<int>(band);
            options.band_chosen = true;
        } else if (name == "--tiles") {
            options.tiles = given.values[0];
        } else if (name == "--plan") {
            options.plan = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--step") {
            options.step = value(0);
            if (!(*options.step > 0)) {
                throw UsageError("--step takes the plan's positive step (see raster_map --help)");
            }
        } else if (name == "--elevations") {
            options.elevations = std::array{value(0), value(1)};
        } else if (name == "--tile") {
            options.tile = std::array{static_cast<int>(value(0)), static_cast<int>(value(1))};
        } else if (name == "--assemble") {
            options.assemble = true;
        } else if (name == "--outside-pieces") {
            options.outside_pieces = pieces_from_text(given.values[0]);
        }
    }
    if (options.window && whole) {
        throw UsageError("--window and --whole each choose the map: give one (see raster_map --help)");
    }
    if (options.plan && !options.tiles) {
        throw UsageError("--plan needs --tiles DIR, the folder its lines share (see raster_map --help)");
    }
    const bool a_line = options.tile || options.assemble;
    if (a_line && !(options.tiles && options.step && options.elevations && options.scale)) {
        throw UsageError("--tile and --assemble are lines of a plan: print them with --plan (see raster_map --help)");
    }
    return options;
}

std::string tiles_path(const Options& options, const std::string& name)
{
    return (std::filesystem::path(*options.tiles) / name).string();
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes)
{
    raster::Replacement file(path, raster::Replacement::Missing::create_when_done);
    file.write(bytes);
    file.finish();
}

void write_text(const std::string& path, const std::string& text)
{
    write_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// One tile's piece: the map's pixels of its part, and with --tiles its DEM
// and header (or its two views) kept beside the others.
std::vector<std::uint8_t> piece_of(const Options& options, const map::io::MapGrid& grid, const std::vector<Tile>& tiles,
                                   const Tile& tile, map::io::MapReader& reader, double step, float scale,
                                   map::ParallaxLevels parallax, const std::vector<std::uint8_t>& outside,
                                   const map::io::GroundSpill* spill)
{
    const bool relief = options.kind == map::io::MapKind::relief;
    const map::PixelBox box = map::io::ground_box(tile, options.kind);
    std::optional<std::optional<map::TileGround>> kept =
        spill != nullptr ? spill->take(std::size_t(&tile - tiles.data()), box.width, box.height) : std::nullopt;
    std::optional<map::TileGround> ground =
        kept ? std::move(*kept) : map::io::ground_of_tile(reader, grid, tile, options.kind);
    if (!ground) {
        return std::vector<std::uint8_t>(std::size_t(tile.part.width) * std::size_t(tile.part.height), 0);
    }
    map::io::mark_outside(*ground, map::io::part_pieces(ground, tile, options.kind), outside, tile, options.kind);
    const std::string name = tile_name(tile, tiles);
    if (relief) {
        map::ReliefPiece piece = map::relief_piece(*ground, tile, step, options.light, scale);
        if (options.tiles) {
            const auto& g = grid.geotransform;
            const std::array<double, 6> placed{g[0] + tile.raster.column * g[1], g[1], 0,
                                               g[3] + tile.raster.row * g[5], 0, g[5]};
            write_file(tiles_path(options, name + ".raw"), piece.dem);
            write_text(tiles_path(options, name + ".hdr"),
                       road::envi_header(grid.reference.get(), placed, name + ".raw",
                                         {tile.raster.width, tile.raster.height}));
        }
        return std::move(piece.pixels);
    }
    map::AnaglyphPiece piece = map::anaglyph_piece(*ground, tile, step, parallax, options.light, scale);
    if (options.tiles) {
        write_file(tiles_path(options, name + ".left"), piece.left);
        write_file(tiles_path(options, name + ".right"), piece.right);
    }
    return std::move(piece.pixels);
}

// The scale in the fewest digits that relief reads back as the same float.
std::string scale_text(float scale)
{
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), scale);
    return {text.data(), written.ptr};
}

// The command in DIR that makes a tile's own output with the programs: its
// relief, or its anaglyph from its two views.
std::string tile_command(const Options& options, const std::string& name, float scale)
{
    if (options.kind == map::io::MapKind::relief) {
        return "printf '" + name + ".raw " + name + ".relief " + options.side + " " + scale_text(scale) +
               "\\n' | relief >/dev/null\n";
    }
    // In a folder of its own, since the programs' files have fixed names:
    // the lines can run at once.
    const std::string folder = name + ".fold";
    return "mkdir -p " + folder + " && (cd " + folder + " && cp ../" + name + ".left per.out && anaglyph_init && cp ../" +
           name + ".right per.out && anaglyph_merge && mv anaglyph ../" + name + ".anaglyph) && rm -r " + folder + "\n";
}

// The tiles' commands, for the tiles whose DEM (or views) were kept.
void write_tile_commands(const Options& options, const std::vector<Tile>& tiles, float scale)
{
    std::string commands;
    const std::string kept = options.kind == map::io::MapKind::relief ? ".raw" : ".left";
    for (const Tile& tile : tiles) {
        const std::string name = tile_name(tile, tiles);
        if (std::filesystem::exists(tiles_path(options, name + kept))) {
            commands += tile_command(options, name, scale);
        }
    }
    write_text(tiles_path(options, options.kind == map::io::MapKind::relief ? "shade-tiles.sh" : "fold-tiles.sh"),
               commands);
}

std::string shell_quoted(const std::string& word)
{
    std::string quoted_word = "'";
    for (const char c : word) {
        quoted_word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted_word + "'";
}

// The lines of the plan: a tile each, then the assembly, each with the
// first pass's findings so that none needs the others.
std::string plan_lines(const Options& options, const std::vector<Tile>& tiles, const map::io::Survey& found, float scale)
{
    // Whole paths, so that a line runs alike from any folder; a name that
    // is no file here (one of GDAL's own, /vsicurl/...) as it was given.
    const auto whole = [](const std::string& path) {
        std::error_code error;
        const bool here = std::filesystem::exists(std::filesystem::path(path).parent_path().empty()
                                                      ? std::filesystem::path(".")
                                                      : std::filesystem::path(path).parent_path(),
                                                  error);
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        return shell_quoted(!here || error ? path : absolute.lexically_normal().string());
    };
    std::vector<std::string> words{shell_quoted(started_as), options.kind == map::io::MapKind::relief ? "relief" : "anaglyph",
                                   whole(options.input), whole(options.output)};
    for (const std::string& word : options.given) {
        words.push_back(shell_quoted(word));
    }
    words.insert(words.end(), {"--tiles", whole(*options.tiles), "--quiet", "--step",
                               CPLString().Printf("%.17g", found.step), "--elevations",
                               CPLString().Printf("%.17g", found.lowest), CPLString().Printf("%.17g", found.highest),
                               "--scale", scale_text(scale)});
    std::string common;
    for (const std::string& word : words) {
        common += (common.empty() ? "" : " ") + word;
    }
    std::string lines;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        lines += common + " --tile " + std::to_string(tiles[i].tile_row) + " " + std::to_string(tiles[i].tile_column) +
                 " --outside-pieces " + pieces_text(found.outside[i]) + "\n";
    }
    return lines + common + " --assemble\n";
}

std::string ground_text(double value, const std::string& unit)
{
    return CPLString().Printf("%.6g", value) + unit;
}

std::string report_text(const Options& options, const map::io::MapGrid& grid, const std::vector<Tile>& tiles,
                        const std::string& elevation_unit, double step, float scale, double seconds)
{
    std::string text = CPLString().Printf("map       %d x %d pixels", grid.width, grid.height);
    if (grid.system) {
        text += " in " + *grid.system;
    }
    text += "\npixel     " + ground_text(grid.pixel, grid.ground_unit) + (grid.reprojected ? " (warped)" : "") + "\n";
    text += "step      " + CPLString().Printf("%.6g", step) +
            (elevation_unit.empty() ? " a level (of the elevations' unit, metres in most models)"
                                    : " " + elevation_unit + " a level") +
            ", for every tile\n";
    text += "scale     " + scale_text(scale) + " on that step, light from " +
            (options.side == 't' ? "the top" : options.side == 'r' ? "the right" : "the bottom") + "\n";
    const map::TileShape& shape = map::io::shape_of(options.kind);
    text += CPLString().Printf("tiles     %zu of %d x %d", tiles.size(), shape.width, shape.height);
    if (options.tiles) {
        text += " kept in " + quoted(*options.tiles) + ", with " +
                (options.kind == map::io::MapKind::relief ? "shade-tiles.sh" : "fold-tiles.sh");
    }
    text += CPLString().Printf("\ntime      %.2f s\n", seconds);
    return text + "output    " + quoted(options.output) + "\n";
}

void make_map(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    raster::platform::keep_freed_memory();
    // Each reader decodes its own blocks and a tile's neighbour on the same
    // thread shares few of them, so a small block cache serves, and the
    // map's memory stays within bounds.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) {
        CPLSetConfigOption("GDAL_CACHEMAX", "32");
    }
    gdal_support::start();
    const gdal_support::QuietErrors quiet_errors;
    gdal_support::Progress progress(!options.quiet && !options.plan && raster::platform::is_terminal(2));

    // Open, lay out the grid and its tiles, and start the output, so that
    // what cannot be written is known before the work.
    const road::Input input = road::open_input(options.input, options.band, options.band_chosen);
    const map::io::MapSource source{options.input, options.band, options.kind};
    const map::io::MapGrid grid = map::io::make_map_grid(input, options.window, options.pixel);
    const std::vector<Tile> tiles = map::tiles_of(grid.width, grid.height, map::io::shape_of(options.kind));
    if (tiles.empty()) {
        throw Failure(quoted(options.input) + CPLString().Printf(" makes a map of %d x %d pixels, too small to shade; "
                                                                 "nothing was written",
                                                                 grid.width, grid.height));
    }
    road::require_files_apart_from_input(options.input,
                                         map::io::written_files(options.kind, options.output, options.tiles, tiles));
    std::optional<map::io::TilesFolder> tiles_folder;
    if (options.tiles) {
        tiles_folder.emplace(*options.tiles);
    }
    if (options.tile) {
        const int row = (*options.tile)[0];
        const int column = (*options.tile)[1];
        const auto tile = std::find_if(tiles.begin(), tiles.end(),
                                       [&](const Tile& t) { return t.tile_row == row && t.tile_column == column; });
        if (tile == tiles.end()) {
            throw UsageError(CPLString().Printf("--tile %d %d: the map has no such tile", row, column));
        }
        map::io::MapReader reader(options.input, options.band, grid);
        write_file(tiles_path(options, tile_name(*tile, tiles) + ".part"),
                   piece_of(options, grid, tiles, *tile, reader, *options.step, *options.scale,
                            map::parallax_levels((*options.elevations)[0], (*options.elevations)[1], *options.step),
                            options.outside_pieces, nullptr));
        return;
    }
    map::io::MapWriter writer(options.output, options.kind, {grid.width, grid.height, grid.geotransform, grid.wkt});

    // The first pass: the step and the scale that the tiles share, with the
    // grounds it made kept for the second (a plan's lines make them again).
    map::io::GroundSpill spill(options.output, options.plan || options.assemble ? 0 : tiles.size());
    map::io::Survey found;
    if (options.step) {
        found.step = *options.step;
        found.lowest = (*options.elevations)[0];
        found.highest = (*options.elevations)[1];
    } else {
        found = map::io::survey(source, grid, tiles, spill, progress.own_part(0, options.plan ? 1.0 : 0.4));
    }
    const float scale =
        options.scale.value_or(static_cast<float>(found.slopes.suggested_scale(found.step)));
    if (options.plan) {
        raster::print(plan_lines(options, tiles, found, scale));
        return;
    }

    // The second pass: every tile shaded, or read back from its line's part.
    const map::ParallaxLevels parallax = map::parallax_levels(found.lowest, found.highest, found.step);
    map::io::write_map(
        source, grid, tiles, writer,
        [&](map::io::MapReader& reader, const Tile& tile) {
            if (!options.assemble) {
                return piece_of(options, grid, tiles, tile, reader, found.step, scale, parallax,
                                found.outside[std::size_t(&tile - tiles.data())], &spill);
            }
            const std::string part = tiles_path(options, tile_name(tile, tiles) + ".part");
            raster::Raster piece({tile.part.width, tile.part.height});
            raster::read_raster(part, piece);
            return std::vector<std::uint8_t>(piece.bytes().begin(), piece.bytes().end());
        },
        progress.own_part(options.assemble ? 0.0 : 0.4, 0.85));
    writer.finish(progress.own_part(0.85, 1.0));
    writer.after_finish([&] {
        if (options.tiles) {
            write_tile_commands(options, tiles, scale);
        }
        if (options.assemble) {
            // The lines' parts are in OUTPUT now.
            for (const Tile& tile : tiles) {
                std::error_code error;
                std::filesystem::remove(tiles_path(options, tile_name(tile, tiles) + ".part"), error);
            }
        }
        progress.finish();
        if (!options.quiet) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            raster::print(report_text(options, grid, tiles, input.elevation_unit, found.step, scale, seconds));
        }
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0 && std::string_view(argv[0]).find('/') != std::string_view::npos) {
        std::error_code error;
        const std::filesystem::path whole = std::filesystem::absolute(argv[0], error);
        if (!error) {
            started_as = whole.string();
        }
    }
    return raster::run_program(map_program, argc, argv,
                               [](const std::vector<std::string>& arguments) { make_map(options_from(arguments)); });
}
