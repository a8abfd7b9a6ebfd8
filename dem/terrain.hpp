// The sample terrain, in memory: what raster_terrain writes and what the
// views and the tests start from.
#pragma once

#include "relief/dem_file.hpp"
#include "core/raw_file.hpp"

namespace dem {

using relief::dem_size;

// The threads the sample terrain is made on by default: one for each
// processor the process may use. More than that would share processors,
// and a worker that waits for a neighbouring band would wait for one that is
// not running.
[[nodiscard]] int terrain_workers();

// Eroded fractal terrain from a fixed seed, stretched over 10 ... 245. Only
// additions, subtractions, multiplications, divisions and square roots,
// each rounded once: the same bytes from every compiler and processor, and
// from any number of `workers`, the threads that share the work.
[[nodiscard]] raster::Raster sample_terrain(int workers = terrain_workers());

}  // namespace dem
