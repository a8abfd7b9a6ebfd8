// make_terrain: writes the sample elevation model, a 735 x 927 raw byte raster.
//
// Usage: make_terrain OUTPUT
//
// Ridged fractal value noise (seven octaves): sharp crests and rounded
// valleys, as in worn mountains. From a fixed seed and integer hashing, with
// only additions, multiplications and divisions in double precision: the same
// bytes on every machine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "program.hpp"
#include "raw_file.hpp"

namespace {

constexpr raster::RasterSize dem_size{735, 927};
constexpr std::uint32_t seed = 20261222;

// A value in [0, 1) for each lattice point.
double lattice(std::int32_t x, std::int32_t y, int octave)
{
    std::uint32_t h = seed ^ (static_cast<std::uint32_t>(x) * 0x9E3779B1U) ^
                      (static_cast<std::uint32_t>(y) * 0x85EBCA77U) ^
                      (static_cast<std::uint32_t>(octave) * 0xC2B2AE3DU);
    h ^= h >> 15;
    h *= 0x2C1B3C6DU;
    h ^= h >> 12;
    h *= 0x297A2D39U;
    h ^= h >> 15;
    return static_cast<double>(h >> 8) / 16777216.0;
}

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Value noise in [0, 1): the lattice values blended smoothly between points.
double noise(double x, double y, int octave)
{
    const auto x0 = static_cast<std::int32_t>(x);
    const auto y0 = static_cast<std::int32_t>(y);
    const double fx = smooth(x - x0);
    const double fy = smooth(y - y0);
    const double top = lattice(x0, y0, octave) + fx * (lattice(x0 + 1, y0, octave) - lattice(x0, y0, octave));
    const double bottom =
        lattice(x0, y0 + 1, octave) + fx * (lattice(x0 + 1, y0 + 1, octave) - lattice(x0, y0 + 1, octave));
    return top + fy * (bottom - top);
}

// Each octave folds the noise about its middle, so that its crests are sharp.
double elevation(int r, int c)
{
    double height = 0.0;
    double amplitude = 1.0;
    double frequency = 1.0 / 180.0;
    for (int octave = 0; octave < 7; ++octave) {
        const double fold = 1.0 - std::abs(2.0 * noise(c * frequency, r * frequency, octave) - 1.0);
        height += amplitude * fold * fold;
        amplitude *= 0.48;
        frequency *= 2.03;
    }
    return height;
}

void make_terrain(const std::string& output_name)
{
    std::vector<double> heights(dem_size.bytes());
    for (int r = 0; r < dem_size.height; ++r) {
        for (int c = 0; c < dem_size.width; ++c) {
            heights[std::size_t(r) * dem_size.width + c] = elevation(r, c);
        }
    }
    const auto extremes = std::minmax_element(heights.begin(), heights.end());
    const double low = *extremes.first;
    const double high = *extremes.second;
    raster::Raster dem(dem_size);
    std::transform(heights.begin(), heights.end(), dem.bytes().begin(), [&](double h) {
        return static_cast<std::uint8_t>(10.0 + 235.0 * (h - low) / (high - low));
    });
    raster::write_raster(output_name, dem);
}

constexpr raster::Program make_terrain_program{
    "make_terrain",
    "Usage: make_terrain OUTPUT\n"
    "Writes the sample elevation model, a 735 x 927 raw byte raster, to OUTPUT.\n"
    "The same bytes on every machine.\n",
    true};

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(make_terrain_program, argc, argv, [](const std::vector<std::string>& arguments) {
        if (arguments.size() != 1) {
            throw raster::UsageError("usage: make_terrain OUTPUT (see make_terrain --help)");
        }
        make_terrain(arguments[0]);
    });
}
