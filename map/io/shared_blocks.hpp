// The input's blocks shared by every reader of a pass over the map's tiles:
// each block is decoded once, by the first reader whose window takes from
// it, and kept until the last window that takes from it has been read.
// A row of blocks where two rows of tiles meet, and a block between two
// threads' tiles, are then decoded once rather than once a window.
//
// What stays in memory is each block between its first window and its
// last, without the rows above the windows left to take from it: read in
// the map's order, the blocks under the tiles being made, and
// the blocks that a row of tiles shares with the next, one or two rows of
// blocks across the map (the 98 rows that two rows of tiles share, rounded
// out to whole blocks), for each of the two rows of tiles that a pass makes
// at once. Those grow with the map's width: where they would pass
// `carried_bytes`, each row of tiles decodes its blocks apart (sharing them
// only among its own tiles), and the rows of blocks that two rows of tiles
// share are decoded twice, so that memory stays flat at any width (past
// 24,000 cells of floats in rows of 256).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gdal.h>

#include "map/tiling.hpp"

namespace map::io {

class SharedBlocks {
public:
    static constexpr long long default_carried_bytes = 96LL << 20;

    // The blocks of `band` (the input `input_name`'s) under `windows`, boxes
    // of the map's pixels, whose cells are the input's from `first_cell` on.
    SharedBlocks(GDALRasterBandH band, const std::string& input_name, std::array<int, 2> first_cell,
                 const std::vector<map::PixelBox>& windows, long long carried_bytes = default_carried_bytes);
    SharedBlocks(const SharedBlocks&) = delete;
    SharedBlocks& operator=(const SharedBlocks&) = delete;

    // Whether sharing the blocks of `band` keeps memory within bounds: not
    // where one block is a large part of a raster (an input of one block,
    // or of lines thousands of cells long is no gain either).
    [[nodiscard]] static bool fit(GDALRasterBandH band);

    // The input's cells from (`x`, `y`), `width` x `height` of them, all
    // inside the input, as elevations (NaN without data) into `rows`, a row
    // of cells every `stride` values, for the window of the map's row
    // `window_row`; the blocks not yet decoded decoded through `band`, this
    // thread's own handle of the same input. Throws raster::Failure naming
    // the input where GDAL cannot read a block.
    void read(GDALRasterBandH band, int window_row, int x, int y, int width, int height, std::span<double> rows,
              std::size_t stride);

    // Whether rows of tiles share their blocks, or each decodes its own.
    [[nodiscard]] bool across_rows() const noexcept { return across_rows_; }

    // The blocks decoded so far, for the benchmarks.
    [[nodiscard]] std::size_t decoded() const;

private:
    struct Block {
        std::mutex lock;
        // Decoded: floats as they are, else in the band's type; both empty
        // before it is decoded and after its last window.
        std::vector<float> floats;
        std::vector<std::uint8_t> cells;
        int first_row = 0;            // of the block's rows, the first still held: those above went
        std::vector<int> window_tops;  // the first input row of each window still to take from it, lowest first
    };

    // The block `block` (decoded, at block row `row`) after a window whose
    // first row is `top` has taken from it: let go where no window is left,
    // else without the rows above every window left.
    void taken(Block& block, int row, int top) const;

    // A block of the input, as the windows of one row of them (or of all,
    // when rows of tiles share them) take it: the map's row of the windows
    // (0 for all), then the block's row and column.
    using Key = std::array<int, 3>;

    void take(GDALRasterBandH band, const Key& key, int x, int y, int width, int height, std::span<double> rows,
              std::size_t stride);

    std::string input_name_;
    GDALDataType type_;
    int type_bytes_;
    int block_width_;
    int block_height_;
    int input_width_;
    int input_height_;
    bool across_rows_;
    std::map<Key, Block> blocks_;  // made whole before any read: reads only look them up
    mutable std::mutex count_lock_;
    std::size_t decoded_ = 0;
};

}  // namespace map::io
