#include "map/io/make_map.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "core/shell_words.hpp"
#include "map/holes.hpp"
#include "map/io/map_grid.hpp"
#include "map/io/map_files.hpp"
#include "map/io/ground_spill.hpp"
#include "map/io/output.hpp"
#include "map/io/parts.hpp"
#include "map/io/passes.hpp"
#include "map/slope_shading.hpp"
#include "map/tile_outputs.hpp"
#include "map/tiling.hpp"
#include "road/dem_output.hpp"
#include "road/dem_sidecars.hpp"
#include "road/elevations.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"

namespace map::io {

namespace {

using map::Tile;
using raster::Failure;
using raster::printable;
using raster::quoted;
using raster::UsageError;

// Each reader decodes its own blocks and a tile's neighbour on the same
// thread shares few of them, so a small block cache serves, and the map's
// memory stays within bounds.
constexpr int block_cache_megabytes = 32;

// `format` filled in as printf fills it, for the few figures of a message.
template <class... Values>
std::string formatted(const char* format, Values... values)
{
    std::array<char, 256> text{};
    std::snprintf(text.data(), text.size(), format, values...);
    return text.data();
}

std::string tiles_path(const Request& request, const std::string& name)
{
    return (std::filesystem::path(*request.tiles) / name).string();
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

// The anaglyph's depth, as asked or by default for the map's width.
double depth_of(const Request& request, const MapGrid& grid)
{
    return request.depth.value_or(map::default_depth(grid.width));
}

// The input opened, with the nodata the user declares.
road::Input input_of(const Request& request)
{
    return road::open_input(request.input, request.band.value_or(1), request.band.has_value(), request.nodata);
}

// The map laid out: its input open, its grid and tiles, every file it
// writes held apart from the input's, and the tiles' folder ready.
struct Layout {
    Layout(const Request& request, const std::optional<std::string>& parts)
        : input(input_of(request)),
          grid(make_map_grid(input, request.window, request.pixel)),
          tiles(map::tiles_of(grid.width, grid.height,
                              map::tile_of(request.kind, request.byte_tiles, depth_of(request, grid))))
    {
        if (tiles.empty()) {
            throw Failure(quoted(request.input) + formatted(" makes a map of %d x %d pixels, too small to shade; "
                                                            "nothing was written",
                                                            grid.width, grid.height));
        }
        road::require_files_apart_from_input(request.input,
                                             written_files(request.kind, request.output, request.tiles, tiles));
        if (request.tiles) {
            tiles_folder.emplace(*request.tiles);
        }
        if (parts && parts != request.tiles) {
            road::require_files_apart_from_input(request.input, part_files(*parts, tiles));
            parts_folder.emplace(*parts, "the plan's parts' folder");
        }
    }

    road::Input input;
    MapGrid grid;
    std::vector<Tile> tiles;
    std::optional<TilesFolder> tiles_folder;
    std::optional<TilesFolder> parts_folder;  // where the plan's parts are not kept with the tiles
};

std::string part_path(const Line& line, const std::string& tile_name)
{
    return (std::filesystem::path(line.parts) / (tile_name + ".part")).string();
}

MapSource source_of(const Request& request)
{
    return {request.input, request.band.value_or(1), request.nodata, request.kind,
            map::looks_beyond_part(request.kind, request.byte_tiles)};
}

// What every tile's output is made with: the request and what the first
// pass found. The byte road shades levels at the common step; the default
// road the elevations themselves, by their slopes.
struct TileWork {
    const Request& request;
    const MapGrid& grid;
    const std::vector<Tile>& tiles;
    double step;
    float scale;
    map::ParallaxLevels parallax;
    map::SlopeShading slopes;
};

TileWork tile_work(const Request& request, const Layout& layout, double step, double lowest, double highest,
                   float scale)
{
    if (request.byte_tiles) {
        return {request, layout.grid, layout.tiles, step, scale, map::parallax_levels(lowest, highest, step), {}};
    }
    const map::SlopeLight light =
        request.azimuth ? *map::light_of_azimuth(*request.azimuth) : map::light_of_side(request.light);
    return {request, layout.grid, layout.tiles, step, scale, {lowest, highest, depth_of(request, layout.grid) / 2},
            {light, map::per_cent_per_difference(layout.grid.pixel), scale}};
}

// The scale the map's slopes suggest on its road.
float suggested_scale(const Request& request, const MapGrid& grid, const Survey& found)
{
    return static_cast<float>(request.byte_tiles
                                  ? found.slopes.suggested_scale(found.step)
                                  : found.slopes.suggested_slope_scale(map::per_cent_per_difference(grid.pixel)));
}

// A tile's kept ground and its header, placed on the map's grid: the byte
// road's DEM, or the default road's elevations, the machine's doubles.
void keep_tile_ground(const TileWork& work, const Tile& tile, std::span<const std::uint8_t> bytes)
{
    const std::string name = tile_name(tile, work.tiles);
    const auto& g = work.grid.geotransform;
    const std::array<double, 6> placed{g[0] + tile.raster.column * g[1], g[1], 0, g[3] + tile.raster.row * g[5], 0,
                                       g[5]};
    const std::array<std::string_view, 2>& kept = map::kept_of(work.request.kind, work.request.byte_tiles);
    const std::string raw = name + std::string(kept[0]);
    write_file(tiles_path(work.request, raw), bytes);
    write_text(tiles_path(work.request, name + std::string(kept[1])),
               road::envi_header(work.grid.reference.get(), placed, raw, {tile.raster.width, tile.raster.height},
                                 work.request.byte_tiles ? GDT_Byte : GDT_Float64));
}

// A relief tile's pixels, and with --tiles its ground and header kept.
std::vector<std::uint8_t> relief_output(const TileWork& work, const Tile& tile, const map::TileGround& ground)
{
    if (!work.request.byte_tiles) {
        if (work.request.tiles) {
            const std::vector<double>& values = ground.elevations.values;
            keep_tile_ground(work, tile,
                             {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(double)});
        }
        return map::relief_output(ground, tile, work.slopes);
    }
    map::ReliefOutput made = map::relief_output(ground, tile, work.step, work.request.light, work.scale);
    if (work.request.tiles) {
        keep_tile_ground(work, tile, made.dem);
    }
    return std::move(made.pixels);
}

// An anaglyph tile's pixels, and with --tiles its two views kept.
std::vector<std::uint8_t> anaglyph_output(const TileWork& work, const Tile& tile, const map::TileGround& ground)
{
    map::AnaglyphOutput made =
        work.request.byte_tiles
            ? map::anaglyph_output(ground, tile, work.step, work.parallax, work.request.light, work.scale)
            : map::anaglyph_output(ground, tile, work.parallax, work.slopes);
    if (work.request.tiles) {
        const std::string name = tile_name(tile, work.tiles);
        const std::array<std::string_view, 2>& kept = map::kept_of(work.request.kind, work.request.byte_tiles);
        write_file(tiles_path(work.request, name + std::string(kept[0])), made.left);
        write_file(tiles_path(work.request, name + std::string(kept[1])), made.right);
    }
    return std::move(made.pixels);
}

using MakeOutput = std::vector<std::uint8_t> (*)(const TileWork&, const Tile&, const map::TileGround&);
constexpr std::array<std::pair<MapKind, MakeOutput>, 2> output_makers{{
    {MapKind::relief, relief_output},
    {MapKind::anaglyph, anaglyph_output},
}};

// One tile's part of the map, from its ground read again, its voids filled
// as the first pass kept them; `kept` says whether its files went to the tiles' folder (a tile
// without data has none).
struct TileMade {
    std::vector<std::uint8_t> pixels;
    bool kept = false;
};

TileMade tile_made(const TileWork& work, MapReader& reader, const Tile& tile,
                   const std::vector<std::uint8_t>& outside, const GroundSpill* spill)
{
    const MapKind kind = work.request.kind;
    const std::size_t index = std::size_t(&tile - work.tiles.data());
    const map::PixelBox box = map::raster_with_ring(tile, kind);
    std::optional<std::optional<map::TileGround>> kept =
        spill != nullptr ? spill->take_ground(index, box.width, box.height) : std::nullopt;
    std::optional<map::TileGround> ground =
        kept ? std::move(*kept)
             : ground_of_tile(reader, work.grid, tile, kind, spill != nullptr ? spill->take_voids(index) : std::nullopt);
    if (!ground) {
        return {std::vector<std::uint8_t>(map::part_bytes(tile), 0), false};
    }
    const map::PartPieces pieces = part_pieces(ground, tile, kind);
    mark_outside(*ground, pieces, outside, tile, kind);
    if (map::looks_beyond_part(kind, work.request.byte_tiles)) {
        map::mark_neighbour_outside(ground->outside, ground->data, map::raster_with_ring(tile, kind), work.tiles, tile,
                                    outside, pieces.count);
    }
    const auto maker = std::find_if(output_makers.begin(), output_makers.end(),
                                    [&](const auto& row) { return row.first == kind; });
    return {maker->second(work, tile, *ground), work.request.tiles.has_value()};
}

// The command in DIR that makes a tile's own output with the programs: its
// relief, or its anaglyph from its two views.
std::string tile_command(const Request& request, const std::string& name, float scale)
{
    const std::array<std::string_view, 2>& kept = map::kept_of(request.kind, request.byte_tiles);
    const std::string input = name + std::string(kept[0]);
    const std::string made = name + std::string(map::made_of(request.kind, request.byte_tiles));
    if (request.kind == MapKind::relief && request.byte_tiles) {
        return "printf '" + input + " " + made + " " + map::side_letter(request.light) + " " + map::scale_text(scale) +
               "\\n' | relief >/dev/null\n";
    }
    if (request.kind == MapKind::relief) {
        // The tool itself, on the tile's elevations: the interior of its map
        // is the tile's part of this one.
        const std::string light = request.azimuth ? "--light " + formatted("%.17g", *request.azimuth)
                                                  : std::string("--side ") + map::side_letter(request.light);
        return "raster_map relief " + input + " " + made + " " + light + " --scale " + map::scale_text(scale) +
               " --quiet\n";
    }
    // In a folder of its own, since the programs' files have fixed names:
    // the lines can run at once.
    const std::string folder = name + ".fold";
    return "mkdir -p " + folder + " && (cd " + folder + " && cp ../" + input + " per.out && anaglyph_init && cp ../" +
           name + std::string(kept[1]) + " per.out && anaglyph_merge && mv anaglyph ../" + made + ") && rm -r " +
           folder + "\n";
}

// The commands of the tiles this map kept, and of no other tile that an
// earlier map left in the folder.
void write_tile_commands(const Request& request, const std::vector<Tile>& tiles, const std::vector<std::uint8_t>& kept,
                         float scale)
{
    std::string commands;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (kept[i] != 0) {
            commands += tile_command(request, tile_name(tiles[i], tiles), scale);
        }
    }
    write_text(tiles_path(request, std::string(map::row_of(request.kind).script)), commands);
}

// A spill past this is worth a line of the report.
constexpr std::uint64_t reported_spill = 64ULL << 20;

// The step of the byte tiles, and the scale with the light, or "any" where
// flat ground suggested none, as raster_dem says.
std::string scale_lines(const Request& request, const Layout& layout, const TileWork& work)
{
    std::string text;
    if (request.byte_tiles) {
        const std::string& unit = layout.input.elevation_unit;
        text += "step      " + formatted("%.6g", work.step) +
                (unit.empty() ? std::string(" a level (of the elevations' unit, metres in most models)")
                              : formatted(" %s a level", printable(unit).c_str())) +
                ", for every tile\n";
    }
    if (work.scale == 0 && !request.scale) {
        return text + "scale     any; the DEM is flat\n";
    }
    const std::string light = map::light_as_it_looks(request.light, request.azimuth, work.scale);
    return text + "scale     " + map::scale_text(work.scale) +
           (request.byte_tiles ? " on that step, " : " grey levels for each per cent of slope (a rise of 1 in 100), ") +
           light + "\n";
}

std::string report_text(const Request& request, const Layout& layout, const TileWork& work, std::uint64_t spilled,
                        double seconds)
{
    const MapGrid& grid = layout.grid;
    std::string text = formatted("map       %d x %d pixels", grid.width, grid.height);
    if (grid.system) {
        text += " in " + printable(*grid.system);
    }
    text += "\npixel     " + formatted("%.6g", grid.pixel) + printable(grid.ground_unit) +
            (grid.reprojected ? " (warped)" : "") + "\n";
    text += scale_lines(request, layout, work);
    if (map::takes_depth(request.kind, request.byte_tiles)) {
        text += formatted("depth     %.3g pixels of parallax between the lowest ground and the highest%s\n",
                          2 * work.parallax.half_depth, request.depth ? "" : " (1/30 of the width up to 1920 pixels)");
    }
    const map::KindRow& kind = map::row_of(request.kind);
    const map::TileShape tile = map::tile_of(request.kind, request.byte_tiles, depth_of(request, grid));
    text += formatted("tiles     %zu of %d x %d", layout.tiles.size(), tile.width, tile.height);
    if (request.tiles) {
        text += " kept in " + printable(quoted(*request.tiles)) + ", with " + std::string(kind.script);
    }
    if (spilled >= reported_spill) {
        text += formatted("\nkept      %.0f MB beside OUTPUT between the passes (%s), now gone",
                          double(spilled) / double(1 << 20), layout.grid.first_cell ? "filled voids" : "the warped grounds");
    }
    text += formatted("\ntime      %.2f s\n", seconds);
    return text + "output    " + printable(quoted(request.output)) + "\n";
}

// A whole path, so that a line runs alike from any folder; a name that is
// no file here (one of GDAL's own, /vsicurl/...) as it was given.
std::string whole_path(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const bool here = std::filesystem::exists(parent.empty() ? std::filesystem::path(".") : parent, error);
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return !here || error ? path : absolute.lexically_normal().string();
}

// A name that no line of a plan can carry, refused before any work.
void require_plan_names(const Request& request, const std::string& started_as)
{
    const std::string parts = map::parts_folder(request);
    const std::array<std::pair<std::string, std::string>, 4> names{{{request.input, whole_path(request.input)},
                                                                       {request.output, whole_path(request.output)},
                                                                       {parts, whole_path(parts)},
                                                                       {started_as, started_as}}};
    const std::array<const char*, 4> what{"INPUT", "OUTPUT", "DIR", "the tool"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!raster::shell_quoted(names[i].second)) {
            throw UsageError(std::string("--plan: ") + what[i] + " " + quoted(names[i].first) +
                             " holds a control byte, which no line of a plan can carry; nothing was written");
        }
    }
}

// The lines of the plan: a run of neighbouring tiles each, then the
// assembly, each with the first pass's findings so that none needs the
// others.
std::string plan_lines(const Request& request, const std::string& started_as, const std::vector<Tile>& tiles,
                       const Survey& found, float scale)
{
    Line line{request, whole_path(map::parts_folder(request)), found.step, found.lowest, found.highest, {}};
    line.request.input = whole_path(request.input);
    line.request.output = whole_path(request.output);
    if (request.tiles) {
        line.request.tiles = whole_path(*request.tiles);
    }
    line.request.scale = scale;
    line.request.plan = false;
    line.request.quiet = true;
    const auto command = [&](const Line& one) {
        std::string text = *raster::shell_quoted(started_as);
        for (const std::string& word : line_words(one)) {
            text += ' ';
            text += *raster::shell_quoted(word);
        }
        text += '\n';
        return text;
    };
    std::string lines;
    for (const auto& [first, last] : map::line_blocks(tiles.size(), map::row_of(request.kind).tiles_a_line)) {
        line.tiles.clear();
        for (std::size_t i = first; i < last; ++i) {
            line.tiles.push_back({tiles[i].tile_row, tiles[i].tile_column, found.outside[i]});
        }
        lines += command(line);
    }
    line.tiles.clear();
    return lines + command(line);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// GDAL started for the map, quiet, for as long as the run.
struct MapGdal {
    MapGdal()
    {
        raster::platform::keep_freed_memory();
        gdal_support::start(block_cache_megabytes);
    }
    gdal_support::QuietErrors quiet_errors;
};

// The parts of a line's tiles, made on every core.
void make_parts(const Line& line, const Layout& layout, const PartStamp& stamp)
{
    const Request& request = line.request;
    std::vector<Tile> tiles;
    for (const LineTile& wanted : line.tiles) {
        const auto tile = std::find_if(layout.tiles.begin(), layout.tiles.end(), [&](const Tile& t) {
            return t.tile_row == wanted.row && t.tile_column == wanted.column;
        });
        if (tile == layout.tiles.end()) {
            throw UsageError(formatted("--tile %d %d: the map has no such tile", wanted.row, wanted.column));
        }
        tiles.push_back(*tile);
    }
    const TileWork work = tile_work(request, layout, line.step, line.lowest, line.highest, *request.scale);
    on_every_core(source_of(request), layout.grid, tiles, [&](MapReader& reader, std::size_t i) {
        const Tile& tile = tiles[i];
        TileMade made = tile_made(work, reader, tile, line.tiles[i].outside, nullptr);
        write_part(part_path(line, tile_name(tile, layout.tiles)), made.pixels, stamp.of(tile),
                   made.kept);
    });
}

// The map from every tile's part, with the tiles' script, and the parts
// gone, with their folder where it was not the tiles'.
void assemble(const Line& line, const Layout& layout, const PartStamp& stamp)
{
    const Request& request = line.request;
    MapWriter writer(request.output, request.kind,
                     {layout.grid.width, layout.grid.height, layout.grid.geotransform, layout.grid.wkt});
    std::vector<std::uint8_t> kept(layout.tiles.size(), 0);
    write_map(
        source_of(request), layout.grid, layout.tiles, writer,
        [&](MapReader&, const Tile& tile) {
            const std::size_t i = std::size_t(&tile - layout.tiles.data());
            Part part = read_part(part_path(line, tile_name(tile, layout.tiles)), tile,
                                  map::part_bytes(tile), stamp.of(tile));
            kept[i] = part.kept ? 1 : 0;
            return std::move(part.pixels);
        },
        {});
    writer.finish();
    writer.after_finish([&] {
        if (request.tiles) {
            write_tile_commands(request, layout.tiles, kept, *request.scale);
        }
        // The lines' parts are in OUTPUT now.
        std::error_code error;
        for (const Tile& tile : layout.tiles) {
            std::filesystem::remove(part_path(line, tile_name(tile, layout.tiles)), error);
        }
        if (line.parts != request.tiles) {
            std::filesystem::remove(line.parts, error);  // where it is empty
        }
    });
}

}  // namespace

void make_map(const Request& request, const std::string& started_as)
{
    const auto start = std::chrono::steady_clock::now();
    require_map_format(request.output);
    if (request.plan) {
        require_plan_names(request, started_as);
    }
    const MapGdal gdal;
    gdal_support::Progress progress(!request.quiet && !request.plan && raster::platform::is_terminal(2));
    const Layout layout(request, request.plan ? std::optional(map::parts_folder(request)) : std::nullopt);
    MapWriter writer(request.output, request.kind,
                     {layout.grid.width, layout.grid.height, layout.grid.geotransform, layout.grid.wkt});

    // The first pass: the step and the scale that the tiles share, with the
    // voids it filled (a warped map's grounds) kept for the second (a plan's
    // lines make them again).
    GroundSpill spill(request.output, request.plan ? 0 : layout.tiles.size(),
                      std::uint64_t(layout.grid.width) * std::uint64_t(layout.grid.height),
                      !layout.grid.first_cell.has_value());
    const Survey found = survey(source_of(request), layout.grid, layout.tiles, spill,
                                progress.own_part(0, request.plan ? 1.0 : 0.4));
    road::warn_of_undeclared_voids(layout.input, found.voids);
    const float scale = request.scale.value_or(suggested_scale(request, layout.grid, found));
    if (request.plan) {
        raster::print(plan_lines(request, started_as, layout.tiles, found, scale));
        return;
    }

    // The second pass: every tile made on every core.
    const TileWork work = tile_work(request, layout, found.step, found.lowest, found.highest, scale);
    std::vector<std::uint8_t> kept(layout.tiles.size(), 0);
    write_map(
        source_of(request), layout.grid, layout.tiles, writer,
        [&](MapReader& reader, const Tile& tile) {
            const std::size_t i = std::size_t(&tile - layout.tiles.data());
            TileMade made = tile_made(work, reader, tile, found.outside[i], &spill);
            kept[i] = made.kept ? 1 : 0;
            return std::move(made.pixels);
        },
        progress.own_part(0.4, 0.85));
    writer.finish(progress.own_part(0.85, 1.0));
    writer.after_finish([&] {
        if (request.tiles) {
            write_tile_commands(request, layout.tiles, kept, scale);
        }
        progress.finish();
        if (!request.quiet) {
            raster::print(report_text(request, layout, work, spill.size(), seconds_since(start)));
        }
    });
}

void run_line(const Line& line)
{
    const MapGdal gdal;
    const Layout layout(line.request, line.parts);
    const PartStamp stamp = part_stamp(line, layout.grid);
    if (line.tiles.empty()) {
        assemble(line, layout, stamp);
    } else {
        make_parts(line, layout, stamp);
    }
}

}  // namespace map::io
