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
#include <string_view>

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
// look at most 5 cells away, at cells that cells in whole metres smoothed
// from 3 cells further.
constexpr int chunk_margin = 10;
// Chunks kept for the windows that follow: the last two columns of a
// tile's chunks, whose right-hand one the tile to its right takes first.
constexpr std::size_t chunks_kept = 6;

// Cells a chunk spans across and down, enlarged `factor` times.
int chunk_cells(int factor) noexcept
{
    return std::max(chunk_pixels / factor, 16);
}

// The chunks' columns and rows that `cells` touches, chunks of `size` cells.
struct ChunkSpan {
    int first_column;
    int last_column;  // the last itself
    int first_row;
    int last_row;
};

ChunkSpan chunks_under(const CellRange& cells, int size) noexcept
{
    return {cells.first_column / size, (cells.last_column - 1) / size, cells.first_row / size,
            (cells.last_row - 1) / size};
}

// A chunk's own cells, and the cells its enlargement reads: its own and
// the margin around them, within the input's `columns` x `rows`.
struct ChunkCells {
    int first_column;
    int first_row;
    int last_column;  // past the last
    int last_row;
    map::PixelBox read;
};

ChunkCells chunk_box(int chunk_column, int chunk_row, int size, int columns, int rows) noexcept
{
    const int first_column = chunk_column * size;
    const int first_row = chunk_row * size;
    const int last_column = std::min(first_column + size, columns);
    const int last_row = std::min(first_row + size, rows);
    const int read_column = std::max(first_column - chunk_margin, 0);
    const int read_row = std::max(first_row - chunk_margin, 0);
    return {first_column, first_row, last_column, last_row,
            map::PixelBox{read_column, read_row, std::min(last_column + chunk_margin, columns) - read_column,
                          std::min(last_row + chunk_margin, rows) - read_row}};
}

// Whether `input` is a mosaic of other files (a VRT), whose blocks are
// reads of its sources: those decode their own blocks in each reader's
// handles, so that sharing the mosaic's blocks took a 4 x 4 mosaic of
// one-arc-second tiles from 287 to 304 MB and 77.7 to 80.4 CPU-s.
bool mosaic(const road::Input& input)
{
    const GDALDatasetH as_opened = input.opened ? input.opened.get() : input.file.get();
    const GDALDriverH driver = GDALGetDatasetDriver(as_opened);
    return driver != nullptr && std::string_view(GDALGetDriverShortName(driver)) == "VRT";
}

}  // namespace

SharedChunks::SharedChunks(const road::Input& input, int factor, const std::vector<Window>& windows,
                           long long carried_bytes)
    : factor_(factor), cells_(chunk_cells(factor))
{
    // Each chunk's windows, by map row: the rows a row of tiles leaves in a
    // chunk for the rows below it are what is carried from one to the next.
    std::map<Key, std::map<int, int>> tops_by_row;
    for (const Window& window : windows) {
        const ChunkSpan span = chunks_under(window.cells, cells_);
        for (int row = span.first_row; row <= span.last_row; ++row) {
            for (int column = span.first_column; column <= span.last_column; ++column) {
                const int top = top_in(row, window);
                int& uppermost = tops_by_row[Key{0, row, column}].try_emplace(window.row, top).first->second;
                uppermost = std::min(uppermost, top);
            }
        }
    }
    const long long row_bytes = static_cast<long long>(cells_) * factor_ * long(sizeof(float));
    std::map<int, long long> carried;  // after each map row of windows
    for (const auto& [key, rows] : tops_by_row) {
        int lowest_below = cells_ * factor_;
        for (auto at = rows.rbegin(); at != rows.rend(); ++at) {
            if (at != rows.rbegin()) {
                carried[at->first] += (cells_ * factor_ - lowest_below) * row_bytes;
            }
            lowest_below = std::min(lowest_below, at->second);
        }
    }
    const auto most = std::ranges::max_element(carried, {}, [](const auto& entry) { return entry.second; });
    across_rows_ = most == carried.end() || 2 * most->second <= carried_bytes;
    for (const Window& window : windows) {
        const ChunkSpan span = chunks_under(window.cells, cells_);
        for (int row = span.first_row; row <= span.last_row; ++row) {
            for (int column = span.first_column; column <= span.last_column; ++column) {
                chunks_[key_of(column, row, window)].window_tops.push_back(top_in(row, window));
            }
        }
    }
    for (auto& [key, held] : chunks_) {
        std::ranges::sort(held.window_tops);
    }
    const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), input.band);
    if (!SharedBlocks::fit(band) || mosaic(input)) {
        return;
    }
    // Each chunk listed is made once: its cells are read once.
    std::vector<map::PixelBox> reads;
    reads.reserve(chunks_.size());
    for (const auto& [key, held] : chunks_) {
        reads.push_back(chunk_box(key[2], key[1], cells_, input.columns, input.rows).read);
    }
    blocks_ = std::make_unique<SharedBlocks>(band, input.name, std::array{0, 0}, reads);
}

SharedChunks::Key SharedChunks::key_of(int chunk_column, int chunk_row, const Window& window) const noexcept
{
    return {across_rows_ ? 0 : window.row, chunk_row, chunk_column};
}

int SharedChunks::top_in(int chunk_row, const Window& window) const noexcept
{
    return std::max(window.cells.first_row - chunk_row * cells_, 0) * factor_;
}

bool SharedChunks::take(int chunk_column, int chunk_row, const Window& window,
                        const std::function<EnlargedChunk()>& make,
                        const std::function<void(const EnlargedChunk&, int first_row)>& use)
{
    const auto listed = chunks_.find(key_of(chunk_column, chunk_row, window));
    if (listed == chunks_.end()) {
        return false;
    }
    Held& held = listed->second;
    const int top = top_in(chunk_row, window);
    const std::unique_lock hold(held.lock);
    if (top < held.first_row) {
        return false;
    }
    if (held.chunk.pixels.empty()) {
        held.chunk = make();
        held.first_row = 0;
        const std::scoped_lock count(count_lock_);
        ++made_;
    }
    use(held.chunk, held.first_row);
    taken(held, top);
    return true;
}

void SharedChunks::taken(Held& held, int top) const
{
    const auto window = std::ranges::find(held.window_tops, top);
    if (window != held.window_tops.end()) {
        held.window_tops.erase(window);
    }
    if (held.window_tops.empty()) {
        held.chunk = EnlargedChunk{};
        held.first_row = 0;
        return;
    }
    const int needed = std::min(held.window_tops.front(), held.chunk.height);
    if (needed > held.first_row) {
        // The rows of the next row of tiles alone: a chunk where two rows of
        // tiles meet keeps what the lower row takes from it.
        const auto gone = std::size_t(needed - held.first_row) * std::size_t(held.chunk.width);
        held.chunk.pixels.erase(held.chunk.pixels.begin(), held.chunk.pixels.begin() + std::ptrdiff_t(gone));
        held.chunk.pixels.shrink_to_fit();
        held.first_row = needed;
    }
}

std::size_t SharedChunks::made() const
{
    const std::scoped_lock count(count_lock_);
    return made_;
}

EnlargedCells::Chunk EnlargedCells::enlarged_chunk(int chunk_column, int chunk_row) const
{
    const auto [first_column, first_row, last_column, last_row, read] =
        chunk_box(chunk_column, chunk_row, chunk_cells(factor_), input_.columns, input_.rows);
    const int read_column = read.column;
    const int read_row = read.row;
    const int read_width = read.width;
    std::optional<dem::Grid> cells;
    if (shared_ != nullptr && shared_->blocks() != nullptr) {
        cells.emplace(dem::Grid{read_width, read.height,
                                std::vector<double>(std::size_t(read_width) * std::size_t(read.height))});
        shared_->blocks()->read(GDALGetRasterBand(input_.file.get(), input_.band), read_row, read_column, read_row,
                                read_width, read.height, cells->values, std::size_t(read_width));
    } else {
        cells = gdal_support::read_grid(GDALGetRasterBand(input_.band_dataset.get(), 1), read_column, read_row,
                                        read_width, read.height);
    }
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

namespace {

// The part within `cells` of `part`, the chunk (`chunk_column`,
// `chunk_row`) of `size` cells a side enlarged `factor` times, whose rows
// from `first_row` are held, copied into `pixels`: the enlarged cells of
// `cells`, row after row.
void copy_within(const EnlargedChunk& part, int first_row, int chunk_column, int chunk_row, int size, int factor,
                 const CellRange& cells, std::vector<float>& pixels)
{
    const int width = (cells.last_column - cells.first_column) * factor;
    // The part of the chunk within the cells, in enlarged pixels.
    const int from_x = std::max(cells.first_column - chunk_column * size, 0) * factor;
    const int from_y = std::max(cells.first_row - chunk_row * size, 0) * factor;
    const int to_x = std::min(cells.last_column - chunk_column * size, size) * factor;
    const int to_y = std::min(cells.last_row - chunk_row * size, size) * factor;
    const int x = (chunk_column * size - cells.first_column) * factor + from_x;
    const int y = (chunk_row * size - cells.first_row) * factor + from_y;
    for (int r = from_y; r < std::min(to_y, part.height); ++r) {
        std::copy_n(part.pixels.begin() +
                        std::ptrdiff_t(std::size_t(r - first_row) * std::size_t(part.width) + std::size_t(from_x)),
                    std::min(to_x, part.width) - from_x,
                    pixels.begin() + std::ptrdiff_t(std::size_t(y + r - from_y) * std::size_t(width) + std::size_t(x)));
    }
}

}  // namespace

double interpolated(const EnlargedSource& source, double x, double y) noexcept
{
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    // GDAL's checks: off the source, and the pixel under the point.
    constexpr double hair = 1e-10;
    if (std::isnan(x) || std::isnan(y) || x < 0 || y < 0 || x + hair > source.width || y + hair > source.height) {
        return none;
    }
    const auto value_at = [&](int column, int row, double& value) {
        if (column < 0 || row < 0 || column >= source.width || row >= source.height) {
            return false;
        }
        value = source.pixels[std::size_t(row) * std::size_t(source.width) + std::size_t(column)];
        return !std::isnan(value);
    };
    double value = 0;
    if (!value_at(static_cast<int>(x + hair), static_cast<int>(y + hair), value)) {
        return none;
    }
    // The four pixels around the point, weighed in GDAL's order and terms.
    int column = static_cast<int>(std::floor(x - 0.5));
    int row = static_cast<int>(std::floor(y - 0.5));
    double across = 1.5 - (x - column);
    double down = 1.5 - (y - row);
    if (column == -1) {
        column = 0;
        across = 1;
    }
    if (row == -1) {
        row = 0;
        down = 1;
    }
    const std::array<std::array<int, 2>, 4> around{
        {{column, row}, {column + 1, row}, {column, row + 1}, {column + 1, row + 1}}};
    const std::array<double, 4> weights{across * down, (1.0 - across) * down, across * (1.0 - down),
                                        (1.0 - across) * (1.0 - down)};
    double sum = 0;
    double weight = 0;
    for (std::size_t k = 0; k < around.size(); ++k) {
        if (value_at(around[k][0], around[k][1], value)) {
            weight += weights[k];
            sum += value * weights[k];
        }
    }
    if (weight < 0.00001) {
        return none;
    }
    const auto result = static_cast<float>(sum / weight);
    return std::isfinite(result) ? double(result) : none;  // an infinity is no elevation
}

EnlargedSource EnlargedCells::covering(const CellRange& cells, int window_row)
{
    const int size = chunk_cells(factor_);
    EnlargedSource source;
    source.first_column = cells.first_column;
    source.first_row = cells.first_row;
    const int width = (cells.last_column - cells.first_column) * factor_;
    const int height = (cells.last_row - cells.first_row) * factor_;
    source.pixels.resize(std::size_t(width) * std::size_t(height));
    const SharedChunks::Window window{window_row, cells};
    const ChunkSpan span = chunks_under(cells, size);
    // Column after column, so that the chunks kept last are the right-hand
    // ones, which the window to the right takes first.
    for (int chunk_column = span.first_column; chunk_column <= span.last_column; ++chunk_column) {
        for (int chunk_row = span.first_row; chunk_row <= span.last_row; ++chunk_row) {
            const auto copy = [&](const Chunk& part, int first_row) {
                copy_within(part, first_row, chunk_column, chunk_row, size, factor_, cells, source.pixels);
            };
            const auto make = [&] { return enlarged_chunk(chunk_column, chunk_row); };
            if (shared_ == nullptr || !shared_->take(chunk_column, chunk_row, window, make, copy)) {
                copy(chunk(chunk_column, chunk_row), 0);
            }
        }
    }
    source.width = width;
    source.height = height;
    return source;
}

}  // namespace map::io
