// The DEM's elevations as the road carries them from the read to the
// stretch: the values, where they lie, which pixels had no data and how
// those were filled, and the range of them all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dem/dem_preparation.hpp"
#include "dem/nodata_fill.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "road/dem_frame.hpp"

namespace road {

struct Elevations {
    std::vector<double> values;  // row after row, NaN without data until filled
    std::array<double, 6> geotransform;
    std::vector<std::uint8_t> hole_pixels;  // 1 where a pixel had no data
    dem::FilledCells holes;                 // DEM pixels that had no data, of each kind, once filled
    dem::ElevationRange range;              // of every pixel, the filled ones too, once filled
};

// The DEM's elevations read under the frame's window (window_values), with
// its geotransform. Throws raster::Failure where no pixel holds data.
[[nodiscard]] Elevations read_elevations(const Input& input, const DemFrame& frame, gdal_support::Progress& progress);

// Fills the pixels without data (dem::fill_nodata), telling `progress` how
// far it is, then takes the range of every pixel, so that the exact stretch
// clips none: it is that of the enlarged and filled pixels, and may pass
// the cells' own, since each cell keeps its mean. Throws raster::Failure
// where the fill leaves no number.
void fill_and_measure(Elevations& elevations, const Input& input, std::optional<double> outside_level,
                      const std::function<void(double)>& progress);

}  // namespace road
