// The fast way to shade: the sums of three and the pixel values computed in
// vector registers, a register of pixels at a time, from one source that the
// compiler maps to each processor's vectors (SSE2 or AVX2 on x86-64, NEON on
// aarch64, whatever another processor has, or plain scalar code).
//
// The values are min(255, g * scale + 128), at least 16, truncated, with
// g * scale + 128 computed in float rather than in double. Where the
// processor fuses the multiply and the add (AVX2 with FMA, aarch64) that is
// rounded once, as the rule's exact product plus 128 is; elsewhere it is
// rounded twice. For some scales a value can then differ from the rule by
// one, so a run uses a vector kernel only after checking it against the rule
// on all 1531 possible differences: a pixel's value depends on nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/instruction_sets.hpp"
#include "relief/shading_rule.hpp"

namespace relief {

// A scale of multiplier / 2^shift with |multiplier| * 765 within 16 bits:
// 2.5 is 5 / 2^1, -4 is -4 / 2^0, 0.375 is 3 / 2^3. For such a scale every
// g * scale + 128 is exact in float, so the rule's pixel is
// ((g * multiplier) >> shift) + 128, limited to 16 ... 255, which 16-bit
// integer lanes compute exactly, twice as many a register as floats.
struct FixedPointScale {
    int multiplier;
    int shift;
};

// The fixed-point form of `scale`, where it has one.
[[nodiscard]] std::optional<FixedPointScale> fixed_point_scale(float scale) noexcept;

struct VectorKernels {
    const char* name;  // the instruction set it is built for: "avx2", "baseline"
    int block;         // pixels a step: the least count or width they take

    // across[i] = line[i] + line[i + 1] + line[i + 2], for i < width - 2.
    void (*sums_across)(const std::uint8_t* line, std::int16_t* across, int width);
    // down[c] = above[c] + centre[c] + below[c], for c < width.
    void (*sums_down)(const std::uint8_t* above, const std::uint8_t* centre, const std::uint8_t* below,
                      std::int16_t* down, int width);
    // out[i] = the value of g = plus[i] - minus[i], for i < count.
    void (*values)(const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out, int count,
                   float scale);
    // The same for a fixed-point scale, in 16-bit integers.
    void (*fixed_point_values)(const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out, int count,
                               FixedPointScale scale);
};

// The kernels this processor can run, fastest first; the baseline of the
// build's architecture is always among them.
[[nodiscard]] std::span<const VectorKernels* const> runnable_vector_kernels() noexcept;

// values() and fixed_point_values() for every difference.
[[nodiscard]] ShadeTable vector_values(const VectorKernels& kernels, float scale);
[[nodiscard]] ShadeTable vector_values(const VectorKernels& kernels, FixedPointScale scale);

}  // namespace relief

template <>
const relief::VectorKernels& raster::built_kernels<relief::VectorKernels, raster::InstructionSet::baseline>() noexcept;
template <>
const relief::VectorKernels& raster::built_kernels<relief::VectorKernels, raster::InstructionSet::avx2>() noexcept;
