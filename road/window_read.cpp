// The DEM's elevations read from the input under the plan's window: by an
// averaged read of the input's own grid where that gives what the warp
// would, else by GDAL's warp, of the cells enlarged in memory first where
// they are fewer than the DEM's pixels, or of the sparse file's part with
// data.
#include "road/window_read.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/console.hpp"
#include "core/failure.hpp"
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

// The DEM's elevations by an averaged read of the input's own grid, where
// that gives what the warp would: an input not warped into another system,
// not turned, without a nodata value, the window inside its cells and more
// of them than pixels, and not a VRT, which averages each of its files
// apart, so that a pixel across two of them would take its value from one.
// Nothing where a read is not that, or where it met a cell without data,
// which the warp averages around.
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
    const auto [read_progress, read_part] = progress.part(0.0, 0.8);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_Average;
    extra.pfnProgress = read_progress;
    extra.pProgressData = read_part;
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = std::max(plan.cells.first_column, 0.0);
    extra.dfYOff = std::max(plan.cells.first_row, 0.0);
    extra.dfXSize = std::min(plan.cells.last_column, double(input.columns)) - extra.dfXOff;
    extra.dfYSize = std::min(plan.cells.last_row, double(input.rows)) - extra.dfYOff;
    const int x = static_cast<int>(std::floor(extra.dfXOff));
    const int y = static_cast<int>(std::floor(extra.dfYOff));
    const int width = std::min(static_cast<int>(std::ceil(extra.dfXOff + extra.dfXSize)), input.columns) - x;
    const int height = std::min(static_cast<int>(std::ceil(extra.dfYOff + extra.dfYSize)), input.rows) - y;
    std::vector<double> values(dem_size.bytes());
    if (GDALRasterIOEx(band, GF_Read, x, y, width, height, values.data(), dem_size.width, dem_size.height, GDT_Float64,
                       0, 0, &extra) != CE_None) {
        throw Failure("cannot read " + quoted(input.name) + ": " + reason());
    }
    if (std::any_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v); })) {
        return std::nullopt;
    }
    return values;
}

}  // namespace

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
