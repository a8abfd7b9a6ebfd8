// The merge in vector registers, built once for every instruction set in the
// build's list (see CMakeLists.txt and merge_kernel_choice.cpp), each time in a namespace
// of its own (RASTER_KERNELS) so that no code built for one set is ever
// shared with another. The vectors are as wide as the registers
// (RASTER_VECTOR_BYTES): 16 bytes for SSE2 and NEON, 32 for AVX2.
#include <algorithm>
#include <cstddef>

#include "core/instruction_sets.hpp"
#include "anaglyph/merge.hpp"
#include "core/vectors.hpp"

namespace anaglyph::RASTER_KERNELS {

namespace {

constexpr int lanes = RASTER_VECTOR_BYTES;
using Bytes = raster::Vector<std::uint8_t, lanes>;

// merge_pixel() on every lane. A comparison gives 0xFF where it holds, so
// subtracting it adds 1 there (0 becomes 1) and adding it subtracts 1 (255
// becomes 254).
Bytes merge_lanes(Bytes anaglyph, Bytes view)
{
    const Bytes merged = (anaglyph & 0xF0) | (view >> 4);
    return merged - reinterpret_cast<Bytes>(merged == 0) + reinterpret_cast<Bytes>(merged == 255);
}

// out[c] = merge_pixel(out[c], in[c - shift]) for c in [from, to).
void merge_shifted(std::uint8_t* out, const std::uint8_t* in, int from, int to, int shift)
{
    int c = from;
    for (; c + lanes <= to; c += lanes) {
        raster::store_vector(out + c, merge_lanes(raster::load_vector<Bytes>(out + c),
                                                  raster::load_vector<Bytes>(in + c - shift)));
    }
    for (; c < to; ++c) {
        out[c] = merge_pixel(out[c], in[c - shift]);
    }
}

void merge_rows(std::uint8_t* anaglyph, const std::uint8_t* view, int width, int height, int shift)
{
    const int unshifted = std::min(shift, width);
    for (int r = 0; r < height; ++r) {
        std::uint8_t* out = anaglyph + std::size_t(r) * width;
        const std::uint8_t* in = view + std::size_t(r) * width;
        merge_shifted(out, in, 0, unshifted, 0);
        merge_shifted(out, in, unshifted, width, shift);
    }
}

}  // namespace

const MergeKernels merge_kernels{RASTER_KERNELS_NAME, merge_rows};

}  // namespace anaglyph::RASTER_KERNELS

template <>
const anaglyph::MergeKernels&
raster::built_kernels<anaglyph::MergeKernels, raster::InstructionSet::RASTER_KERNELS>() noexcept
{
    return anaglyph::RASTER_KERNELS::merge_kernels;
}
