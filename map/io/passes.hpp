// The map's two passes over its tiles, on every core, each thread with a
// reader of its own: the first finds what every tile shares (the step, the
// range of the elevations, the scale's slopes and which pieces of no data
// are outside), keeping each tile's filled voids for the second; the second makes
// every tile's piece and hands the map's rows to its writer, band after
// band of tiles, top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "map/holes.hpp"
#include "map/kind.hpp"
#include "map/tile_outputs.hpp"
#include "map/tiling.hpp"
#include "map/io/map_grid.hpp"
#include "map/io/output.hpp"
#include "map/io/ground_spill.hpp"
#include "road/elevations.hpp"

namespace map::io {

// What the passes read, and the kind of map they make.
struct MapSource {
    std::string input;
    int band = 1;
    std::optional<double> nodata;  // as the user declares it
    map::MapKind kind = map::MapKind::relief;
    bool beyond_parts = false;  // the tiles judge the outside beyond their parts (map::looks_beyond_part)
};

// What the first pass finds: the step and range the tiles share, and the
// slopes for the scale.
struct Survey {
    double step = 1;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    double widest = 0;
    map::SlopeCounts slopes;
    std::size_t tiles_with_data = 0;
    std::vector<std::vector<std::uint8_t>> outside;  // of every tile's pieces of no data, which are outside
    road::UndeclaredVoids voids;                     // what looks like voids that the input does not declare
};

// The tile's ground read through `reader` and made whole, the fill's values
// at its voids left in `filled`; nothing where it holds no data.
[[nodiscard]] std::optional<map::TileGround> ground_of_tile(map::io::MapReader& reader, const map::io::MapGrid& grid,
                                                            const map::Tile& tile, map::MapKind kind,
                                                            map::FilledVoids& filled);

// The same ground read again, its voids given the values `kept` where the
// first pass kept them, else filled again.
[[nodiscard]] std::optional<map::TileGround> ground_of_tile(map::io::MapReader& reader, const map::io::MapGrid& grid,
                                                            const map::Tile& tile, map::MapKind kind,
                                                            const std::optional<map::FilledVoids>& kept);

// The pieces of no data in the tile's part, from its ground (none: no data
// at all).
[[nodiscard]] map::PartPieces part_pieces(const std::optional<map::TileGround>& ground, const map::Tile& tile,
                                          map::MapKind kind);

// The tile's ground with its part's outside as the whole map tells it
// (`outside`, the tile's part of Survey::outside).
void mark_outside(map::TileGround& ground, const map::PartPieces& pieces, const std::vector<std::uint8_t>& outside,
                  const map::Tile& tile, map::MapKind kind);

// The first pass. Throws raster::Failure where no tile holds data.
[[nodiscard]] Survey survey(const MapSource& source, const map::io::MapGrid& grid, const std::vector<map::Tile>& tiles,
                            GroundSpill& spill, const std::function<void(double)>& progress);

// Runs `work(reader, i)` for each tile i of `tiles` on every core, a run
// of neighbours a thread, each thread with a reader of its own: a plan's
// line, which makes its tiles' parts. The first failure stops the rest
// and is thrown.
void on_every_core(const MapSource& source, const map::io::MapGrid& grid, const std::vector<map::Tile>& tiles,
                   const std::function<void(map::io::MapReader&, std::size_t)>& work);

// The second pass: every tile made by `make(reader, tile)` in the map's
// order, its piece written by its own thread, and each band of tiles (a
// row of them) told whole to the writer by the thread that finishes it
// while the others go on with the next; no thread runs more than a band
// ahead, and no band's rows are held, so that memory does not grow with
// the map.
void write_map(const MapSource& source, const map::io::MapGrid& grid, const std::vector<map::Tile>& tiles,
               map::io::MapWriter& writer,
               const std::function<std::vector<std::uint8_t>(map::io::MapReader&, const map::Tile&)>& make,
               const std::function<void(double)>& progress);

}  // namespace map::io
