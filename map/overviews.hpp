// The map's overviews, each level half the last across and down, made as
// the map's rows come, apart from the files. A map pixel is one byte, 0
// outside the data, holding one or more fields of bits (the relief's shade
// is one field of 8, the anaglyph's red and green two of 4): an overview
// pixel averages each field over the finer pixels with data, so that the
// outside never blends into the map and stays 0, and a pixel with data
// never becomes 0 (each such pixel gives at least one of its fields 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace map {

// One row of an overview, `width` pixels, from one or two rows of the finer
// level (`width_below` pixels each, `lower` empty for a last row alone),
// with fields of `field_bits` bits (8 or 4).
void halve_rows(std::span<const std::uint8_t> upper, std::span<const std::uint8_t> lower, int field_bits,
                std::span<std::uint8_t> out);

// The factors of a map's overviews: 2, 4, 8 ... while a level's longer side
// is past `smallest_side`.
[[nodiscard]] std::vector<int> overview_factors(int width, int height, int smallest_side);

// The levels of a map `width` pixels wide with the given factors, filled as
// the map's rows come; each finished row of a level goes to `made`.
class OverviewPyramid {
public:
    // Rows of overview `level` (0 the first, at factor 2), row after row.
    using Made = std::function<void(std::size_t level, int rows, std::span<const std::uint8_t> pixels)>;

    OverviewPyramid(int width, std::size_t levels, int field_bits, Made made);

    // Level i's width.
    [[nodiscard]] int width(std::size_t level) const { return widths_[level + 1]; }

    // The map's next `rows` rows.
    void add_rows(int rows, std::span<const std::uint8_t> pixels) { add(0, rows, pixels); }

    // After the map's last row: the last row of each level of odd height,
    // which has no pair, makes a row of the next level alone.
    void finish();

private:
    void add(std::size_t below, int rows, std::span<const std::uint8_t> pixels);

    std::vector<int> widths_;                         // the map's, then each level's
    std::vector<std::vector<std::uint8_t>> waiting_;  // each level's finer row without its pair, or nothing
    int field_bits_;
    Made made_;
};

}  // namespace map
