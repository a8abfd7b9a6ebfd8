// The vector kernels, built once for every instruction set in the build's
// list (see CMakeLists.txt and kernel_choice.cpp), each time in a namespace
// of its own (RASTER_KERNELS) so that no code built for one set is ever
// shared with another; every helper is internal for the same reason.
//
// The vectors are as wide as the registers (RASTER_VECTOR_BYTES): compilers
// split wider ones, and then do some operations one lane at a time. For the
// same reason the 16-bit differences become 32-bit lanes by shifts within
// each lane rather than by a conversion, and the results become bytes by
// taking every other byte of two vectors of 16-bit words:
//
//    differences (16 bits)   | g0  g1 | g2  g3 | ...     one vector of words
//                                 |  the same bits, as 32-bit lanes
//    first of each lane      |   g0   |   g2   | ...  -> values v0 v2 ...
//    second of each lane     |   g1   |   g3   | ...  -> values v1 v3 ...
//    back together           | v0  v1 | v2  v3 | ...     words, each < 256
//    bytes: every other byte of two such vectors          v0 v1 v2 v3 ...
#include <bit>
#include <utility>

#include "core/instruction_sets.hpp"
#include "relief/vector_kernels.hpp"
#include "core/vectors.hpp"

namespace relief::RASTER_KERNELS {

namespace {

using raster::load_vector;
using raster::store_vector;
using raster::Vector;

constexpr int register_bytes = RASTER_VECTOR_BYTES;
using Bytes = Vector<std::uint8_t, register_bytes>;
using Words = Vector<std::int16_t, register_bytes / 2>;
using Ints = Vector<std::int32_t, register_bytes / 4>;
using Floats = Vector<float, register_bytes / 4>;

constexpr int block = register_bytes;  // pixels a step

// Where the word stored first in a 32-bit lane sits in it.
constexpr bool little_endian = std::endian::native == std::endian::little;
constexpr int first_word_shift = little_endian ? 0 : 16;
constexpr int second_word_shift = 16 - first_word_shift;

// Runs step(i) for i = 0, block, 2 * block ... and last for count - block:
// that step overlaps the one before rather than leaving a tail, which is
// harmless because every result comes from its own inputs only, never from
// another result. Needs count >= block.
template <class Step>
void in_steps(int count, Step step)
{
    for (int i = 0; i < count - block; i += block) {
        step(i);
    }
    step(count - block);
}

// Bytes widened to 16-bit words, by setting each beside a zero byte (the
// zero first on a big-endian processor): compilers make that one
// instruction, where GCC splits a conversion, or goes lane by lane through
// a vector wider than the registers. With registers of 32 bytes, half a
// register of bytes becomes a register of words; narrower ones make two
// registers of words from one of bytes, its first and its second half.
constexpr bool wide_registers = register_bytes >= 32;
using HalfBytes = Vector<std::uint8_t, register_bytes / 2>;

template <int first, class Narrow, int... index>
Bytes beside_zeros(Narrow bytes, std::integer_sequence<int, index...>)
{
    // Byte i of the second operand is zero as well; taking it in step with
    // the first operand is the pattern of an unpack instruction.
    constexpr int value_byte = little_endian ? 0 : 1;
    constexpr int second = sizeof(Narrow);
    return __builtin_shufflevector(bytes, Narrow{},
                                   (index % 2 == value_byte ? first + index / 2 : second + first + index / 2)...);
}

template <int first, class Narrow>
Words words_of(Narrow bytes)
{
    return reinterpret_cast<Words>(beside_zeros<first>(bytes, std::make_integer_sequence<int, register_bytes>{}));
}

// out[k] = a[k] + b[k] + c[k] for the `block` columns of a step.
void store_sums(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, std::int16_t* out)
{
    constexpr int half = block / 2;
    if constexpr (wide_registers) {
        const auto words_at = [](const std::uint8_t* bytes) { return words_of<0>(load_vector<HalfBytes>(bytes)); };
        for (int part = 0; part < block; part += half) {
            store_vector(out + part, words_at(a + part) + words_at(b + part) + words_at(c + part));
        }
    } else {
        const Bytes x = load_vector<Bytes>(a);
        const Bytes y = load_vector<Bytes>(b);
        const Bytes z = load_vector<Bytes>(c);
        store_vector(out, words_of<0>(x) + words_of<0>(y) + words_of<0>(z));
        store_vector(out + half, words_of<half>(x) + words_of<half>(y) + words_of<half>(z));
    }
}

void sums_across(const std::uint8_t* line, std::int16_t* across, int width)
{
    in_steps(width - 2, [&](int i) { store_sums(line + i, line + i + 1, line + i + 2, across + i); });
}

void sums_down(const std::uint8_t* above, const std::uint8_t* centre, const std::uint8_t* below,
               std::int16_t* down, int width)
{
    in_steps(width, [&](int c) { store_sums(above + c, centre + c, below + c, down + c); });
}

struct Shading {
    Floats scale;

    // The values of the differences g in 32-bit lanes. The lower limit comes
    // first: every comparison with NaN is false, so NaN would become 16, as
    // in the rule (the kernels never meet NaN or infinities: see shading.cpp).
    [[nodiscard]] Ints values(Ints g) const
    {
        Floats v = __builtin_convertvector(g, Floats) * scale + 128.0F;
        v = v > 16.0F ? v : Floats{} + 16.0F;
        v = v < 255.0F ? v : Floats{} + 255.0F;
        return __builtin_convertvector(v, Ints);
    }

    // The values of a vector of 16-bit differences, as 16-bit words.
    [[nodiscard]] Bytes word_values(Words g) const
    {
        const auto lanes = reinterpret_cast<Ints>(g);
        const Ints first = values((lanes << (16 - first_word_shift)) >> 16);
        const Ints second = values((lanes << (16 - second_word_shift)) >> 16);
        return reinterpret_cast<Bytes>((first << first_word_shift) | (second << second_word_shift));
    }
};

// The byte that holds the value of a word below 256: its low byte.
template <int... index>
Bytes low_bytes(Bytes first, Bytes second, std::integer_sequence<int, index...>)
{
    constexpr int low = little_endian ? 0 : 1;
    return __builtin_shufflevector(first, second, (2 * index + low)...);
}

void values(const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out, int count, float scale)
{
    const Shading shading{Floats{} + scale};
    constexpr int half = block / 2;
    in_steps(count, [&](int i) {
        const Bytes first = shading.word_values(load_vector<Words>(plus + i) - load_vector<Words>(minus + i));
        const Bytes second =
            shading.word_values(load_vector<Words>(plus + i + half) - load_vector<Words>(minus + i + half));
        store_vector(out + i, low_bytes(first, second, std::make_integer_sequence<int, block>{}));
    });
}

void fixed_point_values(const std::int16_t* plus, const std::int16_t* minus, std::uint8_t* out, int count,
                        FixedPointScale scale)
{
    const Words multiplier = Words{} + static_cast<std::int16_t>(scale.multiplier);
    const int shift = scale.shift;
    constexpr int half = block / 2;
    // The arithmetic shift rounds toward minus infinity, as the truncation
    // of g * scale + 128 does wherever it is at least 16.
    const auto word_values = [&](int i) {
        Words v = (((load_vector<Words>(plus + i) - load_vector<Words>(minus + i)) * multiplier) >> shift) + 128;
        v = v > 16 ? v : Words{} + 16;
        v = v > 255 ? Words{} + 255 : v;
        return reinterpret_cast<Bytes>(v);
    };
    in_steps(count, [&](int i) {
        store_vector(out + i,
                     low_bytes(word_values(i), word_values(i + half), std::make_integer_sequence<int, block>{}));
    });
}

}  // namespace

const VectorKernels kernels{RASTER_KERNELS_NAME, block, sums_across, sums_down, values, fixed_point_values};

}  // namespace relief::RASTER_KERNELS

template <>
const relief::VectorKernels&
raster::built_kernels<relief::VectorKernels, raster::InstructionSet::RASTER_KERNELS>() noexcept
{
    return relief::RASTER_KERNELS::kernels;
}
