// The plan: where the DEM lies and in which coordinate system, which input
// cells lie under it, how they come to its pixels (averaged, or enlarged),
// and what its pixels measure on the ground, which the report tells.
#pragma once

#include <optional>
#include <string>

#include "dem/dem_preparation.hpp"
#include "dem/ground_geometry.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"

namespace road {

struct Plan {
    gdal_support::SpatialReference reference;  // of the DEM; null without one
    std::optional<std::string> system;         // its name; nothing without one
    std::string ground_unit;                   // of the DEM's coordinates, after a blank: " m", " input pixels"
    dem::GroundBox window;                     // the DEM, in those coordinates
    dem::CellsUnder cells;                     // the window in input columns and rows
    bool averaged;                             // more input cells than DEM pixels
    double enlargement;                        // DEM pixels a cell spans across, where fewer
    bool reprojected;                          // into another coordinate system than the input's
    // Ground metres a unit of a projected system spans at the window's
    // centre, on its ellipsoid; nothing where there is no ground to measure.
    std::optional<dem::GroundScale> ground_scale;
};

// The plan for `input`: its data, or `window` (in its coordinates, or in
// columns and rows for a picture without georeferencing), framed by the
// largest box of the DEM's shape centred in it, or with `whole` by the
// smallest around it. Throws raster::Failure where there is none.
[[nodiscard]] Plan make_plan(const Input& input, const std::optional<dem::GroundBox>& window, bool whole);

}  // namespace road
