// The frame: where the DEM lies and in which coordinate system, which input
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

struct DemFrame {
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

// The frame for `input`: its data, or `window` (in its coordinates, or in
// columns and rows for a picture without georeferencing), framed by the
// largest box of the DEM's shape centred in it, or with `whole` by the
// smallest around it. Throws raster::Failure where there is none.
[[nodiscard]] DemFrame make_dem_frame(const Input& input, const std::optional<dem::GroundBox>& window, bool whole);

// The parts of the frame that the map's grid frames its region with too.

// The region the DEM frames: the data, or the window asked for, in ground
// coordinates. A window is framed as asked; where it reaches past the data,
// the outside is filled as the outside of a border is, and counted. Throws
// raster::Failure for a window outside the data.
[[nodiscard]] dem::GroundBox asked_region(const Input& input, const std::optional<dem::GroundBox>& window);

// The input's `region` projected: the box inside its projected outline, or
// with `whole` the box around it.
[[nodiscard]] dem::GroundBox projected_box(const dem::GroundBox& region, OGRCoordinateTransformationH to_utm,
                                           bool whole);

// The projection a longitude and latitude region is warped to: the UTM zone
// of its centre where UTM holds it, else a Lambert azimuthal equal-area
// projection centred on it. A region that no projection shows with square
// pixels (more than half the globe around, or around a pole) is refused.
[[nodiscard]] gdal_support::SpatialReference projection_for(const dem::GroundBox& region, const std::string& name);

// Ground metres a unit of the projected `reference` spans at (x, y), across
// and down: on its own ellipsoid, from the longitudes and latitudes a small
// step apart. Nothing where the point cannot be taken back to them.
[[nodiscard]] std::optional<dem::GroundScale> ground_scale(OGRSpatialReferenceH reference, double x, double y,
                                                           double step);

// True when a projected input's pixels are not square on the ground, or
// their ground size changes by more than 1 % across `window`: then it is
// warped as a geographic input is.
[[nodiscard]] bool distorted(OGRSpatialReferenceH reference, const dem::GroundBox& window);

// The longitudes and latitudes around a projected `region`.
[[nodiscard]] dem::GroundBox geographic_region(const dem::GroundBox& region, OGRSpatialReferenceH reference);

// The DEM's coordinates after a blank, as the report names them.
[[nodiscard]] std::string ground_unit(const Input& input, OGRSpatialReferenceH reference);

}  // namespace road
