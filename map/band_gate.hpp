// The second pass's gate between the threads that make a map's tiles and
// the one output that takes its rows top to bottom. A band is a row of
// tiles: each tile's piece is copied into its band's rows as soon as it is
// made, and the thread that finishes a band writes every band that is whole,
// in order, while the others go on with their tiles. No tile is started
// more than a band ahead of the writing, so that memory holds two bands at
// most, whatever the map's height.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "map/tiling.hpp"

namespace map {

class BandGate {
public:
    // Writes rows first_row ... first_row + rows - 1 of the map, a byte a
    // pixel; called by one thread at a time, the bands in order.
    using Write = std::function<void(int first_row, int rows, std::span<const std::uint8_t> pixels)>;

    // `tiles` in the map's order (tiles_of), the map `map_width` wide.
    BandGate(const std::vector<Tile>& tiles, int map_width, Write write);

    // Waits until tile `i` may be made. False once the gate is stopped: the
    // tile is not to be made.
    [[nodiscard]] bool admit(std::size_t i);

    // Tile i's piece, its part's pixels row after row; writes the bands
    // that are whole then. A failure of the write stops the gate and is
    // thrown.
    void place(std::size_t i, std::span<const std::uint8_t> piece);

    // After a failure anywhere: every thread waiting in admit() returns.
    void stop();

    // The bands written so far.
    [[nodiscard]] std::size_t bands_written();

private:
    struct Band {
        std::size_t first;  // its first tile
        std::size_t count;
        std::size_t made = 0;
        std::vector<std::uint8_t> rows;  // made when its first tile is placed, given away once written
    };

    void write_whole_bands();

    const std::vector<Tile>& tiles_;
    std::size_t row_bytes_;
    Write write_;
    std::vector<Band> bands_;
    std::vector<std::size_t> band_of_;
    std::mutex lock_;  // the bands' counts and rows, `written_`, `stopped_`
    std::condition_variable written_one_;
    std::mutex writing_;  // one writer at a time
    std::size_t written_ = 0;
    bool stopped_ = false;
};

}  // namespace map
