// The input of the road: an elevation model as GDAL opens it, its support
// files read once so that an unreadable one is a failure rather than a DEM
// without its place on the map, its one band in ground coordinates, and
// its extent held against where its coordinate system holds.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "dem/dem_preparation.hpp"
#include "road/gdal_support.hpp"

namespace road {

struct Input {
    std::string name;  // as the user gave it
    gdal_support::Dataset opened;  // the file as GDAL opened it, where `file` sees it through a declared nodata
    gdal_support::Dataset file;
    gdal_support::Dataset band_dataset;  // a dataset of the one band read, in ground coordinates with y upwards
    int band = 1;                        // in `file`
    int columns;
    int rows;
    std::array<double, 6> geotransform;
    gdal_support::SpatialReference reference;  // null without a coordinate system
    bool georeferenced;
    dem::GroundBox extent;
    std::string elevation_unit;
};

// Band `band` of the raster `name`; with `band_chosen` false, a colour
// picture is warned about. A `declared_nodata` (--nodata) marks the cells
// without data in place of the file's own mark; a Float32 band compares it
// as a float, as its cells are. Throws raster::Failure with the reason.
[[nodiscard]] Input open_input(const std::string& name, int band, bool band_chosen,
                               std::optional<double> declared_nodata);

// Refuses an extent that its coordinate system cannot hold: latitudes beyond
// the poles, or projected coordinates far outside the area the projection is
// made for (there GDAL's transformations give nonsense, or never end).
void require_extent_in_area_of_use(const Input& input);

// A VRT, a mosaic of other files that it opens as it reads them.
[[nodiscard]] bool is_mosaic(GDALDatasetH file);

// The input and every file of it, as GDAL lists them opened as they are
// (opened without their overviews, it lists the raster alone).
[[nodiscard]] std::vector<std::string> files_of_input(const std::string& name);

}  // namespace road
