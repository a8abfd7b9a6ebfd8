// relief's rule on the elevations themselves, and the light's weights.
#include "map/slope_shading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace map {

namespace {

// A weight kept to 30 bits after the point, so that every platform's cosine,
// which may differ from another's in its last bit, gives the same weight.
double portable(double weight) noexcept
{
    constexpr double unit = 1073741824.0;  // 2^30
    return std::nearbyint(weight * unit) / unit;
}

// sums[x] = e(x - 1) + e(x) + e(x + 1) along row y, for x = 1 ... width - 2.
void sums_along_row(dem::GridView<const double> ground, int y, std::vector<double>& sums)
{
    for (int x = 1; x < ground.width - 1; ++x) {
        sums[std::size_t(x)] = ground.at(x - 1, y) + ground.at(x, y) + ground.at(x + 1, y);
    }
}

}  // namespace

SlopeLight light_of_side(relief::Light side) noexcept
{
    const relief::LightSide* const lit = relief::side_of(side);
    if (lit == nullptr) {
        return {};
    }
    // The rule's differences: a row's is the centre less the other row,
    // the column's the right column less the centre.
    return lit->row_step != 0 ? SlopeLight{1.0, lit->row_step, 0.0} : SlopeLight{0.0, -1, 1.0};
}

std::optional<SlopeLight> light_of_azimuth(double degrees) noexcept
{
    if (!(degrees >= 0 && degrees <= 360)) {
        return std::nullopt;
    }
    // The light's direction, towards the top and towards the right, turned
    // a quarter at a time so that each quarter is exact.
    const double quarter = std::floor(degrees / 90.0);
    const double within = (degrees - 90.0 * quarter) * (std::numbers::pi / 180.0);
    const double c = portable(std::cos(within));
    const double s = portable(std::sin(within));
    const std::array<std::pair<double, double>, 5> turned{{{c, s}, {-s, c}, {-c, -s}, {s, -c}, {c, s}}};
    const auto [up, right] = turned[static_cast<std::size_t>(quarter)];
    // Lit from above, the slopes that face up take the light: side b's
    // difference; from the right, those facing right: r's turned round.
    return SlopeLight{std::abs(up), up < 0 ? 1 : -1, -right};
}

std::string light_as_it_looks(relief::Light side, std::optional<double> azimuth, float scale)
{
    const bool turned = scale < 0;
    if (azimuth) {
        const double seen = turned ? std::fmod(*azimuth + 180.0, 360.0) : *azimuth;
        std::array<char, 64> degrees{};
        std::snprintf(degrees.data(), degrees.size(), "%g", seen);
        std::array<char, 64> given{};
        std::snprintf(given.data(), given.size(), "%g", *azimuth);
        return "lit from " + std::string(degrees.data()) + " degrees clockwise from the top" +
               (turned ? " (--light " + std::string(given.data()) + ", turned by the negative scale)" : "");
    }
    const relief::LightSide* const lit = relief::side_of(side);
    if (lit == nullptr) {
        return "not lit";
    }
    return std::string("lit from ") + (turned ? lit->looks_lit_from_when_negative : lit->looks_lit_from) + " (side " +
           lit->answer + (turned ? ", turned by the negative scale)" : ")");
}

std::vector<std::uint8_t> shade_slopes(dem::GridView<const double> ground, const SlopeShading& shading)
{
    const int width = ground.width;
    const int height = ground.height;
    std::vector<std::uint8_t> shaded(std::size_t(width) * std::size_t(height), 0);
    if (width < 3 || height < 3) {
        return shaded;
    }
    // The sums along the rows above, at and below the centre row, rolled down.
    std::array<std::vector<double>, 3> along{std::vector<double>(std::size_t(width)),
                                             std::vector<double>(std::size_t(width)),
                                             std::vector<double>(std::size_t(width))};
    sums_along_row(ground, 0, along[0]);
    sums_along_row(ground, 1, along[1]);
    std::vector<double> down(static_cast<std::size_t>(width));
    const SlopeLight& light = shading.light;
    for (int y = 1; y < height - 1; ++y) {
        sums_along_row(ground, y + 1, along[2]);
        for (int x = 0; x < width; ++x) {
            down[std::size_t(x)] = ground.at(x, y - 1) + ground.at(x, y) + ground.at(x, y + 1);
        }
        const std::vector<double>& other_row = along[std::size_t(1 + light.row_step)];
        std::uint8_t* out = shaded.data() + std::size_t(y) * std::size_t(width);
        for (int x = 1; x < width - 1; ++x) {
            const auto i = std::size_t(x);
            const double row_difference = along[1][i] - other_row[i];
            const double column_difference = down[i + 1] - down[i];
            const double difference = light.row_weight * row_difference + light.column_weight * column_difference;
            out[x] = relief::shade_value(difference * shading.per_cent, shading.scale);
        }
        std::rotate(along.begin(), along.begin() + 1, along.end());
    }
    return shaded;
}

}  // namespace map
