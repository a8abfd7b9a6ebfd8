// The frame of every program: run its flow, and turn a failure into one line
// on standard error and a non-zero exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace raster {

// Returns EXIT_SUCCESS when `flow` returns; when it throws, prints
// "<program>: <reason>" on standard error and returns EXIT_FAILURE.
template <class Flow>
int run_program(const char* program, Flow flow) noexcept
{
    try {
        flow();
        return EXIT_SUCCESS;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", program, failure.what());
    }
    return EXIT_FAILURE;
}

}  // namespace raster
