// Fixtures that the tests of the GDAL road make with GDAL itself: a grid of
// elevations written in any format GDAL writes, with or without its place
// on the map.
#pragma once

#include <gdal.h>

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace gdal_fixtures {

struct Grid {
    int columns;
    int rows;
    std::vector<double> values;  // row after row
};

// Where a grid lies: its geotransform, its coordinate system (an EPSG code,
// 0 for none) and its nodata value.
struct Placement {
    std::array<double, 6> geotransform;
    int epsg = 0;
    std::optional<double> nodata;
};

// Writes `grid` with GDAL's `driver` in cells of `type`, by way of an
// in-memory copy, placed where `placement` says; write_picture writes it
// without georeferencing. A failure of GDAL fails the test.
void write_grid(const std::filesystem::path& path, const char* driver, GDALDataType type, const Grid& grid,
                const Placement& placement, std::vector<const char*> creation = {});
void write_picture(const std::filesystem::path& path, const char* driver, GDALDataType type, const Grid& grid);

}  // namespace gdal_fixtures
