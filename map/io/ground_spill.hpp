// The first pass's filled voids, kept in a file beside the output for the
// second pass, so that a ground with pixels without data is filled once:
// the fill's values at those pixels (map::FilledVoids), as doubles, for
// each tile that had some. Everything else of a ground the second pass
// reads again from the input, and a tile whose voids are not kept it fills
// again, to the same values: the map's bytes are those of a plan's lines,
// which make every ground again.
//
// The file is bounded: it keeps at most a quarter of a byte for each pixel
// of the map (8 bytes for each of one pixel in 32), and at most a quarter
// of the room free beside the output when it starts, so that the map itself
// keeps the rest; the tiles past the bound, or whose voids could not be
// written (a full disk), are filled again. It has no name where the system
// makes such files, and goes with the run.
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
    // pixels, gone when this is; none for no tiles, or where it cannot be
    // made, and every tile is then filled again.
    GroundSpill(const std::string& output, std::size_t tiles, std::uint64_t map_pixels);
    ~GroundSpill();
    GroundSpill(const GroundSpill&) = delete;
    GroundSpill& operator=(const GroundSpill&) = delete;

    // Keeps tile `tile`'s filled voids, from any thread, where the bound
    // leaves room for them.
    void keep(std::size_t tile, const map::FilledVoids& filled) noexcept;

    // Tile `tile`'s filled voids as kept; nothing where none were.
    [[nodiscard]] std::optional<map::FilledVoids> take(std::size_t tile) const;

    // The bytes the file may hold, and holds.
    [[nodiscard]] std::uint64_t bound() const noexcept { return bound_; }
    [[nodiscard]] std::uint64_t size() const;

private:
    struct Kept {
        std::uint64_t offset = 0;
        std::size_t count = 0;  // values; 0 where none were kept
    };

    raster::platform::Temporary file_;
    bool open_ = false;
    std::uint64_t bound_ = 0;
    std::vector<Kept> kept_;
    std::uint64_t end_ = 0;
    mutable std::mutex lock_;
};

}  // namespace map::io
