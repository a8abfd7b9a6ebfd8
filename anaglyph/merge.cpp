// Which merge kernels the build made: merge_kernels.cpp compiled once per
// instruction set (see CMakeLists.txt), with RASTER_AVX2_KERNELS defined
// where it built the AVX2 one; and the choice among them.
#include "merge.hpp"

#include "instruction_sets.hpp"

namespace anaglyph {

namespace baseline {
extern const MergeKernels merge_kernels;
}
#if RASTER_AVX2_KERNELS
namespace avx2 {
extern const MergeKernels merge_kernels;
}
constexpr const MergeKernels* avx2_kernels = &avx2::merge_kernels;
#else
constexpr const MergeKernels* avx2_kernels = nullptr;
#endif

std::span<const MergeKernels* const> runnable_merge_kernels() noexcept
{
    return raster::runnable_kernels(baseline::merge_kernels, avx2_kernels);
}

void merge_view(std::span<std::uint8_t> anaglyph, std::span<const std::uint8_t> view, int width, int height,
                int shift)
{
    runnable_merge_kernels().front()->merge_view(anaglyph.data(), view.data(), width, height, shift);
}

}  // namespace anaglyph
