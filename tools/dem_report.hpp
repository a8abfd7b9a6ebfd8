// The report of raster_dem, a formatter alone: the figures that the frame and
// the DEM already measured in, its text out.
#pragma once

#include <optional>
#include <string>

#include "dem/dem_preparation.hpp"
#include "dem/ground_geometry.hpp"
#include "dem/nodata_fill.hpp"

namespace tools {

struct DemReport {
    // The frame.
    bool georeferenced = true;
    dem::GroundBox window{};            // in the DEM's coordinates
    std::optional<std::string> system;  // their name, where they have one
    std::string ground_unit;            // after a blank: " m", " input pixels"
    dem::CellsUnder cells{};            // the window in input columns and rows
    int input_columns = 0;
    int input_rows = 0;
    bool averaged = false;
    double enlargement = 1;
    std::optional<dem::GroundScale> ground_scale;  // at the window's centre, where projected
    // The DEM.
    std::string elevation_unit;        // as the input names it; may be empty
    dem::ElevationRange elevations{};  // of its pixels, filled
    dem::ElevationRange stretch{};     // that 0 ... 255 stand for
    dem::FilledCells filled;
    std::optional<std::string> outside_level;  // as the user wrote it
    dem::Clipped clipped;
    double scale = 0;  // for relief; 0 where the DEM is flat
    // Where it went.
    std::string output;
    std::string shaded_name;
    std::string mask_name;
    bool device = false;
    bool standard_output = false;
    bool mask = false;
};

// The warning, for standard error as every warning, where more than a
// tenth of the DEM lies outside the data; none otherwise.
[[nodiscard]] std::optional<std::string> outside_warning(const dem::FilledCells& filled, bool outside_level_given);

// The report, each line printable (a name or a unit from the input can hold
// any byte), ending with the command that shades the DEM.
[[nodiscard]] std::string report_text(const DemReport& figures);

}  // namespace tools
