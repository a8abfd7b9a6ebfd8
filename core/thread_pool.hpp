// The one pool of threads that every room runs its threads from: up to a
// number of threads, this one among them, that stay for the pool's life and
// take their work in rounds, so that many short rounds (a solver's sweeps)
// cost no thread's start each, and one round can as well share out pieces
// of work once (a map's tiles). Each thread may keep a state of its own
// (a reader of a file) for the round; the first failure on any thread
// stops the others at their next piece and is thrown once every thread has
// stopped.
//
// A thread that cannot be started leaves its share to the others, with
// the same result wherever no piece depends on which thread takes it;
// work whose threads must all run at once (they wait for each other) asks
// instead for every thread and fails where one cannot be started.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace raster {

class ThreadPool {
public:
    enum class Start {
        as_many_as_start,  // the threads that could be started, this one at least
        every_one,         // every thread asked for, or a failure
    };

    // Up to `threads` threads (1 for none but this one). With every_one,
    // throws std::system_error where one cannot be started.
    explicit ThreadPool(std::size_t threads, Start start = Start::as_many_as_start);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The threads, this one among them.
    [[nodiscard]] std::size_t size() const noexcept { return helpers_.size() + 1; }

    // Runs work(t) on every thread t < size(), this one as 0, and returns
    // once each has returned; the first failure is thrown then.
    template <typename Work>
    void on_each(Work& work)
    {
        run([](void* context, std::size_t thread) { (*static_cast<Work*>(context))(thread); }, &work);
    }

    // True once the work of this round has failed on some thread: work that
    // runs long looks, and stops.
    [[nodiscard]] bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

    // Runs work(state, k, finished) for every piece k < `pieces`, each
    // thread taking the next piece when it is free, with a state of its own
    // that make_state() makes on that thread. finished(x) tells done(x) of
    // something finished, one call at a time, and is false once the round
    // has failed, for `work` to stop.
    template <typename MakeState, typename Work, typename Done>
    void share_out(std::size_t pieces, MakeState make_state, Work work, Done done)
    {
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        const auto finished = [&](auto what) {
            const std::scoped_lock hold(lock);
            if (stopped()) {
                return false;
            }
            done(what);
            return true;
        };
        auto worker = [&](std::size_t) {
            if (next.load(std::memory_order_relaxed) >= pieces) {
                return;  // nothing left for this thread: no state made
            }
            auto state = make_state();
            for (std::size_t k = next++; k < pieces && !stopped(); k = next++) {
                work(state, k, finished);
            }
        };
        on_each(worker);
    }

    // work(begin, end) on pieces of `piece` indices each of 0 ... n - 1,
    // the pieces side by side.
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
        auto take = [&](std::size_t) {
            for (std::size_t begin = next.fetch_add(piece, std::memory_order_relaxed); begin < n && !stopped();
                 begin = next.fetch_add(piece, std::memory_order_relaxed)) {
                work(begin, std::min(n, begin + piece));
            }
        };
        on_each(take);
    }

    // term(begin, end) of every piece of `piece` indices each, combined by
    // `combine` from `initial` in the pieces' order: the same on any number
    // of threads.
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
    using Call = void (*)(void*, std::size_t);

    void run(Call call, void* context);
    void serve(std::size_t thread);
    void call_here(std::size_t thread) noexcept;
    void stop_helpers() noexcept;

    std::vector<std::thread> helpers_;
    // A round's start and end are counted under `mutex_`, so that a thread
    // that found them not yet there and sleeps hears of them.
    std::mutex mutex_;
    std::condition_variable round_started_;
    std::condition_variable round_finished_;
    std::atomic<std::uint32_t> round_{0};
    std::atomic<std::size_t> finished_{0};
    std::atomic<bool> stopped_{false};
    Call call_ = nullptr;
    void* context_ = nullptr;
    std::exception_ptr failure_;  // the round's first, under mutex_
    bool stopping_ = false;
};

// Runs first() and second() side by side, each on whichever of two threads
// takes it (one alone where the other cannot be started), and returns once
// both are done; a failure of either is thrown once both threads have
// stopped, the other task not started where it had not been yet.
template <typename First, typename Second>
void side_by_side(First first, Second second)
{
    ThreadPool pool(2);
    pool.share_out(
        2, [] { return 0; },
        [&](int, std::size_t k, const auto&) {
            if (k == 0) {
                first();
            } else {
                second();
            }
        },
        [](std::size_t) {});
}

}  // namespace raster
