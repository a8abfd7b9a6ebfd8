// Which of the instruction sets that kernels are built for beyond the
// architecture's baseline this processor runs: the one place that asks the
// processor. Kernels are built once per set from one portable source (see
// add_vector_kernels in CMakeLists.txt).
#pragma once

namespace raster {

// AVX2 with FMA, on x86-64; false elsewhere.
[[nodiscard]] bool runs_avx2() noexcept;

}  // namespace raster
