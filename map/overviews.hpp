// The map's overviews, each level half the last across and down, made as
// the map's rows come, apart from the files. A map pixel is one byte, 0
// outside the data. The levels average what the byte shows, over the
// pixels with data, so that the outside never blends into the map and
// stays 0: the relief's shade as it is (fields of 8 bits), the anaglyph's
// fold (fields of 4 bits, red the high nibble, green the low) as its
// colours, red and green times 17 with an alpha that is the share of data
// under the pixel, each weighed by its alpha, as the map's four bands of
// red, green, blue and alpha once were, and only the level's own byte then
// rounded to the nibbles: levels made from levels of nibbles drifted by
// 11 of 255 on average at the sixth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace map {

// The bytes a pixel of a level has while it is averaged: the shade (fields
// of 8 bits), or red, green and alpha (fields of 4).
[[nodiscard]] int averaged_bytes(int field_bits);

// The map's bytes as pixels to average, and back.
void spread_pixels(std::span<const std::uint8_t> bytes, int field_bits, std::span<std::uint8_t> averaged);
void pack_pixels(std::span<const std::uint8_t> averaged, int field_bits, std::span<std::uint8_t> bytes);

// One row of an overview, out.size() / averaged_bytes pixels, from one or
// two rows of the finer level (`lower` empty for a last row alone), all of
// pixels to average.
void halve_rows(std::span<const std::uint8_t> upper, std::span<const std::uint8_t> lower, int field_bits,
                std::span<std::uint8_t> out);

// The factors of a map's overviews: 2, 4, 8 ... while a level's longer side
// is past `smallest_side`.
[[nodiscard]] std::vector<int> overview_factors(int width, int height, int smallest_side);

// The levels of a map `width` pixels wide with the given factors, filled as
// the map's rows come; each finished row of a level goes to `made`, a byte
// a pixel as the map's.
class OverviewPyramid {
public:
    // Rows of overview `level` (0 the first, at factor 2), row after row.
    using Made = std::function<void(std::size_t level, int rows, std::span<const std::uint8_t> pixels)>;

    OverviewPyramid(int width, std::size_t levels, int field_bits, Made made);

    // Level i's width.
    [[nodiscard]] int width(std::size_t level) const { return widths_[level + 1]; }

    // The map's next `rows` rows.
    void add_rows(int rows, std::span<const std::uint8_t> pixels);

    // After the map's last row: the last row of each level of odd height,
    // which has no pair, makes a row of the next level alone.
    void finish();

private:
    void add(std::size_t below, int rows, std::span<const std::uint8_t> pixels);
    void give(std::size_t level, int rows, std::span<const std::uint8_t> averaged);

    std::vector<int> widths_;                         // the map's, then each level's
    std::vector<std::vector<std::uint8_t>> waiting_;  // each level's finer row without its pair, or nothing
    int field_bits_;
    std::size_t pixel_bytes_;  // averaged_bytes(field_bits_)
    Made made_;
};

}  // namespace map
