// The DEM's elevations read from the input under the frame's window, each
// pixel the mean of the ground it covers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "road/averaging.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "road/dem_frame.hpp"

namespace road {

// A window of an input's cells, in its columns and rows from its first.
struct CellWindow {
    double first_column;
    double first_row;
    double last_column;
    double last_row;
    [[nodiscard]] double columns() const { return last_column - first_column; }
    [[nodiscard]] double rows() const { return last_row - first_row; }
};

// The DEM's pixels averaged from `band` under `window` (inside its cells),
// row after row, in one read. Throws raster::Failure with the reason, which
// names `name`.
[[nodiscard]] std::vector<double> averaged_cells(GDALRasterBandH band, const std::string& name,
                                                 const CellWindow& window, gdal_support::Progress& progress);

// The same pixels to the last bit, made as GDAL's read makes them from the
// cells read in bands of the DEM's rows on up to `threads` threads of a
// pool (as many bands as threads started), each thread through a handle of
// its own on band `band` of the raster `name`, which decodes on that
// thread, and averaged by `kernels`; the first failure stops the others.
// Nothing where GDAL would not make them in its general way (cells of
// integers, masked, coloured, two a pixel across everywhere, or a window
// whose pixels depend on how it chunks them), or where the raster cannot be
// opened again; throws raster::Failure where it cannot be read.
[[nodiscard]] std::optional<std::vector<double>> averaged_cells_in_bands(const std::string& name, int band,
                                                                         const CellWindow& window, int threads,
                                                                         const AveragingKernels& kernels,
                                                                         gdal_support::Progress& progress);

// The elevations of the DEM's pixels, row after row, NaN where there was no
// data: by an averaged read where it serves, else by GDAL's warp, which
// `progress` shows up to 80 %. Throws raster::Failure with the reason.
[[nodiscard]] std::vector<double> window_values(const Input& input, const DemFrame& frame, gdal_support::Progress& progress);

}  // namespace road
