// The thin plate's sweeps shared among the threads of a pool, in strips of
// rows.
#pragma once

#include "core/thread_pool.hpp"
#include "dem/bilaplacian.hpp"

#include <cstddef>
#include <vector>

namespace dem::plate {

// A Gauss-Seidel sweep over cells in rows, each cell's update reading the
// cells within `reach` rows of it, in an order that threads can share: the
// rows in strips, the even strips first and then the odd ones, each strip
// row after row. Strips of one kind lie more than `reach` rows apart, so
// they change no cell that another reads, and go side by side. Backwards,
// the order is the same reversed, which keeps a V-cycle symmetric. The
// order depends on the cells alone, and so does every number it makes.
class StripSweep {
public:
    // `cells` come row after row, the rows in ascending order.
    explicit StripSweep(const std::vector<Cell>& cells);

    // update(k) for every cell k, forwards or backwards, on `threads`.
    template <typename Update>
    void sweep(raster::ThreadPool& threads, bool forwards, Update update)
    {
        for (const std::size_t parity : {forwards ? 0U : 1U, forwards ? 1U : 0U}) {
            const std::size_t strips = (strips_.size() + 1 - parity) / 2;
            threads.in_pieces(strips, 1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t s = begin; s < end; ++s) {
                    const Strip strip = strips_[2 * s + parity];
                    if (forwards) {
                        for (std::size_t k = strip.begin; k < strip.end; ++k) {
                            update(k);
                        }
                    } else {
                        for (std::size_t k = strip.end; k-- > strip.begin;) {
                            update(k);
                        }
                    }
                }
            });
        }
    }

private:
    struct Strip {
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Strip> strips_;
};

}  // namespace dem::plate
