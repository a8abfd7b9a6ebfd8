// The averaged read's arithmetic: a DEM row's pixels as GDAL's averaged read
// makes them from the rows of cells under them, to the last bit, in vector
// registers, built once for every instruction set in the build's list
// (averaging_kernels.cpp).
#pragma once

#include <span>

#include "core/instruction_sets.hpp"

namespace road {

// The cells a DEM pixel averages along one side of the window, from `first`
// to `last` (not included), the first and the last weighed by the part of
// them it covers and all of them together by `total`.
struct Footprint {
    int first;
    int last;
    double first_weight;
    double last_weight;
    double total;
};

// The kernels of one instruction set.
struct AveragingKernels {
    const char* name;  // "avx2", "baseline"
    // The `count` pixels of one DEM row into `pixels`, from the rows of cells
    // that `down` covers, each of `lines` one of them from the row
    // `first_row` on, its cells from the first that `across` takes; with
    // `totals` as room for `count` sums.
    void (*average_row)(const float* const* lines, int first_row, const Footprint& down, const Footprint* across,
                        int count, double* totals, double* pixels);
};

// The averaging kernels this processor can run, fastest first; the baseline
// of the build's architecture is always among them.
[[nodiscard]] std::span<const AveragingKernels* const> runnable_averaging_kernels() noexcept;

}  // namespace road

template <>
const road::AveragingKernels&
raster::built_kernels<road::AveragingKernels, raster::InstructionSet::baseline>() noexcept;
template <>
const road::AveragingKernels& raster::built_kernels<road::AveragingKernels, raster::InstructionSet::avx2>() noexcept;
