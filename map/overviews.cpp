/*
 * Makes ever smaller copies of an image whose rows arrive in batches, keeping at most one row a
 * level between calls. OverviewPyramid turns each batch into pixels to average, halves the rows in
 * pairs, hands the result to the callback and feeds that same result, not yet rounded to nibbles,
 * to the next level. A row left without a partner stays in waiting_ until the next batch. So
 * batches must come from the top down, and finish must follow the last one to push the waiting
 * rows through.
 */
#include "map/overviews.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace map {

namespace {

constexpr int alpha = 2;  // of a fold's pixel to average: red, green, alpha

// The shade of up to four pixels, over those with data.
std::uint8_t average_shade(const std::uint8_t* const* pixels, int count)
{
    unsigned sum = 0;
    unsigned with_data = 0;
    for (int i = 0; i < count; ++i) {
        sum += pixels[i][0];
        with_data += pixels[i][0] != 0 ? 1U : 0U;
    }
    // Half the divisor is added to round to nearest: shades 100, 0, 103 and 0 give (203 + 1) / 2 =
    // 102. Each counted shade is at least 1, so the mean of pixels with data cannot become 0, the
    // mark of no data.
    return static_cast<std::uint8_t>(with_data == 0 ? 0 : (sum + with_data / 2) / with_data);
}

// The colours of up to four pixels weighed by their alpha, and the alpha
// averaged itself.
void average_colours(const std::uint8_t* const* pixels, int count, std::uint8_t* out)
{
    unsigned weight = 0;
    for (int i = 0; i < count; ++i) {
        weight += pixels[i][alpha];
    }
    for (int colour = 0; colour < alpha; ++colour) {
        unsigned sum = 0;
        for (int i = 0; i < count; ++i) {
            sum += unsigned(pixels[i][colour]) * pixels[i][alpha];
        }
        // A pixel of alpha 0 adds to neither sum nor weight: red 170 at alpha 255 beside an
        // outside pixel gives (43350 + 127) / 255 = 170, not a darker 85.
        out[colour] = static_cast<std::uint8_t>(weight == 0 ? 0 : (sum + weight / 2) / weight);
    }
    // Divided by the count, not the weight, so that alpha keeps the share of data: one full pixel
    // among four gives (255 + 2) / 4 = 64.
    out[alpha] = static_cast<std::uint8_t>((weight + unsigned(count) / 2) / unsigned(count));
}

// Four pixels all with data, and all of it: each byte their mean.
bool average_whole(const std::uint8_t* const four[4], std::size_t bytes, int field_bits, std::uint8_t* out)
{
    const int full = field_bits == 8 ? 0 : alpha;
    // The AND of four alphas is 255 only when each of them is. The weights are then equal, and the
    // plain mean gives the same bytes as the two slower functions.
    const bool whole = field_bits == 8 ? (four[0][0] != 0 && four[1][0] != 0 && four[2][0] != 0 && four[3][0] != 0)
                                       : (four[0][full] & four[1][full] & four[2][full] & four[3][full]) == 255;
    if (whole) {
        for (std::size_t b = 0; b < bytes; ++b) {
            out[b] = static_cast<std::uint8_t>((four[0][b] + four[1][b] + four[2][b] + four[3][b] + 2) / 4);
        }
    }
    return whole;
}

}  // namespace

int averaged_bytes(int field_bits)
{
    // The constructor calls this while it sets pixel_bytes_, so a pyramid of another field width
    // is refused before it takes a row.
    if (field_bits != 8 && field_bits != 4) {
        throw std::logic_error("overview fields of neither 8 nor 4 bits");
    }
    return field_bits == 8 ? 1 : 3;
}

void spread_pixels(std::span<const std::uint8_t> bytes, int field_bits, std::span<std::uint8_t> averaged)
{
    if (field_bits == 8) {
        std::copy(bytes.begin(), bytes.end(), averaged.begin());
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        averaged[3 * i] = static_cast<std::uint8_t>(17 * (b >> 4));
        averaged[3 * i + 1] = static_cast<std::uint8_t>(17 * (b & 15));
        // Alpha looks at the whole byte: 0x05 has no red but is data, while 0xA3 becomes red 170,
        // green 51, alpha 255.
        averaged[3 * i + 2] = b == 0 ? 0 : 255;
    }
}

// The nibbles nearest the colours; a pixel with data that would round to
// 0 takes 1, as the fold's rule makes it.
void pack_pixels(std::span<const std::uint8_t> averaged, int field_bits, std::span<std::uint8_t> bytes)
{
    if (field_bits == 8) {
        std::copy(averaged.begin(), averaged.end(), bytes.begin());
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t* pixel = &averaged[3 * i];
        // Adding 8 before dividing by 17 picks the nearest nibble: 178 gives 10, 179 gives 11, and
        // 255 gives 15, so a colour cannot spill into the other nibble.
        const auto packed = static_cast<std::uint8_t>(((pixel[0] + 8) / 17) << 4 | ((pixel[1] + 8) / 17));
        bytes[i] = pixel[alpha] == 0 ? 0 : std::max<std::uint8_t>(packed, 1);
    }
}

void halve_rows(std::span<const std::uint8_t> upper, std::span<const std::uint8_t> lower, int field_bits,
                std::span<std::uint8_t> out)
{
    const auto bytes = static_cast<std::size_t>(averaged_bytes(field_bits));
    const std::size_t width_below = upper.size() / bytes;
    for (std::size_t x = 0; x < out.size() / bytes; ++x) {
        const std::size_t left = 2 * x;
        // In a row of odd width the last column has no right neighbour: with 5 pixels, x = 2
        // starts at column 4 and averages that column alone.
        const bool two_columns = left + 1 < width_below;
        const std::uint8_t* pixels[4];
        int count = 0;
        for (const std::span<const std::uint8_t> row : {upper, lower}) {
            if (!row.empty()) {
                pixels[count++] = &row[left * bytes];
                if (two_columns) {
                    pixels[count++] = &row[(left + 1) * bytes];
                }
            }
        }
        std::uint8_t* made = &out[x * bytes];
        // average_whole reads four pointers, so it is tried only with a full square; when it
        // returns false it has written nothing and the general averages take over.
        if (count == 4 && average_whole(pixels, bytes, field_bits, made)) {
            continue;
        }
        if (field_bits == 8) {
            made[0] = average_shade(pixels, count);
        } else {
            average_colours(pixels, count, made);
        }
    }
}

std::vector<int> overview_factors(int width, int height, int smallest_side)
{
    std::vector<int> factors;
    // The test looks at the level before the factor: 1000 by 600 with a smallest side of 256 gives
    // 2 (1000 is past 256) and 4 (500 is), but not 8 (250 is not).
    for (int factor = 2; std::max(width, height) / (factor / 2) > smallest_side; factor *= 2) {
        factors.push_back(factor);
    }
    return factors;
}

OverviewPyramid::OverviewPyramid(int width, std::size_t levels, int field_bits, Made made)
    : widths_{width}, waiting_(levels), field_bits_(field_bits),
      pixel_bytes_(static_cast<std::size_t>(averaged_bytes(field_bits))), made_(std::move(made))
{
    for (std::size_t level = 0; level < levels; ++level) {
        // Rounded up, to leave room for the lone last column that halve_rows makes: 5, 3, 2, 1.
        widths_.push_back((widths_.back() + 1) / 2);
    }
}

// The colours to average are three times the map's bytes: they are made a
// few rows at a time, not for a whole band of the map (55 MB for a band of
// 925 rows 20000 pixels wide).
void OverviewPyramid::add_rows(int rows, std::span<const std::uint8_t> pixels)
{
    if (pixel_bytes_ == 1) {
        add(0, rows, pixels);
        return;
    }
    constexpr int rows_at_once = 16;
    const auto width = static_cast<std::size_t>(widths_[0]);
    std::vector<std::uint8_t> averaged(std::size_t(std::min(rows, rows_at_once)) * width * pixel_bytes_);
    // One buffer serves every round, so add must copy what it keeps. 40 rows go as 16, 16 and 8; a
    // row left over at a cut would wait like one between two calls.
    for (int row = 0; row < rows; row += rows_at_once) {
        const int some = std::min(rows_at_once, rows - row);
        const std::span<std::uint8_t> spread = std::span(averaged).first(std::size_t(some) * width * pixel_bytes_);
        spread_pixels(pixels.subspan(std::size_t(row) * width, std::size_t(some) * width), field_bits_, spread);
        add(0, some, spread);
    }
}

// Rows of a level, given as the map's bytes.
void OverviewPyramid::give(std::size_t level, int rows, std::span<const std::uint8_t> averaged)
{
    if (pixel_bytes_ == 1) {
        made_(level, rows, averaged);
        return;
    }
    std::vector<std::uint8_t> bytes(averaged.size() / pixel_bytes_);
    // Only this copy is rounded to nibbles. It lives until made_ returns, so a callback that needs
    // the rows later must copy them.
    pack_pixels(averaged, field_bits_, bytes);
    made_(level, rows, bytes);
}

// Rows of level `below` (0 the map, 1 its first overview), as pixels to
// average, passed on to the level above it.
void OverviewPyramid::add(std::size_t below, int rows, std::span<const std::uint8_t> pixels)
{
    if (below == waiting_.size() || rows == 0) {
        return;
    }
    std::vector<std::uint8_t>& waiting = waiting_[below];
    const std::size_t row_bytes = std::size_t(widths_[below]) * pixel_bytes_;
    const std::size_t above_bytes = std::size_t(widths_[below + 1]) * pixel_bytes_;
    // A waiting row counts as one more: with it, 4 new rows make 2 pairs and leave the last row to
    // wait.
    const std::size_t pairs = (std::size_t(waiting.empty() ? 0 : 1) + std::size_t(rows)) / 2;
    std::vector<std::uint8_t> made(pairs * above_bytes);
    const auto row_of = [&](int row) { return pixels.subspan(std::size_t(row) * row_bytes, row_bytes); };
    const auto made_row = [&](std::size_t next) { return std::span(made).subspan(next * above_bytes, above_bytes); };
    std::size_t next = 0;
    int row = 0;
    if (!waiting.empty()) {
        halve_rows(waiting, row_of(0), field_bits_, made_row(next++));
        waiting.clear();
        row = 1;
    }
    for (; row + 1 < rows; row += 2) {
        halve_rows(row_of(row), row_of(row + 1), field_bits_, made_row(next++));
    }
    if (row < rows) {
        const std::span<const std::uint8_t> last = row_of(row);
        waiting.assign(last.begin(), last.end());
    }
    if (pairs > 0) {
        // The rows go out before the recursion, which ends past the last level or when a batch
        // completes no pair.
        give(below, static_cast<int>(pairs), made);
        add(below + 1, static_cast<int>(pairs), made);
    }
}

void OverviewPyramid::finish()
{
    // Finest level first, because a row made here either completes a pair one level up or waits
    // there until the loop reaches it. Of 5 rows, the fifth makes the third row of level 0, which
    // in turn is halved alone into the second row of level 1.
    for (std::size_t below = 0; below < waiting_.size(); ++below) {
        if (waiting_[below].empty()) {
            continue;
        }
        std::vector<std::uint8_t> made(static_cast<std::size_t>(widths_[below + 1]) * pixel_bytes_);
        halve_rows(waiting_[below], {}, field_bits_, made);
        waiting_[below].clear();
        give(below, 1, made);
        add(below + 1, 1, made);
    }
}

}  // namespace map
