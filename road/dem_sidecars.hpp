// The DEM's sidecars, which GDAL reads with it: its ENVI header and its
// mask, each made as the text of the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "road/elevations.hpp"
#include "road/gdal_support.hpp"

namespace road {

// The ENVI header of the DEM, placed by `geotransform` in `reference` (may
// be null), naming `output`. Throws raster::Failure where GDAL cannot make it.
[[nodiscard]] std::string envi_header(OGRSpatialReferenceH reference, const std::array<double, 6>& geotransform,
                                      const std::string& output);

// 255 where the DEM shows ground, 0 outside the data; nothing where the DEM
// has no outside.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ground_mask(const Elevations& elevations);

// The mask file of the DEM, holding `mask`. Throws raster::Failure where
// GDAL cannot make it.
[[nodiscard]] std::string gdal_mask_file(const std::vector<std::uint8_t>& mask);

}  // namespace road
