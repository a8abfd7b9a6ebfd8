// raster_dem: turns any elevation model that GDAL reads into relief's DEM.
//
// The largest window of the DEM's 735 : 927 shape centred in the data (or
// in the window asked for) becomes 735 x 927 pixels that are square on the
// ground: a geographic input is warped to the UTM zone of the window's
// centre first. Fewer input cells than DEM pixels are enlarged smoothly,
// each keeping its mean. Voids in the data are filled to continue the slopes
// around them and the outside of the data calm, and the exact lowest and
// highest elevation become 0 and 255. OUTPUT is the raw DEM; its ENVI header
// beside it holds the georeferencing.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "relief/dem_file.hpp"
#include "dem/dem_preparation.hpp"
#include "tools/gdal_support.hpp"
#include "dem/enlargement.hpp"
#include "dem/ground_geometry.hpp"
#include "dem/nodata_fill.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "tools/tool_arguments.hpp"

namespace {

constexpr raster::Program dem_program{
    "raster_dem",
    "[--quiet] [--range LOW HIGH] [--window XMIN YMIN XMAX YMAX | --whole]\n"
    " [--outside LEVEL] [--band N] INPUT OUTPUT",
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
    "  --quiet     no report, and no progress (shown on a terminal only)\n"
    "It reports the window, the pixel size, the range, a scale for relief and\n"
    "the command that shades the DEM with it:\n"
    "  raster_dem terrain.tif dem.raw && printf 'dem.raw shaded.raw b 10\\n' | relief >/dev/null\n"
    "See man raster_dem for more.\n",
    true};

using gdal_support::Arguments;
using gdal_support::Dataset;
using gdal_support::Progress;
using gdal_support::reason;
using gdal_support::SpatialReference;
using gdal_support::traditional;
using gdal_support::Transformation;
using gdal_support::wkt_of;

using raster::Failure;
using raster::quoted;
using dem::GroundBox;

using relief::dem_size;

// --- The command line -------------------------------------------------------

struct Options {
    std::optional<dem::ElevationRange> range;
    std::string range_text;  // as the user wrote it, for messages
    std::optional<GroundBox> window;
    bool whole = false;  // frame all of the data
    std::optional<double> outside;  // the elevation outside the data, flat
    std::string outside_text;
    int band = 1;
    bool band_chosen = false;
    bool quiet = false;
    std::string input;
    std::string output;
};

// The options raster_dem takes, and how many values each.
constexpr std::array<tools::OptionSpec, 6> option_specs{{
    {"--quiet", "-q", 0},
    {"--range", "", 2},
    {"--window", "", 4},
    {"--whole", "", 0},
    {"--outside", "", 1},
    {"--band", "", 1},
}};

double number(const std::string& text, std::string_view what)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
        throw raster::UsageError(std::string(what) + " '" + text + "' is not a number (see raster_dem --help)");
    }
    return value;
}

Options options_from(const std::vector<std::string>& arguments)
{
    const tools::CommandLine line = tools::parse_command_line(dem_program, arguments, option_specs, 2, 2);
    Options options;
    for (const tools::GivenOption& given : line.options) {
        std::vector<double> values;
        for (const std::string& value : given.values) {
            values.push_back(number(value, given.name));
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
        } else if (given.name == "--band") {
            if (values[0] < 1 || values[0] != std::floor(values[0]) || values[0] > 1e6) {
                throw raster::UsageError("--band takes a band number from 1 (see raster_dem --help)");
            }
            options.band = static_cast<int>(values[0]);
            options.band_chosen = true;
        }
    }
    const std::vector<std::string>& files = line.positionals;
    options.input = files[0];
    options.output = files[1];
    if (options.range && !(options.range->low < options.range->high)) {
        throw Failure("--range " + options.range_text + ": LOW must be below HIGH");
    }
    if (options.range && !std::isfinite(options.range->high - options.range->low)) {
        throw Failure("--range " + options.range_text + ": the range is wider than a number holds");
    }
    if (options.window && options.whole) {
        throw raster::UsageError("--window and --whole each choose the frame: give one (see raster_dem --help)");
    }
    if (options.window && options.window->empty()) {
        throw Failure("--window: XMIN must be below XMAX and YMIN below YMAX");
    }
    return options;
}

// --- The input --------------------------------------------------------------

struct Input {
    Dataset file;
    Dataset band_dataset;  // a dataset of the one band read, in ground coordinates with y upwards
    int columns;
    int rows;
    std::array<double, 6> geotransform;
    SpatialReference reference;  // null without a coordinate system
    bool georeferenced;
    GroundBox extent;
    std::string elevation_unit;
};

// The names of the usual sidecars of the raster `name`.
std::vector<std::string> sidecar_names(const std::string& name)
{
    std::vector<std::string> names;
    const std::string stem = CPLResetExtension(name.c_str(), "");
    const std::string bare_stem = stem.substr(0, stem.size() - 1);
    for (const char* sidecar : {".prj", ".PRJ", ".hdr", ".HDR", ".wld", ".tfw", ".aux.xml"}) {
        names.push_back(bare_stem + sidecar);
    }
    names.push_back(name + ".aux.xml");
    return names;
}

// A support file that is there but is no regular file (a folder, or a FIFO,
// where GDAL's open would wait for a writer) is refused as an unreadable
// one is: GDAL would take it for one that is not there.
void require_regular_support_file(const std::string& support_name, const VSIStatBufL& status,
                                  const std::string& name)
{
    if (!VSI_ISREG(status.st_mode)) {
        throw Failure("cannot read " + quoted(support_name) + ", which belongs to " + quoted(name) + ": " +
                      (VSI_ISDIR(status.st_mode) ? std::string(std::strerror(EISDIR)) : "not a regular file"));
    }
}

// Before GDAL opens `name`, which would read its sidecars.
void require_regular_sidecars(const std::string& name)
{
    for (const std::string& sidecar : sidecar_names(name)) {
        VSIStatBufL status{};
        if (VSIStatL(sidecar.c_str(), &status) == 0) {
            require_regular_support_file(sidecar, status, name);
        }
    }
}

// GDAL takes a support file that it cannot read for one that is not there,
// and then leaves it out of the dataset's file list. Each small file beside
// the raster, listed or named as the usual sidecars are, is read once here,
// so that a read error in one is a failure rather than a DEM without its
// place on the map.
std::vector<std::string> support_files_of(GDALDatasetH file, const std::string& name)
{
    std::vector<std::string> names = sidecar_names(name);
    char** const listed = GDALGetFileList(file);
    for (int i = 1; listed != nullptr && listed[i] != nullptr; ++i) {
        names.emplace_back(listed[i]);
    }
    CSLDestroy(listed);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::erase(names, name);
    return names;
}

void require_readable_support_files(GDALDatasetH file, const std::string& name)
{
    constexpr vsi_l_offset largest_support_file = 1 << 20;
    for (const std::string& support_name : support_files_of(file, name)) {
        VSIStatBufL status{};
        if (VSIStatL(support_name.c_str(), &status) != 0) {
            continue;
        }
        require_regular_support_file(support_name, status, name);
        if (static_cast<vsi_l_offset>(status.st_size) > largest_support_file) {
            continue;
        }
        std::vector<char> bytes(static_cast<std::size_t>(status.st_size) + 1);
        errno = 0;
        VSILFILE* support = VSIFOpenL(support_name.c_str(), "rb");
        const std::size_t got = support != nullptr ? VSIFReadL(bytes.data(), 1, bytes.size(), support) : 0;
        const int error = errno;
        if (support != nullptr) {
            VSIFCloseL(support);
        }
        if (support == nullptr || got != static_cast<std::size_t>(status.st_size)) {
            throw Failure("cannot read " + quoted(support_name) + ", which belongs to " + quoted(name) + ": " +
                          (error != 0 ? std::string(std::strerror(error))
                                       : std::to_string(got) + " of its " + std::to_string(status.st_size) +
                                             " bytes came in"));
        }
    }
}

// A VRT, a mosaic of other files that it opens as it reads them.
bool is_mosaic(GDALDatasetH file)
{
    return std::string_view(GDALGetDescription(GDALGetDatasetDriver(file))) == "VRT";
}

// Three bands or more, among them red, green and blue.
bool is_colour_picture(GDALDatasetH file)
{
    bool red = false;
    bool green = false;
    bool blue = false;
    for (int b = 1; b <= GDALGetRasterCount(file); ++b) {
        const GDALColorInterp colour = GDALGetRasterColorInterpretation(GDALGetRasterBand(file, b));
        red |= colour == GCI_RedBand;
        green |= colour == GCI_GreenBand;
        blue |= colour == GCI_BlueBand;
    }
    return GDALGetRasterCount(file) >= 3 && red && green && blue;
}

// For a file that GDAL did not recognise and that looks like a raw raster
// (named as one, or of the size of relief's DEM), how GDAL comes to read it.
std::string raw_raster_hint(const std::string& name)
{
    VSIStatBufL status{};
    const std::string extension = CPLString(CPLGetExtension(name.c_str())).tolower();
    const bool raw_name = extension == "raw" || extension == "bin" || extension == "bil" || extension == "bip" ||
                          extension == "bsq" || extension == "dat";
    if (std::string_view(CPLGetLastErrorMsg()).find("not recognized") == std::string_view::npos ||
        VSIStatL(name.c_str(), &status) != 0 || !VSI_ISREG(status.st_mode) ||
        !(raw_name || static_cast<std::size_t>(status.st_size) == dem_size.bytes())) {
        return "";
    }
    return "; GDAL reads a raw raster only with a header beside it, such as an ENVI " +
           quoted(CPLResetExtension(name.c_str(), "hdr")) +
           " that gives its samples, lines and data type (man raster_dem shows the one of relief's DEM)";
}

Input open_input(const Options& options)
{
    Input input{};
    require_regular_sidecars(options.input);
    CPLErrorReset();
    // Overviews are never read: they are coarser, and may be nearest samples.
    const char* const open_options[] = {"OVERVIEW_LEVEL=NONE", nullptr};
    const auto open = [&] {
        input.file.reset(GDALOpenEx(options.input.c_str(),
                                    GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr,
                                    open_options, nullptr));
        if (!input.file) {
            throw Failure("cannot open " + quoted(options.input) + " as a raster: " + reason() +
                          raw_raster_hint(options.input));
        }
    };
    open();
    // Decoding threads serve a compressed input, and only add work on raw
    // blocks. GDAL takes the setting as it opens a file, so a compressed
    // one is opened again with them; a VRT opens its own files as it reads
    // them, which may be compressed. A user's own setting stands.
    if (CPLGetConfigOption("GDAL_NUM_THREADS", nullptr) == nullptr) {
        const char* const compression = GDALGetMetadataItem(input.file.get(), "COMPRESSION", "IMAGE_STRUCTURE");
        const bool mosaic = is_mosaic(input.file.get());
        if (mosaic || (compression != nullptr && !EQUAL(compression, "NONE"))) {
            CPLSetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS");
            if (!mosaic) {
                open();
            }
        }
    }
    const GDALDatasetH file = input.file.get();
    const int bands = GDALGetRasterCount(file);
    if (options.band > bands) {
        throw Failure(quoted(options.input) + " has " + std::to_string(bands) + (bands == 1 ? " band" : " bands") +
                      ", so no band " + std::to_string(options.band));
    }
    if (!options.band_chosen && is_colour_picture(file)) {
        raster::warn(quoted(options.input) + " is a colour picture (red, green and blue bands); elevations are "
                     "expected, and band 1 is read as them (--band chooses another)");
    }
    input.columns = GDALGetRasterXSize(file);
    input.rows = GDALGetRasterYSize(file);
    input.georeferenced = GDALGetGeoTransform(file, input.geotransform.data()) == CE_None;
    const GDALRasterBandH band = GDALGetRasterBand(file, options.band);
    input.elevation_unit = GDALGetRasterUnitType(band);
    if (const OGRSpatialReferenceH reference = GDALGetSpatialRef(file); reference != nullptr) {
        input.reference = traditional(SpatialReference(OSRClone(reference)));
    }
    // A support file that could not be read (a .prj, an .aux.xml) leaves
    // the raster without its coordinate system: a failure, not a DEM in the
    // wrong place.
    if (CPLGetLastErrorType() == CE_Failure) {
        throw Failure("cannot read " + quoted(options.input) + ": " + reason());
    }
    require_readable_support_files(file, options.input);

    // One band, and for a picture without georeferencing, ground coordinates
    // of one unit a pixel with y upwards, so that every input is warped alike.
    Arguments translation;
    // "-ovr NONE" also keeps GDAL from copying a VRT input as it is, which
    // it cannot do from a file opened without its overviews (it crashes).
    translation << "-of" << "VRT" << "-b" << std::to_string(options.band) << "-ovr" << "NONE";
    if (!input.georeferenced) {
        input.geotransform = dem::picture_geotransform.g;
        const dem::GroundPoint upper_left = dem::picture_geotransform.at(0, 0);
        const dem::GroundPoint lower_right = dem::picture_geotransform.at(input.columns, input.rows);
        translation << "-a_ullr" << upper_left.x << upper_left.y << lower_right.x << lower_right.y;
    }
    const gdal_support::TranslateOptions translate_options(GDALTranslateOptionsNew(translation.list(), nullptr));
    input.band_dataset.reset(GDALTranslate("", file, translate_options.get(), nullptr));
    if (!input.band_dataset) {
        throw Failure("cannot read band " + std::to_string(options.band) + " of " + quoted(options.input) + ": " +
                      reason());
    }
    input.extent = dem::extent_of({input.geotransform}, input.columns, input.rows);
    if (!std::isfinite(input.extent.width() * input.extent.height()) || input.extent.empty()) {
        throw Failure(quoted(options.input) + " has a geotransform whose extent is not a finite area");
    }
    return input;
}

// Refuses an extent that its coordinate system cannot hold: latitudes beyond
// the poles, or projected coordinates far outside the area the projection is
// made for (there GDAL's transformations give nonsense, or never end).
void require_extent_in_area_of_use(const Input& input, const std::string& name)
{
    if (!input.reference) {
        return;
    }
    const GroundBox& e = input.extent;
    if (OSRIsGeographic(input.reference.get())) {
        constexpr double slack = 1e-6;
        if (e.ymin < -90 - slack || e.ymax > 90 + slack || e.xmin < -540 || e.xmax > 540) {
            throw Failure(quoted(name) + CPLString().Printf(" spans latitudes %g ... %g and longitudes %g ... %g, "
                                                            "beyond the globe",
                                                            e.ymin, e.ymax, e.xmin, e.xmax));
        }
        return;
    }
    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
    if (OSRGetAreaOfUse(input.reference.get(), &west, &south, &east, &north, nullptr) == 0 || west > east) {
        return;  // unknown, or across the antimeridian: nothing to hold it against
    }
    const SpatialReference geographic = traditional(SpatialReference(OSRCloneGeogCS(input.reference.get())));
    const Transformation to_input(OCTNewCoordinateTransformation(geographic.get(), input.reference.get()));
    GroundBox area{};
    if (!to_input || OCTTransformBounds(to_input.get(), west, south, east, north, &area.xmin, &area.ymin,
                                        &area.xmax, &area.ymax, 21) == 0) {
        return;
    }
    // Data often reach somewhat past the area of use (a UTM zone's
    // neighbours); an extent many times its size is a broken geotransform.
    const GroundBox widened{area.xmin - area.width(), area.ymin - area.height(), area.xmax + area.width(),
                            area.ymax + area.height()};
    if (e.xmin < widened.xmin || e.xmax > widened.xmax || e.ymin < widened.ymin || e.ymax > widened.ymax) {
        throw Failure(quoted(name) + CPLString().Printf(" spans %g ... %g, %g ... %g, far outside the area where "
                                                        "its coordinate system holds (%g ... %g, %g ... %g)",
                                                        e.xmin, e.xmax, e.ymin, e.ymax, area.xmin, area.xmax,
                                                        area.ymin, area.ymax));
    }
}

// --- The plan: where the DEM lies, in which coordinate system --------------

struct Plan {
    SpatialReference reference;  // of the DEM; null without one
    GroundBox window;            // the DEM, in those coordinates
    std::array<double, 4> cells; // the window in input columns and rows: first, last
    bool averaged;               // more input cells than DEM pixels
    double enlargement;          // DEM pixels a cell spans across, where fewer
    bool reprojected;            // into another coordinate system than the input's
};

// The input's `region` projected: the box inside its projected outline, or
// with `whole` the box around it.
GroundBox projected_box(const GroundBox& region, OGRCoordinateTransformationH to_utm, bool whole)
{
    std::vector<dem::GroundPoint> samples = dem::outline_samples(region, 64);
    if (!gdal_support::transform(to_utm, samples)) {
        throw Failure("cannot project the window to UTM: " + reason());
    }
    const dem::OutlineBoxes boxes = dem::boxes_of_outline(samples);
    return whole ? boxes.around : boxes.inside;
}

// The projection a longitude and latitude region is warped to: the UTM zone
// of its centre where UTM holds it, else a Lambert azimuthal equal-area
// projection centred on it. A region that no projection shows with square
// pixels (more than half the globe around, or around a pole) is refused.
SpatialReference projection_for(const GroundBox& region, const std::string& name)
{
    const double longitude = (region.xmin + region.xmax) / 2;
    const double latitude = (region.ymin + region.ymax) / 2;
    SpatialReference reference(OSRNewSpatialReference(nullptr));
    if (dem::utm_holds(region)) {
        if (OSRImportFromEPSG(reference.get(), dem::utm_epsg(longitude, latitude)) != OGRERR_NONE) {
            throw Failure("cannot make the UTM coordinate system: " + reason());
        }
        return reference;
    }
    if (region.width() > 180 || region.ymin <= -89.9 || region.ymax >= 89.9) {
        throw Failure(quoted(name) + CPLString().Printf(" spans %g degrees of longitude and latitudes %g ... %g: "
                                                        "no map shows that much with square pixels; choose a "
                                                        "part with --window",
                                                        region.width(), region.ymin, region.ymax));
    }
    const std::string definition =
        CPLString().Printf("+proj=laea +lat_0=%.10g +lon_0=%.10g +datum=WGS84 +units=m +no_defs", latitude,
                           dem::longitude_near(longitude, 0));
    if (OSRImportFromProj4(reference.get(), definition.c_str()) != OGRERR_NONE) {
        throw Failure("cannot make a projection centred on " + quoted(name) + ": " + reason());
    }
    OSRSetProjCS(reference.get(), CPLString().Printf("Lambert azimuthal equal-area at %.6g, %.6g", latitude,
                                                      dem::longitude_near(longitude, 0)));
    return reference;
}

// Ground metres a unit of the projected `reference` spans at (x, y), across
// and down: on its own ellipsoid, from the longitudes and latitudes a small
// step apart. Nothing where the point cannot be taken back to them.
using dem::GroundScale;

std::optional<GroundScale> ground_scale(OGRSpatialReferenceH reference, double x, double y, double step)
{
    SpatialReference geographic(OSRCloneGeogCS(reference));
    if (!geographic) {
        return std::nullopt;
    }
    OSRSetAxisMappingStrategy(geographic.get(), OAMS_TRADITIONAL_GIS_ORDER);
    const Transformation to_degrees(OCTNewCoordinateTransformation(reference, geographic.get()));
    if (!to_degrees) {
        return std::nullopt;
    }
    std::vector<dem::GroundPoint> points{{x, y}, {x + step, y}, {x, y + step}};
    if (!gdal_support::transform(to_degrees.get(), points)) {
        return std::nullopt;
    }
    const dem::Ellipsoid ellipsoid{OSRGetSemiMajor(reference, nullptr), OSRGetSemiMinor(reference, nullptr)};
    return dem::ground_scale(ellipsoid, points[0], points[1], points[2], step);
}

// True when a projected input's pixels are not square on the ground, or
// their ground size changes by more than 1 % across `window`: then it is
// warped as a geographic input is.
bool distorted(OGRSpatialReferenceH reference, const GroundBox& window)
{
    const double step = window.width() / dem_size.width;
    std::vector<GroundScale> scales;
    for (const auto& [x, y] : {std::pair{(window.xmin + window.xmax) / 2, (window.ymin + window.ymax) / 2},
                               std::pair{window.xmin, window.ymin}, std::pair{window.xmax, window.ymin},
                               std::pair{window.xmin, window.ymax}, std::pair{window.xmax, window.ymax}}) {
        const std::optional<GroundScale> scale = ground_scale(reference, x, y, step);
        if (!scale) {
            return false;  // no ground to measure it on
        }
        scales.push_back(*scale);
    }
    return dem::distorted(scales);
}

// The longitudes and latitudes around a projected `region`.
GroundBox geographic_region(const GroundBox& region, OGRSpatialReferenceH reference)
{
    SpatialReference geographic(OSRCloneGeogCS(reference));
    OSRSetAxisMappingStrategy(geographic.get(), OAMS_TRADITIONAL_GIS_ORDER);
    const Transformation to_degrees(OCTNewCoordinateTransformation(reference, geographic.get()));
    return to_degrees ? projected_box(region, to_degrees.get(), true) : GroundBox{};
}

Plan make_plan(const Input& input, const Options& options)
{
    require_extent_in_area_of_use(input, options.input);
    GroundBox asked = input.extent;
    if (options.window) {
        asked = *options.window;
        if (!input.georeferenced) {
            asked = dem::picture_ground(asked);
        }
    }
    // A window is framed as asked; where it reaches past the data, the
    // outside is filled as the outside of a border is, and counted.
    const GroundBox region = asked;
    if (intersection(asked, input.extent).empty()) {
        const GroundBox& given = *options.window;  // as the user wrote it
        throw Failure("the window " +
                      CPLString().Printf("%g %g %g %g", given.xmin, given.ymin, given.xmax, given.ymax) +
                      " lies outside the data of " + quoted(options.input) +
                      (input.georeferenced
                           ? CPLString().Printf(" (%g ... %g, %g ... %g)", input.extent.xmin, input.extent.xmax,
                                                input.extent.ymin, input.extent.ymax)
                           : CPLString().Printf(" (columns 0 ... %d, rows 0 ... %d)", input.columns, input.rows)));
    }

    Plan plan{};
    Transformation to_input;
    const bool geographic = input.reference && OSRIsGeographic(input.reference.get());
    const bool reprojected =
        geographic || (input.reference && OSRIsProjected(input.reference.get()) &&
                       distorted(input.reference.get(), dem::centred_window(region, dem_size)));
    plan.reprojected = reprojected;
    if (reprojected) {
        const GroundBox degrees = geographic ? region : geographic_region(region, input.reference.get());
        plan.reference = traditional(projection_for(degrees, options.input));
        const Transformation to_plan(OCTNewCoordinateTransformation(input.reference.get(), plan.reference.get()));
        to_input.reset(OCTNewCoordinateTransformation(plan.reference.get(), input.reference.get()));
        if (!to_plan || !to_input) {
            throw Failure("cannot project " + quoted(options.input) + " to " + OSRGetName(plan.reference.get()) +
                          ": " + reason());
        }
        const GroundBox projected = projected_box(region, to_plan.get(), options.whole);
        plan.window =
            options.whole ? dem::covering_window(projected, dem_size) : dem::centred_window(projected, dem_size);
        if (!options.whole && (plan.window.empty() || !std::isfinite(plan.window.width() * plan.window.height()))) {
            // A thin strip lies askew in the projection, with no box inside
            // its outline: it is framed whole.
            plan.window = dem::covering_window(projected_box(region, to_plan.get(), true), dem_size);
        }
        if (plan.window.empty() || !std::isfinite(plan.window.width() * plan.window.height())) {
            throw Failure("cannot project the window of " + quoted(options.input) + " to " +
                          OSRGetName(plan.reference.get()) + " with square pixels; choose a part with --window");
        }
    } else {
        if (input.reference) {
            plan.reference = SpatialReference(OSRClone(input.reference.get()));
        }
        plan.window = options.whole ? dem::covering_window(region, dem_size) : dem::centred_window(region, dem_size);
    }

    // The window's corners in input cells.
    std::array<dem::GroundPoint, 4> corners = dem::corners_of(plan.window);
    if (to_input && !gdal_support::transform(to_input.get(), corners)) {
        throw Failure("cannot project the window back to " + quoted(options.input) + ": " + reason());
    }
    const std::optional<dem::GeoTransform> to_cells = dem::inverse({input.geotransform});
    if (!to_cells) {
        throw Failure(quoted(options.input) + " has a geotransform that cannot be inverted");
    }
    const std::optional<double> longitude_centre =
        geographic ? std::optional((input.extent.xmin + input.extent.xmax) / 2) : std::nullopt;
    const dem::CellsUnder cells = dem::cells_under_corners(corners, *to_cells, longitude_centre);
    plan.cells = {cells.first_column, cells.last_column, cells.first_row, cells.last_row};
    plan.averaged = cells.count > double(dem_size.bytes());
    plan.enlargement = plan.averaged ? 1.0 : std::sqrt(double(dem_size.bytes()) / cells.count);
    return plan;
}

// --- The DEM ----------------------------------------------------------------

struct Elevations {
    std::vector<double> values;  // row after row, filled
    std::array<double, 6> geotransform;
    dem::FilledCells holes;     // DEM pixels that had no data, of each kind
    std::vector<std::uint8_t> hole_pixels;  // 1 where a pixel had no data
    dem::ElevationRange range;  // of every pixel, filled ones too
};

// The part of `grid` under the window and `margin` of its cells beyond,
// where its cells are `size` input cells wide and its first lies `column`
// and `row` input cells from the input's first; those become the part's.
dem::Grid part_under_window(const dem::Grid& grid, const Plan& plan, int margin, double size, double& column,
                            double& row)
{
    const auto first = [&](double at, double origin, int count) {
        return std::clamp(static_cast<int>(std::floor((at - origin) / size + 1e-9)) - margin, 0, count - 1);
    };
    const auto last = [&](double at, double origin, int from, int count) {
        return std::clamp(static_cast<int>(std::ceil((at - origin) / size - 1e-9)) + margin, from + 1, count);
    };
    const int first_column = first(plan.cells[0], column, grid.width);
    const int last_column = last(plan.cells[1], column, first_column, grid.width);
    const int first_row = first(plan.cells[2], row, grid.height);
    const int last_row = last(plan.cells[3], row, first_row, grid.height);
    dem::Grid part{last_column - first_column, last_row - first_row, {}};
    part.values.reserve(std::size_t(part.width) * std::size_t(part.height));
    for (int y = first_row; y < last_row; ++y) {
        const auto line = grid.values.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(grid.width)) + first_column;
        part.values.insert(part.values.end(), line, line + part.width);
    }
    column += first_column * size;
    row += first_row * size;
    return part;
}

// The cells under the window and a few beyond it, enlarged at least `factor`
// times without facets, as a dataset in memory with the input's
// georeferencing at the finer spacing. Cells without data stay without.
Dataset enlarged_cells(const Input& input, const Plan& plan, const std::string& name, int factor)
{
    constexpr int margin = 4;  // cells beyond the window, where the spline's edge ripples
    const int first_column = std::clamp(static_cast<int>(std::floor(plan.cells[0])) - margin, 0, input.columns - 1);
    const int last_column =
        std::clamp(static_cast<int>(std::ceil(plan.cells[1])) + margin, first_column + 1, input.columns);
    const int first_row = std::clamp(static_cast<int>(std::floor(plan.cells[2])) - margin, 0, input.rows - 1);
    const int last_row = std::clamp(static_cast<int>(std::ceil(plan.cells[3])) + margin, first_row + 1, input.rows);
    dem::Grid cells{last_column - first_column, last_row - first_row, {}};
    cells.values.resize(std::size_t(cells.width) * std::size_t(cells.height));
    const GDALRasterBandH band = GDALGetRasterBand(input.band_dataset.get(), 1);
    if (GDALRasterIO(band, GF_Read, first_column, first_row, cells.width, cells.height, cells.values.data(),
                     cells.width, cells.height, GDT_Float64, 0, 0) != CE_None) {
        throw Failure("cannot read " + quoted(name) + ": " + reason());
    }
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
    for (double& value : cells.values) {
        if (!std::isfinite(value) || (has_nodata != 0 && value == nodata)) {
            value = std::numeric_limits<double>::quiet_NaN();
        }
    }
    // Ground of one value needs no spline, which would only round it.
    if (const auto range = dem::exact_range(cells.values); !range || range->low == range->high) {
        factor = 1;
    }
    // The spline runs over a pad of cells around the grid, which at a factor
    // of hundreds (a grid of a few cells) would be gigabytes of pixels. So a
    // large factor is taken in two steps, the second over the window's part
    // of the first: each keeps the means of its blocks, so both keep the
    // cells'.
    constexpr int largest_step = 32;
    const int first_step = factor > largest_step ? static_cast<int>(std::ceil(std::sqrt(double(factor)))) : factor;
    const int second_step = (factor + first_step - 1) / first_step;
    dem::Grid pixels = dem::enlarge(cells, first_step);
    double origin_column = first_column;
    double origin_row = first_row;
    if (second_step > 1) {
        pixels = dem::enlarge(
            part_under_window(pixels, plan, margin, 1.0 / first_step, origin_column, origin_row), second_step);
        factor = first_step * second_step;
    }

    Dataset enlarged(GDALCreate(GDALGetDriverByName("MEM"), "", pixels.width, pixels.height, 1, GDT_Float64, nullptr));
    if (!enlarged) {
        throw Failure("cannot enlarge the cells of " + quoted(name) + ": " + reason());
    }
    const auto& g = input.geotransform;
    std::array<double, 6> finer{g[0] + origin_column * g[1] + origin_row * g[2], g[1] / factor, g[2] / factor,
                                g[3] + origin_column * g[4] + origin_row * g[5], g[4] / factor, g[5] / factor};
    const GDALRasterBandH enlarged_band = GDALGetRasterBand(enlarged.get(), 1);
    GDALSetGeoTransform(enlarged.get(), finer.data());
    if (const OGRSpatialReferenceH reference = GDALGetSpatialRef(input.band_dataset.get()); reference != nullptr) {
        GDALSetSpatialRef(enlarged.get(), reference);
    }
    GDALSetRasterNoDataValue(enlarged_band, std::numeric_limits<double>::quiet_NaN());
    if (GDALRasterIO(enlarged_band, GF_Write, 0, 0, pixels.width, pixels.height, pixels.values.data(), pixels.width,
                     pixels.height, GDT_Float64, 0, 0) != CE_None) {
        throw Failure("cannot enlarge the cells of " + quoted(name) + ": " + reason());
    }
    return enlarged;
}

// The DEM's elevations by an averaged read of the input's own grid, where
// that gives what the warp would: an input not warped into another system,
// not turned, without a nodata value, the window inside its cells and more
// of them than pixels, and not a VRT, which averages each of its files
// apart, so that a pixel across two of them would take its value from one.
// Nothing where a read is not that, or where it met a cell without data,
// which the warp averages around.
std::optional<std::vector<double>> averaged_read(const Input& input, const Plan& plan, const Options& options,
                                                 Progress& progress)
{
    const auto& g = input.geotransform;
    const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), options.band);
    int has_nodata = 0;
    GDALGetRasterNoDataValue(band, &has_nodata);
    constexpr double hair = 1e-6;  // of a cell: the rounding of the window's corners
    const bool inside = plan.cells[0] >= -hair && plan.cells[2] >= -hair && plan.cells[1] <= input.columns + hair &&
                        plan.cells[3] <= input.rows + hair;
    if (plan.reprojected || !plan.averaged || g[2] != 0 || g[4] != 0 || has_nodata != 0 || !inside ||
        is_mosaic(input.file.get())) {
        return std::nullopt;
    }
    const auto [read_progress, read_part] = progress.part(0.0, 0.8);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Average;
    extra.pfnProgress = read_progress;
    extra.pProgressData = read_part;
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = std::max(plan.cells[0], 0.0);
    extra.dfYOff = std::max(plan.cells[2], 0.0);
    extra.dfXSize = std::min(plan.cells[1], double(input.columns)) - extra.dfXOff;
    extra.dfYSize = std::min(plan.cells[3], double(input.rows)) - extra.dfYOff;
    const int x = static_cast<int>(std::floor(extra.dfXOff));
    const int y = static_cast<int>(std::floor(extra.dfYOff));
    const int width = std::min(static_cast<int>(std::ceil(extra.dfXOff + extra.dfXSize)), input.columns) - x;
    const int height = std::min(static_cast<int>(std::ceil(extra.dfYOff + extra.dfYSize)), input.rows) - y;
    std::vector<double> values(dem_size.bytes());
    if (GDALRasterIOEx(band, GF_Read, x, y, width, height, values.data(), dem_size.width, dem_size.height,
                       GDT_Float64, 0, 0, &extra) != CE_None) {
        throw Failure("cannot read " + quoted(options.input) + ": " + reason());
    }
    if (std::any_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v); })) {
        return std::nullopt;
    }
    return values;
}

// A part of a raster, in columns and rows.
struct CellBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] bool empty() const noexcept { return width <= 0 || height <= 0; }
    [[nodiscard]] bool holds(const CellBox& other) const noexcept
    {
        return !empty() && other.x >= x && other.y >= y && other.x + other.width <= x + width &&
               other.y + other.height <= y + height;
    }
    void take_in(const CellBox& other) noexcept
    {
        if (empty()) {
            *this = other;
            return;
        }
        const int right = std::max(x + width, other.x + other.width);
        const int bottom = std::max(y + height, other.y + other.height);
        x = std::min(x, other.x);
        y = std::min(y, other.y);
        width = right - x;
        height = bottom - y;
    }
};

// Grows `found` to hold every block of `part` of `band` that the file holds,
// halving the part, at block boundaries, where it holds some; false where
// the driver cannot tell.
bool take_in_blocks_with_data(GDALRasterBandH band, const CellBox& part, int block_width, int block_height,
                              CellBox& found)
{
    if (found.holds(part)) {
        return true;
    }
    const int status = GDALGetDataCoverageStatus(band, part.x, part.y, part.width, part.height, 0, nullptr);
    if ((status & GDAL_DATA_COVERAGE_STATUS_UNIMPLEMENTED) != 0) {
        return false;
    }
    if ((status & GDAL_DATA_COVERAGE_STATUS_DATA) == 0) {
        return true;
    }
    const int blocks_across = (part.width + block_width - 1) / block_width;
    const int blocks_down = (part.height + block_height - 1) / block_height;
    if ((status & GDAL_DATA_COVERAGE_STATUS_EMPTY) == 0 || (blocks_across <= 1 && blocks_down <= 1)) {
        found.take_in(part);
        return true;
    }
    CellBox first = part;
    CellBox second = part;
    if (blocks_across >= blocks_down) {
        first.width = blocks_across / 2 * block_width;
        second.x += first.width;
        second.width -= first.width;
    } else {
        first.height = blocks_down / 2 * block_height;
        second.y += first.height;
        second.height -= first.height;
    }
    return take_in_blocks_with_data(band, first, block_width, block_height, found) &&
           take_in_blocks_with_data(band, second, block_width, block_height, found);
}

// The part of the input's band that holds data, and two DEM pixels around,
// where a sparse file holds it in a part only: the blocks that such a file
// leaves out read as no data, and reading them all (a warp of a huge file
// around a small patch) took minutes. Null where all of the band is to be
// read.
Dataset part_with_data(const Input& input, const Plan& plan, const Options& options)
{
    int has_nodata = 0;
    GDALGetRasterNoDataValue(GDALGetRasterBand(input.band_dataset.get(), 1), &has_nodata);
    if (has_nodata == 0) {
        return {};  // the blocks left out read as 0, an elevation
    }
    // Only the file opened as it is tells which blocks it holds.
    const Dataset plain(
        GDALOpenEx(options.input.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!plain) {
        return {};
    }
    const GDALRasterBandH band = GDALGetRasterBand(plain.get(), options.band);
    int block_width = 0;
    int block_height = 0;
    GDALGetBlockSize(band, &block_width, &block_height);
    const CellBox whole{0, 0, input.columns, input.rows};
    CellBox found;
    if (block_width <= 0 || block_height <= 0 ||
        !take_in_blocks_with_data(band, whole, block_width, block_height, found)) {
        return {};
    }
    if (found.empty()) {
        throw Failure(quoted(options.input) + " holds no valid elevation in the window");
    }
    // The warp leaves out a pixel whose centre lies outside its source, even
    // where its cells reach into it.
    const double cells_a_pixel = std::max((plan.cells[1] - plan.cells[0]) / dem_size.width,
                                          (plan.cells[3] - plan.cells[2]) / dem_size.height);
    const int margin = static_cast<int>(std::ceil(2 * cells_a_pixel)) + 1;
    const int right = std::min(found.x + found.width + margin, input.columns);
    const int bottom = std::min(found.y + found.height + margin, input.rows);
    found.x = std::max(found.x - margin, 0);
    found.y = std::max(found.y - margin, 0);
    found.width = right - found.x;
    found.height = bottom - found.y;
    if (found.holds(whole)) {
        return {};
    }
    Arguments cropping;
    cropping << "-of" << "VRT" << "-ovr" << "NONE" << "-srcwin" << double(found.x) << double(found.y)
             << double(found.width) << double(found.height);
    const gdal_support::TranslateOptions crop_options(GDALTranslateOptionsNew(cropping.list(), nullptr));
    Dataset part(GDALTranslate("", input.band_dataset.get(), crop_options.get(), nullptr));
    if (!part) {
        throw Failure("cannot read " + quoted(options.input) + ": " + reason());
    }
    return part;
}

// The elevations of the DEM's pixels, by the averaged read where it serves,
// else by GDAL's warp; NaN where there was no data.
std::vector<double> warped_values(const Input& input, const Plan& plan, const Options& options, Progress& progress)
{
    if (std::optional<std::vector<double>> read = averaged_read(input, plan, options, progress)) {
        return std::move(*read);
    }
    // Fewer cells than pixels are enlarged first, a whole number of times,
    // to pixels no larger than the DEM's, which the warp then averages.
    Dataset enlarged;
    if (!plan.averaged) {
        const int factor = std::clamp(static_cast<int>(std::ceil(plan.enlargement - 1e-9)), 1, 1024);
        enlarged = enlarged_cells(input, plan, options.input, factor);
    }
    Arguments warping;
    warping << "-of" << "MEM" << "-ot" << "Float64" << "-ovr" << "NONE" << "-ts" << std::to_string(dem_size.width)
            << std::to_string(dem_size.height) << "-te" << plan.window.xmin << plan.window.ymin << plan.window.xmax
            << plan.window.ymax << "-r" << "average" << "-dstnodata" << "nan" << "-wo" << "NUM_THREADS=ALL_CPUS";
    if (plan.reference) {
        warping << "-t_srs" << wkt_of(plan.reference.get());
    }
    int has_nodata = 0;
    GDALGetRasterNoDataValue(GDALGetRasterBand(input.band_dataset.get(), 1), &has_nodata);
    if (has_nodata == 0 && !enlarged) {
        warping << "-srcnodata" << "nan";  // NaN marks the holes of a float grid
    }
    const gdal_support::WarpOptions warp_options(GDALWarpAppOptionsNew(warping.list(), nullptr));
    const auto [warp_progress, warp_part] = progress.part(0.0, 0.8);
    GDALWarpAppOptionsSetProgress(warp_options.get(), warp_progress, warp_part);
    const Dataset part = enlarged ? Dataset() : part_with_data(input, plan, options);
    GDALDatasetH source = enlarged ? enlarged.get() : part ? part.get() : input.band_dataset.get();
    const Dataset dem(GDALWarp("", nullptr, 1, &source, warp_options.get(), nullptr));
    if (!dem) {
        throw Failure("cannot warp " + quoted(options.input) + ": " + reason());
    }
    std::vector<double> values(dem_size.bytes());
    if (GDALRasterIO(GDALGetRasterBand(dem.get(), 1), GF_Read, 0, 0, dem_size.width, dem_size.height, values.data(),
                     dem_size.width, dem_size.height, GDT_Float64, 0, 0) != CE_None) {
        throw Failure("cannot read the warped " + quoted(options.input) + ": " + reason());
    }
    return values;
}

Elevations warp(const Input& input, const Plan& plan, const Options& options, Progress& progress)
{
    const GroundBox& w = plan.window;
    Elevations elevations{warped_values(input, plan, options, progress),
                          {w.xmin, w.width() / dem_size.width, 0, w.ymax, 0, -w.height() / dem_size.height},
                          {},
                          {},
                          {}};
    // An infinity is no elevation: a cell without data, as NaN is.
    std::size_t holes = 0;
    elevations.hole_pixels.assign(elevations.values.size(), 0);
    for (std::size_t i = 0; i < elevations.values.size(); ++i) {
        double& value = elevations.values[i];
        if (std::isinf(value)) {
            value = std::numeric_limits<double>::quiet_NaN();
        }
        elevations.hole_pixels[i] = std::isnan(value) ? 1 : 0;
        holes += elevations.hole_pixels[i];
    }
    if (holes == elevations.values.size()) {
        throw Failure(quoted(options.input) + " holds no valid elevation in the window");
    }
    elevations.holes = dem::fill_nodata(elevations.values, dem_size.width, dem_size.height, options.outside);
    progress.finish();
    // Every pixel counts, the filled ones too, so that the exact stretch
    // clips none.
    const auto range = dem::exact_range(elevations.values);
    if (!range) {
        throw Failure("cannot fill the cells without data of " + quoted(options.input));
    }
    elevations.range = *range;
    return elevations;
}

// The ENVI header that GDAL writes for a raw raster of the DEM's size with
// this georeferencing, naming `output`.
std::string envi_header(const Plan& plan, const Elevations& elevations, const std::string& output)
{
    // A scratch name of its own: GDAL would take a backslash in OUTPUT for a
    // folder, and OUTPUT may end in .hdr.
    const std::string raw = "/vsimem/raster_dem/dem.raw";
    const std::string header = "/vsimem/raster_dem/dem.hdr";
    {
        const Dataset envi(GDALCreate(GDALGetDriverByName("ENVI"), raw.c_str(), dem_size.width, dem_size.height, 1,
                                      GDT_Byte, nullptr));
        if (!envi) {
            throw Failure("cannot make the ENVI header: " + reason());
        }
        GDALSetGeoTransform(envi.get(), const_cast<double*>(elevations.geotransform.data()));
        if (plan.reference) {
            GDALSetSpatialRef(envi.get(), plan.reference.get());
        }
    }
    vsi_l_offset length = 0;
    GByte* bytes = VSIGetMemFileBuffer(header.c_str(), &length, FALSE);
    std::string text(reinterpret_cast<const char*>(bytes), bytes != nullptr ? std::size_t(length) : 0);
    VSIRmdirRecursive("/vsimem/raster_dem");
    if (text.empty()) {
        throw Failure("cannot make the ENVI header: " + reason());
    }
    if (plan.reference && text.find("coordinate system string") == std::string::npos) {
        throw Failure("cannot put the coordinate system " + std::string(OSRGetName(plan.reference.get())) +
                      " in the ENVI header: " + reason());
    }
    // GDAL names its own scratch file in the description.
    if (const auto at = text.find(raw); at != std::string::npos) {
        text.replace(at, raw.size(), std::filesystem::path(output).filename().string());
    }
    return text;
}

// 255 where the DEM shows ground (data, or a void filled between data), 0
// outside the data: the pixels without data that reach the frame's edge,
// four-connected, as the fill tells the outside from the voids. Nothing
// where the DEM has no outside.
std::optional<std::vector<std::uint8_t>> ground_mask(const Elevations& elevations)
{
    if (elevations.holes.outside == 0) {
        return std::nullopt;
    }
    const int width = dem_size.width;
    const int height = dem_size.height;
    std::vector<std::uint8_t> mask(dem_size.bytes(), 255);
    std::vector<std::size_t> pending;
    const auto visit = [&](std::size_t i) {
        if (elevations.hole_pixels[i] != 0 && mask[i] != 0) {
            mask[i] = 0;
            pending.push_back(i);
        }
    };
    for (int x = 0; x < width; ++x) {
        visit(std::size_t(x));
        visit(std::size_t(height - 1) * std::size_t(width) + std::size_t(x));
    }
    for (int y = 0; y < height; ++y) {
        visit(std::size_t(y) * std::size_t(width));
        visit(std::size_t(y) * std::size_t(width) + std::size_t(width - 1));
    }
    while (!pending.empty()) {
        const std::size_t i = pending.back();
        pending.pop_back();
        const std::size_t x = i % std::size_t(width);
        const std::size_t y = i / std::size_t(width);
        if (x > 0) {
            visit(i - 1);
        }
        if (x + 1 < std::size_t(width)) {
            visit(i + 1);
        }
        if (y > 0) {
            visit(i - std::size_t(width));
        }
        if (y + 1 < std::size_t(height)) {
            visit(i + std::size_t(width));
        }
    }
    return mask;
}

// The mask file that GDAL itself makes beside a raw raster of the DEM's size
// (its name and .msk), holding `mask`: GDAL then reads it as the DEM's mask,
// and as the relief's when it is copied beside the relief.
std::string gdal_mask_file(const std::vector<std::uint8_t>& mask)
{
    const std::string raw = "/vsimem/raster_dem_mask/dem.raw";
    bool written = false;
    {
        const Dataset envi(GDALCreate(GDALGetDriverByName("ENVI"), raw.c_str(), dem_size.width, dem_size.height, 1,
                                      GDT_Byte, nullptr));
        if (envi && GDALCreateDatasetMaskBand(envi.get(), GMF_PER_DATASET) == CE_None) {
            const GDALRasterBandH band = GDALGetMaskBand(GDALGetRasterBand(envi.get(), 1));
            written = GDALRasterIO(band, GF_Write, 0, 0, dem_size.width, dem_size.height,
                                   const_cast<std::uint8_t*>(mask.data()), dem_size.width, dem_size.height, GDT_Byte,
                                   0, 0) == CE_None;
        }
    }
    vsi_l_offset length = 0;
    GByte* bytes = VSIGetMemFileBuffer((raw + ".msk").c_str(), &length, FALSE);
    std::string file(reinterpret_cast<const char*>(bytes), bytes != nullptr ? std::size_t(length) : 0);
    VSIRmdirRecursive("/vsimem/raster_dem_mask");
    if (!written || file.empty()) {
        throw Failure("cannot make the mask of the DEM: " + reason());
    }
    return file;
}

// --- The output ---------------------------------------------------------------

// Where the DEM goes: a file, with its sidecars beside it, or a device (the
// null device, a FIFO, a terminal), which gets none, since nothing could
// read the pair back. Standard output named through a link (/dev/stdout)
// is one too, whatever it leads to: its folder is not the file's.
struct Destination {
    std::string header_name;
    std::string mask_name;
    bool device = false;
    bool standard_output = false;  // the very file of standard output: the report goes elsewhere
    bool mask = false;             // beside the DEM, where it has an outside
};

Destination destination_of(const std::string& output)
{
    Destination destination{CPLResetExtension(output.c_str(), "hdr"), output + ".msk"};
    raster::platform::FileFacts facts;
    if (!raster::platform::file_facts(output, facts) || !facts.exists) {
        return destination;
    }
    raster::platform::FileFacts standard_output;
    std::string target;
    const bool a_link = raster::platform::find_link_target(output, target) && target != output;
    destination.standard_output = raster::platform::descriptor_facts(1, standard_output) &&
                                  raster::platform::same_file(facts, standard_output) &&
                                  (!facts.regular || a_link);
    destination.device = !facts.regular || destination.standard_output;
    return destination;
}

// Refuses an OUTPUT whose DEM, header or mask would land on the input or on
// a file of its own (its header, world file, .prj, .aux.xml, the sources of
// a mosaic), under any name or link: the run would destroy what it read. An
// OUTPUT that is its own header (x.hdr) would end as a header alone.
void require_output_apart_from_input(const Options& options, const Destination& destination)
{
    raster::platform::FileFacts output_file;
    raster::platform::FileFacts header_file;
    if (!destination.device &&
        (destination.header_name == options.output ||
         (raster::platform::file_facts(options.output, output_file) &&
          raster::platform::file_facts(destination.header_name, header_file) &&
          raster::platform::same_file(output_file, header_file)))) {
        throw Failure("OUTPUT " + quoted(options.output) + " is the same file as its header " +
                      quoted(destination.header_name) + ", which would take the DEM's place; name it otherwise "
                      "(dem.raw, say); nothing was written");
    }
    std::vector<std::string> input_files{options.input};
    // Opened as it is: opened without its overviews, GDAL lists the raster alone.
    const Dataset file(GDALOpenEx(options.input.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    char** const listed = file ? GDALGetFileList(file.get()) : nullptr;
    for (int i = 0; listed != nullptr && listed[i] != nullptr; ++i) {
        input_files.emplace_back(listed[i]);
    }
    CSLDestroy(listed);
    std::vector<std::pair<std::string, std::string>> written{{options.output, "OUTPUT " + quoted(options.output)}};
    if (!destination.device) {
        written.emplace_back(destination.header_name, "the header " + quoted(destination.header_name) + " of OUTPUT");
        written.emplace_back(destination.mask_name, "the mask " + quoted(destination.mask_name) + " of OUTPUT");
    }
    for (const auto& [name, described] : written) {
        raster::platform::FileFacts output_facts;
        if (!raster::platform::file_facts(name, output_facts) || !output_facts.exists) {
            continue;  // nothing there yet, or the writing will say why it cannot look
        }
        for (const std::string& input_file : input_files) {
            raster::platform::FileFacts input_facts;
            if (raster::platform::file_facts(input_file, input_facts) &&
                raster::platform::same_file(output_facts, input_facts)) {
                throw Failure(described + " is the same file as " + quoted(input_file) +
                              (input_file == options.input ? ", the input"
                                                           : ", a file of the input " + quoted(options.input)) +
                              ": writing it would destroy the input; nothing was written, choose another OUTPUT");
            }
        }
    }
}

// --- The report -------------------------------------------------------------

// `value` to a tenth, so that a hair below zero prints as 0.0, not -0.0.
double tenths(double value)
{
    return std::round(value * 10) / 10 + 0.0;
}

// `text` in single quotes for a POSIX shell, its own quotes closed around.
std::string shell_quoted(const std::string& text)
{
    std::string quoted_text = "'";
    for (const char c : text) {
        quoted_text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted_text + "'";
}

std::string ground_unit(const Input& input, const Plan& plan)
{
    if (!input.georeferenced) {
        return " input pixels";
    }
    if (!plan.reference) {
        return " units";
    }
    char* name = nullptr;
    const double metres = OSRGetLinearUnits(plan.reference.get(), &name);
    return metres == 1.0 ? " m" : std::string(" ") + (name != nullptr ? name : "units");
}

// The report's last line: the command that shades the DEM, lit from the
// top, to paste into a shell; or, where relief could not take its names,
// why there is none. A name that does not print as it is (a control byte)
// goes in octal escapes, so that the line stays printable and still works.
std::string shading_command(const Options& options, const Destination& destination, double scale)
{
    if (destination.device) {
        return "to shade it: write the DEM to a file, which relief reads\n";
    }
    const std::string stem = CPLResetExtension(options.output.c_str(), "");  // "dem." of "dem.raw"
    const std::string shaded = stem.substr(0, stem.size() - 1) + "-shaded.raw";
    for (const std::string& name : {options.output, shaded}) {
        if (name.find_first_of(" \t\n\v\f\r") != std::string::npos) {
            return "to shade it: give OUTPUT a name without blanks; relief takes one word a name, and " +
                   quoted(name) + " holds a blank\n";
        }
        if (name.size() > raster::max_answer_length) {
            return "to shade it: give OUTPUT a shorter name; relief takes names of at most " +
                   std::to_string(raster::max_answer_length) + " bytes, and " +
                   (name == options.output ? "OUTPUT takes " : "the shaded DEM's would take ") +
                   std::to_string(name.size()) + "\n";
        }
    }
    const std::string answers =
        options.output + " " + shaded + " b " + CPLString().Printf("%g", scale > 0 ? scale : 1.0);
    if (raster::printable(answers) == answers) {
        return "to shade it: printf '%s\\n' " + shell_quoted(answers) + " | relief >/dev/null\n";
    }
    std::string format;
    for (const char c : answers) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '%') {
            format += std::string(2, c);
        } else if (c == '\'') {
            format += "'\\''";
        } else if (byte < 0x20 || byte >= 0x7f) {
            format += CPLString().Printf("\\%03o", byte);
        } else {
            format += c;
        }
    }
    return "to shade it: printf '" + format + "\\n' | relief >/dev/null\n";
}

std::string report(const Input& input, const Plan& plan, const Options& options, const Elevations& elevations,
                   dem::ElevationRange range, const dem::Clipped& clipped, double scale,
                   const Destination& destination)
{
    const std::string unit = ground_unit(input, plan);
    const std::string height_unit = input.elevation_unit.empty() ? "" : " " + input.elevation_unit;
    const char* system = plan.reference ? OSRGetName(plan.reference.get()) : nullptr;
    const GroundBox& w = plan.window;
    // Each line printable, as every message is: a name or a unit from the
    // input can hold any byte.
    std::string text;
    const auto line = [&text](const std::string& one) {
        text += raster::printable(std::string_view(one).substr(0, one.size() - 1)) + "\n";
    };
    if (input.georeferenced) {
        line(CPLString().Printf("window: %.6g x %.6g%s, x %.10g ... %.10g, y %.10g ... %.10g%s%s\n", w.width(),
                                w.height(), unit.c_str(), w.xmin, w.xmax, w.ymin, w.ymax,
                                system != nullptr ? " in " : "", system != nullptr ? system : ""));
    } else {  // in columns and rows, as --window takes them
        const GroundBox cells = dem::picture_cells(w);
        line(CPLString().Printf("window: %.6g x %.6g%s, columns %.10g ... %.10g, rows %.10g ... %.10g\n", w.width(),
                                w.height(), unit.c_str(), cells.xmin, cells.xmax, cells.ymin + 0.0, cells.ymax + 0.0));
    }
    // On the ground, in metres on the ellipsoid at the window's centre, and
    // in the coordinate system's own units beside them where they differ.
    const double across = w.width() / dem_size.width;
    const double down = w.height() / dem_size.height;
    const std::optional<GroundScale> measured =
        plan.reference && OSRIsProjected(plan.reference.get())
            ? ground_scale(plan.reference.get(), (w.xmin + w.xmax) / 2, (w.ymin + w.ymax) / 2, across)
            : std::nullopt;
    const GroundScale ground = measured.value_or(GroundScale{1, 1});
    const std::string resampling =
        plan.averaged ? std::string("averaged")
        : measured    ? CPLString().Printf("enlarged %.3g x from cells of %.4g m, which hold all the detail there is",
                                           plan.enlargement, plan.enlargement * across * ground.across)
                      : CPLString().Printf("enlarged %.3g x from cells of %.6g%s, which hold all the detail there is",
                                           plan.enlargement, plan.enlargement * across, unit.c_str());
    line(CPLString().Printf("input cells: columns %.1f ... %.1f, rows %.1f ... %.1f of %d x %d, %s\n",
                            tenths(plan.cells[0]), tenths(plan.cells[1]), tenths(plan.cells[2]),
                            tenths(plan.cells[3]), input.columns, input.rows,
                            resampling.c_str()));
    if (!input.georeferenced) {
        line("no georeferencing: its pixels are taken as square\n");
    }
    if (measured) {
        const bool differ = unit != " m" || std::abs(ground.across - 1) > 0.005 || std::abs(ground.down - 1) > 0.005;
        line(CPLString().Printf("DEM pixel: %.4g x %.4g m on the ground%s, square\n", across * ground.across,
                                down * ground.down,
                                differ ? CPLString().Printf(" (%.6g x %.6g%s in %s)", across, down, unit.c_str(),
                                                            OSRGetName(plan.reference.get()))
                                             .c_str()
                                       : ""));
    } else {
        line(CPLString().Printf("DEM pixel: %.6g x %.6g%s, square\n", across, down, unit.c_str()));
    }
    if (dem::flat(range)) {
        line(CPLString().Printf("elevations: %.10g%s everywhere in the window: the ground is flat, and every DEM "
                                "byte is 0\n",
                                range.low, height_unit.c_str()));
    } else {
        // Ten digits, or as many as tell the ends apart (a fine slope far from 0).
        int digits = 10;
        const auto apart = [&digits](dem::ElevationRange ends) {
            return CPLString().Printf("%.*g", digits, ends.low) != CPLString().Printf("%.*g", digits, ends.high);
        };
        while (digits < 17 && !(apart(elevations.range) && apart(range))) {
            ++digits;
        }
        line(CPLString().Printf("elevations: %.*g ... %.*g%s in the window; 0 ... 255 stand for %.*g ... "
                                "%.*g%s, %.6g%s a step\n",
                                digits, elevations.range.low, digits, elevations.range.high, height_unit.c_str(),
                                digits, range.low, digits, range.high, height_unit.c_str(),
                                (range.high - range.low) / 255.0, height_unit.c_str()));
    }
    const dem::FilledCells& filled = elevations.holes;
    const std::string outside_fill =
        options.outside ? "set to " + options.outside_text + height_unit : std::string("levelled off from its edge");
    line(CPLString().Printf("DEM pixels without data: %zu in voids, filled to continue the slopes around them; %zu "
                            "outside the data, %s\n",
                            filled.voids, filled.outside, outside_fill.c_str()));
    const double outside_share = 100.0 * double(filled.outside) / double(dem_size.bytes());
    if (outside_share > 10) {
        line(CPLString().Printf("warning: %.0f%% of the DEM lies outside the data; a --window inside it frames "
                                "more ground%s\n",
                                outside_share, options.outside ? "" : ", and --outside LEVEL makes the outside flat"));
    }
    line(CPLString().Printf("clipped: %zu below the range, %zu above it\n", clipped.below, clipped.above));
    if (scale > 0) {
        line(CPLString().Printf("scale for relief: about %g; nine slopes in ten then shade within 28 ... 228, the "
                                "steepest tenth to black or white\n",
                                scale));
    } else {
        line("scale for relief: any; the DEM is flat\n");
    }
    if (destination.device) {
        line("no header or mask beside it: " + quoted(options.output) +
             (destination.standard_output ? " is standard output\n" : " is not a regular file\n"));
    } else if (destination.mask) {
        line("mask: " + quoted(destination.mask_name) + " marks the outside of the data for GDAL (0), the ground "
             "(255)\n");
    }
    line(shading_command(options, destination, scale));
    return text;
}

// A file beside the DEM that describes it, which GDAL reads with it: its
// header, its mask.
struct Sidecar {
    std::string what;  // "header", for messages
    std::string name;
    std::optional<std::string> content;  // nothing where this DEM has none
};

// "its old header 'dem.hdr' was removed" and the like, for the sidecars named.
std::string removed_sidecars(const std::vector<const Sidecar*>& removed)
{
    std::string text;
    for (std::size_t i = 0; i < removed.size(); ++i) {
        text += (i == 0 ? "its old " : " and its old ") + removed[i]->what + " " + quoted(removed[i]->name);
    }
    return text + (removed.size() == 1 ? " was removed" : " were removed");
}

// Replaces the DEM and its sidecars so that no DEM is ever left beside a
// sidecar of another run: the old ones go first, the new ones come after the
// DEM. A failure or a kill in between leaves a DEM without them. A sidecar
// that another run has removed in the meantime is as good as removed.
void write_dem_and_sidecars(const std::string& output, const raster::Raster& dem,
                            const std::vector<Sidecar>& sidecars)
{
    raster::Replacement dem_file(output, raster::Replacement::Missing::create_when_done);
    std::vector<const Sidecar*> removed;
    for (const Sidecar& sidecar : sidecars) {
        const std::string state =
            "; " + quoted(output) + " is as it was" + (removed.empty() ? "" : ", and " + removed_sidecars(removed));
        raster::platform::FileFacts old;
        if (!raster::platform::file_facts(sidecar.name, old)) {
            throw Failure("cannot examine " + quoted(sidecar.name) + ": " + std::strerror(errno) + state);
        }
        if (!old.exists) {
            continue;
        }
        if (std::remove(sidecar.name.c_str()) != 0 && errno != ENOENT) {
            throw Failure("cannot remove the old " + sidecar.what + " " + quoted(sidecar.name) + ": " +
                          std::strerror(errno) + state);
        }
        removed.push_back(&sidecar);
    }
    try {
        dem_file.write(dem.bytes());
        dem_file.finish();
    } catch (const Failure& failure) {
        if (removed.empty()) {
            throw;
        }
        throw Failure(std::string(failure.what()) + "; " + removed_sidecars(removed) + ", as " +
                      (removed.size() == 1 ? "it describes" : "they describe") + " the old DEM");
    }
    std::string holders = quoted(output);
    for (const Sidecar& sidecar : sidecars) {
        if (!sidecar.content) {
            continue;
        }
        try {
            raster::Replacement file(sidecar.name, raster::Replacement::Missing::create_when_done);
            file.write(std::span(reinterpret_cast<const std::uint8_t*>(sidecar.content->data()),
                                 sidecar.content->size()));
            file.finish();
        } catch (const Failure& failure) {
            throw Failure(std::string(failure.what()) + "; " + holders +
                          (holders == quoted(output) ? " holds" : " hold") + " the new DEM, without its " +
                          sidecar.what);
        }
        holders += " and " + quoted(sidecar.name);
    }
}

// GDAL's block cache would grow to a twentieth of the memory, holding most
// of a large input; a small one serves the warp's chunks as well. Warping
// uses every core, and decoding a compressed input too (open_input): their
// results do not depend on it. A user's own settings stand.
void set_gdal_defaults()
{
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) {
        CPLSetConfigOption("GDAL_CACHEMAX", "64");
    }
}

void make_dem(const Options& options)
{
    set_gdal_defaults();
    GDALAllRegister();
    const gdal_support::QuietErrors quiet_errors;
    Progress progress(!options.quiet && raster::platform::is_terminal(2));

    const Input input = open_input(options);
    Destination destination = destination_of(options.output);
    require_output_apart_from_input(options, destination);
    const Plan plan = make_plan(input, options);
    const Elevations elevations = warp(input, plan, options, progress);
    const dem::ElevationRange range = options.range.value_or(elevations.range);

    raster::Raster dem(dem_size);
    const dem::Clipped clipped = dem::stretch_to_bytes(elevations.values, range, dem.bytes());
    const double scale =
        dem::suggested_scale(dem.bytes(), dem_size.width, dem_size.height, elevations.hole_pixels);
    std::vector<Sidecar> sidecars;
    if (!destination.device) {
        sidecars.push_back({"header", destination.header_name, envi_header(plan, elevations, options.output)});
        const std::optional<std::vector<std::uint8_t>> mask = ground_mask(elevations);
        sidecars.push_back({"mask", destination.mask_name,
                            mask ? std::optional(gdal_mask_file(*mask)) : std::nullopt});
        destination.mask = mask.has_value();
    }

    write_dem_and_sidecars(options.output, dem, sidecars);
    if (options.quiet) {
        return;
    }
    const std::string text = report(input, plan, options, elevations, range, clipped, scale, destination);
    try {
        if (!destination.standard_output) {
            raster::print(text);
        } else if (!raster::platform::write_all(2, std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                             text.size()))) {
            throw Failure(std::string("cannot write to standard error: ") + std::strerror(errno));
        }
    } catch (const Failure& failure) {
        std::vector<std::string> holders{options.output};
        for (const Sidecar& sidecar : sidecars) {
            if (sidecar.content) {
                holders.push_back(sidecar.name);
            }
        }
        std::string named;
        for (std::size_t i = 0; i < holders.size(); ++i) {
            named += std::string(i == 0 ? "" : i + 1 == holders.size() ? " and " : ", ") + raster::quoted(holders[i]);
        }
        throw Failure(std::string(failure.what()) + " (the report); " + named +
                      (holders.size() == 1 ? " holds" : " hold") + " the new DEM");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(dem_program, argc, argv,
                               [](const std::vector<std::string>& arguments) { make_dem(options_from(arguments)); });
}
