// Where a grid lies on the ground, apart from any coordinate library: the
// affine map from cells to ground coordinates and back, the frame given to a
// picture without georeferencing, the boxes inside and around an outline
// that another projection bends, the ground size of a projected unit on its
// ellipsoid, and the test that a projection is too distorted to keep.
//
//     column, row (cell corners)            ground x, y
//     (0, 0) ---------- (columns, 0)        x = g0 + column g1 + row g2
//       |                   |               y = g3 + column g4 + row g5
//     (0, rows) ------- (columns, rows)     (g2 = g4 = 0 for a north-up grid)
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "dem/dem_preparation.hpp"

namespace dem {

struct GroundPoint {
    double x;
    double y;
};

struct GeoTransform {
    std::array<double, 6> g;

    [[nodiscard]] GroundPoint at(double column, double row) const noexcept
    {
        return {g[0] + column * g[1] + row * g[2], g[3] + column * g[4] + row * g[5]};
    }
};

// The map from ground back to cells (its x is the column, its y the row);
// nothing for a transform that folds the plane onto a line.
[[nodiscard]] std::optional<GeoTransform> inverse(const GeoTransform& transform) noexcept;

// A picture without georeferencing is placed one unit a pixel with y
// upwards: column c and row r at (c, -r), so that it is warped as every
// other input is. Its windows are given and shown in columns and rows;
// picture_ground and picture_cells turn one into the other.
inline constexpr GeoTransform picture_geotransform{{0, 1, 0, 0, 0, -1}};
[[nodiscard]] GroundBox picture_ground(const GroundBox& columns_and_rows) noexcept;
[[nodiscard]] GroundBox picture_cells(const GroundBox& ground) noexcept;

// The box around all four corners of a grid of `columns` x `rows` cells: a
// transform may turn the grid.
[[nodiscard]] GroundBox extent_of(const GeoTransform& transform, int columns, int rows) noexcept;

// Points along the four edges of `region`, `intervals` + 1 on each, for a
// projection to bend; boxes_of_outline reads them back once projected.
[[nodiscard]] std::vector<GroundPoint> outline_samples(const GroundBox& region, int intervals);

struct OutlineBoxes {
    GroundBox inside;  // within the projected outline
    GroundBox around;  // holding all of it
};

[[nodiscard]] OutlineBoxes boxes_of_outline(std::span<const GroundPoint> projected_samples) noexcept;

// The four corners of `window` in the order of CellsUnder (lower left, lower
// right, upper left, upper right), and the cells under corners given in the
// input's coordinates. For a geographic input the longitudes are first put
// in the input's own convention, the half turn around `longitude_centre`.
[[nodiscard]] std::array<GroundPoint, 4> corners_of(const GroundBox& window) noexcept;
[[nodiscard]] CellsUnder cells_under_corners(std::array<GroundPoint, 4> corners, const GeoTransform& to_cells,
                                             std::optional<double> longitude_centre) noexcept;

struct Ellipsoid {
    double semi_major;
    double semi_minor;
};

// Ground metres a unit of a projection spans, across and down.
struct GroundScale {
    double across;
    double down;
};

// From a projected point and the points one `step` across and one step down
// from it, all three taken back to longitude and latitude (degrees) on
// `ellipsoid`: the distances along the prime vertical and the meridian at
// the first point's latitude. Nothing where they are not finite and positive.
[[nodiscard]] std::optional<GroundScale> ground_scale(const Ellipsoid& ellipsoid, GroundPoint at, GroundPoint across,
                                                      GroundPoint down, double step) noexcept;

// True when the pixels of a projection measured at a few places are not
// square on the ground, or their ground size changes from place to place,
// by more than 1 %: then it is warped as a geographic input is.
[[nodiscard]] bool distorted(std::span<const GroundScale> scales) noexcept;

}  // namespace dem
