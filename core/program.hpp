// The frame of every program: run its flow, and turn a failure into one line
// on standard error and a non-zero exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "console.hpp"

namespace raster {

// A message after a prompt that still stands on the terminal would be glued
// to it.
inline const char* line_start() noexcept { return prompt_line_open() ? "\n" : ""; }

// Returns EXIT_SUCCESS when `flow` returns; when it throws, prints
// "<program>: <reason>" on standard error and returns EXIT_FAILURE.
template <class Flow>
int run_program(const char* program, Flow flow) noexcept
{
    try {
        flow();
        return EXIT_SUCCESS;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s%s: out of memory\n", line_start(), program);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s%s: %s\n", line_start(), program, failure.what());
    }
    return EXIT_FAILURE;
}

}  // namespace raster
