// The files of relief, the DEM and the shaded relief: raw rasters of 735 x
// 927 bytes, one byte of elevation (or of light) a pixel.
#pragma once

#include "core/raster_size.hpp"

namespace relief {

inline constexpr raster::RasterSize dem_size{735, 927};

}  // namespace relief
