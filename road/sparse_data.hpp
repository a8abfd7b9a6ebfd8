// The sparse-data read: where a sparse file holds data in a part only, that
// part, so that the blocks it leaves out are not read one by one.
#pragma once

#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "road/dem_frame.hpp"

namespace road {

// The part of the input's band that holds data, and two DEM pixels around,
// where a sparse file holds it in a part only: the blocks that such a file
// leaves out read as no data, and reading them all (a warp of a huge file
// around a small patch) took minutes. Null where all of the band is to be
// read. Throws raster::Failure where the file holds no data at all.
[[nodiscard]] gdal_support::Dataset part_with_data(const Input& input, const DemFrame& frame);

}  // namespace road
