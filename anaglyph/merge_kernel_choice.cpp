// The merge kernels this processor runs (merge_kernels.cpp, compiled once
// per instruction set), and the merge with the fastest of them.
#include "anaglyph/merge.hpp"

#include "core/instruction_sets.hpp"

namespace anaglyph {

std::span<const MergeKernels* const> runnable_merge_kernels() noexcept
{
    return raster::runnable_kernels<MergeKernels>();
}

void merge_view(std::span<std::uint8_t> anaglyph, std::span<const std::uint8_t> view, int width, int height,
                int shift)
{
    runnable_merge_kernels().front()->merge_view(anaglyph.data(), view.data(), width, height, shift);
}

}  // namespace anaglyph
