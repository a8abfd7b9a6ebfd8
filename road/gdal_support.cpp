/*
 * Bridges GDAL's C interface and the road's own types: errors become one-line text, bands become
 * grids of doubles, grids become datasets, and progress becomes ticks on standard error. Settings
 * go through GDAL's configuration options and are written only where a lookup finds none, so
 * start() belongs before the first raster read. Cells read from a band pass through one nodata
 * test, after which NaN is the only mark of no data. The parts of one Progress share a single tick
 * counter, so several stages print one continuous line.
 */
#include "road/gdal_support.hpp"

#include <cpl_conv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/failure.hpp"

namespace gdal_support {
namespace {

// Maps done to a tick from 0 to 40 and prints the ticks not yet printed, a number at every fourth
// and a dot between. From a last tick of -1, a done of 0.25 gives tick 10 and prints
// "0...10...20..". A smaller done than before prints nothing.
int CPL_STDCALL show_progress(double done, const char*, void* last_tick)
{
    auto& last = *static_cast<int*>(last_tick);
    const int tick = std::clamp(static_cast<int>(done * 40.0), 0, 40);
    std::string text;
    while (last < tick) {
        ++last;
        text += last % 4 == 0 ? std::to_string(last / 4 * 10) : ".";
    }
    if (tick == 40 && last == 40) {
        text += " - done.\n";
        // 41 lies past the highest tick, so further calls at 1.0 print neither ticks nor a second
        // ending.
        last = 41;
    }
    if (!text.empty()) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    // GDAL takes FALSE from a progress function as a request to cancel the work.
    return TRUE;
}

}  // namespace

bool transform(OGRCoordinateTransformationH transformation, std::span<dem::GroundPoint> points)
{
    std::vector<double> xs(points.size());
    std::vector<double> ys(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        xs[i] = points[i].x;
        ys[i] = points[i].y;
    }
    // GDAL works on the copied coordinates, so points stay as they were when this fails.
    if (OCTTransform(transformation, static_cast<int>(points.size()), xs.data(), ys.data(), nullptr) == 0) {
        return false;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {xs[i], ys[i]};
    }
    return true;
}

namespace {

std::string one_line(std::string text)
{
    if (text.empty()) {
        return "GDAL gives no reason";
    }
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::string last_message()
{
    const char* message = CPLGetLastErrorMsg();
    return message != nullptr ? message : "";
}

}  // namespace

std::string reason() { return one_line(last_message()); }

std::string reason_about(const std::string& name)
{
    std::string text = last_message();
    // An empty name would turn the patterns into bare punctuation such as ": " and strip it from
    // the message.
    if (!name.empty()) {
        for (const std::string& repeat : {name + ": ", "`" + name + "' ", "'" + name + "' "}) {
            // The search resumes at the same position, since erasing moves the following text
            // there.
            for (std::size_t at = text.find(repeat); at != std::string::npos; at = text.find(repeat, at)) {
                text.erase(at, repeat.size());
            }
        }
    }
    return one_line(text);
}

namespace {
constexpr const char* decoding_threads = "GDAL_NUM_THREADS";
}  // namespace

DecodingOnThisThread::DecodingOnThisThread()
{
    // Tests the environment rather than GDAL's options, so that a global value set by
    // decode_on_every_core() does not stop the override: a thread's own option outranks both.
    if (std::getenv(decoding_threads) != nullptr) {
        return;
    }
    if (const char* before = CPLGetThreadLocalConfigOption(decoding_threads, nullptr); before != nullptr) {
        before_ = before;
    }
    CPLSetThreadLocalConfigOption(decoding_threads, "1");
    set_ = true;
}

DecodingOnThisThread::~DecodingOnThisThread()
{
    if (set_) {
        // Null removes the thread's option, so the global or environment value applies again.
        CPLSetThreadLocalConfigOption(decoding_threads, before_ ? before_->c_str() : nullptr);
    }
}

namespace {
constexpr const char* warp_chunk = "WARP_THREAD_CHUNK_SIZE";
}  // namespace

WarpChunksForBands::WarpChunksForBands()
{
    if (CPLGetConfigOption(warp_chunk, nullptr) == nullptr) {
        CPLSetConfigOption(warp_chunk, "16384");
        set_ = true;
    }
}

WarpChunksForBands::~WarpChunksForBands()
{
    if (set_) {
        // Clearing is the right restoration because set_ is true only where no value was found.
        // The option is global to the process, not to this thread.
        CPLSetConfigOption(warp_chunk, nullptr);
    }
}

// The setting stays for the rest of the process, so a second call finds it and returns false.
bool decode_on_every_core()
{
    if (CPLGetConfigOption(decoding_threads, nullptr) != nullptr) {
        return false;
    }
    CPLSetConfigOption(decoding_threads, "ALL_CPUS");
    return true;
}

// Seventeen significant digits bring any double back exactly; 0.1 is passed as
// 0.10000000000000001.
Arguments& Arguments::operator<<(double value) { return *this << std::string(CPLSPrintf("%.17g", value)); }

std::string wkt_of(OGRSpatialReferenceH reference)
{
    char* text = nullptr;
    const char* const options[] = {"FORMAT=WKT2", nullptr};
    if (OSRExportToWktEx(reference, &text, options) != OGRERR_NONE || text == nullptr) {
        // Frees whatever a failed export may have left; CPLFree accepts null.
        CPLFree(text);
        throw raster::Failure("cannot describe a coordinate system: " + reason());
    }
    std::string wkt = text;
    CPLFree(text);
    return wkt;
}

SpatialReference traditional(SpatialReference reference)
{
    OSRSetAxisMappingStrategy(reference.get(), OAMS_TRADITIONAL_GIS_ORDER);
    return reference;
}

SpatialReference geographic_of(OGRSpatialReferenceH reference)
{
    SpatialReference geographic(OSRCloneGeogCS(reference));
    return geographic ? traditional(std::move(geographic)) : SpatialReference();
}

FileList file_list(GDALDatasetH dataset) { return FileList(GDALGetFileList(dataset)); }

namespace {

// The nodata value of `band`, NaN without one: no value equals it then.
// A band of floats holds it as a float, as GDAL compares it there (1e30 is
// no float's value, and a cell that holds it holds the float nearest).
double nodata_of(GDALRasterBandH band)
{
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
    if (has_nodata == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // A nodata value of 0.1 becomes 0.10000000149011612, the same double that a float cell of 0.1
    // widens to, so the equality test finds it.
    return GDALGetRasterDataType(band) == GDT_Float32 ? double(static_cast<float>(nodata)) : nodata;
}

// Each of `values` as an elevation into `elevations`, NaN where it is none:
// a choice without a branch, which the compiler makes over many at once
// (a band's nodata test over every cell of a large map is no small part of
// reading it).
template <class Value>
void to_elevations(std::span<const Value> values, double nodata, std::span<double> elevations)
{
    constexpr double largest = std::numeric_limits<double>::max();
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double value = values[i];
        // NaN and infinities fail the first comparison. With nodata -9999, 12.5 stays and -9999
        // becomes NaN. Each element is read before it is written, so both spans may be the same
        // memory.
        elevations[i] = std::abs(value) <= largest && value != nodata ? value : none;
    }
}

}  // namespace

void nodata_to_nan(GDALRasterBandH band, std::span<double> values)
{
    // Value is named because it cannot be deduced from a span of non-const doubles.
    to_elevations<double>(values, nodata_of(band), values);
}

void cells_to_elevations(GDALRasterBandH band, std::span<const float> cells, std::span<double> elevations)
{
    to_elevations(cells, nodata_of(band), elevations);
}

std::optional<dem::Grid> read_grid(GDALRasterBandH band, int x, int y, int width, int height)
{
    // The sides are widened before multiplying: 50000 x 50000 cells would overflow an int.
    dem::Grid grid{width, height, std::vector<double>(std::size_t(width) * std::size_t(height))};
    if (GDALRasterIO(band, GF_Read, x, y, width, height, grid.values.data(), width, height, GDT_Float64, 0, 0) !=
        CE_None) {
        return std::nullopt;
    }
    nodata_to_nan(band, grid.values);
    return grid;
}

Dataset memory_dataset(const dem::Grid& grid, const std::array<double, 6>& geotransform, OGRSpatialReferenceH reference)
{
    Dataset dataset(GDALCreate(GDALGetDriverByName("MEM"), "", grid.width, grid.height, 1, GDT_Float64, nullptr));
    if (!dataset) {
        return dataset;
    }
    const GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
    GDALSetGeoTransform(dataset.get(), const_cast<double*>(geotransform.data()));
    if (reference != nullptr) {
        GDALSetSpatialRef(dataset.get(), reference);
    }
    GDALSetRasterNoDataValue(band, std::numeric_limits<double>::quiet_NaN());
    // The write copies the cells into the dataset, so grid need not outlive it; the const_cast
    // only suits GDAL's shared read and write signature.
    if (GDALRasterIO(band, GF_Write, 0, 0, grid.width, grid.height, const_cast<double*>(grid.values.data()), grid.width,
                     grid.height, GDT_Float64, 0, 0) != CE_None) {
        return {};
    }
    return dataset;
}

// GDAL's block cache would grow to a twentieth of the memory, holding most
// of a large input; a small one serves the warp's chunks as well. Warping
// uses every core, and decoding a compressed input too (open_input): their
// results do not depend on it. A user's own settings stand.
void start(int block_cache_megabytes)
{
    // GDAL reads this option when the cache is first used, so a later change would have no effect.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) {
        CPLSetConfigOption("GDAL_CACHEMAX", std::to_string(block_cache_megabytes).c_str());
    }
    GDALAllRegister();
}

// Frees the scaled callbacks handed out by part(), so GDAL must be finished with them by then.
Progress::~Progress()
{
    for (void* part : parts_) {
        GDALDestroyScaledProgress(part);
    }
}

std::pair<GDALProgressFunc, void*> Progress::part(double from, double to)
{
    if (!shown_) {
        return {nullptr, nullptr};
    }
    // The callback keeps the address of last_tick_, which ties it to this object. For a part from
    // 0.5 to 1, GDAL's 0.5 arrives as 0.75, tick 30.
    parts_.push_back(GDALCreateScaledProgress(from, to, show_progress, &last_tick_));
    return {GDALScaledProgress, parts_.back()};
}

std::function<void(double)> Progress::own_part(double from, double to)
{
    if (!shown_) {
        // An empty function, which throws if called: the receiver has to test it first.
        return {};
    }
    return [this, from, to](double done) { show_progress(from + (to - from) * done, nullptr, &last_tick_); };
}

// Completes the line where the last part stopped short of 1.0, and adds nothing where it is
// already complete.
void Progress::finish()
{
    if (shown_) {
        show_progress(1.0, nullptr, &last_tick_);
    }
}

}  // namespace gdal_support
