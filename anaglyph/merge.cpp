#include "merge.hpp"

#include <algorithm>
#include <cstddef>

namespace anaglyph {

// Cloned for AVX2, which merges 32 bytes to a register, and chosen when the
// program loads; every other x86-64 gets the 16-byte baseline.
[[gnu::target_clones("avx2", "default")]] void merge_view(std::span<std::uint8_t> anaglyph, std::span<const std::uint8_t> view, int width,
                int height, int shift)
{
    const int unshifted = std::min(shift, width);
    for (int r = 0; r < height; ++r) {
        std::uint8_t* out = anaglyph.data() + std::size_t(r) * width;
        const std::uint8_t* in = view.data() + std::size_t(r) * width;
        for (int c = 0; c < unshifted; ++c) {
            out[c] = merge_pixel(out[c], in[c]);
        }
        for (int c = unshifted; c < width; ++c) {
            out[c] = merge_pixel(out[c], in[c - shift]);
        }
    }
}

}  // namespace anaglyph
