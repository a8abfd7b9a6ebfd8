#include "float_shading.hpp"

#include <immintrin.h>

namespace relief {

namespace {

// One target for every function here, lambdas included, so that each inlines
// into the next.
#define AVX2 __attribute__((target("avx2,fma")))

// Eight 16-bit lanes (g ^ 0x8000 = g + 32768, so 0 ... 65535) under the high
// half 0x4B00 are the floats 2^23 + g + 32768, exactly; subtracting
// 2^23 + 32768 leaves g as a float, with no conversion instruction.
AVX2 inline __m256 as_float(__m256i biased_and_high_halves)
{
    return _mm256_sub_ps(_mm256_castsi256_ps(biased_and_high_halves),
                         _mm256_set1_ps(8388608.0F + 32768.0F));
}

// min(255, g * scale + 128), truncated. min keeps NaN, which truncates to
// INT_MIN, so NaN, like every value below 16, is raised to 16 later. The
// fused multiply-add rounds once, as the rule's double arithmetic nearly does.
AVX2 inline __m256i limited_value(__m256 g, __m256 scale)
{
    const __m256 v = _mm256_fmadd_ps(g, scale, _mm256_set1_ps(128.0F));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(255.0F), v));
}

// Sixteen values as 16-bit words (at most 255, and INT_MIN saturating to
// -32768). The lanes go through unpack and pack within each 128-bit half,
// which put them back in their order.
AVX2 inline __m256i sixteen_values(const std::int16_t* plus, const std::int16_t* minus,
                                   __m256 scale)
{
    const __m256i g = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(plus)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(minus)));
    const __m256i biased = _mm256_xor_si256(g, _mm256_set1_epi16(static_cast<short>(0x8000)));
    const __m256i high = _mm256_set1_epi16(0x4B00);
    const __m256i low_four = limited_value(as_float(_mm256_unpacklo_epi16(biased, high)), scale);
    const __m256i high_four = limited_value(as_float(_mm256_unpackhi_epi16(biased, high)), scale);
    return _mm256_packs_epi32(low_four, high_four);
}

// Sixteen bytes widened to sixteen 16-bit lanes.
AVX2 inline __m256i widened(const std::uint8_t* bytes)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

AVX2 inline void store_words(std::int16_t* to, __m256i words)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), words);
}

// Runs block(i) for i = 0, step, 2 * step ... and last for count - step: that
// block overlaps the one before rather than leaving a tail, which is harmless
// because every result comes from its own inputs only. Needs count >= step.
template <int step, class Block>
AVX2 inline void in_blocks(int count, Block block)
{
    for (int i = 0; i < count - step; i += step) {
        block(i);
    }
    block(count - step);
}

AVX2 inline void store_32_values(const std::int16_t* plus, const std::int16_t* minus,
                                 std::uint8_t* out, __m256 scale)
{
    const __m256i bytes = _mm256_packus_epi16(sixteen_values(plus, minus, scale),
                                              sixteen_values(plus + 16, minus + 16, scale));
    // packus interleaves the two halves by 128 bits; the permute undoes it.
    const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0xD8);
    const __m256i at_least_16 = _mm256_max_epu8(ordered, _mm256_set1_epi8(16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), at_least_16);
}

}  // namespace

bool float_shading_available() noexcept
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

AVX2 void sums_across_in_avx2(const std::uint8_t* line, std::int16_t* across, int width) noexcept
{
    in_blocks<16>(width - 2, [&](int i) AVX2 {
        store_words(across + i, _mm256_add_epi16(_mm256_add_epi16(widened(line + i), widened(line + i + 1)),
                                                 widened(line + i + 2)));
    });
}

AVX2 void sums_down_in_avx2(const std::uint8_t* above, const std::uint8_t* centre,
                            const std::uint8_t* below, std::int16_t* down, int width) noexcept
{
    in_blocks<16>(width, [&](int c) AVX2 {
        store_words(down + c, _mm256_add_epi16(_mm256_add_epi16(widened(above + c), widened(centre + c)),
                                               widened(below + c)));
    });
}

AVX2 void values_in_float(const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out,
                          int count, float scale) noexcept
{
    const __m256 scale_v = _mm256_set1_ps(scale);
    in_blocks<float_block>(count, [&](int i) AVX2 {
        store_32_values(plus + i, minus + i, out + i, scale_v);
    });
}

ShadeTable float_values(float scale) noexcept
{
    std::array<std::int16_t, std::tuple_size_v<ShadeTable>> every_difference{};
    for (std::size_t i = 0; i < every_difference.size(); ++i) {
        every_difference[i] = static_cast<std::int16_t>(static_cast<int>(i) - max_difference);
    }
    const std::array<std::int16_t, std::tuple_size_v<ShadeTable>> zero{};
    ShadeTable values{};
    values_in_float(every_difference.data(), zero.data(), values.data(),
                    static_cast<int>(values.size()), scale);
    return values;
}

}  // namespace relief
