// The second pass's gate between the threads that make a map's tiles and
// the one output that takes its rows whole, top to bottom. A band is a row
// of tiles: each tile's piece is put into the output as soon as it is made,
// by its own thread, and the thread that finishes a band tells the output
// of every band that is whole, in order, while the others go on with their
// tiles. The gate holds no pixels, so that memory does not grow with the
// map's width; no tile is started more than a band ahead of the whole rows,
// so that the rows told whole were written a moment before, whatever the
// map's height.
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
    // Puts a tile's piece, its part's pixels row after row, into the map;
    // called by several threads at once, in any order.
    using Put = std::function<void(const Tile& tile, std::span<const std::uint8_t> piece)>;

    // Rows first_row ... first_row + rows - 1 of the map are whole: every
    // tile in them is put. Called by one thread at a time, the bands in
    // order.
    using Whole = std::function<void(int first_row, int rows)>;

    // `tiles` in the map's order (tiles_of).
    BandGate(const std::vector<Tile>& tiles, Put put, Whole whole);

    // Waits until tile `i` may be made. False once the gate is stopped: the
    // tile is not to be made.
    [[nodiscard]] bool admit(std::size_t i);

    // Puts tile i's piece, then tells of the bands that are whole. A
    // failure of either stops the gate and is thrown.
    void place(std::size_t i, std::span<const std::uint8_t> piece);

    // After a failure anywhere: every thread waiting in admit() returns.
    void stop();

    // The bands told whole so far.
    [[nodiscard]] std::size_t bands_written();

private:
    struct Band {
        std::size_t first;  // its first tile
        std::size_t count;
        std::size_t made = 0;
    };

    void tell_whole_bands();

    const std::vector<Tile>& tiles_;
    Put put_;
    Whole whole_;
    std::vector<Band> bands_;
    std::vector<std::size_t> band_of_;
    std::mutex lock_;  // the bands' counts, `written_`, `stopped_`
    std::condition_variable written_one_;
    std::mutex telling_;  // one thread tells at a time
    std::size_t written_ = 0;
    bool stopped_ = false;
};

}  // namespace map
