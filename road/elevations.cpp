// The DEM's elevations from the read to the stretch: the read's pixels
// without data counted, then filled, then the range of all of them.
#include "road/elevations.hpp"

#include <algorithm>
#include <cmath>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "relief/dem_file.hpp"
#include "road/window_read.hpp"

namespace road {

using raster::Failure;
using raster::quoted;
using relief::dem_size;

Elevations read_elevations(const Input& input, const DemFrame& frame, gdal_support::Progress& progress)
{
    const dem::GroundBox& w = frame.window;
    Elevations elevations{window_values(input, frame, progress),
                          {w.xmin, w.width() / dem_size.width, 0, w.ymax, 0, -w.height() / dem_size.height},
                          {},
                          {},
                          {}};
    elevations.hole_pixels.resize(elevations.values.size());
    std::transform(elevations.values.begin(), elevations.values.end(), elevations.hole_pixels.begin(),
                   [](double value) { return std::isnan(value) ? 1 : 0; });
    if (std::all_of(elevations.hole_pixels.begin(), elevations.hole_pixels.end(),
                    [](auto hole) { return hole != 0; })) {
        throw Failure(quoted(input.name) + " holds no valid elevation in the window");
    }
    return elevations;
}

void fill_and_measure(Elevations& elevations, const Input& input, std::optional<double> outside_level,
                      const std::function<void(double)>& progress)
{
    elevations.holes = dem::fill_nodata({elevations.values, dem_size.width, dem_size.height}, outside_level, progress);
    const auto range = dem::exact_range(elevations.values);
    if (!range) {
        throw Failure("cannot fill the cells without data of " + quoted(input.name));
    }
    elevations.range = *range;
}

}  // namespace road
