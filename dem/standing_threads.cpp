#include "dem/standing_threads.hpp"

#include <system_error>

namespace dem::plate {
namespace {

// How long a thread waiting for a round, or for the others to finish one,
// keeps asking before it sleeps: the rounds come microseconds apart. It
// sleeps on a condition variable rather than on the atomic itself, whose
// wait did not always wake on Windows.
constexpr int asks_before_sleeping = 100000;

// Rows of a strip of a shared sweep: more than the operators' reach, and
// few enough for the strips to share out evenly among the threads.
constexpr std::size_t rows_a_strip = 8;

// Whether `ready()` came true while it was asked again and again.
template <typename Ready>
bool soon(Ready ready)
{
    for (int asked = 0; asked < asks_before_sleeping; ++asked) {
        if (ready()) {
            return true;
        }
    }
    return false;
}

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
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        round_.fetch_add(1, std::memory_order_release);
    }
    round_started_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void StandingThreads::run(void (*call)(void*), void* context)
{
    call_ = call;
    context_ = context;
    {
        const std::lock_guard lock(mutex_);
        finished_.store(0, std::memory_order_relaxed);
        round_.fetch_add(1, std::memory_order_release);
    }
    round_started_.notify_all();
    call(context);
    const auto all_finished = [&] { return finished_.load(std::memory_order_acquire) == helpers_.size(); };
    if (!soon(all_finished)) {
        std::unique_lock lock(mutex_);
        round_finished_.wait(lock, all_finished);
    }
}

void StandingThreads::serve()
{
    std::uint32_t seen = 0;
    for (;;) {
        const auto started = [&] { return round_.load(std::memory_order_acquire) != seen; };
        if (!soon(started)) {
            std::unique_lock lock(mutex_);
            round_started_.wait(lock, started);
        }
        seen = round_.load(std::memory_order_acquire);
        if (stopping_) {
            return;
        }
        call_(context_);
        {
            const std::lock_guard lock(mutex_);
            finished_.fetch_add(1, std::memory_order_release);
        }
        round_finished_.notify_one();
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
