#include "relief/shading.hpp"

#include "relief/vector_kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace relief {

namespace {

// The rule itself for every difference, evaluated once per run: a pixel then
// costs two sums of three and one look-up, and any faster way of computing
// it is used only where it gives exactly these values.
ShadeTable make_table(float scale) noexcept
{
    ShadeTable table{};
    for (int g = -max_difference; g <= max_difference; ++g) {
        table[static_cast<std::size_t>(g + max_difference)] = shade_value(g, scale);
    }
    return table;
}

// across[i] = line[i] + line[i + 1] + line[i + 2]: the sum of three centred
// on column i + 1, for i = 0 ... width - 3.
void sums_across(const std::uint8_t* line, std::int16_t* __restrict across, int width) noexcept
{
    for (int i = 0; i < width - 2; ++i) {
        across[i] = static_cast<std::int16_t>(line[i] + line[i + 1] + line[i + 2]);
    }
}

// down[c] = above[c] + centre[c] + below[c] for every column c.
void sums_down(const std::uint8_t* above, const std::uint8_t* centre, const std::uint8_t* below,
               std::int16_t* __restrict down, int width) noexcept
{
    for (int c = 0; c < width; ++c) {
        down[c] = static_cast<std::int16_t>(above[c] + centre[c] + below[c]);
    }
}

void values_from_table(const ShadeTable& table, const std::int16_t* plus, const std::int16_t* minus,
                       std::uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = table[static_cast<std::size_t>(plus[i] - minus[i] + max_difference)];
    }
}

// The kernels' own values, where they are exactly the rule's. The kernels
// are built on the promise that no infinity or NaN occurs (so that limits
// become single min and max instructions), which a scale this far below the
// float range keeps for every difference.
bool gives_the_rule(const VectorKernels* kernels, const ShadeTable& table, float scale)
{
    return kernels != nullptr && std::fabs(scale) <= 1e30F && vector_values(*kernels, scale) == table;
}

using SumsAcross = void (*)(const std::uint8_t*, std::int16_t*, int);
using SumsDown = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::int16_t*, int);

// Walks the interior rows with the sums that the light's difference takes:
// visit(r, plus, minus) sees g = plus[i] - minus[i] for the interior pixel at
// column i + 1 of row r, taken from the elevations as they came in, and may
// then overwrite row r. For t and b both are sums across, of the centre row
// and of its neighbour: each row's sums serve three rows, so they roll down
// the raster in a ring of three (rows r - 1, r, r + 1), each taken before
// its row is visited. For r both are sums down, one column apart, and the
// row above comes from a copy made before it was visited.
template <typename Visit>
void walk_differences(const std::uint8_t* raster, int width, int height, Light light, SumsAcross take_sums_across,
                      SumsDown take_sums_down, Visit visit)
{
    const auto row = [raster, width](int r) { return raster + std::size_t(r) * width; };
    const LightSide* const side = side_of(light);
    const bool by_columns = side != nullptr && side->column_step != 0;
    std::vector<std::int16_t> sums(3 * static_cast<std::size_t>(width));
    std::array<std::int16_t*, 3> across{sums.data(), sums.data() + width, sums.data() + 2 * width};
    std::int16_t* down = sums.data();
    std::vector<std::uint8_t> row_above;
    if (by_columns) {
        row_above.assign(row(0), row(1));
    } else {
        take_sums_across(row(0), across[0], width);
        take_sums_across(row(1), across[1], width);
    }

    for (int r = 1; r < height - 1; ++r) {
        // The centre line's sums and the other line's; with no light the
        // centre is its own other line, and g is 0.
        const std::int16_t* centre = nullptr;
        const std::int16_t* other = nullptr;
        if (by_columns) {
            take_sums_down(row_above.data(), row(r), row(r + 1), down, width);
            std::copy_n(row(r), width, row_above.begin());
            centre = down + 1;
            other = down + 1 + side->column_step;
        } else {
            take_sums_across(row(r + 1), across[2], width);
            centre = across[1];
            other = across[std::size_t(1 + (side != nullptr ? side->row_step : 0))];
        }
        const bool other_is_plus = side != nullptr && side->sign > 0;
        visit(r, other_is_plus ? other : centre, other_is_plus ? centre : other);
        std::rotate(across.begin(), across.begin() + 1, across.end());
    }
}

}  // namespace

Light light_from_answer(std::string_view answer) noexcept
{
    for (const LightSide& side : light_sides) {
        if (!answer.empty() && answer.front() == side.answer) {
            return side.light;
        }
    }
    return Light::none;
}

std::optional<float> parse_scale(const std::string& answer) noexcept
{
    // strtof alone would also take hexadecimal, "inf" and "nan". (It is
    // used rather than from_chars, which would bring the maths library into
    // the program, and its loading into every run.)
    if (answer.find_first_not_of("0123456789.eE+-") != std::string::npos) {
        return std::nullopt;
    }
    // An underflow (1e-50) gives the nearest float, tiny or zero, which is
    // taken; an overflow gives infinity, which is not.
    char* end = nullptr;
    const float scale = std::strtof(answer.c_str(), &end);
    if (answer.empty() || end != answer.c_str() + answer.size() || !std::isfinite(scale)) {
        return std::nullopt;
    }
    return scale;
}

bool beyond_float_range(const std::string& answer) noexcept
{
    if (answer.empty() || answer.find_first_not_of("0123456789.eE+-") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    std::strtod(answer.c_str(), &end);
    return end == answer.c_str() + answer.size() && !std::isfinite(std::strtof(answer.c_str(), nullptr));
}

std::uint8_t shade_value(int difference, float scale) noexcept
{
    return shade_value(static_cast<double>(difference), scale);
}

std::uint8_t shade_value(double difference, float scale) noexcept
{
    double value = difference * static_cast<double>(scale) + 128.0;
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

void shade_relief(std::span<std::uint8_t> raster, int width, int height, Light light, float scale)
{
    shade_relief_with(raster, width, height, light, scale, runnable_vector_kernels().front());
}

void shade_relief_with(std::span<std::uint8_t> raster, int width, int height, Light light, float scale,
                       const VectorKernels* kernels)
{
    if (width < 3 || height < 3) {
        return;
    }
    const ShadeTable table = make_table(scale);
    const int interior_width = width - 2;
    const bool wide_enough = kernels != nullptr && interior_width >= kernels->block;
    // Integers where the scale allows them, else floats, else the table:
    // whichever gives the rule's values, fastest first.
    const std::optional<FixedPointScale> fixed_point = wide_enough ? fixed_point_scale(scale) : std::nullopt;
    const bool in_integers = fixed_point && vector_values(*kernels, *fixed_point) == table;
    const bool in_vectors = wide_enough && (in_integers || gives_the_rule(kernels, table, scale));
    walk_differences(raster.data(), width, height, light, in_vectors ? kernels->sums_across : sums_across,
                     in_vectors ? kernels->sums_down : sums_down,
                     [&](int r, const std::int16_t* plus, const std::int16_t* minus) {
                         std::uint8_t* out = raster.data() + std::size_t(r) * width + 1;
                         if (in_integers) {
                             kernels->fixed_point_values(plus, minus, out, interior_width, *fixed_point);
                         } else if (in_vectors) {
                             kernels->values(plus, minus, out, interior_width, scale);
                         } else {
                             values_from_table(table, plus, minus, out, interior_width);
                         }
                     });
}

void for_each_light_difference_row(std::span<const std::uint8_t> dem, int width, int height, Light light,
                                   const std::function<void(int, std::span<const int>)>& visit)
{
    if (width < 3 || height < 3) {
        return;
    }
    // The sums are whole numbers, the same from the vectors as from the
    // loops, which took the DEM's a few milliseconds.
    const VectorKernels* const kernels = runnable_vector_kernels().front();
    const int interior_width = width - 2;
    const bool in_vectors = kernels != nullptr && interior_width >= kernels->block;
    std::vector<int> differences(static_cast<std::size_t>(interior_width));
    walk_differences(dem.data(), width, height, light, in_vectors ? kernels->sums_across : sums_across,
                     in_vectors ? kernels->sums_down : sums_down,
                     [&](int r, const std::int16_t* plus, const std::int16_t* minus) {
                         for (int i = 0; i < interior_width; ++i) {
                             differences[std::size_t(i)] = plus[i] - minus[i];
                         }
                         visit(r, differences);
                     });
}

}  // namespace relief
