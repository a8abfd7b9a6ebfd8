// Folding a second view into an anaglyph, in memory.
//
// A merged anaglyph byte packs two grey levels of 16 steps:
//
//     bit   7   6   5   4   3   2   1   0
//         +---------------+---------------+
//         |  red: top 4   | green: top 4  |
//         | bits of the   | bits of the   |
//         | first view    | second view   |
//         +---------------+---------------+
//
// The second view is displaced `view_shift` pixels to the right: column c
// takes its green from the view's column c - 20, and the first 20 columns,
// which have no such pixel, from their own column. The bytes 0 and 255 never
// occur in a merged anaglyph: they become 1 and 254.
#pragma once

#include <cstdint>
#include <span>

#include "core/instruction_sets.hpp"

namespace anaglyph {

inline constexpr int view_shift = 20;

// One merged byte from the byte already in the anaglyph and a view byte.
[[nodiscard]] constexpr std::uint8_t merge_pixel(std::uint8_t anaglyph, std::uint8_t view) noexcept
{
    const auto merged = static_cast<std::uint8_t>((anaglyph & 0xF0) | (view >> 4));
    return static_cast<std::uint8_t>(merged + (merged == 0) - (merged == 255));
}

// The two grey levels of a merged byte, 0 ... 15: red, of the first view, and
// green, of the second.
[[nodiscard]] constexpr int red_of(std::uint8_t merged) noexcept
{
    return merged >> 4;
}
[[nodiscard]] constexpr int green_of(std::uint8_t merged) noexcept
{
    return merged & 0x0F;
}

// Merges `view` into `anaglyph` in place, both width x height rasters, with
// the view shifted `shift` pixels to the right in every row, with the
// fastest kernels this processor runs.
void merge_view(std::span<std::uint8_t> anaglyph, std::span<const std::uint8_t> view, int width,
                int height, int shift);

// The same, a register of pixels at a time, built for one instruction set.
struct MergeKernels {
    const char* name;  // "avx2", "baseline"
    void (*merge_view)(std::uint8_t* anaglyph, const std::uint8_t* view, int width, int height, int shift);
};

// The merge kernels this processor can run, fastest first; the baseline of
// the build's architecture is always among them.
[[nodiscard]] std::span<const MergeKernels* const> runnable_merge_kernels() noexcept;

}  // namespace anaglyph

template <>
const anaglyph::MergeKernels&
raster::built_kernels<anaglyph::MergeKernels, raster::InstructionSet::baseline>() noexcept;
template <>
const anaglyph::MergeKernels& raster::built_kernels<anaglyph::MergeKernels, raster::InstructionSet::avx2>() noexcept;
