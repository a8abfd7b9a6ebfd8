// Which merge kernels the build made: merge_kernels.cpp compiled once per
// instruction set (see CMakeLists.txt), with RASTER_AVX2_KERNELS defined
// where it built the AVX2 one; and the choice among them.
#include "merge.hpp"

#include <array>

#include "instruction_sets.hpp"

namespace anaglyph {

namespace baseline {
extern const MergeKernels merge_kernels;
}
#if RASTER_AVX2_KERNELS
namespace avx2 {
extern const MergeKernels merge_kernels;
}
#endif

std::span<const MergeKernels* const> runnable_merge_kernels() noexcept
{
    static const std::array<const MergeKernels*, 1> baseline_only{&baseline::merge_kernels};
#if RASTER_AVX2_KERNELS
    static const std::array<const MergeKernels*, 2> with_avx2{&avx2::merge_kernels, &baseline::merge_kernels};
    if (raster::runs_avx2()) {
        return with_avx2;
    }
#endif
    return baseline_only;
}

void merge_view(std::span<std::uint8_t> anaglyph, std::span<const std::uint8_t> view, int width, int height,
                int shift)
{
    runnable_merge_kernels().front()->merge_view(anaglyph.data(), view.data(), width, height, shift);
}

}  // namespace anaglyph
