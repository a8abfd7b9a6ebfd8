// What the map's first pass keeps for its second, in a file beside the
// output, so that the second need not do its costliest work again:
//
// - where the map reads the input's cells, only the fill's values at the
//   voids (map::FilledVoids, doubles), for each tile that had some: the
//   second pass reads the rest of the ground again, decoding each block
//   once, and skips the fill, which costs many times the read;
// - where the map warps the input, each tile's whole ground (floats where
//   floats hold it exactly, else doubles, and its marks of data and outside
//   where it has pixels without data), since the warp costs many times a
//   decode: 8 to 13 bytes a map pixel.
//
// A tile whose part was not kept is made again, to the same values: the
// map's bytes are those of a plan's lines, which make every ground again.
//
// The file is bounded: it keeps at most a quarter of the room free beside
// the output when it starts, so that the map keeps the rest, and the filled
// voids at most a quarter of a byte for each pixel of the map (8 bytes for
// each of one pixel in 32); past the bound, or where a write fails (a full
// disk), tiles are made again. It has no name where the system makes such
// files, and goes with the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.hpp"
#include "map/tile_outputs.hpp"

namespace map::io {

class GroundSpill {
public:
    // A new file beside `output` for `tiles` tiles of a map of `map_pixels`
    // pixels, keeping whole grounds where `warped`, else filled voids; gone
    // when this is. None for no tiles, or where it cannot be made: every
    // tile is then made again.
    GroundSpill(const std::string& output, std::size_t tiles, std::uint64_t map_pixels, bool warped);
    ~GroundSpill();
    GroundSpill(const GroundSpill&) = delete;
    GroundSpill& operator=(const GroundSpill&) = delete;

    // Whether it keeps whole grounds (a warped map's) or filled voids.
    [[nodiscard]] bool keeps_grounds() const noexcept { return grounds_; }

    // Keeps tile `tile`'s filled voids, from any thread, where the bound
    // leaves room for them.
    void keep(std::size_t tile, const map::FilledVoids& filled) noexcept;

    // Keeps tile `tile`'s whole ground (none: it holds no data), from any
    // thread, where the bound leaves room for it.
    void keep(std::size_t tile, const std::optional<map::TileGround>& ground) noexcept;

    // Tile `tile`'s filled voids as kept; nothing where none were.
    [[nodiscard]] std::optional<map::FilledVoids> take_voids(std::size_t tile) const;

    // Tile `tile`'s whole ground of `width` x `height` as kept (none where it
    // holds no data); nothing where it was not kept.
    [[nodiscard]] std::optional<std::optional<map::TileGround>> take_ground(std::size_t tile, int width,
                                                                            int height) const;

    // The bytes the file may hold, and holds.
    [[nodiscard]] std::uint64_t bound() const noexcept { return bound_; }
    [[nodiscard]] std::uint64_t size() const;

private:
    struct Kept {
        std::uint64_t offset = 0;
        std::size_t bytes = 0;  // 0: nothing kept
        bool empty = false;     // a ground without data
        bool as_floats = false;
        bool marks = false;  // data and outside follow the elevations
    };

    // Writes `bytes` at the file's end where the bound leaves room, and
    // notes them as tile `tile`'s.
    void write(std::size_t tile, Kept kept, const std::vector<std::uint8_t>& bytes) noexcept;
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> read(const Kept& kept) const;

    raster::platform::Temporary file_;
    bool open_ = false;
    bool grounds_ = false;
    std::uint64_t bound_ = 0;
    std::vector<Kept> kept_;
    std::uint64_t end_ = 0;
    mutable std::mutex lock_;
};

}  // namespace map::io
