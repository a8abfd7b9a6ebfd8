// Throughput of the shading and merge functions, each beside a memcpy of
// the same number of bytes: the memcpy is the floor that any pass over the
// raster pays, so the ratio of the two is what the computation costs.
//
// Names say what they measure: BM_shade_relief/8192x8192/top/avx2 shades an
// 8192 x 8192 raster lit from the top with the AVX2 kernels; "baseline" is
// the architecture's baseline vectors (SSE2 on x86-64) and "table" the
// look-up table alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "anaglyph/merge.hpp"
#include "relief/shading.hpp"
#include "relief/vector_kernels.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Size {
    int width;
    int height;
    [[nodiscard]] std::size_t bytes() const { return std::size_t(width) * std::size_t(height); }
    [[nodiscard]] std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// Smooth terrain, as a DEM holds, rather than noise.
Bytes terrain(Size size)
{
    Bytes dem(size.bytes());
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> step(-2, 2);
    for (int r = 0; r < size.height; ++r) {
        int level = 128;
        for (int c = 0; c < size.width; ++c) {
            level = std::clamp(level + step(generator), 0, 255);
            dem[std::size_t(r) * size.width + c] = std::uint8_t(level);
        }
    }
    return dem;
}

void report_bytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void memcpy_of(benchmark::State& state, Size size)
{
    const Bytes from(size.bytes(), 1);
    Bytes to(size.bytes());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    report_bytes(state, size.bytes());
}

// 2.5 is computed in 16-bit integers (5 / 2); 1.3, which has no such form,
// in floats (every kernel gives the rule's values for it).
void shading_of(benchmark::State& state, Size size, relief::Light light, const relief::VectorKernels* kernels,
                float scale)
{
    // Shading in place again and again costs the same each time: the work
    // does not depend on the elevations.
    Bytes raster = terrain(size);
    for (auto _ : state) {
        relief::shade_relief_with(raster, size.width, size.height, light, scale, kernels);
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    report_bytes(state, size.bytes());
}

// One pass of the shading rule over a raster as large as a map, as relief
// shades one: the fastest kernels this processor runs. The map benchmark
// compares its tiled run with this pass; the pixels are given with the
// time, since the map is not of this size.
void map_pass_of(benchmark::State& state, Size size)
{
    // A band of terrain repeated down the map: the shading's work does not
    // depend on the elevations, and a whole map of it would take seconds to
    // make.
    const Size band{size.width, 64};
    const Bytes rows = terrain(band);
    Bytes raster(size.bytes());
    for (std::size_t at = 0; at < raster.size(); at += rows.size()) {
        std::copy_n(rows.begin(), std::min(rows.size(), raster.size() - at),
                    raster.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (auto _ : state) {
        relief::shade_relief(raster, size.width, size.height, relief::Light::bottom, 10.0F);
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    report_bytes(state, size.bytes());
    state.counters["pixels"] = static_cast<double>(size.bytes());
}

void merge_of(benchmark::State& state, Size size)
{
    const Bytes view = terrain(size);
    Bytes anaglyph(view.rbegin(), view.rend());
    for (auto _ : state) {
        anaglyph::merge_view(anaglyph, view, size.width, size.height, anaglyph::view_shift);
        benchmark::DoNotOptimize(anaglyph.data());
        benchmark::ClobberMemory();
    }
    report_bytes(state, size.bytes());
}

void register_all()
{
    const std::vector<Size> sizes{{735, 927}, {1024, 1024}, {8192, 8192}};
    for (const Size size : sizes) {
        benchmark::RegisterBenchmark(("BM_memcpy/" + size.name()).c_str(), memcpy_of, size);
    }
    std::vector<const relief::VectorKernels*> ways(relief::runnable_vector_kernels().begin(),
                                                   relief::runnable_vector_kernels().end());
    ways.push_back(nullptr);
    const std::pair<const char*, relief::Light> lights[] = {
        {"top", relief::Light::top}, {"right", relief::Light::right}, {"bottom", relief::Light::bottom}};
    for (const Size size : {sizes[0], sizes[2]}) {
        for (const auto& [light_name, light] : lights) {
            for (const relief::VectorKernels* kernels : ways) {
                const std::string name = "BM_shade_relief/" + size.name() + "/" + light_name + "/" +
                                         (kernels ? kernels->name : "table");
                benchmark::RegisterBenchmark(name.c_str(), shading_of, size, light, kernels, 2.5F);
                if (kernels != nullptr) {
                    benchmark::RegisterBenchmark((name + "/float").c_str(), shading_of, size, light, kernels, 1.3F);
                }
            }
        }
    }
    for (const Size size : {sizes[1], sizes[2]}) {
        benchmark::RegisterBenchmark(("BM_merge_view/" + size.name()).c_str(), merge_of, size);
    }
    const Size map{20000, 20000};
    benchmark::RegisterBenchmark(("BM_shade_relief_pass/" + map.name()).c_str(), map_pass_of, map)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
