// The shading kernels this processor runs (vector_kernels.cpp, compiled once
// per instruction set), and what the choice among them rests on: each
// kernel's values on every difference, and the scales that 16-bit integers
// compute exactly.
#include "core/instruction_sets.hpp"
#include "relief/vector_kernels.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace relief {

std::span<const VectorKernels* const> runnable_vector_kernels() noexcept
{
    return raster::runnable_kernels<VectorKernels>();
}

namespace {

// Runs `values` on every difference, in order.
template <class Values>
ShadeTable on_every_difference(Values values)
{
    std::array<std::int16_t, std::tuple_size_v<ShadeTable>> every_difference{};
    for (std::size_t i = 0; i < every_difference.size(); ++i) {
        every_difference[i] = static_cast<std::int16_t>(static_cast<int>(i) - max_difference);
    }
    const std::array<std::int16_t, std::tuple_size_v<ShadeTable>> zero{};
    ShadeTable table{};
    values(every_difference.data(), zero.data(), table.data(), static_cast<int>(table.size()));
    return table;
}

}  // namespace

ShadeTable vector_values(const VectorKernels& kernels, float scale)
{
    return on_every_difference([&](const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out,
                                   int count) { kernels.values(plus, minus, out, count, scale); });
}

ShadeTable vector_values(const VectorKernels& kernels, FixedPointScale scale)
{
    return on_every_difference([&](const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out,
                                   int count) { kernels.fixed_point_values(plus, minus, out, count, scale); });
}

std::optional<FixedPointScale> fixed_point_scale(float scale) noexcept
{
    constexpr int largest_multiplier = 32767 / max_difference;
    for (int shift = 0; shift <= 15; ++shift) {
        const float multiple = scale * static_cast<float>(1 << shift);  // exact: a power of two
        if (!(std::fabs(multiple) <= largest_multiplier)) {
            return std::nullopt;  // and larger with every further shift
        }
        if (multiple == std::trunc(multiple)) {
            return FixedPointScale{static_cast<int>(multiple), shift};
        }
    }
    return std::nullopt;
}

}  // namespace relief
