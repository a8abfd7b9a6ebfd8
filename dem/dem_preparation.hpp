// The arithmetic of turning an elevation model into relief's DEM, apart
// from the files: the window of the DEM's shape, the exact stretch of the
// elevations over 0 ... 255, and a scale to suggest for relief.
//
//     region (the data, or the window asked for)
//     +---------------------------------------+
//     |        +--------------+               |
//     |        |  DEM window  |  735 : 927,   |
//     |        |  centred,    |  as large as  |
//     |        |  square      |  fits         |
//     |        |  pixels      |               |
//     |        +--------------+               |
//     +---------------------------------------+
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/raster_size.hpp"
#include "dem/grid.hpp"

namespace dem {

// A rectangle in ground coordinates, y growing upwards (north).
struct GroundBox {
    double xmin;
    double ymin;
    double xmax;
    double ymax;

    [[nodiscard]] double width() const noexcept { return xmax - xmin; }
    [[nodiscard]] double height() const noexcept { return ymax - ymin; }
    [[nodiscard]] bool empty() const noexcept { return !(xmax > xmin && ymax > ymin); }
};

[[nodiscard]] GroundBox intersection(const GroundBox& a, const GroundBox& b) noexcept;

// The largest box of `shape`'s proportions centred in `region`, so that the
// raster's pixels are square on the ground.
[[nodiscard]] GroundBox centred_window(const GroundBox& region, raster::RasterSize shape) noexcept;

// The smallest box of `shape`'s proportions centred on `region` that holds
// all of it.
[[nodiscard]] GroundBox covering_window(const GroundBox& region, raster::RasterSize shape) noexcept;

// A window's corners in input cells, in the order lower left, lower right,
// upper left, upper right (columns and rows, fractions of a cell):
//
//     2 ------ 3
//     |        |     a turned grid sees the window turned: the corners
//     0 ------ 1     need not make a box of columns and rows
struct CellsUnder {
    double first_column;
    double last_column;
    double first_row;
    double last_row;
    double count;  // the cells the outline covers, its area in cells
};

[[nodiscard]] CellsUnder cells_under(const std::array<double, 4>& columns, const std::array<double, 4>& rows) noexcept;

// The UTM zone (1 ... 60) of a longitude in any convention (-180 ... 180,
// 0 ... 360), and the EPSG code of the WGS 84 UTM projection for a longitude
// and latitude (326zz north, 327zz south).
[[nodiscard]] int utm_zone(double longitude) noexcept;
[[nodiscard]] int utm_epsg(double longitude, double latitude) noexcept;

// True when the UTM zone of the centre of a longitude and latitude `region`
// holds it with little distortion: no more than three zones wide, and within
// UTM's latitudes (84 degrees south ... 84 north).
[[nodiscard]] bool utm_holds(const GroundBox& region) noexcept;

// `longitude`, a whole number of turns away, in the half turn around `centre`.
[[nodiscard]] double longitude_near(double longitude, double centre) noexcept;

struct ElevationRange {
    double low;
    double high;
};

// True for a range too narrow to stretch: one value, give or take the
// rounding of a resampler.
[[nodiscard]] bool flat(ElevationRange range) noexcept;

// The exact lowest and highest of `values`, every one of them, NaN (no
// data) left out; nothing when every value is NaN.
[[nodiscard]] std::optional<ElevationRange> exact_range(std::span<const double> values) noexcept;

struct Clipped {
    std::size_t below = 0;
    std::size_t above = 0;
};

// out[i] = (values[i] - low) / (high - low) * 255, rounded to the nearest
// byte and limited to 0 ... 255; values outside the range are counted. A
// flat range gives 0 everywhere.
Clipped stretch_to_bytes(std::span<const double> values, ElevationRange range, std::span<std::uint8_t> out) noexcept;

// The scale at which relief's difference g times the scale reaches 100 for
// nine in ten sloping pixels (the 90th percentile of |g| over the t and r
// differences that are not 0, of pixels not marked in `filled`, which may
// be empty), rounded to two significant digits; 0 for flat ground.
[[nodiscard]] double suggested_scale(GridView<const std::uint8_t> dem, std::span<const std::uint8_t> filled = {});

}  // namespace dem
