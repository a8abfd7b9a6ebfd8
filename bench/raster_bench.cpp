// Throughput of the shading and merge functions, each beside a memcpy of
// the same number of bytes: the memcpy is the floor that any pass over the
// raster pays, so the ratio of the two is what the computation costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "merge.hpp"
#include "shading.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth terrain, as a DEM holds, rather than noise.
Bytes terrain(int width, int height)
{
    Bytes dem(std::size_t(width) * height);
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> step(-2, 2);
    for (int r = 0; r < height; ++r) {
        int level = 128;
        for (int c = 0; c < width; ++c) {
            level = std::clamp(level + step(generator), 0, 255);
            dem[std::size_t(r) * width + c] = std::uint8_t(level);
        }
    }
    return dem;
}

void report_bytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}

void BM_memcpy(benchmark::State& state)
{
    const auto bytes = std::size_t(state.range(0)) * std::size_t(state.range(1));
    const Bytes from(bytes, 1);
    Bytes to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    report_bytes(state, bytes);
}

void BM_shade_relief(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const auto light = static_cast<relief::Light>(state.range(2));
    const auto kernel = static_cast<relief::Kernel>(state.range(3));
    // Shading in place again and again costs the same each time: the work
    // does not depend on the elevations.
    Bytes raster = terrain(width, height);
    for (auto _ : state) {
        relief::shade_relief(raster, width, height, light, 2.5F, kernel);
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    report_bytes(state, raster.size());
}

void BM_merge_view(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const Bytes view = terrain(width, height);
    Bytes anaglyph(view.rbegin(), view.rend());
    for (auto _ : state) {
        anaglyph::merge_view(anaglyph, view, width, height, anaglyph::view_shift);
        benchmark::DoNotOptimize(anaglyph.data());
        benchmark::ClobberMemory();
    }
    report_bytes(state, view.size());
}

constexpr auto top = static_cast<std::int64_t>(relief::Light::top);
constexpr auto right = static_cast<std::int64_t>(relief::Light::right);
constexpr auto bottom = static_cast<std::int64_t>(relief::Light::bottom);
constexpr auto fastest = static_cast<std::int64_t>(relief::Kernel::fastest);
constexpr auto portable = static_cast<std::int64_t>(relief::Kernel::portable);

BENCHMARK(BM_memcpy)->ArgNames({"width", "height"})->Args({735, 927})->Args({1024, 1024})->Args({8192, 8192});
BENCHMARK(BM_shade_relief)
    ->ArgNames({"width", "height", "light", "kernel"})
    ->ArgsProduct({{735}, {927}, {top, right, bottom}, {fastest, portable}})
    ->ArgsProduct({{8192}, {8192}, {top, right, bottom}, {fastest, portable}});
BENCHMARK(BM_merge_view)->ArgNames({"width", "height"})->Args({1024, 1024})->Args({8192, 8192});

}  // namespace

BENCHMARK_MAIN();
