// The sample terrain, in memory: what raster_terrain writes and what the
// views and the tests start from.
#pragma once

#include "relief/dem_file.hpp"
#include "core/raw_file.hpp"

namespace dem {

using relief::dem_size;

// Eroded fractal terrain from a fixed seed, stretched over 10 ... 245. Only
// additions, subtractions, multiplications, divisions and square roots,
// each rounded once: the same bytes from every compiler and processor.
[[nodiscard]] raster::Raster sample_terrain();

}  // namespace dem
