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

enum class InstructionSet { baseline, avx2 };

// A family's kernels as built for one instruction set: each family's kernel
// source, compiled once per set, defines this for its own set, and the
// family's header declares it for each.
template <class Kernels, InstructionSet set>
[[nodiscard]] const Kernels& built_kernels() noexcept;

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

// The same for the family's builds. RASTER_AVX2_KERNELS is 1 in the code
// that chooses among a family's kernels where the build made an AVX2 one
// (add_vector_kernels in CMakeLists.txt), and 0 elsewhere.
template <class Kernels>
[[nodiscard]] std::span<const Kernels* const> runnable_kernels() noexcept
{
#if RASTER_AVX2_KERNELS
    const Kernels* const avx2 = &built_kernels<Kernels, InstructionSet::avx2>();
#else
    const Kernels* const avx2 = nullptr;
#endif
    return runnable_kernels(built_kernels<Kernels, InstructionSet::baseline>(), avx2);
}

}  // namespace raster
