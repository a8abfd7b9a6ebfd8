// The chunks of the input's enlarged cells: each cut from the enlargement
// of its cells and a margin around them, the last few kept for the windows
// that follow.
#include "map/io/enlarged_cells.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include <cpl_conv.h>

#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "dem/dem_preparation.hpp"
#include "dem/enlargement.hpp"

namespace map::io {

using raster::Failure;
using raster::quoted;

namespace {

// Enlarged pixels a chunk spans across at least: the spline's pad and the
// margin cost less beside a larger chunk, which takes longer to make.
constexpr int chunk_pixels = 512;
// Cells around a chunk that its enlargement runs over: the spline's ripple
// falls to 0.27^10 = 2e-6 of a cell's difference over them, and the bounds
// look at most 5 cells away.
constexpr int chunk_margin = 10;
// Chunks kept for the windows that follow: the last two columns of a
// tile's chunks, whose right-hand one the tile to its right takes first.
constexpr std::size_t chunks_kept = 6;

}  // namespace

int EnlargedCells::chunk_cells() const noexcept
{
    return std::max(chunk_pixels / factor_, 16);
}

EnlargedCells::Chunk EnlargedCells::enlarged_chunk(int chunk_column, int chunk_row) const
{
    const int size = chunk_cells();
    const int first_column = chunk_column * size;
    const int first_row = chunk_row * size;
    const int last_column = std::min(first_column + size, input_.columns);
    const int last_row = std::min(first_row + size, input_.rows);
    const int read_column = std::max(first_column - chunk_margin, 0);
    const int read_row = std::max(first_row - chunk_margin, 0);
    const int read_width = std::min(last_column + chunk_margin, input_.columns) - read_column;
    const int read_height = std::min(last_row + chunk_margin, input_.rows) - read_row;
    std::optional<dem::Grid> cells = gdal_support::read_grid(GDALGetRasterBand(input_.band_dataset.get(), 1),
                                                             read_column, read_row, read_width, read_height);
    if (!cells) {
        throw Failure("cannot read " + quoted(input_.name) + ": " + gdal_support::reason());
    }
    Chunk chunk{(last_column - first_column) * factor_, (last_row - first_row) * factor_, {}};
    const std::optional<dem::ElevationRange> range = dem::exact_range(cells->values);
    if (!range || range->low == range->high) {
        // Ground of one value (or none) needs no spline, which would only round it.
        const float value = range ? static_cast<float>(range->low) : std::numeric_limits<float>::quiet_NaN();
        chunk.pixels.assign(std::size_t(chunk.width) * std::size_t(chunk.height), value);
        if (range) {
            // Its cells without data stay without.
            for (int y = 0; y < chunk.height; ++y) {
                for (int x = 0; x < chunk.width; ++x) {
                    const double cell = cells->values[std::size_t(first_row - read_row + y / factor_) * std::size_t(read_width) +
                                                      std::size_t(first_column - read_column + x / factor_)];
                    if (std::isnan(cell)) {
                        chunk.pixels[std::size_t(y) * std::size_t(chunk.width) + std::size_t(x)] =
                            std::numeric_limits<float>::quiet_NaN();
                    }
                }
            }
        }
        return chunk;
    }
    const dem::Grid pixels = dem::enlarge(*cells, factor_);
    chunk.pixels.reserve(std::size_t(chunk.width) * std::size_t(chunk.height));
    for (int y = 0; y < chunk.height; ++y) {
        const auto from = pixels.values.begin() +
                          std::ptrdiff_t(std::size_t((first_row - read_row) * factor_ + y) * std::size_t(pixels.width) +
                                         std::size_t((first_column - read_column) * factor_));
        std::transform(from, from + chunk.width, std::back_inserter(chunk.pixels),
                       [](double v) { return static_cast<float>(v); });
    }
    return chunk;
}

const EnlargedCells::Chunk& EnlargedCells::chunk(int chunk_column, int chunk_row)
{
    const std::pair at{chunk_column, chunk_row};
    const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const auto& entry) { return entry.first == at; });
    if (kept != kept_.end()) {
        kept_.splice(kept_.begin(), kept_, kept);
        return kept_.front().second;
    }
    if (kept_.size() >= chunks_kept) {
        kept_.pop_back();
    }
    kept_.emplace_front(at, enlarged_chunk(chunk_column, chunk_row));
    return kept_.front().second;
}

EnlargedSource EnlargedCells::covering(const CellRange& cells)
{
    const int size = chunk_cells();
    EnlargedSource source;
    source.first_column = cells.first_column;
    source.first_row = cells.first_row;
    const int width = (cells.last_column - cells.first_column) * factor_;
    const int height = (cells.last_row - cells.first_row) * factor_;
    source.pixels.resize(std::size_t(width) * std::size_t(height));
    // Column after column, so that the chunks kept last are the right-hand
    // ones, which the window to the right takes first.
    for (int chunk_column = cells.first_column / size; chunk_column <= (cells.last_column - 1) / size;
         ++chunk_column) {
        for (int chunk_row = cells.first_row / size; chunk_row <= (cells.last_row - 1) / size; ++chunk_row) {
            const Chunk& part = chunk(chunk_column, chunk_row);
            // The part of the chunk within the cells, in enlarged pixels.
            const int from_x = std::max(cells.first_column - chunk_column * size, 0) * factor_;
            const int from_y = std::max(cells.first_row - chunk_row * size, 0) * factor_;
            const int to_x = std::min(cells.last_column - chunk_column * size, size) * factor_;
            const int to_y = std::min(cells.last_row - chunk_row * size, size) * factor_;
            const int x = (chunk_column * size - cells.first_column) * factor_ + from_x;
            const int y = (chunk_row * size - cells.first_row) * factor_ + from_y;
            for (int r = from_y; r < std::min(to_y, part.height); ++r) {
                std::copy_n(part.pixels.begin() + std::ptrdiff_t(std::size_t(r) * std::size_t(part.width) + std::size_t(from_x)),
                            std::min(to_x, part.width) - from_x,
                            source.pixels.begin() +
                                std::ptrdiff_t(std::size_t(y + r - from_y) * std::size_t(width) + std::size_t(x)));
            }
        }
    }
    // The dataset reads the pixels where they are: a copy would double the
    // largest buffer of a reader's.
    source.dataset.reset(GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 0, GDT_Float32, nullptr));
    char pointer[64] = {};
    pointer[CPLPrintPointer(pointer, source.pixels.data(), sizeof pointer - 1)] = '\0';
    const std::string data_pointer = std::string("DATAPOINTER=") + pointer;
    const char* const band_options[] = {data_pointer.c_str(), nullptr};
    if (!source.dataset ||
        GDALAddBand(source.dataset.get(), GDT_Float32, const_cast<char**>(band_options)) != CE_None) {
        throw Failure("cannot enlarge the cells of " + quoted(input_.name) + ": " + gdal_support::reason());
    }
    GDALSetRasterNoDataValue(GDALGetRasterBand(source.dataset.get(), 1), std::numeric_limits<double>::quiet_NaN());
    return source;
}

}  // namespace map::io
