// The input's cells enlarged as raster_dem enlarges them (dem::enlarge), for
// a map finer than its cells: in chunks fixed to the input's grid, each
// enlarged with a margin of the cells around it and cut back to its own, so
// that a pixel of the enlargement has the same value, to the last bit, in
// every window of the map that needs it.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "dem/grid.hpp"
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

// The enlarged cells of a part of the input, as a dataset in memory whose
// pixel (0, 0) is the first enlarged pixel of cell (`first_column`,
// `first_row`), `factor` of its pixels a cell across and down.
struct EnlargedSource {
    std::vector<float> pixels;  // the dataset's, in place: floats, which hold an elevation to 1e-7 of it
    gdal_support::Dataset dataset;
    int first_column = 0;
    int first_row = 0;
};

class EnlargedCells {
public:
    // `factor` times across and down.
    EnlargedCells(const road::Input& input, int factor) : input_(input), factor_(factor) {}

    // The enlarged cells of every chunk that `cells` (within the input)
    // touches. Throws raster::Failure naming the input where GDAL cannot
    // read it.
    [[nodiscard]] EnlargedSource covering(const CellRange& cells);

    [[nodiscard]] int factor() const noexcept { return factor_; }

private:
    [[nodiscard]] int chunk_cells() const noexcept;
    // A chunk's enlarged pixels, row after row, as floats: half the memory
    // of the chunks kept and of the sources.
    struct Chunk {
        int width = 0;
        int height = 0;
        std::vector<float> pixels;
    };
    [[nodiscard]] const Chunk& chunk(int chunk_column, int chunk_row);
    [[nodiscard]] Chunk enlarged_chunk(int chunk_column, int chunk_row) const;

    const road::Input& input_;
    int factor_;
    // The last chunks made, the latest first: a reader's windows go left to
    // right along a row of tiles, each sharing chunks with the one before.
    std::list<std::pair<std::pair<int, int>, Chunk>> kept_;
};

}  // namespace map::io
