#include "dem/strip_sweep.hpp"

namespace dem::plate {
namespace {

// Rows of a strip of a shared sweep: more than the operators' reach, and
// few enough for the strips to share out evenly among the threads.
constexpr std::size_t rows_a_strip = 8;

}  // namespace

StripSweep::StripSweep(const std::vector<Cell>& cells)
{
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const std::size_t strip = std::size_t(cells[k].y) / rows_a_strip;
        while (strips_.size() <= strip) {
            strips_.push_back({k, k});
        }
        strips_.back().end = k + 1;
    }
}

}  // namespace dem::plate
