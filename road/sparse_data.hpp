// The sparse-data read: where a sparse file holds data in a part only, that
// part, so that the blocks it leaves out are not read one by one.
#pragma once

#include <optional>

#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "road/dem_frame.hpp"

namespace road {

// A part of a raster, in columns and rows.
struct CellBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] bool empty() const noexcept { return width <= 0 || height <= 0; }
    [[nodiscard]] bool holds(const CellBox& other) const noexcept
    {
        return !empty() && other.x >= x && other.y >= y && other.x + other.width <= x + width &&
               other.y + other.height <= y + height;
    }
    void take_in(const CellBox& other) noexcept;
};

// The blocks of the input's band that a sparse file holds, as the box
// around them: empty where it holds none. Nothing where all of the band is
// to be read: it has no nodata value (the blocks left out read as 0, an
// elevation), or its driver cannot tell which blocks it holds.
[[nodiscard]] std::optional<CellBox> blocks_with_data(const Input& input);

// The part of the input's band that holds data, and two DEM pixels around,
// where a sparse file holds it in a part only: the blocks that such a file
// leaves out read as no data, and reading them all (a warp of a huge file
// around a small patch) took minutes. Null where all of the band is to be
// read. Throws raster::Failure where the file holds no data at all.
[[nodiscard]] gdal_support::Dataset part_with_data(const Input& input, const DemFrame& frame);

}  // namespace road
