// raster_dem: turns any elevation model that GDAL reads into relief's DEM.
//
// The largest window of the DEM's 735 : 927 shape centred in the data (or
// in the window asked for) becomes 735 x 927 pixels that are square on the
// ground: a geographic input, or a projected one whose pixels are not
// square on the ground (Web Mercator over a large area), is warped to the
// UTM zone of the window's centre first. Fewer input cells than DEM pixels
// are enlarged smoothly, each keeping its mean. Voids in the data are filled
// to continue the slopes around them and the outside of the data calm, and
// the exact lowest and highest elevation of the DEM's pixels, filled and
// enlarged, become 0 and 255. OUTPUT is the raw DEM; its ENVI header beside
// it holds the georeferencing. The GDAL side of all this is in road/; here
// are the command line and the flow.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "dem/dem_preparation.hpp"
#include "relief/dem_file.hpp"
#include "road/dem_output.hpp"
#include "road/dem_sidecars.hpp"
#include "road/elevations.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "road/dem_frame.hpp"
#include "tools/dem_report.hpp"
#include "core/command_line.hpp"

namespace {

constexpr raster::Program dem_program{
    "raster_dem",
    "[--quiet] [--range LOW HIGH] [--window XMIN YMIN XMAX YMAX | --whole]\n"
    " [--outside LEVEL] [--band N] [--nodata VALUE] INPUT OUTPUT",
    "Turns an elevation model that GDAL reads (GeoTIFF, SRTM .hgt, ASCII grid,\n"
    "VRT ...) into a DEM for relief: a raw raster of 735 x 927 bytes, with an\n"
    "ENVI header beside it (OUTPUT's name ending in .hdr) for the georeferencing\n"
    "and, where the DEM reaches past the data, the mask of the outside that GDAL\n"
    "reads (OUTPUT.msk); a device as OUTPUT gets the DEM alone.\n"
    "  the window  the largest of the DEM's 735 : 927 shape centred in the data,\n"
    "              or in --window (in the input's coordinates; for a picture\n"
    "              without georeferencing, in columns and rows); with --whole\n"
    "              the smallest that holds all of the data\n"
    "  pixels      square on the ground: a longitude and latitude grid is\n"
    "              warped to the UTM zone of the window's centre\n"
    "  no data     voids filled to continue the slopes around them; the outside\n"
    "              of the data levelled off from its edge, or flat at LEVEL\n"
    "              with --outside\n"
    "  elevations  the exact lowest becomes 0 and the highest 255, or LOW and\n"
    "              HIGH with --range (values outside it clip)\n"
    "  --band N    the band to read (1 by default)\n"
    "  --nodata V  cells of V have no data, whatever the input declares\n"
    "  --quiet     no report, and no progress (shown on a terminal only)\n"
    "It reports the window, the pixel size, the range, a scale for relief and\n"
    "the command that shades the DEM with it:\n"
    "  raster_dem terrain.tif dem.raw && printf 'dem.raw shaded.raw b 10\\n' | relief >/dev/null\n"
    "See man raster_dem for more.\n",
    true};

using dem::GroundBox;
using relief::dem_size;

struct Options {
    std::optional<dem::ElevationRange> range;
    std::string range_text;  // as the user wrote it, for messages
    std::optional<GroundBox> window;
    bool whole = false;             // frame all of the data
    std::optional<double> outside;  // the elevation outside the data, flat
    std::string outside_text;
    int band = 1;
    bool band_chosen = false;
    std::optional<double> nodata;  // the cells' value that marks no data, as the user declares it
    bool quiet = false;
    std::string input;
    std::string output;
};

// The options raster_dem takes, and how many values each.
constexpr std::array<raster::OptionSpec, 7> option_specs{{
    {"--quiet", "-q", 0},
    {"--range", "", 2},
    {"--window", "", 4},
    {"--whole", "", 0},
    {"--outside", "", 1},
    {"--band", "", 1},
    {"--nodata", "", 1},
}};

Options options_from(const std::vector<std::string>& arguments)
{
    const raster::CommandLine line = raster::parse_command_line(dem_program, arguments, option_specs, 2, 2);
    Options options;
    for (const raster::GivenOption& given : line.options) {
        std::vector<double> values;
        for (const std::string& value : given.values) {
            values.push_back(raster::option_number(dem_program, value, given.name));
        }
        if (given.name == "--quiet") {
            options.quiet = true;
        } else if (given.name == "--range") {
            options.range_text = given.values[0] + " " + given.values[1];
            options.range = dem::ElevationRange{values[0], values[1]};
        } else if (given.name == "--window") {
            options.window = GroundBox{values[0], values[1], values[2], values[3]};
        } else if (given.name == "--whole") {
            options.whole = true;
        } else if (given.name == "--outside") {
            options.outside_text = given.values[0];
            options.outside = values[0];
        } else if (given.name == "--nodata") {
            options.nodata = values[0];
        } else if (given.name == "--band") {
            options.band = raster::band_number(dem_program, given.values[0]);
            options.band_chosen = true;
        }
    }
    const std::vector<std::string>& files = line.positionals;
    options.input = files[0];
    options.output = files[1];
    if (options.range && !(options.range->low < options.range->high)) {
        throw raster::UsageError("--range " + options.range_text + ": LOW must be below HIGH");
    }
    if (options.range && !std::isfinite(options.range->high - options.range->low)) {
        throw raster::UsageError("--range " + options.range_text + ": the range is wider than a number holds");
    }
    if (options.window && options.whole) {
        throw raster::UsageError("--window and --whole each choose the frame: give one (see raster_dem --help)");
    }
    if (options.window && options.window->empty()) {
        throw raster::UsageError("--window: XMIN must be below XMAX and YMIN below YMAX");
    }
    return options;
}

// What the DEM came to: its stretch, what clipped, and the scale for relief.
struct Stretched {
    dem::ElevationRange range;
    dem::Clipped clipped;
    double scale;
};

// The figures of the report, as the frame and the DEM measured them.
tools::DemReport report_of(const Options& options, const road::Input& input, const road::DemFrame& frame,
                           const road::Elevations& elevations, const Stretched& stretched,
                           const road::Destination& destination)
{
    tools::DemReport figures;
    figures.georeferenced = input.georeferenced;
    figures.window = frame.window;
    figures.system = frame.system;
    figures.ground_unit = frame.ground_unit;
    figures.cells = frame.cells;
    figures.input_columns = input.columns;
    figures.input_rows = input.rows;
    figures.averaged = frame.averaged;
    figures.enlargement = frame.enlargement;
    figures.ground_scale = frame.ground_scale;
    figures.elevation_unit = input.elevation_unit;
    figures.elevations = elevations.range;
    figures.filled = elevations.holes;
    figures.stretch = stretched.range;
    figures.clipped = stretched.clipped;
    figures.scale = stretched.scale;
    if (options.outside) {
        figures.outside_level = options.outside_text;
    }
    figures.output = options.output;
    figures.shaded_name = destination.shaded_name;
    figures.mask_name = destination.mask_name;
    figures.device = destination.device;
    figures.standard_output = destination.standard_output;
    figures.mask = destination.mask;
    return figures;
}

void make_dem(const Options& options)
{
    gdal_support::start();
    const gdal_support::QuietErrors quiet_errors;
    gdal_support::Progress progress(!options.quiet && raster::platform::is_terminal(2));

    // Open, and refuse an OUTPUT that would land on the input.
    const road::Input input = road::open_input(options.input, options.band, options.band_chosen, options.nodata);
    road::Destination destination = road::destination_of(options.output);
    road::require_output_apart_from_input(options.input, options.output, destination);
    // DemFrame, then read (the warp enlarges cells fewer than the DEM's pixels
    // first), then fill the pixels without data.
    const road::DemFrame frame = road::make_dem_frame(input, options.window, options.whole);
    road::Elevations elevations = road::read_elevations(input, frame, progress);
    road::UndeclaredVoids voids;
    voids.add(elevations.values, elevations.values.size());
    road::warn_of_undeclared_voids(input, voids);
    road::fill_and_measure(elevations, input, options.outside, progress.own_part(0.8, 1.0));
    progress.finish();

    // Stretch to bytes, and write the DEM with its sidecars.
    raster::Raster dem(dem_size);
    Stretched stretched{options.range.value_or(elevations.range), {}, 0};
    stretched.clipped = dem::stretch_to_bytes(elevations.values, stretched.range, dem.bytes());
    stretched.scale = dem::suggested_scale({dem.bytes(), dem_size.width, dem_size.height}, elevations.hole_pixels);
    const std::vector<road::Sidecar> sidecars = road::sidecars_of(frame, elevations, options.output, destination);
    road::write_dem_and_sidecars(options.output, dem, sidecars);

    // Report, and warn after it.
    if (!options.quiet) {
        const tools::DemReport figures = report_of(options, input, frame, elevations, stretched, destination);
        road::print_report(tools::report_text(figures), options.output, destination, sidecars);
    }
    const std::optional<std::string> warning = tools::outside_warning(elevations.holes, options.outside.has_value());
    if (warning) {
        raster::warn(*warning);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(dem_program, argc, argv,
                               [](const std::vector<std::string>& arguments) { make_dem(options_from(arguments)); });
}
