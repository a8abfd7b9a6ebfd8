// The DEM's elevations as the road carries them from the read to the
// stretch: the values, where they lie, which pixels had no data and how
// those were filled, and the range of them all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "dem/dem_preparation.hpp"
#include "dem/nodata_fill.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "road/dem_frame.hpp"

namespace road {

struct Elevations {
    std::vector<double> values;  // row after row, NaN without data until filled
    std::array<double, 6> geotransform;
    std::vector<std::uint8_t> hole_pixels;  // 1 where a pixel had no data
    dem::FilledCells holes;                 // DEM pixels that had no data, of each kind, once filled
    dem::ElevationRange range;              // of every pixel, the filled ones too, once filled
};

// The DEM's elevations read under the frame's window (window_values), with
// its geotransform. Throws raster::Failure where no pixel holds data.
[[nodiscard]] Elevations read_elevations(const Input& input, const DemFrame& frame, gdal_support::Progress& progress);

// Fills the pixels without data (dem::fill_nodata), telling `progress` how
// far it is, then takes the range of every pixel, so that the exact stretch
// clips none: it is that of the enlarged and filled pixels, and may pass
// the cells' own, since each cell keeps its mean. Throws raster::Failure
// where the fill leaves no number.
void fill_and_measure(Elevations& elevations, const Input& input, std::optional<double> outside_level,
                      const std::function<void(double)>& progress);

// Elevations that look like cells without data that the input does not
// declare: a usual mark of voids (the float's lowest, -32768, -32767,
// -9999) as the lowest elevation, or a lowest or highest elevation far
// outside the rest, more than 100 times the spread of the middle 99.9 % of
// a sample of them (at least 1) beyond it. Gathered over any number of
// grids of pixels made from the input (a DEM, a map's tiles), one at a
// time.
class UndeclaredVoids {
public:
    // Takes the extremes of `values`, whose NaN are declared voids, and
    // about `sampled` of them spread evenly for the spread.
    void add(std::span<const double> values, std::size_t sampled);
    // The same for `values` without NaN whose lowest and highest are known,
    // as a map's tile knows them: a sweep for the extremes took a tenth of
    // its survey.
    void add(std::span<const double> values, std::pair<double, double> extremes, std::size_t sampled);
    void add(const UndeclaredVoids& other);

    enum class End { lowest, highest };

    // The end of the elevations where one looks like a void's mark, if one
    // does, or the lowest where it lies below -4999.5, as the pixels around
    // an enlarged void of -9999 do: the input's cells then decide.
    [[nodiscard]] std::optional<End> suspect() const;

    // Whether `value` looks like a void's mark beside what was added.
    [[nodiscard]] bool marks_void(double value) const;

private:
    double lowest_ = std::numeric_limits<double>::infinity();
    double highest_ = -std::numeric_limits<double>::infinity();
    std::vector<double> sample_;
};

// Warns where the pixels made from `input` hold what looks like undeclared
// voids, naming the input's own lowest or highest cell (pixels that average
// cells, or interpolate them, blur a void's mark) and the option that
// declares it, --nodata, in the fewest digits that give it back: "'dem.tif'
// holds -9999 ...". The cells are looked at only then.
void warn_of_undeclared_voids(const Input& input, const UndeclaredVoids& pixels);

}  // namespace road
