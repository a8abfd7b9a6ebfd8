// Which of the instruction sets that kernels are built for beyond the
// architecture's baseline this processor runs: the one place that asks the
// processor. Kernels are built once per set from one portable source (see
// add_vector_kernels in CMakeLists.txt).
#pragma once

#include <array>
#include <span>

namespace raster {

// AVX2 with FMA, on x86-64; false elsewhere.
[[nodiscard]] bool runs_avx2() noexcept;

// The kernels of one family that this processor runs, fastest first: the
// AVX2 build (null where there is none) if the processor runs it, and the
// baseline build, which every processor of the architecture runs.
template <class Kernels>
[[nodiscard]] std::span<const Kernels* const> runnable_kernels(const Kernels& baseline, const Kernels* avx2) noexcept
{
    static const std::array<const Kernels*, 2> with_avx2{avx2, &baseline};
    static const std::array<const Kernels*, 1> baseline_only{&baseline};
    if (avx2 != nullptr && runs_avx2()) {
        return with_avx2;
    }
    return baseline_only;
}

}  // namespace raster
