#include "dem/standing_threads.hpp"

#include <system_error>

namespace dem::plate {
namespace {

// How long a thread waiting for a round, or for the others to finish one,
// keeps asking before it sleeps: the rounds come microseconds apart.
constexpr int asks_before_sleeping = 100000;

// Rows of a strip of a shared sweep: more than the operators' reach, and
// few enough for the strips to share out evenly among the threads.
constexpr std::size_t rows_a_strip = 8;

}  // namespace

StandingThreads::StandingThreads(std::size_t threads)
{
    helpers_.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

StandingThreads::~StandingThreads()
{
    if (helpers_.empty()) {
        return;
    }
    stopping_ = true;
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void StandingThreads::run(void (*call)(void*), void* context)
{
    call_ = call;
    context_ = context;
    finished_.store(0, std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    call(context);
    const std::size_t helpers = helpers_.size();
    for (int asked = 0;; ++asked) {
        const std::size_t finished = finished_.load(std::memory_order_acquire);
        if (finished == helpers) {
            break;
        }
        if (asked >= asks_before_sleeping) {
            finished_.wait(finished, std::memory_order_acquire);
        }
    }
}

void StandingThreads::serve()
{
    std::uint32_t seen = 0;
    for (;;) {
        for (int asked = 0;; ++asked) {
            const std::uint32_t round = round_.load(std::memory_order_acquire);
            if (round != seen) {
                seen = round;
                break;
            }
            if (asked >= asks_before_sleeping) {
                round_.wait(round, std::memory_order_acquire);
            }
        }
        if (stopping_) {
            return;
        }
        call_(context_);
        finished_.fetch_add(1, std::memory_order_release);
        finished_.notify_one();
    }
}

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
