// A portable vector type: GCC and Clang map arithmetic, shifts, comparisons
// and conversions on it to the vector instructions of whatever the code is
// built for (SSE2 or AVX2, NEON, ...), or to plain scalar code.
//
// The helpers have internal linkage on purpose: a kernel built for AVX2 and
// one built for the baseline must never share a function, or the baseline
// could end up calling AVX2 code on a processor without it.
#pragma once

namespace raster {

template <class T, int lanes>
using Vector [[gnu::vector_size(sizeof(T) * lanes)]] = T;

namespace {

// Unaligned loads and stores, which compile to single vector moves.
template <class V>
V load_vector(const void* from)
{
    V v;
    __builtin_memcpy(&v, from, sizeof v);
    return v;
}

template <class V>
void store_vector(void* to, V v)
{
    __builtin_memcpy(to, &v, sizeof v);
}

}  // namespace

}  // namespace raster
