// The parts a plan's lines leave in the tiles' folder for the assembly:
// each tile's pixels of the map, then a stamp of the plan that made them,
// so that the assembly takes no part of another plan, of a line that was
// edited, or of the wrong size:
//
//     +----------------------------+----------+-------------+------+-------+
//     | the tile's part of the map | "mappart" | fingerprint | kept | 0 x 7 |
//     | (part_bytes of its kind)    | 8 bytes  | 8, LE       | 1    |       |
//     +----------------------------+----------+-------------+------+-------+
//
// The fingerprint is of what gives the tile's pixels: the input's identity
// (its name, size and last change), the map's grid, every word of the
// plan's line but its tiles (the kind, the band, the light, the scale and
// every other option it carries, the step and the range of the
// elevations), and the tile.
// `kept` says whether the line kept the tile's files (--tiles), which the
// assembly's script lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "map/request.hpp"
#include "map/tiling.hpp"

namespace map::io {

struct MapGrid;

// The fingerprints of one plan's tiles.
class PartStamp {
public:
    explicit PartStamp(std::string plan) : plan_(std::move(plan)) {}
    [[nodiscard]] std::uint64_t of(const map::Tile& tile) const;

private:
    std::string plan_;  // the words of all that the plan's tiles share
};

// The stamp of `line`'s plan on the grid it laid out.
[[nodiscard]] PartStamp part_stamp(const map::Line& line, const MapGrid& grid);

inline constexpr std::size_t part_trailer_bytes = 24;

// Writes a part at `path`, whole or not at all.
void write_part(const std::string& path, std::span<const std::uint8_t> pixels, std::uint64_t fingerprint, bool kept);

struct Part {
    std::vector<std::uint8_t> pixels;
    bool kept = false;
};

// The part of `tile` at `path`: `bytes` of pixels stamped `fingerprint`.
// Throws raster::Failure naming the part and the tile where it is missing,
// of another size, or of another plan.
[[nodiscard]] Part read_part(const std::string& path, const map::Tile& tile, std::size_t bytes,
                             std::uint64_t fingerprint);

}  // namespace map::io
