// Threads that stay for a solver's life, for its many short rounds of work:
// starting threads for every sweep would cost more than the sweep.
//
// Nothing here depends on how many threads there are: work is taken in
// pieces fixed before the round, a piece at a time by whichever thread is
// free, and what a round sums is summed a piece at a time and the pieces'
// sums combined in their order. A thread that cannot be started leaves its
// share to the others, with the same result.
#pragma once

#include "dem/bilaplacian.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace dem::plate {

class StandingThreads {
public:
    // Up to `threads` threads, this one among them.
    explicit StandingThreads(std::size_t threads);
    ~StandingThreads();
    StandingThreads(const StandingThreads&) = delete;
    StandingThreads& operator=(const StandingThreads&) = delete;

    // Runs `work()` on every thread, this one among them, and returns once
    // each has returned. `work` must not throw.
    template <typename Work>
    void together(Work& work)
    {
        if (helpers_.empty()) {
            work();
            return;
        }
        run([](void* context) { (*static_cast<Work*>(context))(); }, &work);
    }

    // work(begin, end) on pieces of `piece` indices each of 0 ... n - 1, the
    // pieces side by side.
    template <typename Work>
    void in_pieces(std::size_t n, std::size_t piece, Work work)
    {
        if (n <= piece || helpers_.empty()) {
            for (std::size_t begin = 0; begin < n; begin += piece) {
                work(begin, std::min(n, begin + piece));
            }
            return;
        }
        std::atomic<std::size_t> next{0};
        auto take = [&] {
            for (std::size_t begin = next.fetch_add(piece, std::memory_order_relaxed); begin < n;
                 begin = next.fetch_add(piece, std::memory_order_relaxed)) {
                work(begin, std::min(n, begin + piece));
            }
        };
        together(take);
    }

    // term(begin, end) of every piece of `piece` indices each, combined by
    // `combine` from `initial` in the pieces' order.
    template <typename Value, typename Term, typename Combine>
    Value combined_in_pieces(std::size_t n, std::size_t piece, Value initial, Term term, Combine combine)
    {
        std::vector<Value> terms((n + piece - 1) / piece, initial);
        in_pieces(n, piece, [&](std::size_t begin, std::size_t end) { terms[begin / piece] = term(begin, end); });
        Value combined = initial;
        for (const Value& t : terms) {
            combined = combine(combined, t);
        }
        return combined;
    }

    // The sum of term(begin, end) over the pieces, added in their order.
    template <typename Term>
    double sum_in_pieces(std::size_t n, std::size_t piece, Term term)
    {
        return combined_in_pieces(n, piece, 0.0, term, [](double sum, double t) { return sum + t; });
    }

private:
    void run(void (*call)(void*), void* context);
    void serve();

    std::vector<std::thread> helpers_;
    // A round's start and end are counted under `mutex_`, so that a thread
    // that found them not yet there and sleeps hears of them.
    std::mutex mutex_;
    std::condition_variable round_started_;
    std::condition_variable round_finished_;
    std::atomic<std::uint32_t> round_{0};
    std::atomic<std::size_t> finished_{0};
    void (*call_)(void*) = nullptr;
    void* context_ = nullptr;
    bool stopping_ = false;
};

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
    void sweep(StandingThreads& threads, bool forwards, Update update)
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
