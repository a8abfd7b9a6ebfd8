// raster_dem: turns any elevation model that GDAL reads into relief's DEM.
//
// Usage: raster_dem [--range LOW HIGH] [--window XMIN YMIN XMAX YMAX]
//                   [--band N] INPUT OUTPUT
//
// The largest window of the DEM's 735 : 927 shape centred in the data (or
// in the window asked for) becomes 735 x 927 pixels that are square on the
// ground: a geographic input is warped to the UTM zone of the window's
// centre first. Cells without data are filled from the ground around them,
// and the exact lowest and highest elevation become 0 and 255. OUTPUT is the
// raw DEM; its ENVI header beside it holds the georeferencing.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dem_file.hpp"
#include "dem_preparation.hpp"
#include "program.hpp"
#include "raw_file.hpp"
#include "replacement.hpp"

namespace {

using raster::Failure;
using raster::quoted;
using tools::GroundBox;

using relief::dem_size;

// --- The command line -------------------------------------------------------

struct Options {
    std::optional<tools::ElevationRange> range;
    std::optional<GroundBox> window;
    int band = 1;
    std::string input;
    std::string output;
};

double number(const std::string& text, const char* what)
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
    Options options;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto take = [&](std::size_t count) {
            if (i + count >= arguments.size()) {
                throw raster::UsageError(argument + " needs " + std::to_string(count) +
                                         " values (see raster_dem --help)");
            }
            std::vector<double> values;
            for (std::size_t k = 1; k <= count; ++k) {
                values.push_back(number(arguments[i + k], argument.c_str()));
            }
            i += count;
            return values;
        };
        if (argument == "--range") {
            const auto values = take(2);
            options.range = tools::ElevationRange{values[0], values[1]};
        } else if (argument == "--window") {
            const auto values = take(4);
            options.window = GroundBox{values[0], values[1], values[2], values[3]};
        } else if (argument == "--band") {
            const double band = take(1)[0];
            if (band < 1 || band != std::floor(band) || band > 1e6) {
                throw raster::UsageError("--band takes a band number from 1 (see raster_dem --help)");
            }
            options.band = static_cast<int>(band);
        } else if (argument.starts_with("--")) {
            throw raster::UsageError("unknown option " + argument + " (see raster_dem --help)");
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2) {
        throw raster::UsageError("usage: raster_dem [--range LOW HIGH] [--window XMIN YMIN XMAX YMAX] "
                                 "[--band N] INPUT OUTPUT (see raster_dem --help)");
    }
    options.input = files[0];
    options.output = files[1];
    if (options.range && !(options.range->low < options.range->high)) {
        throw Failure("--range " + std::to_string(options.range->low) + " " + std::to_string(options.range->high) +
                      ": LOW must be below HIGH");
    }
    if (options.window && options.window->empty()) {
        throw Failure("--window: XMIN must be below XMAX and YMIN below YMAX");
    }
    return options;
}

// --- GDAL, held in handles that close themselves ---------------------------

struct CloseDataset {
    void operator()(GDALDatasetH dataset) const noexcept { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, CloseDataset>;

struct DestroySpatialReference {
    void operator()(OGRSpatialReferenceH reference) const noexcept { OSRDestroySpatialReference(reference); }
};
using SpatialReference = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, DestroySpatialReference>;

struct DestroyTransformation {
    void operator()(OGRCoordinateTransformationH transformation) const noexcept
    {
        OCTDestroyCoordinateTransformation(transformation);
    }
};
using Transformation =
    std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, DestroyTransformation>;

std::string gdal_reason()
{
    const char* message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? message : "GDAL gives no reason";
}

// GDAL's utilities take their options as a command line.
class Arguments {
public:
    Arguments& operator<<(const std::string& word)
    {
        list_ = CSLAddString(list_, word.c_str());
        return *this;
    }
    Arguments& operator<<(double value) { return *this << CPLSPrintf("%.17g", value); }
    ~Arguments() { CSLDestroy(list_); }
    [[nodiscard]] char** list() const noexcept { return list_; }

private:
    char** list_ = nullptr;
};

std::string wkt_of(OGRSpatialReferenceH reference)
{
    char* text = nullptr;
    const char* const options[] = {"FORMAT=WKT2", nullptr};
    if (OSRExportToWktEx(reference, &text, options) != OGRERR_NONE || text == nullptr) {
        CPLFree(text);
        throw Failure("cannot describe a coordinate system: " + gdal_reason());
    }
    std::string wkt = text;
    CPLFree(text);
    return wkt;
}

SpatialReference traditional(SpatialReference reference)
{
    OSRSetAxisMappingStrategy(reference.get(), OAMS_TRADITIONAL_GIS_ORDER);  // x = longitude
    return reference;
}

// --- The input --------------------------------------------------------------

struct Input {
    Dataset file;
    Dataset band;  // the one band of `file`, in ground coordinates with y upwards
    int columns;
    int rows;
    std::array<double, 6> geotransform;
    SpatialReference reference;  // null without a coordinate system
    bool georeferenced;
    GroundBox extent;
    std::string elevation_unit;
};

Input open_input(const Options& options)
{
    Input input{};
    input.file.reset(GDALOpenEx(options.input.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    const GDALDatasetH file = input.file.get();
    if (file == nullptr) {
        throw Failure("cannot open " + quoted(options.input) + " as a raster: " + gdal_reason());
    }
    const int bands = GDALGetRasterCount(file);
    if (options.band > bands) {
        throw Failure(quoted(options.input) + " has " + std::to_string(bands) + (bands == 1 ? " band" : " bands") +
                      ", so no band " + std::to_string(options.band));
    }
    input.columns = GDALGetRasterXSize(file);
    input.rows = GDALGetRasterYSize(file);
    input.georeferenced = GDALGetGeoTransform(file, input.geotransform.data()) == CE_None;
    const GDALRasterBandH band = GDALGetRasterBand(file, options.band);
    input.elevation_unit = GDALGetRasterUnitType(band);
    if (const OGRSpatialReferenceH reference = GDALGetSpatialRef(file); reference != nullptr) {
        input.reference = traditional(SpatialReference(OSRClone(reference)));
    }

    // One band, and for a picture without georeferencing, ground coordinates
    // of one unit a pixel with y upwards, so that every input is warped alike.
    Arguments translation;
    translation << "-of" << "VRT" << "-b" << std::to_string(options.band);
    if (!input.georeferenced) {
        input.geotransform = {0, 1, 0, 0, 0, -1};
        translation << "-a_ullr" << 0.0 << 0.0 << double(input.columns) << double(-input.rows);
    }
    GDALTranslateOptions* translate_options = GDALTranslateOptionsNew(translation.list(), nullptr);
    input.band.reset(GDALTranslate("", file, translate_options, nullptr));
    GDALTranslateOptionsFree(translate_options);
    if (!input.band) {
        throw Failure("cannot read band " + std::to_string(options.band) + " of " + quoted(options.input) + ": " +
                      gdal_reason());
    }
    const auto& g = input.geotransform;
    const double x1 = g[0] + input.columns * g[1] + input.rows * g[2];
    const double y1 = g[3] + input.columns * g[4] + input.rows * g[5];
    input.extent = {std::min(g[0], x1), std::min(g[3], y1), std::max(g[0], x1), std::max(g[3], y1)};
    return input;
}

// --- The plan: where the DEM lies, in which coordinate system --------------

struct Plan {
    SpatialReference reference;  // of the DEM; null without one
    GroundBox window;            // the DEM, in those coordinates
    std::array<double, 4> cells; // the window in input columns and rows: first, last
    bool averaged;               // more input cells than DEM pixels
};

// The part of the input's `region` that a UTM projection holds whole: the
// box inside the projected outline of the region.
GroundBox projected_inside(const GroundBox& region, OGRCoordinateTransformationH to_utm)
{
    constexpr int samples = 64;
    GroundBox inside{-HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL};
    for (int i = 0; i <= samples; ++i) {
        const double t = double(i) / samples;
        const double x = region.xmin + t * region.width();
        const double y = region.ymin + t * region.height();
        std::array<double, 4> xs{region.xmin, region.xmax, x, x};
        std::array<double, 4> ys{y, y, region.ymin, region.ymax};
        if (OCTTransform(to_utm, 4, xs.data(), ys.data(), nullptr) == 0) {
            throw Failure("cannot project the window to UTM: " + gdal_reason());
        }
        inside.xmin = std::max(inside.xmin, xs[0]);
        inside.xmax = std::min(inside.xmax, xs[1]);
        inside.ymin = std::max(inside.ymin, ys[2]);
        inside.ymax = std::min(inside.ymax, ys[3]);
    }
    return inside;
}

Plan make_plan(const Input& input, const Options& options)
{
    GroundBox asked = input.extent;
    if (options.window) {
        asked = *options.window;
        if (!input.georeferenced) {  // columns and rows, rows growing downwards
            asked = {asked.xmin, -asked.ymax, asked.xmax, -asked.ymin};
        }
    }
    const GroundBox region = intersection(asked, input.extent);
    if (region.empty()) {
        throw Failure("the window " +
                      CPLString().Printf("%g %g %g %g", asked.xmin, asked.ymin, asked.xmax, asked.ymax) +
                      " lies outside the data of " + quoted(options.input) +
                      CPLString().Printf(" (%g ... %g, %g ... %g)", input.extent.xmin, input.extent.xmax,
                                         input.extent.ymin, input.extent.ymax));
    }

    Plan plan{};
    Transformation to_input;
    if (input.reference && OSRIsGeographic(input.reference.get())) {
        const double longitude = (region.xmin + region.xmax) / 2;
        const double latitude = (region.ymin + region.ymax) / 2;
        plan.reference = traditional(SpatialReference(OSRNewSpatialReference(nullptr)));
        if (OSRImportFromEPSG(plan.reference.get(), tools::utm_epsg(longitude, latitude)) != OGRERR_NONE) {
            throw Failure("cannot make the UTM coordinate system: " + gdal_reason());
        }
        OSRSetAxisMappingStrategy(plan.reference.get(), OAMS_TRADITIONAL_GIS_ORDER);
        const Transformation to_utm(OCTNewCoordinateTransformation(input.reference.get(), plan.reference.get()));
        to_input.reset(OCTNewCoordinateTransformation(plan.reference.get(), input.reference.get()));
        if (!to_utm || !to_input) {
            throw Failure("cannot project " + quoted(options.input) + " to UTM: " + gdal_reason());
        }
        plan.window = tools::centred_window(projected_inside(region, to_utm.get()), dem_size);
    } else {
        if (input.reference) {
            plan.reference = SpatialReference(OSRClone(input.reference.get()));
        }
        plan.window = tools::centred_window(region, dem_size);
    }

    // The window's corners in input cells.
    std::array<double, 4> xs{plan.window.xmin, plan.window.xmax, plan.window.xmin, plan.window.xmax};
    std::array<double, 4> ys{plan.window.ymin, plan.window.ymin, plan.window.ymax, plan.window.ymax};
    if (to_input && OCTTransform(to_input.get(), 4, xs.data(), ys.data(), nullptr) == 0) {
        throw Failure("cannot project the window back to " + quoted(options.input) + ": " + gdal_reason());
    }
    std::array<double, 6> inverse{};
    if (GDALInvGeoTransform(const_cast<double*>(input.geotransform.data()), inverse.data()) == 0) {
        throw Failure(quoted(options.input) + " has a geotransform that cannot be inverted");
    }
    plan.cells = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double column = inverse[0] + xs[i] * inverse[1] + ys[i] * inverse[2];
        const double row = inverse[3] + xs[i] * inverse[4] + ys[i] * inverse[5];
        plan.cells = {std::min(plan.cells[0], column), std::max(plan.cells[1], column), std::min(plan.cells[2], row),
                      std::max(plan.cells[3], row)};
    }
    const double cells = (plan.cells[1] - plan.cells[0]) * (plan.cells[3] - plan.cells[2]);
    plan.averaged = cells > double(dem_size.bytes());
    return plan;
}

// --- The DEM ----------------------------------------------------------------

struct Elevations {
    std::vector<double> values;  // row after row, filled
    std::array<double, 6> geotransform;
    std::size_t filled;
    tools::ElevationRange range;  // of every cell, filled ones too
};

Elevations warp(const Input& input, const Plan& plan, const Options& options)
{
    Arguments warping;
    warping << "-of" << "MEM" << "-ot" << "Float64" << "-ts" << std::to_string(dem_size.width)
            << std::to_string(dem_size.height) << "-te" << plan.window.xmin << plan.window.ymin << plan.window.xmax
            << plan.window.ymax << "-r" << (plan.averaged ? "average" : "bilinear") << "-dstnodata" << "nan";
    if (plan.reference) {
        warping << "-t_srs" << wkt_of(plan.reference.get());
    }
    int has_nodata = 0;
    GDALGetRasterNoDataValue(GDALGetRasterBand(input.band.get(), 1), &has_nodata);
    if (has_nodata == 0) {
        warping << "-srcnodata" << "nan";  // NaN marks the holes of a float grid
    }
    GDALWarpAppOptions* warp_options = GDALWarpAppOptionsNew(warping.list(), nullptr);
    GDALDatasetH source = input.band.get();
    const Dataset dem(GDALWarp("", nullptr, 1, &source, warp_options, nullptr));
    GDALWarpAppOptionsFree(warp_options);
    if (!dem) {
        throw Failure("cannot warp " + quoted(options.input) + ": " + gdal_reason());
    }

    Elevations elevations{std::vector<double>(dem_size.bytes()), {}, 0, {}};
    GDALGetGeoTransform(dem.get(), elevations.geotransform.data());
    const GDALRasterBandH band = GDALGetRasterBand(dem.get(), 1);
    const auto read = [&] {
        if (GDALRasterIO(band, GF_Read, 0, 0, dem_size.width, dem_size.height, elevations.values.data(),
                         dem_size.width, dem_size.height, GDT_Float64, 0, 0) != CE_None) {
            throw Failure("cannot read the warped " + quoted(options.input) + ": " + gdal_reason());
        }
    };
    read();
    for (const double value : elevations.values) {
        elevations.filled += std::isnan(value);
    }
    if (elevations.filled == elevations.values.size()) {
        throw Failure(quoted(options.input) + " holds no valid elevation in the window");
    }
    if (elevations.filled > 0) {
        const double reach = dem_size.width + dem_size.height;  // far enough to fill every hole
        if (GDALFillNodata(band, nullptr, reach, 0, 0, nullptr, nullptr, nullptr) != CE_None) {
            throw Failure("cannot fill the cells without data of " + quoted(options.input) + ": " + gdal_reason());
        }
        read();
    }
    // Every cell counts, the filled ones too, so that the exact stretch
    // clips none.
    const auto range = tools::exact_range(elevations.values);
    if (!range) {
        throw Failure("cannot fill the cells without data of " + quoted(options.input));
    }
    elevations.range = *range;
    for (double& value : elevations.values) {
        if (std::isnan(value)) {
            value = range->low;  // a hole the fill could not reach
        }
    }
    return elevations;
}

// The ENVI header that GDAL writes for a raw raster of the DEM's size with
// this georeferencing, naming `output`.
std::string envi_header(const Plan& plan, const Elevations& elevations, const std::string& output)
{
    const std::string raw = std::string("/vsimem/raster_dem/") + CPLGetFilename(output.c_str());
    const std::string header = CPLResetExtension(raw.c_str(), "hdr");
    {
        const Dataset envi(GDALCreate(GDALGetDriverByName("ENVI"), raw.c_str(), dem_size.width, dem_size.height, 1,
                                      GDT_Byte, nullptr));
        if (!envi) {
            throw Failure("cannot make the ENVI header: " + gdal_reason());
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
        throw Failure("cannot make the ENVI header: " + gdal_reason());
    }
    // GDAL names its own scratch file in the description.
    if (const auto at = text.find(raw); at != std::string::npos) {
        text.replace(at, raw.size(), CPLGetFilename(output.c_str()));
    }
    return text;
}

// --- The report -------------------------------------------------------------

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

void report(const Input& input, const Plan& plan, const Elevations& elevations, tools::ElevationRange range,
            const tools::Clipped& clipped, double scale)
{
    const std::string unit = ground_unit(input, plan);
    const std::string height_unit = input.elevation_unit.empty() ? "" : " " + input.elevation_unit;
    const char* system = plan.reference ? OSRGetName(plan.reference.get()) : nullptr;
    const GroundBox& w = plan.window;
    std::printf("window: %.6g x %.6g%s, x %.10g ... %.10g, y %.10g ... %.10g%s%s\n", w.width(), w.height(),
                unit.c_str(), w.xmin, w.xmax, w.ymin, w.ymax, system != nullptr ? " in " : "",
                system != nullptr ? system : "");
    std::printf("input cells: columns %.1f ... %.1f, rows %.1f ... %.1f of %d x %d, %s\n", plan.cells[0],
                plan.cells[1], plan.cells[2], plan.cells[3], input.columns, input.rows,
                plan.averaged ? "averaged" : "interpolated bilinearly");
    if (!input.georeferenced) {
        std::printf("no georeferencing: its pixels are taken as square\n");
    }
    std::printf("DEM pixel: %.6g x %.6g%s, square\n", w.width() / dem_size.width, w.height() / dem_size.height,
                unit.c_str());
    std::printf("elevations: %.10g ... %.10g%s in the window; 0 ... 255 stand for %.10g ... %.10g%s, %.6g%s a step\n",
                elevations.range.low, elevations.range.high, height_unit.c_str(), range.low, range.high,
                height_unit.c_str(), (range.high - range.low) / 255.0, height_unit.c_str());
    std::printf("cells without data: %zu, filled from the ground around them\n", elevations.filled);
    std::printf("clipped: %zu below the range, %zu above it\n", clipped.below, clipped.above);
    if (scale > 0) {
        std::printf("scale for relief: about %g; nine slopes in ten then shade within 28 ... 228, the steepest "
                    "tenth to black or white\n",
                    scale);
    } else {
        std::printf("scale for relief: any; nine pixels in ten are flat\n");
    }
}

void make_dem(const Options& options)
{
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);

    const Input input = open_input(options);
    const Plan plan = make_plan(input, options);
    const Elevations elevations = warp(input, plan, options);
    const tools::ElevationRange range = options.range.value_or(elevations.range);

    raster::Raster dem(dem_size);
    const tools::Clipped clipped = tools::stretch_to_bytes(elevations.values, range, dem.bytes());
    const double scale = tools::suggested_scale(dem.bytes(), dem_size.width, dem_size.height);
    const std::string header = envi_header(plan, elevations, options.output);

    raster::write_raster(options.output, dem);
    const std::string header_name = CPLResetExtension(options.output.c_str(), "hdr");
    try {
        raster::Replacement file(header_name, raster::Replacement::Missing::create_when_done);
        file.write(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
        file.finish();
    } catch (const Failure& failure) {
        throw Failure(std::string(failure.what()) + "; " + quoted(options.output) + " holds the new DEM");
    }
    report(input, plan, elevations, range, clipped, scale);
    if (std::fflush(stdout) != 0) {
        throw Failure("cannot write the report to standard output");
    }
}

constexpr raster::Program dem_program{
    "raster_dem",
    "Usage: raster_dem [--range LOW HIGH] [--window XMIN YMIN XMAX YMAX] [--band N] INPUT OUTPUT\n"
    "Turns an elevation model that GDAL reads (GeoTIFF, SRTM .hgt, ASCII grid,\n"
    "VRT ...) into a DEM for relief: a raw raster of 735 x 927 bytes, with an\n"
    "ENVI header beside it (OUTPUT's name ending in .hdr) for the georeferencing.\n"
    "  the window  the largest of the DEM's 735 : 927 shape centred in the data,\n"
    "              or in --window (in the input's coordinates; for a picture\n"
    "              without georeferencing, in columns and rows)\n"
    "  pixels      square on the ground: a longitude and latitude grid is\n"
    "              warped to the UTM zone of the window's centre\n"
    "  no data     filled from the ground around it\n"
    "  elevations  the exact lowest becomes 0 and the highest 255, or LOW and\n"
    "              HIGH with --range (values outside it clip)\n"
    "  --band N    the band to read (1 by default)\n"
    "It reports the window, the pixel size, the range and a scale for relief:\n"
    "  raster_dem terrain.tif dem.raw && printf 'dem.raw shaded.raw b 10\\n' | relief >/dev/null\n"
    "See man raster_dem for more.\n",
    true};

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(dem_program, argc, argv,
                               [](const std::vector<std::string>& arguments) { make_dem(options_from(arguments)); });
}
