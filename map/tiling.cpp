// Where the tiles lie, the common step, and the slopes' counts.
#include "map/tiling.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace map {

std::vector<Tile> tiles_of(int width, int height, const TileShape& shape)
{
    std::vector<Tile> tiles;
    const int interior_width = width - 2;
    const int interior_height = height - 2;
    if (interior_width < 1 || interior_height < 1) {
        return tiles;
    }
    const int across = (interior_width + shape.part_width - 1) / shape.part_width;
    const int down = (interior_height + shape.part_height - 1) / shape.part_height;
    tiles.reserve(std::size_t(across) * std::size_t(down));
    for (int i = 0; i < down; ++i) {
        for (int j = 0; j < across; ++j) {
            const int column = 1 + j * shape.part_width;
            const int row = 1 + i * shape.part_height;
            const PixelBox part{column, row, std::min(shape.part_width, width - 1 - column),
                                std::min(shape.part_height, height - 1 - row)};
            const PixelBox raster{column - shape.part_column, row - shape.part_row, shape.width, shape.height};
            tiles.push_back({i, j, raster, part});
        }
    }
    return tiles;
}

std::string tile_name(const Tile& tile, const std::vector<Tile>& tiles)
{
    const int largest = tiles.empty() ? 0 : std::max(tiles.back().tile_row, tiles.back().tile_column);
    const std::size_t digits = std::max<std::size_t>(3, std::to_string(largest).size());
    const auto padded = [&](int number) {
        const std::string text = std::to_string(number);
        return std::string(digits - text.size(), '0') + text;
    };
    return "tile-" + padded(tile.tile_row) + "-" + padded(tile.tile_column);
}

double common_step(double widest_range) noexcept
{
    // Levels counted from the tile's lowest, each rounded: the highest lies
    // at most range / step + 1/2 above it, and must not pass 255.
    constexpr double levels = 254.0;
    const double step = widest_range / levels;
    return step > 0 && std::isfinite(step) ? step : 1.0;
}


std::vector<std::uint8_t> tile_levels(const std::vector<double>& elevations, double step)
{
    // Rounding keeps the order, so the lowest level is the lowest
    // elevation's.
    double lowest_elevation = elevations.empty() ? 0.0 : elevations[0];
    for (const double e : elevations) {
        lowest_elevation = e < lowest_elevation ? e : lowest_elevation;
    }
    const double lowest = level_of(lowest_elevation, step);
    std::vector<std::uint8_t> levels(elevations.size());
    std::transform(elevations.begin(), elevations.end(), levels.begin(), [&](double e) {
        return static_cast<std::uint8_t>(std::clamp(level_of(e, step) - lowest, 0.0, 255.0));
    });
    return levels;
}

namespace {

// The bin of a size: its float's exponent and the mantissa's top eight bits.
std::size_t bin_of(double size) noexcept
{
    return std::bit_cast<std::uint32_t>(static_cast<float>(size)) >> 15;
}

// The middle of a bin, as a size.
double size_of(std::size_t bin) noexcept
{
    return std::bit_cast<float>(static_cast<std::uint32_t>((bin << 15) | (1U << 14)));
}

}  // namespace

void SlopeCounts::add(dem::GridView<const double> grid, const std::vector<std::uint8_t>& data, const PixelBox& part)
{
    // Every other row: a percentile needs no more, and the count cost as
    // much as the rest of the first pass.
    for (int y = part.row; y < part.row + part.height; y += 2) {
        for (int x = part.column; x < part.column + part.width; ++x) {
            if (data[grid.index(x, y)] == 0) {
                continue;
            }
            const auto row_sum = [&](int r) { return grid.at(x - 1, r) + grid.at(x, r) + grid.at(x + 1, r); };
            const auto column_sum = [&](int c) { return grid.at(c, y - 1) + grid.at(c, y) + grid.at(c, y + 1); };
            for (const double difference : {row_sum(y) - row_sum(y + 1), column_sum(x + 1) - column_sum(x)}) {
                ++counts_[bin_of(std::abs(difference))];
            }
        }
    }
}

void SlopeCounts::add(const SlopeCounts& other)
{
    std::transform(counts_.begin(), counts_.end(), other.counts_.begin(), counts_.begin(), std::plus<>());
}

namespace {

// The middle of the bin of the differences' ninth decile, among those that
// `counted` takes; 0 where it takes none.
double ninth_decile(const std::vector<std::uint64_t>& counts, const std::function<bool(double)>& counted)
{
    std::uint64_t total = 0;
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
        if (counted(size_of(bin))) {
            total += counts[bin];
        }
    }
    std::uint64_t seen = 0;
    for (std::size_t bin = 0; bin < counts.size() && total != 0; ++bin) {
        if (!counted(size_of(bin))) {
            continue;
        }
        seen += counts[bin];
        if (seen * 10 >= total * 9) {
            return size_of(bin);
        }
    }
    return 0;
}

// The scale that takes `percentile` to 100, to two significant digits.
double two_digit_scale(double percentile)
{
    const double scale = 100.0 / percentile;
    const double unit = std::pow(10.0, std::floor(std::log10(scale)) - 1);
    return std::round(scale / unit) * unit;
}

}  // namespace

double SlopeCounts::suggested_scale(double step) const
{
    // A difference rounds to 0 levels where it is under half a step, as the
    // levels' own differences then mostly are.
    const double size = ninth_decile(counts_, [step](double difference) { return difference / step >= 0.5; });
    return size > 0 ? two_digit_scale(std::max(1.0, std::round(size / step))) : 0.0;
}

double SlopeCounts::suggested_slope_scale(double per_cent) const
{
    // The first bin holds the differences of exactly 0 (and of less than
    // 2^-126, which no elevation model tells from 0).
    const double size = ninth_decile(counts_, [](double difference) { return difference > size_of(0); });
    return size > 0 ? two_digit_scale(size * per_cent) : 0.0;
}

}  // namespace map
