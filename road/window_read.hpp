// The DEM's elevations read from the input under the plan's window, each
// pixel the mean of the ground it covers.
#pragma once

#include <vector>

#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "road/plan.hpp"

namespace road {

// The elevations of the DEM's pixels, row after row, NaN where there was no
// data: by an averaged read where it serves, else by GDAL's warp, which
// `progress` shows up to 80 %. Throws raster::Failure with the reason.
[[nodiscard]] std::vector<double> window_values(const Input& input, const Plan& plan, gdal_support::Progress& progress);

}  // namespace road
