// GDAL as the road from real data uses it: its objects (datasets, files,
// file lists, coordinate systems) in handles that free themselves, its
// utilities' command lines, its errors kept quiet and read back as one line,
// its progress in its own terminal style, and the few ways a band and a grid
// meet: nodata made NaN, a band read into a grid, a grid made a dataset.
#pragma once

#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dem/enlargement.hpp"
#include "dem/ground_geometry.hpp"

namespace gdal_support {

template <class Handle, auto free>
struct Freeing {
    void operator()(Handle handle) const noexcept { free(handle); }
};

template <class Handle, auto free>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Freeing<Handle, free>>;

using Dataset = Owned<GDALDatasetH, GDALClose>;
using File = Owned<VSILFILE*, VSIFCloseL>;
using FileList = Owned<char**, CSLDestroy>;
using SpatialReference = Owned<OGRSpatialReferenceH, OSRDestroySpatialReference>;
using Transformation = Owned<OGRCoordinateTransformationH, OCTDestroyCoordinateTransformation>;
using WarpOptions = Owned<GDALWarpAppOptions*, GDALWarpAppOptionsFree>;
using TranslateOptions = Owned<GDALTranslateOptions*, GDALTranslateOptionsFree>;

// While it lives, GDAL's errors go to no console but are kept, from none:
// reason() reads the last.
class QuietErrors {
public:
    QuietErrors() { CPLErrorReset(); }

private:
    CPLErrorHandlerPusher quiet_{CPLQuietErrorHandler};
};

// GDAL's last message, on one line.
[[nodiscard]] std::string reason();

// The same without GDAL's repeat of the file's name ("NAME: ...",
// "`NAME' not recognized ..."), for a message that names the file itself:
// the name once, as the message quotes it.
[[nodiscard]] std::string reason_about(const std::string& name);

// While it lives, GDAL decodes the blocks that the calling thread reads on
// that thread alone, in the files it opens from then on: readers that run
// one a core gain nothing from GDAL's decoding threads beside them, which
// only wait on each other (the 20000 x 20000 DEFLATE map read on three
// cores took 1.2 s with them, 0.8 s without). The option holds for the
// files a VRT opens as it reads them too. A user's own setting stands.
class DecodingOnThisThread {
public:
    DecodingOnThisThread();
    ~DecodingOnThisThread();
    DecodingOnThisThread(const DecodingOnThisThread&) = delete;
    DecodingOnThisThread& operator=(const DecodingOnThisThread&) = delete;

private:
    std::optional<std::string> before_;
    bool set_ = false;
};

// While it lives, GDAL warps a chunk on as many threads as it has pieces
// of 16,384 pixels: GDAL gives a chunk one warping thread for each 65,536
// of its pixels, so a band of about 116 DEM rows (85,000 pixels) would be
// warped on one thread; at a quarter of that, every processor takes a part
// of it. A user's own setting stands.
class WarpChunksForBands {
public:
    WarpChunksForBands();
    ~WarpChunksForBands();
    WarpChunksForBands(const WarpChunksForBands&) = delete;
    WarpChunksForBands& operator=(const WarpChunksForBands&) = delete;

private:
    bool set_ = false;
};

// GDAL's decoding threads, on every core, for the files it opens from now
// on, where the user chose none; false where the user did, and nothing
// changes.
[[nodiscard]] bool decode_on_every_core();

// A command line for GDAL's utilities (gdalwarp's, gdal_translate's).
class Arguments {
public:
    Arguments& operator<<(const std::string& word)
    {
        words_.AddString(word.c_str());
        return *this;
    }
    Arguments& operator<<(double value);
    [[nodiscard]] char** list() noexcept { return words_.List(); }

private:
    CPLStringList words_;
};

// The coordinate system in WKT2; throws raster::Failure where GDAL cannot.
[[nodiscard]] std::string wkt_of(OGRSpatialReferenceH reference);

// `points` taken through `transformation` in place; false where any of them
// cannot be.
[[nodiscard]] bool transform(OGRCoordinateTransformationH transformation, std::span<dem::GroundPoint> points);

// `reference` with x the longitude or easting, whatever its authority says.
[[nodiscard]] SpatialReference traditional(SpatialReference reference);

// The longitudes and latitudes on the datum of `reference`, longitude first;
// null where it has none.
[[nodiscard]] SpatialReference geographic_of(OGRSpatialReferenceH reference);

// The files of `dataset`, the raster first.
[[nodiscard]] FileList file_list(GDALDatasetH dataset);

// Every value of `values`, read from `band`, that is no elevation (its nodata
// value, an infinity) made NaN, which marks no data everywhere after.
void nodata_to_nan(GDALRasterBandH band, std::span<double> values);
// The same for `cells` of `band` read as floats, made doubles in `elevations`
// (as many) in the same pass.
void cells_to_elevations(GDALRasterBandH band, std::span<const float> cells, std::span<double> elevations);

// The `width` x `height` cells of `band` from (x, y), nodata as NaN; nothing
// where GDAL cannot read them.
[[nodiscard]] std::optional<dem::Grid> read_grid(GDALRasterBandH band, int x, int y, int width, int height);

// `grid` as a dataset in memory placed by `geotransform` in `reference` (may
// be null), NaN its nodata; null where GDAL cannot make it.
[[nodiscard]] Dataset memory_dataset(const dem::Grid& grid, const std::array<double, 6>& geotransform,
                                     OGRSpatialReferenceH reference);

// GDAL ready for the road: its drivers, and its block cache at
// `block_cache_megabytes` (where the user set none). The one place that
// makes GDAL's settings for a whole run.
void start(int block_cache_megabytes = 64);

// Progress on standard error in the style of GDAL's own tools
// ("0...10...20 ... 100 - done."), where it is shown at all.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The function and its argument for the part of the work from `from`
    // to `to` (0 ... 1); none where progress is not shown.
    [[nodiscard]] std::pair<GDALProgressFunc, void*> part(double from, double to);
    // The same for work of the road's own, which tells how far it is (0 ... 1).
    [[nodiscard]] std::function<void(double)> own_part(double from, double to);
    void finish();

private:
    bool shown_;
    int last_tick_ = -1;
    std::vector<void*> parts_;
};

}  // namespace gdal_support
