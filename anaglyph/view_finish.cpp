#include "anaglyph/view_finish.hpp"

#include <algorithm>
#include <cstddef>

#include "anaglyph/merge.hpp"

namespace anaglyph {

int screen_column(Eye eye, int column) noexcept
{
    return eye == Eye::left ? column : column + view_shift;
}

std::uint8_t dithered(std::uint8_t grey, std::uint32_t threshold) noexcept
{
    // grey = 17 level + rest: the level above for a share rest / 17 of the
    // thresholds, the top ones.
    constexpr unsigned step = 17;
    const unsigned level = grey / step;
    const unsigned rest = grey % step;
    const auto share_above = static_cast<std::uint64_t>(rest) << 32;
    const bool above = static_cast<std::uint64_t>(threshold) * step + share_above >= std::uint64_t(step) << 32;
    return static_cast<std::uint8_t>(step * std::min(level + unsigned(above), 15U));
}

std::uint32_t screen_threshold(int column, int row) noexcept
{
    // 2^32 / g and 2^32 / g^2, g the plastic number (1.3247...): the
    // recurrence that fills the plane most evenly, exact in 32-bit integers
    // on every processor.
    constexpr std::uint32_t across = 3242174889U;
    constexpr std::uint32_t down = 2447445414U;
    return std::uint32_t(column) * across + std::uint32_t(row) * down;
}

void finish_view(std::span<std::uint8_t> view, int width, int height, Eye eye, const Frame& frame)
{
    for (int row = 0; row < height; ++row) {
        std::uint8_t* pixels = view.data() + std::size_t(row) * std::size_t(width);
        const bool row_shown = row >= frame.top && row < frame.bottom;
        for (int column = 0; column < width; ++column) {
            const int on_screen = screen_column(eye, column);
            const bool shown = row_shown && on_screen >= frame.left && on_screen < frame.right;
            pixels[column] = shown ? dithered(pixels[column], screen_threshold(on_screen, row)) : 0;
        }
    }
}

}  // namespace anaglyph
