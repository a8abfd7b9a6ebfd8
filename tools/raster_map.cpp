// raster_map: the relief or the anaglyph of a whole elevation model at full
// detail, from tiles that the programs' own rules shade (map/, map/io/).
//
// The command line only: a user's arguments are a map::Request, a plan's
// line (first word "line") a map::Line, each then one call into the map's
// flow (map/io/make_map.hpp).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/program.hpp"
#include "map/io/make_map.hpp"
#include "map/request.hpp"

namespace {

constexpr raster::Program map_program{
    "raster_map",
    "relief|anaglyph INPUT OUTPUT [--side t|r|b | --light DEGREES] [--scale S] [--depth PIXELS]\n"
    " [--pixel SIZE] [--window XMIN YMIN XMAX YMAX | --whole] [--band N] [--nodata VALUE]\n"
    " [--byte-tiles] [--tiles DIR] [--plan] [--quiet]",
    "Makes the shaded relief, or the red-green anaglyph, of all of an elevation\n"
    "model that GDAL reads, at full detail: OUTPUT.tif is a tiled DEFLATE GeoTIFF\n"
    "with overviews, OUTPUT.png a PNG with its world file, both on the map's grid.\n"
    "  the map     all of the data, or --window (in the input's coordinates), in\n"
    "              pixels as fine as the input's cells and square on the ground\n"
    "              (a longitude and latitude grid is warped to the UTM zone of\n"
    "              its centre), or of --pixel SIZE ground units\n"
    "  the shading relief's rule on the elevations themselves, in tiles of\n"
    "              735 x 927 (the anaglyph's 1024 x 1024 views), overlapping,\n"
    "              so that no edge shows\n"
    "  --side      the light, as relief takes it: b (by default) lights the map\n"
    "              from the top, t from the bottom, r from the left\n"
    "  --light     the light from DEGREES clockwise from the top (315: the\n"
    "              top left), in place of --side\n"
    "  --scale     grey levels a per cent of slope; by default the one that\n"
    "              shades nine slopes in ten within 28 ... 228\n"
    "  --depth     the anaglyph's parallax in pixels between the lowest ground\n"
    "              and the highest; by default 1/30 of the width up to 1920\n"
    "  --byte-tiles the tiles are relief's byte DEMs at one elevation step, and\n"
    "              --scale relief's on that step\n"
    "  the outside transparent: 0 in both; the anaglyph is the fold's byte, shown\n"
    "              in colour through the colour table of the file\n"
    "  --tiles DIR keeps every tile's elevations (with --byte-tiles its DEM) and\n"
    "              ENVI header, and the command that shades it (DIR/shade-tiles.sh,\n"
    "              run in DIR)\n"
    "  --plan      prints commands of a few dozen tiles each and a last one that\n"
    "              assembles OUTPUT, to run anywhere that shares OUTPUT.parts\n"
    "              (or DIR, with --tiles): in any order, they give the same\n"
    "              bytes as one run\n"
    "              (raster_map ... --plan >plan; head -n -1 plan | parallel;\n"
    "              tail -n 1 plan | sh)\n"
    "  --quiet     no report, and no progress (shown on a terminal only)\n"
    "See man raster_map for more.\n",
    true};

// The tool as the user started it, which the plan's lines start again: by
// its name where it was found on the path, else by its whole path.
std::string started_as(int argc, char** argv)
{
    if (argc > 0 && std::string_view(argv[0]).find('/') != std::string_view::npos) {
        std::error_code error;
        const std::filesystem::path whole = std::filesystem::absolute(argv[0], error);
        if (!error) {
            return whole.string();
        }
    }
    return "raster_map";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string tool = started_as(argc, argv);
    return raster::run_program(map_program, argc, argv, [&](const std::vector<std::string>& arguments) {
        if (map::is_line(arguments)) {
            map::io::run_line(map::line_from(map_program, arguments));
            return;
        }
        map::io::make_map(map::request_from(map_program, arguments), tool);
    });
}
