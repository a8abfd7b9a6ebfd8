#include "map/overviews.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace map {

namespace {

// The average of up to four pixels, field by field, over those with data.
std::uint8_t average_of(const std::uint8_t* pixels, int count, int field_bits)
{
    unsigned with_data = 0;
    for (int i = 0; i < count; ++i) {
        with_data += pixels[i] != 0 ? 1U : 0U;
    }
    if (with_data == 0) {
        return 0;
    }
    const unsigned mask = (1U << unsigned(field_bits)) - 1U;
    unsigned made = 0;
    for (int shift = 0; shift < 8; shift += field_bits) {
        unsigned sum = 0;
        for (int i = 0; i < count; ++i) {
            sum += (unsigned(pixels[i]) >> unsigned(shift)) & mask;
        }
        made |= ((sum + with_data / 2) / with_data) << unsigned(shift);
    }
    return static_cast<std::uint8_t>(made);
}

}  // namespace

void halve_rows(std::span<const std::uint8_t> upper, std::span<const std::uint8_t> lower, int field_bits,
                std::span<std::uint8_t> out)
{
    const std::size_t width_below = upper.size();
    for (std::size_t x = 0; x < out.size(); ++x) {
        const std::size_t left = 2 * x;
        const bool two_columns = left + 1 < width_below;
        std::uint8_t pixels[4];
        int count = 0;
        for (const std::span<const std::uint8_t> row : {upper, lower}) {
            if (!row.empty()) {
                pixels[count++] = row[left];
                if (two_columns) {
                    pixels[count++] = row[left + 1];
                }
            }
        }
        if (field_bits == 8 && count == 4 && (pixels[0] != 0 && pixels[1] != 0 && pixels[2] != 0 && pixels[3] != 0)) {
            // The common case, written out: four pixels of one field, all with data.
            out[x] = static_cast<std::uint8_t>((pixels[0] + pixels[1] + pixels[2] + pixels[3] + 2) / 4);
            continue;
        }
        out[x] = average_of(pixels, count, field_bits);
    }
}

std::vector<int> overview_factors(int width, int height, int smallest_side)
{
    std::vector<int> factors;
    for (int factor = 2; std::max(width, height) / (factor / 2) > smallest_side; factor *= 2) {
        factors.push_back(factor);
    }
    return factors;
}

OverviewPyramid::OverviewPyramid(int width, std::size_t levels, int field_bits, Made made)
    : widths_{width}, waiting_(levels), field_bits_(field_bits), made_(std::move(made))
{
    if (field_bits != 8 && field_bits != 4) {
        throw std::logic_error("overview fields of neither 8 nor 4 bits");
    }
    for (std::size_t level = 0; level < levels; ++level) {
        widths_.push_back((widths_.back() + 1) / 2);
    }
}

// Rows of level `below` (0 the map, 1 its first overview) passed on to the
// level above it.
void OverviewPyramid::add(std::size_t below, int rows, std::span<const std::uint8_t> pixels)
{
    if (below == waiting_.size() || rows == 0) {
        return;
    }
    std::vector<std::uint8_t>& waiting = waiting_[below];
    const std::size_t row_bytes = std::size_t(widths_[below]);
    const std::size_t above_bytes = std::size_t(widths_[below + 1]);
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
        made_(below, static_cast<int>(pairs), made);
        add(below + 1, static_cast<int>(pairs), made);
    }
}

void OverviewPyramid::finish()
{
    for (std::size_t below = 0; below < waiting_.size(); ++below) {
        if (waiting_[below].empty()) {
            continue;
        }
        std::vector<std::uint8_t> made(static_cast<std::size_t>(widths_[below + 1]));
        halve_rows(waiting_[below], {}, field_bits_, made);
        waiting_[below].clear();
        made_(below, 1, made);
        add(below + 1, 1, made);
    }
}

}  // namespace map
