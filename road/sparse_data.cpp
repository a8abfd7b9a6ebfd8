// The sparse-data read: the part of a sparse file that holds data, found
// by halving the band at block boundaries while the driver tells which
// blocks the file leaves out, so that the warp reads that part alone.
#include "road/sparse_data.hpp"

#include <algorithm>
#include <cmath>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "relief/dem_file.hpp"

namespace road {

using gdal_support::Arguments;
using gdal_support::Dataset;
using gdal_support::reason;
using raster::Failure;
using raster::quoted;
using relief::dem_size;

namespace {

// Grows `found` to hold every block of `part` of `band` that the file holds,
// halving the part, at block boundaries, where it holds some; false where
// the driver cannot tell.
bool take_in_blocks_with_data(GDALRasterBandH band, const CellBox& part, int block_width, int block_height,
                              CellBox& found)
{
    if (found.holds(part)) {
        return true;
    }
    const int status = GDALGetDataCoverageStatus(band, part.x, part.y, part.width, part.height, 0, nullptr);
    if ((status & GDAL_DATA_COVERAGE_STATUS_UNIMPLEMENTED) != 0) {
        return false;
    }
    if ((status & GDAL_DATA_COVERAGE_STATUS_DATA) == 0) {
        return true;
    }
    const int blocks_across = (part.width + block_width - 1) / block_width;
    const int blocks_down = (part.height + block_height - 1) / block_height;
    if ((status & GDAL_DATA_COVERAGE_STATUS_EMPTY) == 0 || (blocks_across <= 1 && blocks_down <= 1)) {
        found.take_in(part);
        return true;
    }
    CellBox first = part;
    CellBox second = part;
    if (blocks_across >= blocks_down) {
        first.width = blocks_across / 2 * block_width;
        second.x += first.width;
        second.width -= first.width;
    } else {
        first.height = blocks_down / 2 * block_height;
        second.y += first.height;
        second.height -= first.height;
    }
    return take_in_blocks_with_data(band, first, block_width, block_height, found) &&
           take_in_blocks_with_data(band, second, block_width, block_height, found);
}

}  // namespace

void CellBox::take_in(const CellBox& other) noexcept
{
    if (empty()) {
        *this = other;
        return;
    }
    const int right = std::max(x + width, other.x + other.width);
    const int bottom = std::max(y + height, other.y + other.height);
    x = std::min(x, other.x);
    y = std::min(y, other.y);
    width = right - x;
    height = bottom - y;
}

std::optional<CellBox> blocks_with_data(const Input& input)
{
    int has_nodata = 0;
    GDALGetRasterNoDataValue(GDALGetRasterBand(input.band_dataset.get(), 1), &has_nodata);
    if (has_nodata == 0) {
        return std::nullopt;
    }
    // Only the file opened as it is tells which blocks it holds.
    const Dataset plain(GDALOpenEx(input.name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!plain) {
        return std::nullopt;
    }
    const GDALRasterBandH band = GDALGetRasterBand(plain.get(), input.band);
    int block_width = 0;
    int block_height = 0;
    GDALGetBlockSize(band, &block_width, &block_height);
    CellBox found;
    if (block_width <= 0 || block_height <= 0 ||
        !take_in_blocks_with_data(band, CellBox{0, 0, input.columns, input.rows}, block_width, block_height, found)) {
        return std::nullopt;
    }
    return found;
}

Dataset part_with_data(const Input& input, const DemFrame& frame)
{
    const std::optional<CellBox> with_data = blocks_with_data(input);
    if (!with_data) {
        return {};
    }
    const CellBox whole{0, 0, input.columns, input.rows};
    CellBox found = *with_data;
    if (found.empty()) {
        throw Failure(quoted(input.name) + " holds no valid elevation in the window");
    }
    // The warp leaves out a pixel whose centre lies outside its source, even
    // where its cells reach into it.
    const double cells_a_pixel = std::max((frame.cells.last_column - frame.cells.first_column) / dem_size.width,
                                          (frame.cells.last_row - frame.cells.first_row) / dem_size.height);
    const int margin = static_cast<int>(std::ceil(2 * cells_a_pixel)) + 1;
    const int right = std::min(found.x + found.width + margin, input.columns);
    const int bottom = std::min(found.y + found.height + margin, input.rows);
    found.x = std::max(found.x - margin, 0);
    found.y = std::max(found.y - margin, 0);
    found.width = right - found.x;
    found.height = bottom - found.y;
    if (found.holds(whole)) {
        return {};
    }
    Arguments cropping;
    cropping << "-of" << "VRT" << "-ovr" << "NONE" << "-srcwin" << double(found.x) << double(found.y)
             << double(found.width) << double(found.height);
    const gdal_support::TranslateOptions crop_options(GDALTranslateOptionsNew(cropping.list(), nullptr));
    Dataset part(GDALTranslate("", input.band_dataset.get(), crop_options.get(), nullptr));
    if (!part) {
        throw Failure("cannot read " + quoted(input.name) + ": " + reason());
    }
    return part;
}

}  // namespace road
