// The input's blocks, decoded once for a whole pass.
#include "map/io/shared_blocks.hpp"

#include <algorithm>
#include <limits>

#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "road/gdal_support.hpp"

namespace map::io {

namespace {

// A block larger than this is no block to keep many of.
constexpr long long largest_shared_block = 16LL << 20;

// The key of a block that a window decodes for itself: no map row is this.
constexpr int own_key = std::numeric_limits<int>::min();

}  // namespace

bool SharedBlocks::fit(GDALRasterBandH band)
{
    int width = 0;
    int height = 0;
    GDALGetBlockSize(band, &width, &height);
    const long long bytes = static_cast<long long>(width) * height * GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band));
    return width > 0 && height > 0 && bytes <= largest_shared_block &&
           !(height == 1 && width > 4096);
}

SharedBlocks::SharedBlocks(GDALRasterBandH band, const std::string& input_name, std::array<int, 2> first_cell,
                           const std::vector<map::PixelBox>& windows, long long carried_bytes)
    : input_name_(input_name),
      type_(GDALGetRasterDataType(band)),
      type_bytes_(GDALGetDataTypeSizeBytes(type_)),
      block_width_(0),
      block_height_(0),
      input_width_(GDALGetRasterBandXSize(band)),
      input_height_(GDALGetRasterBandYSize(band)),
      across_rows_(false)
{
    GDALGetBlockSize(band, &block_width_, &block_height_);
    int first_column = input_width_;
    int last_column = 0;
    for (const map::PixelBox& window : windows) {
        first_column = std::min(first_column, std::max(0, window.column + first_cell[0]));
        last_column = std::max(last_column, std::min(input_width_, window.column + window.width + first_cell[0]));
    }
    // Two rows of blocks carried for each of two rows of tiles.
    across_rows_ = 4LL * std::max(0, last_column - first_column) * block_height_ * type_bytes_ <= carried_bytes;
    for (const map::PixelBox& window : windows) {
        const long long x = static_cast<long long>(window.column) + first_cell[0];
        const long long y = static_cast<long long>(window.row) + first_cell[1];
        const long long from_x = std::max(x, 0LL);
        const long long from_y = std::max(y, 0LL);
        const long long to_x = std::min(x + window.width, static_cast<long long>(input_width_));
        const long long to_y = std::min(y + window.height, static_cast<long long>(input_height_));
        for (long long row = from_y / block_height_; from_y < to_y && row <= (to_y - 1) / block_height_; ++row) {
            for (long long column = from_x / block_width_; from_x < to_x && column <= (to_x - 1) / block_width_;
                 ++column) {
                blocks_[Key{across_rows_ ? 0 : window.row, int(row), int(column)}].window_tops.push_back(int(from_y));
            }
        }
    }
    for (auto& [key, block] : blocks_) {
        std::ranges::sort(block.window_tops);
    }
}

void SharedBlocks::read(GDALRasterBandH band, int window_row, int x, int y, int width, int height,
                        std::span<double> rows, std::size_t stride)
{
    for (int row = y / block_height_; row <= (y + height - 1) / block_height_; ++row) {
        for (int column = x / block_width_; column <= (x + width - 1) / block_width_; ++column) {
            take(band, Key{across_rows_ ? 0 : window_row, row, column}, x, y, width, height, rows, stride);
        }
    }
}

// The cells of the block `key` inside the window, decoded first where no
// reader has yet, and let go after the block's last window. A window that
// none of the windows given at the start holds decodes the block for itself.
void SharedBlocks::take(GDALRasterBandH band, const Key& key, int x, int y, int width, int height,
                        std::span<double> rows, std::size_t stride)
{
    const int row = key[1];
    const int column = key[2];
    const auto listed = blocks_.find(key);
    Block own;
    // A window none of those given at the start holds, or one that reaches
    // above the rows kept, decodes the block for itself.
    const bool shared = listed != blocks_.end();
    Block& block = shared ? listed->second : own;
    const std::unique_lock hold(block.lock);
    if (shared && std::max(y, row * block_height_) < row * block_height_ + block.first_row) {
        return take(band, Key{own_key, row, column}, x, y, width, height, rows, stride);
    }
    const bool floats = type_ == GDT_Float32;
    if (block.floats.empty() && block.cells.empty()) {
        const std::size_t cells = std::size_t(block_width_) * std::size_t(block_height_);
        void* const decoded = floats ? static_cast<void*>((block.floats.resize(cells), block.floats.data()))
                                     : static_cast<void*>((block.cells.resize(cells * std::size_t(type_bytes_)),
                                                           block.cells.data()));
        if (GDALReadBlock(band, column, row, decoded) != CE_None) {
            block.floats.clear();
            block.cells.clear();
            throw raster::Failure("cannot read " + raster::quoted(input_name_) + ": " + gdal_support::reason());
        }
        const std::scoped_lock count(count_lock_);
        ++decoded_;
    }
    const int from_x = std::max(x, column * block_width_);
    const int to_x = std::min(x + width, (column + 1) * block_width_);
    const int from_y = std::max(y, row * block_height_);
    const int to_y = std::min(y + height, (row + 1) * block_height_);
    const auto count = std::size_t(to_x - from_x);
    for (int cell_row = from_y; cell_row < to_y; ++cell_row) {
        const std::size_t in_block =
            std::size_t(cell_row - row * block_height_ - block.first_row) * std::size_t(block_width_) +
            std::size_t(from_x - column * block_width_);
        const std::span<double> out =
            rows.subspan(std::size_t(cell_row - y) * stride + std::size_t(from_x - x), count);
        // As the map's reader reads a window: floats as they are, any other
        // type made doubles by GDAL's own conversion.
        if (floats) {
            gdal_support::cells_to_elevations(band, std::span(block.floats).subspan(in_block, count), out);
        } else {
            GDALCopyWords64(block.cells.data() + in_block * std::size_t(type_bytes_), type_, type_bytes_, out.data(),
                            GDT_Float64, sizeof(double), GPtrDiff_t(count));
            gdal_support::nodata_to_nan(band, out);
        }
    }
    taken(block, row, y);
}

void SharedBlocks::taken(Block& block, int row, int top) const
{
    const auto window = std::ranges::find(block.window_tops, top);
    if (window != block.window_tops.end()) {
        block.window_tops.erase(window);
    }
    if (block.window_tops.empty()) {
        std::vector<float>().swap(block.floats);
        std::vector<std::uint8_t>().swap(block.cells);
        block.first_row = 0;
        return;
    }
    const int needed = std::clamp(block.window_tops.front() - row * block_height_, 0, block_height_ - 1);
    if (needed > block.first_row) {
        // The rows of the next row of tiles alone: a block where two rows of
        // tiles meet keeps what the lower row takes from it.
        const auto gone = std::size_t(needed - block.first_row) * std::size_t(block_width_);
        if (!block.floats.empty()) {
            block.floats.erase(block.floats.begin(), block.floats.begin() + std::ptrdiff_t(gone));
            block.floats.shrink_to_fit();
        }
        if (!block.cells.empty()) {
            block.cells.erase(block.cells.begin(), block.cells.begin() + std::ptrdiff_t(gone * std::size_t(type_bytes_)));
            block.cells.shrink_to_fit();
        }
        block.first_row = needed;
    }
}

std::size_t SharedBlocks::decoded() const
{
    const std::scoped_lock count(count_lock_);
    return decoded_;
}

}  // namespace map::io
