// The DEM's elevations read from the input under the frame's window: by an
// averaged read of the input's own grid where that gives what the warp
// would, else by GDAL's warp, of the cells enlarged in memory first where
// they are fewer than the DEM's pixels, or of the sparse file's part with
// data.
#include "road/window_read.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raw_file.hpp"
#include "core/thread_pool.hpp"
#include "dem/dem_preparation.hpp"
#include "dem/enlargement.hpp"
#include "relief/dem_file.hpp"
#include "road/averaging.hpp"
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
dem::Grid part_under_window(const dem::Grid& grid, const DemFrame& frame, int margin, double size, double& column,
                            double& row)
{
    const auto first = [&](double at, double origin, int count) {
        return std::clamp(static_cast<int>(std::floor((at - origin) / size + 1e-9)) - margin, 0, count - 1);
    };
    const auto last = [&](double at, double origin, int from, int count) {
        return std::clamp(static_cast<int>(std::ceil((at - origin) / size - 1e-9)) + margin, from + 1, count);
    };
    const int first_column = first(frame.cells.first_column, column, grid.width);
    const int last_column = last(frame.cells.last_column, column, first_column, grid.width);
    const int first_row = first(frame.cells.first_row, row, grid.height);
    const int last_row = last(frame.cells.last_row, row, first_row, grid.height);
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
Dataset enlarged_cells(const Input& input, const DemFrame& frame, int factor)
{
    constexpr int margin = 4;  // cells beyond the window, where the spline's edge ripples
    const int first_column =
        std::clamp(static_cast<int>(std::floor(frame.cells.first_column)) - margin, 0, input.columns - 1);
    const int last_column =
        std::clamp(static_cast<int>(std::ceil(frame.cells.last_column)) + margin, first_column + 1, input.columns);
    const int first_row = std::clamp(static_cast<int>(std::floor(frame.cells.first_row)) - margin, 0, input.rows - 1);
    const int last_row =
        std::clamp(static_cast<int>(std::ceil(frame.cells.last_row)) + margin, first_row + 1, input.rows);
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
        pixels = dem::enlarge(part_under_window(pixels, frame, margin, 1.0 / first_step, origin_column, origin_row),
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

// The DEM's pixels averaged from `band` under `window` in one read of
// GDAL's into `values`; false where GDAL cannot read them.
bool read_averaged(GDALRasterBandH band, const CellWindow& window, double* values, GDALProgressFunc progress,
                   void* progress_part)
{
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Average;
    extra.pfnProgress = progress;
    extra.pProgressData = progress_part;
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = window.first_column;
    extra.dfYOff = window.first_row;
    extra.dfXSize = window.columns();
    extra.dfYSize = window.rows();
    const int columns = GDALGetRasterBandXSize(band);
    const int rows = GDALGetRasterBandYSize(band);
    const int x = static_cast<int>(std::floor(extra.dfXOff));
    const int y = static_cast<int>(std::floor(extra.dfYOff));
    const int width = std::min(static_cast<int>(std::ceil(extra.dfXOff + extra.dfXSize)), columns) - x;
    const int height = std::min(static_cast<int>(std::ceil(extra.dfYOff + extra.dfYSize)), rows) - y;
    return GDALRasterIOEx(band, GF_Read, x, y, width, height, values, dem_size.width, dem_size.height, GDT_Float64, 0,
                          0, &extra) == CE_None;
}

// The footprints of the `pixels` along a side of the window from `edge` over
// `span` of the input's `cells`, computed as GDAL's averaged read computes
// them. GDAL places the pixels a step of cells apart: where the edge lies a
// whole number of steps from the input's first cell (to its 1e-8 of a
// step), from that cell, on that number of steps and on; else from the
// whole cell the edge lies in, from the edge's place in it. It reads their
// cells in chunks, and keeps a pixel to its chunk's cells; its chunks
// start in the cell of their first pixel, from which the 1e-8 of a cell it
// grants an edge could take a pixel on steps. Nothing where it may: its
// pixels would then depend on how it chunks them.
std::optional<std::vector<Footprint>> footprints(double edge, double span, int pixels, int cells)
{
    const double step = span / pixels;
    const double steps = edge / step;
    const int whole = static_cast<int>(steps + 0.5);
    const bool on_steps = std::abs(steps - whole) < 1e-8;
    const int edge_cell = static_cast<int>(std::floor(edge));
    const double shift = on_steps ? 0.0 : edge - edge_cell;
    const int before = on_steps ? whole : 0;
    const int origin = on_steps ? 0 : edge_cell;  // the cell GDAL counts from
    std::vector<Footprint> found;
    for (int pixel = 0; pixel < pixels; ++pixel) {
        const double start = shift + (before + pixel) * step;
        const double end = shift + (before + pixel + 1) * step;
        Footprint f{static_cast<int>(start + 1e-8), static_cast<int>(std::ceil(end - 1e-8)), 1, 1, 1};
        if (f.first + origin < edge_cell + static_cast<int>(pixel * step) ||
            f.last + origin > edge_cell + 1 + static_cast<int>(std::ceil((pixel + 1) * step))) {
            return std::nullopt;
        }
        if (f.last == f.first) {
            ++f.last;
        }
        f.last = std::min(f.last, cells - origin);
        f.first_weight = f.last == f.first + 1 ? 1.0 : 1.0 - (start - f.first);
        f.last_weight = 1.0 - (f.last - end);
        f.total = f.first_weight;
        if (f.first + 1 < f.last) {
            f.total += f.last - f.first - 2;
            f.total += f.last_weight;
        }
        f.first += origin;
        f.last += origin;
        found.push_back(f);
    }
    return found;
}

// The DEM's rows a read of the cells under them takes: about a quarter of
// a million cells, which the processor's cache still holds when they are
// averaged (20000 x 20000 DEFLATE strips of one row: 0.25 s against 0.27 s
// with a million, GDAL's own chunks).
int dem_rows_a_read(const CellWindow& window)
{
    const double step = window.rows() / dem_size.height;
    return std::clamp(static_cast<int>(256.0 * 1024.0 / window.columns() / step), 1, dem_size.height);
}

// The threads that read a large window in bands: one a processor the
// process may use, as many as keep their blocks in GDAL's cache together
// (where they do not, each decodes its blocks again: 20000 x 20000 DEFLATE
// tiles on six took twice the processor time of three), with a quarter of
// it to spare for the blocks a read takes while the last read's stay, and
// at most six, each holding the cells of a read, 4 MB (on 20000 x 20000
// DEFLATE strips, eight took the run to 162 MB). Floats, which each thread
// holds a row of blocks of itself, are held to the same room. One where the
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
    constexpr unsigned most = 6;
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

// The rows of a band's cells that a thread averages, from the column
// `first_column` on, `width` of them, each row as a line of its own. Cells
// of floats are read a row of blocks at a time, a strip decoded straight
// into the rows held, a tile into room of its own and copied from there
// while it is in the processor's cache, and rows that a later read takes
// again are kept: GDAL's read through its block cache copied every cell
// from blocks of memory taken anew and held (20000 x 20000 DEFLATE strips
// of one row: 0.22 s against 0.25 s, 71 MB against 132 MB; tiles 115 MB
// against 131 MB in the same time). Doubles are read by GDAL as floats.
class CellRows {
public:
    // Rows of at most `most_rows` a read.
    CellRows(GDALRasterBandH band, int first_column, int width, int most_rows)
        : band_(band), first_column_(first_column), width_(width), rows_(GDALGetRasterBandYSize(band))
    {
        GDALGetBlockSize(band, &block_columns_, &block_rows_);
        by_blocks_ = GDALGetRasterDataType(band) == GDT_Float32;
        if (by_blocks_) {
            first_block_column_ = first_column / block_columns_;
            blocks_across_ = (first_column + width - 1) / block_columns_ - first_block_column_ + 1;
            stride_ = std::size_t(blocks_across_) * std::size_t(block_columns_);
        } else {
            stride_ = std::size_t(width);
        }
        // All the room a read takes, made at once: room made larger as the
        // reads need it left the smaller before it to the allocator, held.
        cells_.resize(std::size_t(most_rows + (by_blocks_ ? block_rows_ : 0)) * stride_);
        if (by_blocks_ && blocks_across_ > 1) {
            block_.resize(std::size_t(block_columns_) * std::size_t(block_rows_));
        }
    }

    // The lines of the rows from `first` to `last` (not included), the
    // first the row `first`; false where GDAL cannot read them.
    [[nodiscard]] bool read(int first, int last)
    {
        if (by_blocks_ ? !read_blocks(first, last) : !read_at_once(first, last)) {
            return false;
        }
        lines_.resize(std::size_t(last - first));
        const std::size_t shift = by_blocks_ ? std::size_t(first_column_ - first_block_column_ * block_columns_) : 0;
        for (int row = first; row < last; ++row) {
            lines_[std::size_t(row - first)] = cells_.data() + std::size_t(row - held_first_) * stride_ + shift;
        }
        return true;
    }

    [[nodiscard]] const float* const* lines() const noexcept { return lines_.data(); }

private:
    bool read_at_once(int first, int last)
    {
        held_first_ = first;
        return GDALRasterIO(band_, GF_Read, first_column_, first, width_, last - first, cells_.data(), width_,
                            last - first, GDT_Float32, 0, 0) == CE_None;
    }

    // The rows held are whole rows of blocks but for the first, from
    // `held_first_` to `held_last_`; those above `first` are let go only
    // where a row of blocks is to follow them.
    bool read_blocks(int first, int last)
    {
        if (first < held_first_ || first > held_last_) {
            held_first_ = held_last_ = first - first % block_rows_;
        }
        while (held_last_ < last) {
            const int kept_from = std::min(first, held_last_);
            const auto kept = std::ptrdiff_t(std::size_t(held_last_ - kept_from) * stride_);
            if (kept_from > held_first_) {
                const auto kept_start = cells_.begin() + std::ptrdiff_t(std::size_t(kept_from - held_first_) * stride_);
                std::copy(kept_start, kept_start + kept, cells_.begin());
                held_first_ = kept_from;
            }
            float* const room = cells_.data() + kept;
            const int block_row = held_last_ / block_rows_;
            if (blocks_across_ == 1) {
                if (GDALReadBlock(band_, first_block_column_, block_row, room) != CE_None) {
                    return false;
                }
            } else {
                for (int b = 0; b < blocks_across_; ++b) {
                    if (GDALReadBlock(band_, first_block_column_ + b, block_row, block_.data()) != CE_None) {
                        return false;
                    }
                    for (int r = 0; r < block_rows_; ++r) {
                        std::copy_n(block_.data() + std::size_t(r) * std::size_t(block_columns_), block_columns_,
                                    room + std::size_t(r) * stride_ + std::size_t(b) * std::size_t(block_columns_));
                    }
                }
            }
            held_last_ = std::min(held_last_ + block_rows_, rows_);
        }
        return true;
    }

    GDALRasterBandH band_;
    int first_column_;
    int width_;
    int rows_;
    int block_columns_ = 0;
    int block_rows_ = 0;
    bool by_blocks_ = false;
    int first_block_column_ = 0;
    int blocks_across_ = 0;
    std::size_t stride_ = 0;
    int held_first_ = 0;
    int held_last_ = 0;
    std::vector<float> block_;
    std::vector<float> cells_;
    std::vector<const float*> lines_;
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
std::optional<std::vector<double>> averaged_read(const Input& input, const DemFrame& frame, Progress& progress)
{
    const auto& g = input.geotransform;
    const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), input.band);
    int has_nodata = 0;
    GDALGetRasterNoDataValue(band, &has_nodata);
    constexpr double hair = 1e-6;  // of a cell: the rounding of the window's corners
    const bool inside = frame.cells.first_column >= -hair && frame.cells.first_row >= -hair &&
                        frame.cells.last_column <= input.columns + hair && frame.cells.last_row <= input.rows + hair;
    if (frame.reprojected || !frame.averaged || g[2] != 0 || g[4] != 0 || has_nodata != 0 || !inside ||
        is_mosaic(input.file.get())) {
        return std::nullopt;
    }
    const CellWindow window{std::max(frame.cells.first_column, 0.0), std::max(frame.cells.first_row, 0.0),
                            std::min(frame.cells.last_column, double(input.columns)),
                            std::min(frame.cells.last_row, double(input.rows))};
    const bool geotiff = std::string_view(GDALGetDescription(GDALGetDatasetDriver(input.file.get()))) == "GTiff";
    const int threads = geotiff ? reading_threads(band, window, dem_rows_a_read(window)) : 1;
    std::optional<std::vector<double>> values;
    if (threads > 1) {
        values = averaged_cells_in_bands(input.name, input.band, window, threads, *runnable_averaging_kernels().front(),
                                         progress);
    }
    if (!values) {
        values = averaged_cells(band, input.name, window, progress);
    }
    if (std::any_of(values->begin(), values->end(), [](double v) { return !std::isfinite(v); })) {
        return std::nullopt;
    }
    return values;
}

// GDAL warps the DEM from a source of at most this many cells in at most
// two chunks of whole DEM rows (each within its 64 MB). On a one-arc-second
// tile one thread read and masked each chunk's source into a buffer of
// 52 MB, mapped, faulted in and unmapped again, while the warping threads
// waited. In bands of 16 MB (about 116 DEM rows), each read while the one
// before is warped, the warp takes a third less time and the run a sixth
// less memory. The bands keep whole rows, and where the window lies inside
// the input's cells they give the same pixels to the last bit. Where it
// reaches past them (an outside, a sparse file's part, cells enlarged
// first) the bands' source windows differ from the two chunks' at the
// data's edge, and pixels moved in their last bits and the outside by a
// row, so those keep GDAL's chunks, as do larger sources.
constexpr double cells_warped_in_bands = 14e6;
// Columns of a source whose rows under a DEM row fit a band many times:
// GDAL cannot split a band further while it keeps the rows whole.
constexpr int widest_warped_in_bands = 65536;

bool warped_in_bands(const Input& input, const DemFrame& frame)
{
    const bool inside = frame.cells.first_column >= 0 && frame.cells.first_row >= 0 &&
                        frame.cells.last_column <= input.columns && frame.cells.last_row <= input.rows;
    return inside && input.columns <= widest_warped_in_bands &&
           double(input.columns) * input.rows <= cells_warped_in_bands;
}

}  // namespace

std::span<const AveragingKernels* const> runnable_averaging_kernels() noexcept
{
    return raster::runnable_kernels<AveragingKernels>();
}

std::vector<double> averaged_cells(GDALRasterBandH band, const std::string& name, const CellWindow& window,
                                   Progress& progress)
{
    std::vector<double> values(dem_size.bytes());
    const auto [read_progress, read_part] = progress.part(0.0, 0.8);
    if (!read_averaged(band, window, values.data(), read_progress, read_part)) {
        throw Failure("cannot read " + quoted(name) + ": " + reason());
    }
    return values;
}

// Where the averaged read's cells lie: the footprints of the DEM's pixels
// across (from the first column read) and down, and the rows of cells that
// a read of `rows_a_read` DEM rows takes at most.
struct AveragedLayout {
    std::vector<Footprint> across;
    std::vector<Footprint> down;
    int first_column;
    int width;
    int rows_a_read;
    int most_rows;
};

// The layout where GDAL's read takes its general case: cells of floats (it
// rounds its means to the cells' type, and averages bytes and 16-bit counts
// otherwise), none masked or coloured, its chunks of no weight
// (footprints), and not two cells a pixel across everywhere, which it adds
// as floats.
std::optional<AveragedLayout> averaged_layout(GDALRasterBandH band, const CellWindow& window)
{
    const GDALDataType type = GDALGetRasterDataType(band);
    if ((type != GDT_Float32 && type != GDT_Float64) || GDALGetMaskFlags(band) != GMF_ALL_VALID ||
        GDALGetRasterColorTable(band) != nullptr) {
        return std::nullopt;
    }
    const std::optional<std::vector<Footprint>> across =
        footprints(window.first_column, window.columns(), dem_size.width, GDALGetRasterBandXSize(band));
    const std::optional<std::vector<Footprint>> down =
        footprints(window.first_row, window.rows(), dem_size.height, GDALGetRasterBandYSize(band));
    if (!across || !down ||
        std::all_of(across->begin(), across->end(), [](const Footprint& f) { return f.last - f.first == 2; })) {
        return std::nullopt;
    }
    AveragedLayout layout{*across, *down, across->front().first, across->back().last - across->front().first,
                          dem_rows_a_read(window), 0};
    for (Footprint& f : layout.across) {
        f.first -= layout.first_column;
        f.last -= layout.first_column;
    }
    for (int row = 0; row < dem_size.height; ++row) {
        const int until = std::min(row + layout.rows_a_read, dem_size.height);
        layout.most_rows = std::max(layout.most_rows, layout.down[std::size_t(until - 1)].last - layout.down[std::size_t(row)].first);
    }
    return layout;
}

// Handles on `name`, one for each thread, which decode on their own.
std::optional<std::vector<Dataset>> handles_of(const std::string& name, std::size_t count)
{
    const gdal_support::DecodingOnThisThread decoding;
    const char* const open_options[] = {"OVERVIEW_LEVEL=NONE", nullptr};
    std::vector<Dataset> handles;
    for (std::size_t t = 0; t < count; ++t) {
        handles.emplace_back(GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, open_options, nullptr));
        if (!handles.back()) {
            return std::nullopt;
        }
    }
    return handles;
}

// Each thread of the pool takes its band of the DEM's rows from top to
// bottom, the cells of a few rows a read, and then a part of the band with
// most left (a thread that could not be started leaves its band to them).
// The first failure stops the others.
std::optional<std::vector<double>> averaged_cells_in_bands(const std::string& name, int band_number,
                                                           const CellWindow& window, int threads,
                                                           const AveragingKernels& kernels, Progress& progress)
{
    raster::ThreadPool pool(static_cast<std::size_t>(std::max(threads, 1)));
    const std::optional<std::vector<Dataset>> handles = handles_of(name, pool.size());
    if (!handles) {
        return std::nullopt;
    }
    const std::optional<AveragedLayout> layout =
        averaged_layout(GDALGetRasterBand(handles->front().get(), band_number), window);
    if (!layout) {
        return std::nullopt;
    }
    std::vector<double> values(dem_size.bytes());
    std::atomic<int> rows_done{0};
    const std::pair<GDALProgressFunc, void*> shown = progress.part(0.0, 0.8);
    SharedBands bands(static_cast<int>(pool.size()));
    auto read_band = [&](std::size_t t) {
        const gdal_support::QuietErrors quiet;
        CellRows cells(GDALGetRasterBand((*handles)[t].get(), band_number), layout->first_column, layout->width,
                       layout->most_rows);
        std::vector<double> totals(layout->across.size());
        for (auto rows = bands.next(int(t), layout->rows_a_read); rows && !pool.stopped();
             rows = bands.next(int(t), layout->rows_a_read)) {
            const auto [first, until] = *rows;
            const int first_row = layout->down[std::size_t(first)].first;
            if (!cells.read(first_row, layout->down[std::size_t(until - 1)].last)) {
                throw Failure("cannot read " + quoted(name) + ": " + reason());
            }
            for (int row = first; row < until; ++row) {
                kernels.average_row(cells.lines(), first_row, layout->down[std::size_t(row)], layout->across.data(),
                                    static_cast<int>(layout->across.size()), totals.data(),
                                    values.data() + std::size_t(row) * dem_size.width);
            }
            rows_done += until - first;
            if (t == 0 && shown.first != nullptr) {
                shown.first(double(rows_done) / dem_size.height, "", shown.second);
            }
        }
    };
    try {
        pool.on_each(read_band);
    } catch (const std::bad_alloc&) {
        throw Failure("cannot read " + quoted(name) + ": out of memory");
    }
    return values;
}

std::vector<double> window_values(const Input& input, const DemFrame& frame, Progress& progress)
{
    if (std::optional<std::vector<double>> read = averaged_read(input, frame, progress)) {
        return std::move(*read);
    }
    // Fewer cells than pixels are enlarged first, a whole number of times,
    // to pixels no larger than the DEM's, which the warp then averages.
    Dataset enlarged;
    if (!frame.averaged) {
        const int factor = std::clamp(static_cast<int>(std::ceil(frame.enlargement - 1e-9)), 1, 1024);
        enlarged = enlarged_cells(input, frame, factor);
    }
    Arguments warping;
    warping << "-of" << "MEM" << "-ot" << "Float64" << "-ovr" << "NONE" << "-ts" << std::to_string(dem_size.width)
            << std::to_string(dem_size.height) << "-te" << frame.window.xmin << frame.window.ymin << frame.window.xmax
            << frame.window.ymax << "-r" << "average" << "-dstnodata" << "nan" << "-wo" << "NUM_THREADS=ALL_CPUS";
    if (frame.reference) {
        warping << "-t_srs" << wkt_of(frame.reference.get());
    }
    int has_nodata = 0;
    GDALGetRasterNoDataValue(GDALGetRasterBand(input.band_dataset.get(), 1), &has_nodata);
    if (has_nodata == 0 && !enlarged) {
        warping << "-srcnodata" << "nan";  // NaN marks the holes of a float grid
    }
    const Dataset part = enlarged ? Dataset() : part_with_data(input, frame);
    GDALDatasetH source = enlarged ? enlarged.get() : part ? part.get() : input.band_dataset.get();
    const bool in_bands = !enlarged && !part && warped_in_bands(input, frame);
    if (in_bands) {
        // The destination's blocks are its rows, so OPTIMIZE_SIZE keeps
        // every band's rows whole.
        warping << "-multi" << "-wm" << "16" << "-wo" << "OPTIMIZE_SIZE=TRUE";
    }
    const gdal_support::WarpOptions warp_options(GDALWarpAppOptionsNew(warping.list(), nullptr));
    const auto [warp_progress, warp_part] = progress.part(0.0, 0.8);
    GDALWarpAppOptionsSetProgress(warp_options.get(), warp_progress, warp_part);
    std::optional<gdal_support::WarpChunksForBands> band_threads;
    if (in_bands) {
        band_threads.emplace();
    }
    const Dataset dem(GDALWarp("", nullptr, 1, &source, warp_options.get(), nullptr));
    band_threads.reset();
    if (!dem) {
        throw Failure("cannot warp " + quoted(input.name) + ": " + reason());
    }
    if (in_bands) {
        // Each band was read on a thread of its own, whose heap kept the
        // band's buffers: the fill would come on top of them.
        raster::platform::hand_back_freed_memory();
    }
    std::optional<dem::Grid> warped =
        gdal_support::read_grid(GDALGetRasterBand(dem.get(), 1), 0, 0, dem_size.width, dem_size.height);
    if (!warped) {
        throw Failure("cannot read the warped " + quoted(input.name) + ": " + reason());
    }
    return std::move(warped->values);
}

}  // namespace road
