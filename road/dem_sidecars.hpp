// The DEM's sidecars, which GDAL reads with it: its ENVI header and its
// mask, each made as the text of the file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <gdal.h>

#include "core/raster_size.hpp"
#include "road/dem_output.hpp"
#include "road/elevations.hpp"
#include "road/dem_frame.hpp"

namespace road {

// The ENVI header that GDAL writes for a raw raster of `size` with this
// georeferencing (`reference` may be null), naming `output`: of bytes, or of
// the machine's own doubles. Throws raster::Failure where GDAL cannot make it.
[[nodiscard]] std::string envi_header(OGRSpatialReferenceH reference, const std::array<double, 6>& geotransform,
                                      const std::string& output, raster::RasterSize size,
                                      GDALDataType type = GDT_Byte);

// The sidecars of the DEM going to `destination` under the name `output`:
// none for a device; its header, and its mask where it has an outside (which
// `destination` then records).
[[nodiscard]] std::vector<Sidecar> sidecars_of(const DemFrame& frame, const Elevations& elevations,
                                               const std::string& output, Destination& destination);

}  // namespace road
