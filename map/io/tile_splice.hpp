// The final GeoTIFF's tiles, compressed while the map's rows come rather
// than once they are all in. GDAL's cloud-optimised layout puts every
// level's tiles after its IFDs and their arrays of places, the smallest
// overview first and the full resolution last, row after row, each tile
// behind its size (4 bytes, little-endian) and followed by its own last 4
// bytes again. So the map's writer has GDAL make that file from an empty
// draft of the same levels, leaving out every tile of 0s, which leaves
// only the IFDs, and lays the tiles in behind them: each level's from the
// tiles that GDAL's GeoTIFF driver compressed with the same options as the
// level's rows came, and a tile of 0s, compressed once, where one left it
// out. That is GDAL's own file of the whole map, in which nothing before
// the tiles depends on their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "map/io/formats.hpp"

namespace map::io {

// Where an IFD of a TIFF keeps its tiles' offsets and byte counts.
struct TileArrays {
    std::uint64_t offsets_at = 0;  // the file's offset of the TileOffsets values
    std::uint64_t sizes_at = 0;    // and of the TileByteCounts values
    std::uint64_t count = 0;
    int offset_bytes = 0;  // 2, 4 or 8 a value (SHORT, LONG, LONG8)
    int size_bytes = 0;
};

struct TiffArrays {
    bool big_endian = false;
    std::vector<TileArrays> levels;  // each IFD's, in the file's order
};

// `bytes` bytes of a file at `offset`, fewer where it ends.
using ReadAt = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::size_t bytes)>;

// The arrays of every IFD of a TIFF, classic or BigTIFF, in either byte
// order; nothing where the file is no TIFF or an IFD holds no such arrays.
[[nodiscard]] std::optional<TiffArrays> tiff_arrays(const ReadAt& read);

// `value` as the `bytes` bytes of an unsigned number in the file's order.
void put_unsigned(std::uint64_t value, int bytes, bool big_endian, std::span<std::uint8_t> at);
[[nodiscard]] std::uint64_t unsigned_at(std::span<const std::uint8_t> at, bool big_endian);

// Writes `final` from `made` (GDAL's cloud-optimised file of the map with
// every tile left out) and `tiles` (a tiled GeoTIFF for each of its levels,
// in the order of its IFDs, each of the level's size and blocks, written by
// GDAL's GeoTIFF driver with `options`, the final file's compression).
// Returns the reason where it cannot.
[[nodiscard]] std::optional<std::string> splice_tiles(const std::string& made, const std::vector<std::string>& tiles,
                                                      const std::vector<CreationOption>& options,
                                                      const std::string& final);

}  // namespace map::io
