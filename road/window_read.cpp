// The DEM's elevations read from the input under the plan's window: by an
// averaged read of the input's own grid where that gives what the warp
// would, else by GDAL's warp, of the cells enlarged in memory first where
// they are fewer than the DEM's pixels, or of the sparse file's part with
// data.
#include "road/window_read.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raw_file.hpp"
#include "dem/dem_preparation.hpp"
#include "dem/enlargement.hpp"
#include "relief/dem_file.hpp"
#include "road/sparse_data.hpp"

namespace road {

using gdal_support::Arguments;
using gdal_support::Dataset;
using gdal_support::Progress;
using gdal_support::reason;
using gdal_support::wkt_of;
using raster::Failure;
using raster::quoted;
using relief::dem_size;

namespace {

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
    const int first_column = first(plan.cells.first_column, column, grid.width);
    const int last_column = last(plan.cells.last_column, column, first_column, grid.width);
    const int first_row = first(plan.cells.first_row, row, grid.height);
    const int last_row = last(plan.cells.last_row, row, first_row, grid.height);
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
Dataset enlarged_cells(const Input& input, const Plan& plan, int factor)
{
    constexpr int margin = 4;  // cells beyond the window, where the spline's edge ripples
    const int first_column =
        std::clamp(static_cast<int>(std::floor(plan.cells.first_column)) - margin, 0, input.columns - 1);
    const int last_column =
        std::clamp(static_cast<int>(std::ceil(plan.cells.last_column)) + margin, first_column + 1, input.columns);
    const int first_row = std::clamp(static_cast<int>(std::floor(plan.cells.first_row)) - margin, 0, input.rows - 1);
    const int last_row =
        std::clamp(static_cast<int>(std::ceil(plan.cells.last_row)) + margin, first_row + 1, input.rows);
    std::optional<dem::Grid> read =
        gdal_support::read_grid(GDALGetRasterBand(input.band_dataset.get(), 1), first_column, first_row,
                                last_column - first_column, last_row - first_row);
    if (!read) {
        throw Failure("cannot read " + quoted(input.name) + ": " + reason());
    }
    const dem::Grid& cells = *read;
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
        pixels = dem::enlarge(part_under_window(pixels, plan, margin, 1.0 / first_step, origin_column, origin_row),
                              second_step);
        factor = first_step * second_step;
    }

    const auto& g = input.geotransform;
    const std::array<double, 6> finer{g[0] + origin_column * g[1] + origin_row * g[2], g[1] / factor, g[2] / factor,
                                      g[3] + origin_column * g[4] + origin_row * g[5], g[4] / factor, g[5] / factor};
    Dataset enlarged = gdal_support::memory_dataset(pixels, finer, GDALGetSpatialRef(input.band_dataset.get()));
    if (!enlarged) {
        throw Failure("cannot enlarge the cells of " + quoted(input.name) + ": " + reason());
    }
    return enlarged;
}

// GDAL places the pixels of an averaged read a step of the window's cells
// apart, and reads their cells in chunks, from the whole cell a chunk's
// first pixel starts in. Along a side of the window whose first edge lies
// a whole number of steps from the input's first (to GDAL's 1e-8 of a
// step), it places its first pixel on that number of steps and the next on
// the next, from the input's first cell; along one whose edge lies between,
// from the window's edge. Where its first rows lie on steps, the rows of a
// read that asks for a part of the DEM, from its own number of steps by
// the same step to the last bit, lie where the whole read puts them and
// take the same cells with the same weights, however the reads are
// chunked, unless a pixel started before a chunk of the whole read (its
// edges' 1e-8 of a cell lets a pixel on steps start in the cell before the
// window's first), which keeps it to the chunk. The number of steps before
// the window's first row; nothing where it lies between two, or where a
// pixel may start before a chunk.
std::optional<int> steps_before(const CellWindow& window)
{
    struct Side {
        bool on_steps;
        int steps;      // before the first pixel, from the input's first cell, where on steps
        bool in_chunks;  // no pixel starts before a chunk
    };
    const auto side = [](double edge, double span, int pixels) {
        const double step = span / pixels;
        const double steps = edge / step;
        const int whole = static_cast<int>(steps + 0.5);
        Side found{std::abs(steps - whole) < 1e-8, whole, true};
        const int first_cell = static_cast<int>(std::floor(edge));
        const double shift = found.on_steps ? 0.0 : edge - first_cell;  // as GDAL takes it
        const int before = found.on_steps ? found.steps : 0;
        const int origin = found.on_steps ? first_cell : 0;
        for (int pixel = 0; pixel <= pixels && found.in_chunks; ++pixel) {
            const double start = shift + (before + pixel) * step;
            found.in_chunks = static_cast<int>(start + 1e-8) >= origin + static_cast<int>(pixel * step) &&
                              std::ceil(start - 1e-8) <= origin + 1 + std::ceil(pixel * step);
        }
        return found;
    };
    const Side columns = side(window.first_column, window.columns(), dem_size.width);
    const Side rows = side(window.first_row, window.rows(), dem_size.height);
    if (!columns.in_chunks || !rows.in_chunks || !rows.on_steps) {
        return std::nullopt;
    }
    return rows.steps;
}

// The cells `rows` of the DEM's rows span, which GDAL divides by `rows`
// back into `step` to the last bit; nothing where no double near their
// product does.
std::optional<double> exact_span(int rows, double step)
{
    double span = rows * step;
    for (int tries = 0; tries < 4 && span / rows != step; ++tries) {
        span = std::nextafter(span, span / rows < step ? HUGE_VAL : -HUGE_VAL);
    }
    return span / rows == step ? std::optional(span) : std::nullopt;
}

// The DEM's rows from `first` to `last` (not included) averaged from `band`
// under `window` into `values`, which holds the whole DEM; false where GDAL
// cannot read them. A part of the DEM's rows is read from `steps` steps
// before the window's first row (steps_before) and its own, row by row
// where its span cannot be exact.
bool read_averaged_rows(GDALRasterBandH band, const CellWindow& window, int steps, int first, int last,
                        double* values, GDALProgressFunc progress = nullptr, void* progress_part = nullptr)
{
    const double step = window.rows() / dem_size.height;
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Average;
    extra.pfnProgress = progress;
    extra.pProgressData = progress_part;
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = window.first_column;
    extra.dfXSize = window.columns();
    if (first == 0 && last == dem_size.height) {
        extra.dfYOff = window.first_row;
        extra.dfYSize = window.rows();
    } else if (const std::optional<double> span = exact_span(last - first, step)) {
        extra.dfYOff = (steps + first) * step;
        extra.dfYSize = *span;
    } else {
        for (int row = first; row < last; ++row) {
            if (!read_averaged_rows(band, window, steps, row, row + 1, values)) {
                return false;
            }
        }
        return true;
    }
    const int columns = GDALGetRasterBandXSize(band);
    const int rows = GDALGetRasterBandYSize(band);
    const int x = static_cast<int>(std::floor(extra.dfXOff));
    const int y = static_cast<int>(std::floor(extra.dfYOff));
    const int width = std::min(static_cast<int>(std::ceil(extra.dfXOff + extra.dfXSize)), columns) - x;
    const int height = std::min(static_cast<int>(std::ceil(extra.dfYOff + extra.dfYSize)), rows) - y;
    return GDALRasterIOEx(band, GF_Read, x, y, width, height, values + std::size_t(first) * dem_size.width,
                          dem_size.width, last - first, GDT_Float64, 0, 0, &extra) == CE_None;
}

// GDAL averages a read in chunks of at most a million cells, and a read
// wider than one chunk takes its rows' blocks once for every chunk across:
// the DEM's rows a read that fill one chunk across the whole window.
int dem_rows_a_read(const CellWindow& window, int input_columns)
{
    const double step = window.rows() / dem_size.height;
    const double chunk_columns = std::min(3 + window.columns(), double(input_columns));
    return std::clamp(static_cast<int>((1024.0 * 1024.0 / chunk_columns - 3) / step), 1, dem_size.height);
}

// The threads that read a large window in bands: one a processor the
// process may use, as many as keep their blocks in GDAL's cache together
// (where they do not, each decodes its blocks again: 20000 x 20000 DEFLATE
// tiles on six took twice the processor time of three), with a quarter of
// it to spare for the blocks a read takes while the last read's stay, and
// at most eight, each holding a chunk of a few megabytes. One where the
// window is small.
int reading_threads(GDALRasterBandH band, const CellWindow& window, int rows_a_read)
{
    constexpr double cells_worth_threads = 16e6;
    if (window.columns() * window.rows() < cells_worth_threads) {
        return 1;
    }
    int block_columns = 0;
    int block_rows = 0;
    GDALGetBlockSize(band, &block_columns, &block_rows);
    const double blocks_across =
        std::ceil(window.last_column / block_columns) - std::floor(window.first_column / block_columns);
    const double rows_read = rows_a_read * window.rows() / dem_size.height + 3;
    const double blocks_down = std::ceil(rows_read / block_rows);
    const double blocks_held = blocks_across * blocks_down * block_columns * block_rows *
                               GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band));
    constexpr unsigned most = 8;
    const double fitting = std::floor(0.75 * double(GDALGetCacheMax64()) / blocks_held);
    return static_cast<int>(
        std::clamp(std::min<double>(raster::platform::usable_processors(), most), 1.0, std::max(fitting, 1.0)));
}

// The DEM's rows shared among threads, a band each: a thread takes the next
// rows of its own band, and one whose band is done takes the later half of
// the band with most left, so that a thread slowed by other work on the
// machine holds back none, and only where a band is split do two handles
// decode the same blocks.
class SharedBands {
public:
    explicit SharedBands(int threads)
    {
        for (int t = 0; t < threads; ++t) {
            bands_.push_back({dem_size.height * t / threads, dem_size.height * (t + 1) / threads});
        }
    }

    // The next rows for `thread`, at most `most`, as their first and the row
    // after their last; nothing where none are left that are worth taking.
    std::optional<std::pair<int, int>> next(int thread, int most)
    {
        const std::lock_guard lock(mutex_);
        Band& own = bands_[std::size_t(thread)];
        if (own.first == own.last) {
            const auto widest = std::max_element(bands_.begin(), bands_.end(), [](const Band& a, const Band& b) {
                return a.last - a.first < b.last - b.first;
            });
            if (widest->last - widest->first < 2 * most) {
                return std::nullopt;
            }
            const int middle = widest->first + (widest->last - widest->first) / 2;
            own = {middle, widest->last};
            widest->last = middle;
        }
        const std::pair rows{own.first, std::min(own.first + most, own.last)};
        own.first = rows.second;
        return rows;
    }

private:
    struct Band {
        int first;
        int last;
    };
    std::mutex mutex_;
    std::vector<Band> bands_;
};

// The DEM's elevations by an averaged read of the input's own grid, where
// that gives what the warp would: an input not warped into another system,
// not turned, without a nodata value, the window inside its cells and more
// of them than pixels, and not a VRT, which averages each of its files
// apart, so that a pixel across two of them would take its value from one.
// Nothing where a read is not that, or where it met a cell without data,
// which the warp averages around. A large window of a GeoTIFF is read on
// threads, each decoding its own blocks; other drivers may hold one lock
// for all their files, or none where their library needs one.
std::optional<std::vector<double>> averaged_read(const Input& input, const Plan& plan, Progress& progress)
{
    const auto& g = input.geotransform;
    const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), input.band);
    int has_nodata = 0;
    GDALGetRasterNoDataValue(band, &has_nodata);
    constexpr double hair = 1e-6;  // of a cell: the rounding of the window's corners
    const bool inside = plan.cells.first_column >= -hair && plan.cells.first_row >= -hair &&
                        plan.cells.last_column <= input.columns + hair && plan.cells.last_row <= input.rows + hair;
    if (plan.reprojected || !plan.averaged || g[2] != 0 || g[4] != 0 || has_nodata != 0 || !inside ||
        is_mosaic(input.file.get())) {
        return std::nullopt;
    }
    const CellWindow window{std::max(plan.cells.first_column, 0.0), std::max(plan.cells.first_row, 0.0),
                            std::min(plan.cells.last_column, double(input.columns)),
                            std::min(plan.cells.last_row, double(input.rows))};
    const bool geotiff = std::string_view(GDALGetDescription(GDALGetDatasetDriver(input.file.get()))) == "GTiff";
    const int threads = geotiff ? reading_threads(band, window, dem_rows_a_read(window, input.columns)) : 1;
    std::optional<std::vector<double>> values;
    if (threads > 1) {
        values = averaged_cells_in_bands(input.name, input.band, window, threads, progress);
    }
    if (!values) {
        values = averaged_cells(band, input.name, window, progress);
    }
    if (std::any_of(values->begin(), values->end(), [](double v) { return !std::isfinite(v); })) {
        return std::nullopt;
    }
    return values;
}

}  // namespace

std::vector<double> averaged_cells(GDALRasterBandH band, const std::string& name, const CellWindow& window,
                                   Progress& progress)
{
    std::vector<double> values(dem_size.bytes());
    const auto [read_progress, read_part] = progress.part(0.0, 0.8);
    if (!read_averaged_rows(band, window, 0, 0, dem_size.height, values.data(), read_progress, read_part)) {
        throw Failure("cannot read " + quoted(name) + ": " + reason());
    }
    return values;
}

// Each thread takes its band of the DEM's rows from top to bottom, a few
// rows a read, and then a part of the band with most left.
std::optional<std::vector<double>> averaged_cells_in_bands(const std::string& name, int band_number,
                                                           const CellWindow& window, int threads, Progress& progress)
{
    const std::optional<int> steps = steps_before(window);
    if (!steps) {
        return std::nullopt;
    }
    std::vector<Dataset> handles;
    {
        const gdal_support::DecodingOnThisThread decoding;
        const char* const open_options[] = {"OVERVIEW_LEVEL=NONE", nullptr};
        for (int t = 0; t < threads; ++t) {
            handles.emplace_back(GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                            open_options, nullptr));
            if (!handles.back()) {
                return std::nullopt;
            }
        }
    }
    const int rows_a_read = dem_rows_a_read(window, GDALGetRasterXSize(handles.front().get()));
    std::vector<double> values(dem_size.bytes());
    std::atomic<int> rows_done{0};
    std::vector<std::string> failures(static_cast<std::size_t>(threads));
    const auto [read_progress, read_part] = progress.part(0.0, 0.8);
    SharedBands bands(threads);
    const auto read_band = [&](int t) {
        const gdal_support::QuietErrors quiet;
        const GDALRasterBandH band = GDALGetRasterBand(handles[std::size_t(t)].get(), band_number);
        for (auto rows = bands.next(t, rows_a_read); rows; rows = bands.next(t, rows_a_read)) {
            const auto [first, until] = *rows;
            if (!read_averaged_rows(band, window, *steps, first, until, values.data())) {
                failures[std::size_t(t)] = reason();
                return;
            }
            rows_done += until - first;
            if (t == 0 && read_progress != nullptr) {
                read_progress(double(rows_done) / dem_size.height, "", read_part);
            }
        }
    };
    std::vector<std::thread> running;
    for (int t = 1; t < threads; ++t) {
        running.emplace_back(read_band, t);
    }
    read_band(0);
    for (std::thread& thread : running) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            throw Failure("cannot read " + quoted(name) + ": " + failure);
        }
    }
    return values;
}

std::vector<double> window_values(const Input& input, const Plan& plan, Progress& progress)
{
    if (std::optional<std::vector<double>> read = averaged_read(input, plan, progress)) {
        return std::move(*read);
    }
    // Fewer cells than pixels are enlarged first, a whole number of times,
    // to pixels no larger than the DEM's, which the warp then averages.
    Dataset enlarged;
    if (!plan.averaged) {
        const int factor = std::clamp(static_cast<int>(std::ceil(plan.enlargement - 1e-9)), 1, 1024);
        enlarged = enlarged_cells(input, plan, factor);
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
    const Dataset part = enlarged ? Dataset() : part_with_data(input, plan);
    GDALDatasetH source = enlarged ? enlarged.get() : part ? part.get() : input.band_dataset.get();
    const Dataset dem(GDALWarp("", nullptr, 1, &source, warp_options.get(), nullptr));
    if (!dem) {
        throw Failure("cannot warp " + quoted(input.name) + ": " + reason());
    }
    std::optional<dem::Grid> warped =
        gdal_support::read_grid(GDALGetRasterBand(dem.get(), 1), 0, 0, dem_size.width, dem_size.height);
    if (!warped) {
        throw Failure("cannot read the warped " + quoted(input.name) + ": " + reason());
    }
    return std::move(warped->values);
}

}  // namespace road
