#include "shading.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace relief {

namespace {

// The shaded value of every difference, indexed by g + max_difference: with
// it a pixel costs two sums of three and one look-up, however odd the scale.
using ShadeTable = std::array<std::uint8_t, 2 * max_difference + 1>;

ShadeTable make_table(Light light, float scale) noexcept
{
    ShadeTable table{};
    for (int g = -max_difference; g <= max_difference; ++g) {
        // With no light every difference counts as 0.
        table[static_cast<std::size_t>(g + max_difference)] =
            shade_value(light == Light::none ? 0 : g, scale);
    }
    return table;
}

// The table index of the difference at each interior pixel of one row, for
// c = 1 ... width - 2 at index[c - 1]. Sums stay in 16 bits (at most
// 2 * 765 + 765), so that the loops run many pixels to a vector register.
void row_difference_indices(Light light, const std::uint8_t* above, const std::uint8_t* centre,
                            const std::uint8_t* below, std::uint16_t* index, int interior_width)
{
    const auto bias = static_cast<std::uint16_t>(max_difference);
    switch (light) {
    case Light::top:
    case Light::bottom: {
        const std::uint8_t* neighbour = light == Light::top ? below : above;
        for (int i = 0; i < interior_width; ++i) {
            const auto centre_sum =
                static_cast<std::uint16_t>(centre[i] + centre[i + 1] + centre[i + 2]);
            const auto neighbour_sum =
                static_cast<std::uint16_t>(neighbour[i] + neighbour[i + 1] + neighbour[i + 2]);
            index[i] = static_cast<std::uint16_t>(bias + centre_sum - neighbour_sum);
        }
        break;
    }
    case Light::right:
        for (int i = 0; i < interior_width; ++i) {
            const auto right_sum =
                static_cast<std::uint16_t>(above[i + 2] + centre[i + 2] + below[i + 2]);
            const auto centre_sum =
                static_cast<std::uint16_t>(above[i + 1] + centre[i + 1] + below[i + 1]);
            index[i] = static_cast<std::uint16_t>(bias + right_sum - centre_sum);
        }
        break;
    case Light::none: std::fill_n(index, interior_width, bias); break;
    }
}

void look_up(const ShadeTable& table, const std::uint16_t* index, std::uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = table[index[i]];
    }
}

}  // namespace

Light light_from_answer(std::string_view answer) noexcept
{
    if (answer.empty()) {
        return Light::none;
    }
    switch (answer.front()) {
    case 't': return Light::top;
    case 'r': return Light::right;
    case 'b': return Light::bottom;
    default: return Light::none;
    }
}

std::optional<float> parse_scale(std::string_view answer) noexcept
{
    // A leading plus is an ordinary way to write a number; from_chars refuses it.
    if (answer.starts_with('+') && !answer.substr(1).starts_with('-')) {
        answer.remove_prefix(1);
    }
    float scale = 0.0F;
    const char* end = answer.data() + answer.size();
    const auto [stop, error] = std::from_chars(answer.data(), end, scale);
    if (error != std::errc{} || stop != end || !std::isfinite(scale)) {
        return std::nullopt;
    }
    return scale;
}

std::uint8_t shade_value(int difference, float scale) noexcept
{
    double value = static_cast<double>(difference) * static_cast<double>(scale) + 128.0;
    // Limiting in double before rounding to float gives the same pixel as
    // rounding first, and never converts a value beyond float range, which
    // is undefined. The second test is written so that NaN also becomes 16.
    if (value > 255.0) {
        value = 255.0;
    }
    if (!(value >= 16.0)) {
        value = 16.0;
    }
    // The rounding to float matters: 126.99999998 rounds to 127.0F, so 127.
    return static_cast<std::uint8_t>(static_cast<float>(value));
}

void shade_relief(std::span<const std::uint8_t> dem, std::span<std::uint8_t> shaded, int width,
                  int height, Light light, float scale)
{
    const auto row = [width](auto raster, int r) { return raster.data() + std::size_t(r) * width; };
    if (width < 3 || height < 3) {
        std::copy(dem.begin(), dem.end(), shaded.begin());
        return;
    }
    const ShadeTable table = make_table(light, scale);
    const int interior_width = width - 2;
    std::vector<std::uint16_t> index(static_cast<std::size_t>(interior_width));

    std::copy_n(row(dem, 0), width, row(shaded, 0));
    for (int r = 1; r < height - 1; ++r) {
        const std::uint8_t* centre = row(dem, r);
        std::uint8_t* out = row(shaded, r);
        row_difference_indices(light, row(dem, r - 1), centre, row(dem, r + 1), index.data(),
                               interior_width);
        out[0] = centre[0];
        look_up(table, index.data(), out + 1, interior_width);
        out[width - 1] = centre[width - 1];
    }
    std::copy_n(row(dem, height - 1), width, row(shaded, height - 1));
}

}  // namespace relief
