// The input: GDAL's open of an elevation model with its support files
// checked first (each there is a regular file) and after (each readable),
// the hints for what GDAL cannot open, the one band in ground coordinates,
// and the extent held against the area of its coordinate system.
#include "road/input.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "dem/ground_geometry.hpp"
#include "relief/dem_file.hpp"

namespace road {

using dem::GroundBox;
using gdal_support::Arguments;
using gdal_support::Dataset;
using gdal_support::reason;
using gdal_support::reason_about;
using gdal_support::SpatialReference;
using gdal_support::traditional;
using gdal_support::Transformation;
using raster::Failure;
using raster::quoted;

namespace {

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
void require_regular_support_file(const std::string& support_name, const VSIStatBufL& status, const std::string& name)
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
    const gdal_support::FileList listed = gdal_support::file_list(file);
    for (int i = 1; listed && listed.get()[i] != nullptr; ++i) {
        names.emplace_back(listed.get()[i]);
    }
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
        gdal_support::File support(VSIFOpenL(support_name.c_str(), "rb"));
        const std::size_t got = support ? VSIFReadL(bytes.data(), 1, bytes.size(), support.get()) : 0;
        const int error = errno;
        const bool opened = support != nullptr;
        support.reset();
        if (!opened || got != static_cast<std::size_t>(status.st_size)) {
            throw Failure("cannot read " + quoted(support_name) + ", which belongs to " + quoted(name) + ": " +
                          (error != 0
                               ? std::string(std::strerror(error))
                               : std::to_string(got) + " of its " + std::to_string(status.st_size) + " bytes came in"));
        }
    }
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
        !(raw_name || static_cast<std::size_t>(status.st_size) == relief::dem_size.bytes())) {
        return "";
    }
    return "; GDAL reads a raw raster only with a header beside it, such as an ENVI " +
           quoted(CPLResetExtension(name.c_str(), "hdr")) +
           " that gives its samples, lines and data type (man raster_dem shows the one of relief's DEM)";
}

// The raster `name` opened without its overviews, which are coarser and may
// be nearest samples.
Dataset open_raster(const std::string& name)
{
    const char* const open_options[] = {"OVERVIEW_LEVEL=NONE", nullptr};
    const auto open = [&] {
        Dataset file(GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr,
                                open_options, nullptr));
        if (!file) {
            throw Failure("cannot open " + quoted(name) + " as a raster: " + reason_about(name) + raw_raster_hint(name));
        }
        return file;
    };
    Dataset file = open();
    // Decoding threads serve a compressed input, and only add work on raw
    // blocks. GDAL takes the setting as it opens a file, so a compressed
    // one is opened again with them; a VRT opens its own files as it reads
    // them, which may be compressed. A user's own setting stands.
    const char* const compression = GDALGetMetadataItem(file.get(), "COMPRESSION", "IMAGE_STRUCTURE");
    const bool mosaic = is_mosaic(file.get());
    if ((mosaic || (compression != nullptr && !EQUAL(compression, "NONE"))) && gdal_support::decode_on_every_core() &&
        !mosaic) {
        file = open();
    }
    return file;
}

// The file seen through a VRT of its own whose bands take the declared
// nodata as their mark of cells without data.
Dataset with_declared_nodata(GDALDatasetH file, const std::string& name, int band, double declared_nodata)
{
    const bool floats = GDALGetRasterDataType(GDALGetRasterBand(file, band)) == GDT_Float32;
    const double nodata = floats ? double(static_cast<float>(declared_nodata)) : declared_nodata;
    Arguments translation;
    translation << "-of" << "VRT" << "-ovr" << "NONE" << "-a_nodata" << nodata;
    const gdal_support::TranslateOptions translate_options(GDALTranslateOptionsNew(translation.list(), nullptr));
    Dataset seen(GDALTranslate("", file, translate_options.get(), nullptr));
    if (!seen) {
        throw Failure("cannot read " + quoted(name) + " with --nodata " + CPLSPrintf("%.17g", declared_nodata) +
                      ": " + reason());
    }
    return seen;
}

// The input's band as a dataset of its own, and for a picture without
// georeferencing, in ground coordinates of one unit a pixel with y upwards,
// so that every input is warped alike; then its extent.
void take_band_in_ground_coordinates(Input& input)
{
    Arguments translation;
    // "-ovr NONE" also keeps GDAL from copying a VRT input as it is, which
    // it cannot do from a file opened without its overviews (it crashes).
    translation << "-of" << "VRT" << "-b" << std::to_string(input.band) << "-ovr" << "NONE";
    if (!input.georeferenced) {
        input.geotransform = dem::picture_geotransform.g;
        const dem::GroundPoint upper_left = dem::picture_geotransform.at(0, 0);
        const dem::GroundPoint lower_right = dem::picture_geotransform.at(input.columns, input.rows);
        translation << "-a_ullr" << upper_left.x << upper_left.y << lower_right.x << lower_right.y;
    }
    const gdal_support::TranslateOptions translate_options(GDALTranslateOptionsNew(translation.list(), nullptr));
    input.band_dataset.reset(GDALTranslate("", input.file.get(), translate_options.get(), nullptr));
    if (!input.band_dataset) {
        throw Failure("cannot read band " + std::to_string(input.band) + " of " + quoted(input.name) + ": " +
                      reason());
    }
    input.extent = dem::extent_of({input.geotransform}, input.columns, input.rows);
    if (!std::isfinite(input.extent.width() * input.extent.height()) || input.extent.empty()) {
        throw Failure(quoted(input.name) + " has a geotransform whose extent is not a finite area");
    }
}

}  // namespace

Input open_input(const std::string& name, int band_number, bool band_chosen, std::optional<double> declared_nodata)
{
    Input input{};
    input.name = name;
    input.band = band_number;
    require_regular_sidecars(name);
    CPLErrorReset();
    input.file = open_raster(name);
    const GDALDatasetH file = input.file.get();
    const int bands = GDALGetRasterCount(file);
    if (band_number > bands) {
        throw Failure(quoted(name) + " has " + std::to_string(bands) + (bands == 1 ? " band" : " bands") +
                      ", so no band " + std::to_string(band_number));
    }
    if (!band_chosen && is_colour_picture(file)) {
        raster::warn(quoted(name) + " is a colour picture (red, green and blue bands); elevations are "
                                    "expected, and band 1 is read as them (--band chooses another)");
    }
    input.columns = GDALGetRasterXSize(file);
    input.rows = GDALGetRasterYSize(file);
    input.georeferenced = GDALGetGeoTransform(file, input.geotransform.data()) == CE_None;
    input.elevation_unit = GDALGetRasterUnitType(GDALGetRasterBand(file, band_number));
    if (const OGRSpatialReferenceH reference = GDALGetSpatialRef(file); reference != nullptr) {
        input.reference = traditional(SpatialReference(OSRClone(reference)));
    }
    // A support file that could not be read (a .prj, an .aux.xml) leaves
    // the raster without its coordinate system: a failure, not a DEM in the
    // wrong place.
    if (CPLGetLastErrorType() == CE_Failure) {
        throw Failure("cannot read " + quoted(name) + ": " + reason_about(name));
    }
    require_readable_support_files(file, name);
    if (declared_nodata) {
        input.opened = std::move(input.file);
        input.file = with_declared_nodata(input.opened.get(), name, band_number, *declared_nodata);
    }
    take_band_in_ground_coordinates(input);
    return input;
}

// Refuses an extent that its coordinate system cannot hold: latitudes beyond
// the poles, or projected coordinates far outside the area the projection is
// made for (there GDAL's transformations give nonsense, or never end).
void require_extent_in_area_of_use(const Input& input)
{
    const std::string& name = input.name;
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
    const SpatialReference geographic = gdal_support::geographic_of(input.reference.get());
    const Transformation to_input(OCTNewCoordinateTransformation(geographic.get(), input.reference.get()));
    GroundBox area{};
    if (!to_input || OCTTransformBounds(to_input.get(), west, south, east, north, &area.xmin, &area.ymin, &area.xmax,
                                        &area.ymax, 21) == 0) {
        return;
    }
    // Data often reach somewhat past the area of use (a UTM zone's
    // neighbours); an extent many times its size is a broken geotransform.
    const GroundBox widened{area.xmin - area.width(), area.ymin - area.height(), area.xmax + area.width(),
                            area.ymax + area.height()};
    if (e.xmin < widened.xmin || e.xmax > widened.xmax || e.ymin < widened.ymin || e.ymax > widened.ymax) {
        throw Failure(quoted(name) + CPLString().Printf(" spans %g ... %g, %g ... %g, far outside the area where "
                                                        "its coordinate system holds (%g ... %g, %g ... %g)",
                                                        e.xmin, e.xmax, e.ymin, e.ymax, area.xmin, area.xmax, area.ymin,
                                                        area.ymax));
    }
}

bool is_mosaic(GDALDatasetH file) { return std::string_view(GDALGetDescription(GDALGetDatasetDriver(file))) == "VRT"; }

std::vector<std::string> files_of_input(const std::string& name)
{
    std::vector<std::string> files{name};
    const Dataset file(GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    const gdal_support::FileList listed = file ? gdal_support::file_list(file.get()) : gdal_support::FileList();
    for (int i = 0; listed && listed.get()[i] != nullptr; ++i) {
        files.emplace_back(listed.get()[i]);
    }
    return files;
}

}  // namespace road
