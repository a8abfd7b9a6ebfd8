// The map's grid: where a map of the whole data (or of a window) lies, in
// which coordinate system, and at what pixel size; and the windows of that
// grid read from the input, each pixel an elevation or NaN without data.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dem/dem_preparation.hpp"
#include "dem/grid.hpp"
#include "map/io/enlarged_cells.hpp"
#include "map/tiling.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"

namespace map::io {

struct MapGrid {
    gdal_support::SpatialReference reference;  // of the map; null without one
    std::string wkt;                           // of `reference`; empty without one
    std::optional<std::string> system;         // its name, for the report
    std::string ground_unit;                   // after a blank: " m", " input pixels"
    std::array<double, 6> geotransform;        // north up, square pixels
    int width = 0;
    int height = 0;
    double pixel = 0;           // ground units a pixel spans
    bool reprojected = false;   // warped into another system than the input's
    // Where the map keeps the input's own cells (its system, north up, the
    // pixel a cell): the input's column and row under the map's first
    // pixel, from which a plain read takes them. Nothing where it is warped.
    std::optional<std::array<int, 2>> first_cell;
    // Pixels coarser than the input's cells: warped by averaging them.
    bool averaged = false;
    // Where the pixels are finer, the times the cells are enlarged first, as
    // raster_dem enlarges them (no facets, no dots, each block its cell's
    // mean), before the warp interpolates the enlargement at the pixels'
    // centres; 1 where they are not.
    int enlargement = 1;
};

// The grid of a map of all of `input`'s data, or of `window` (in its
// coordinates; columns and rows for a picture without georeferencing): the
// input's own grid where its system holds it with square pixels, else the
// UTM zone (or the equal-area projection) of the region's centre, with
// pixels of `pixel` ground units or, without one, as fine as the input's
// cells (their finer side at the region's centre, rounded down to three
// significant digits). A warped grid's corners lie on multiples of its
// pixel. Throws raster::Failure with the reason: a window outside the data,
// a pixel size that is not a positive number or makes a map past 2^31
// pixels a side, or one of less than 3 x 3 pixels, which cannot be shaded.
[[nodiscard]] MapGrid make_map_grid(const road::Input& input, const std::optional<dem::GroundBox>& window,
                                    std::optional<double> pixel);

// Reads windows of the map's grid from the input. Each thread keeps one of
// its own: it opens the input anew, since a GDAL dataset serves one thread,
// and decodes its blocks on its own thread (run one a core). GDAL's block
// cache is shared: gdal_support::start keeps it small. A thread that reads
// a row of neighbouring windows, left to right, decodes the blocks they
// share once.
class SharedBlocks;

// The chunks of the enlarged cells under `windows` (boxes of the map's
// pixels), for a pass's readers to share, where the map enlarges the
// input's cells; else null. Throws raster::Failure naming the input where
// the map cannot be projected to it.
[[nodiscard]] std::unique_ptr<SharedChunks> shared_chunks(
    const std::string& input_name, int band, std::optional<double> declared_nodata, const MapGrid& grid,
    const std::vector<map::PixelBox>& windows, long long carried_bytes = SharedChunks::default_carried_bytes);

class MapReader {
public:
    // With `shared`, where the map keeps the input's cells, its windows
    // take the input's blocks from there (map/io/shared_blocks.hpp); with
    // `chunks`, where it enlarges them, the chunks of the enlargement
    // (map/io/enlarged_cells.hpp).
    MapReader(const std::string& input_name, int band, std::optional<double> declared_nodata, const MapGrid& grid,
              SharedBlocks* shared = nullptr, SharedChunks* chunks = nullptr);
    ~MapReader();
    MapReader(const MapReader&) = delete;
    MapReader& operator=(const MapReader&) = delete;

    // The elevations of the map pixels from (`column`, `row`), `width` x
    // `height` of them, row after row; NaN without data and off the input.
    // The window may reach past the map's edges. A map pixel has the same
    // value, to the last bit, in every window that holds it, whichever
    // reader and thread reads it.
    // Throws raster::Failure naming the input where GDAL cannot read it.
    [[nodiscard]] dem::Grid read(int column, int row, int width, int height);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace map::io
