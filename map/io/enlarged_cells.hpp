// The input's cells enlarged as raster_dem enlarges them (dem::enlarge), for
// a map finer than its cells: in chunks fixed to the input's grid, each
// enlarged with a margin of the cells around it and cut back to its own, so
// that a pixel of the enlargement has the same value, to the last bit, in
// every window of the map that needs it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "dem/grid.hpp"
#include "map/io/shared_blocks.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"

namespace map::io {

// A box of the input's cells, in its columns and rows.
struct CellRange {
    int first_column = 0;
    int first_row = 0;
    int last_column = 0;  // past the last
    int last_row = 0;
};

// The enlarged cells of a part of the input, `width` x `height` pixels
// row after row, whose pixel (0, 0) is the first enlarged pixel of cell
// (`first_column`, `first_row`).
struct EnlargedSource {
    std::vector<float> pixels;  // floats, which hold an elevation to 1e-7 of it
    int width = 0;
    int height = 0;
    int first_column = 0;
    int first_row = 0;
};

// `source` at (`x`, `y`), in its pixels (the first's corner at 0, 0), as
// GDAL's bilinear warp interpolates it, to the last bit: NaN off the
// enlargement or where the pixel under the point has no data, else the
// pixels of the four around the point that have data, weighed by their
// nearness, in doubles, then made a float.
[[nodiscard]] double interpolated(const EnlargedSource& source, double x, double y) noexcept;

// A chunk's enlarged pixels, row after row, as floats: half the memory of
// the chunks kept and of the sources.
struct EnlargedChunk {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
};

// The chunks of a pass's windows shared by every reader of the pass: each
// made once, by the first reader whose window takes from it, and let go
// after the last, without its rows above every window left. A chunk that
// two rows of tiles share, or two threads' neighbouring tiles, was made
// once a reader: 1092 chunks for the 625 of a 6400 x 6400 one-arc-second
// input enlarged twice. Where the rows that two rows of tiles share would
// pass `carried_bytes` (two such rows of them across the map, the pass's
// two rows of tiles at once), each row of tiles makes its own chunks,
// shared among its tiles only. The input's blocks under the chunks are
// decoded once too (map/io/shared_blocks.hpp), where each thread's chunks
// decoded those they read, two or three times a block.
class SharedChunks {
public:
    static constexpr long long default_carried_bytes = 96LL << 20;

    // The map row of a window and the input's cells it enlarges.
    struct Window {
        int row = 0;
        CellRange cells;
    };

    // The chunks of `input` under `windows`, enlarged `factor` times.
    SharedChunks(const road::Input& input, int factor, const std::vector<Window>& windows,
                 long long carried_bytes = default_carried_bytes);
    SharedChunks(const SharedChunks&) = delete;
    SharedChunks& operator=(const SharedChunks&) = delete;

    // Runs `use` on the chunk (`chunk_column`, `chunk_row`) for the window
    // `window`, with the chunk's first row still held, the chunk made by
    // `make` where no reader has made it yet; then lets it go, or its rows
    // above every window left, after the last window listed. False, with
    // nothing run, where the window is not listed or reaches above the rows
    // held: the reader then makes the chunk for itself.
    bool take(int chunk_column, int chunk_row, const Window& window, const std::function<EnlargedChunk()>& make,
              const std::function<void(const EnlargedChunk&, int first_row)>& use);

    // Whether rows of tiles share their chunks, or each makes its own.
    [[nodiscard]] bool across_rows() const noexcept { return across_rows_; }

    // The chunks made so far, and those the windows take (each a row of
    // tiles' own where they are not shared across rows), for the
    // benchmarks and the tests.
    [[nodiscard]] std::size_t made() const;
    [[nodiscard]] std::size_t listed() const noexcept { return chunks_.size(); }

    // The input's blocks that the chunks read, shared; null where they are
    // of no size to keep (SharedBlocks::fit).
    [[nodiscard]] SharedBlocks* blocks() const noexcept { return blocks_.get(); }

private:
    struct Held {
        std::mutex lock;
        EnlargedChunk chunk;  // empty before it is made and after its last window
        int first_row = 0;    // of the chunk's rows, the first still held
        std::vector<int> window_tops;  // the first row each window left takes, in the chunk's pixels, lowest first
    };

    // A chunk as the windows of one row of them (or of all, when rows of
    // tiles share them) take it: the map's row of the windows (0 for all),
    // then the chunk's row and column.
    using Key = std::array<int, 3>;

    [[nodiscard]] Key key_of(int chunk_column, int chunk_row, const Window& window) const noexcept;
    [[nodiscard]] int top_in(int chunk_row, const Window& window) const noexcept;
    void taken(Held& held, int top) const;

    int factor_;
    int cells_;  // of a chunk's side
    bool across_rows_ = false;
    std::map<Key, Held> chunks_;  // made whole before any take: takes only look them up
    std::unique_ptr<SharedBlocks> blocks_;
    mutable std::mutex count_lock_;
    std::size_t made_ = 0;
};

class EnlargedCells {
public:
    // `factor` times across and down, the chunks taken from `shared` where
    // it lists them.
    EnlargedCells(const road::Input& input, int factor, SharedChunks* shared = nullptr)
        : input_(input), factor_(factor), shared_(shared)
    {
    }

    // The enlarged cells of every chunk that `cells` (within the input)
    // touches, for a window at the map's row `window_row`. Throws
    // raster::Failure naming the input where GDAL cannot read it.
    [[nodiscard]] EnlargedSource covering(const CellRange& cells, int window_row);

    [[nodiscard]] int factor() const noexcept { return factor_; }

private:
    using Chunk = EnlargedChunk;
    [[nodiscard]] const Chunk& chunk(int chunk_column, int chunk_row);
    [[nodiscard]] Chunk enlarged_chunk(int chunk_column, int chunk_row) const;

    const road::Input& input_;
    int factor_;
    SharedChunks* shared_;
    // The last chunks made, the latest first: a reader's windows go left to
    // right along a row of tiles, each sharing chunks with the one before.
    std::list<std::pair<std::pair<int, int>, Chunk>> kept_;
};

}  // namespace map::io
