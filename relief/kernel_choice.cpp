// Which shading kernels the build made: vector_kernels.cpp compiled once per
// instruction set (see CMakeLists.txt), with RASTER_AVX2_KERNELS defined
// where it built the AVX2 one; and the list of those this processor runs.
#include "instruction_sets.hpp"
#include "vector_kernels.hpp"

#include <array>
#include <cstddef>

namespace relief {

// One set of kernels per instruction set, each from vector_kernels.cpp.
namespace baseline {
extern const VectorKernels kernels;
}
#if RASTER_AVX2_KERNELS
namespace avx2 {
extern const VectorKernels kernels;
}
#endif

std::span<const VectorKernels* const> runnable_vector_kernels() noexcept
{
    static const std::array<const VectorKernels*, 1> baseline_only{&baseline::kernels};
#if RASTER_AVX2_KERNELS
    static const std::array<const VectorKernels*, 2> with_avx2{&avx2::kernels, &baseline::kernels};
    if (raster::runs_avx2()) {
        return with_avx2;
    }
#endif
    return baseline_only;
}

ShadeTable vector_values(const VectorKernels& kernels, float scale)
{
    std::array<std::int16_t, std::tuple_size_v<ShadeTable>> every_difference{};
    for (std::size_t i = 0; i < every_difference.size(); ++i) {
        every_difference[i] = static_cast<std::int16_t>(static_cast<int>(i) - max_difference);
    }
    const std::array<std::int16_t, std::tuple_size_v<ShadeTable>> zero{};
    ShadeTable values{};
    kernels.values(every_difference.data(), zero.data(), values.data(), static_cast<int>(values.size()), scale);
    return values;
}

}  // namespace relief
