/*
 * Tells whether the processor has both AVX2 and FMA, asking it at most once.
 */
#include "core/instruction_sets.hpp"

namespace raster {

bool runs_avx2() noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2;
#else
    return false;
#endif
}

}  // namespace raster
