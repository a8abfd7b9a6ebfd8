// The grounds of the map's first pass, kept in a file beside the output for
// its second, so that the input is decoded and its voids filled once: each
// tile's elevations as floats where floats hold them exactly (a float
// input's cells without voids), else as doubles, with its marks of data and
// outside where it had pixels without data. The second pass then reads the
// very values it would have made again, and the map's bytes are those of a
// plan's lines, which make them again. A tile that could not be kept (a
// full disk) is made again.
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
    // A new file beside `output` for `tiles` tiles, gone when this is; none
    // for no tiles, or where it cannot be made, and every tile is then made
    // again.
    GroundSpill(const std::string& output, std::size_t tiles);
    ~GroundSpill();
    GroundSpill(const GroundSpill&) = delete;
    GroundSpill& operator=(const GroundSpill&) = delete;

    // Keeps tile `tile`'s ground, from any thread.
    void keep(std::size_t tile, const map::TileGround& ground) noexcept;

    // Notes that tile `tile` holds no data at all, from any thread.
    void keep_empty(std::size_t tile) noexcept;

    // What the first pass found of `tile`: nothing where it was not kept,
    // else its ground of `width` x `height`, or none where it holds no data.
    [[nodiscard]] std::optional<std::optional<map::TileGround>> take(std::size_t tile, int width, int height) const;

private:
    struct Kept {
        std::uint64_t offset = 0;
        bool as_floats = false;
        bool marks = false;  // data and outside follow the elevations
        bool kept = false;
        bool empty = false;
    };

    raster::platform::Temporary file_;
    std::string name_;
    bool open_ = false;
    std::vector<Kept> kept_;
    std::uint64_t end_ = 0;
    mutable std::mutex lock_;
};

}  // namespace map::io
