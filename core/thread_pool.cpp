#include "core/thread_pool.hpp"

#include <system_error>
#include <utility>

namespace raster {
namespace {

// How long a thread waiting for a round, or for the others to finish one,
// keeps asking before it sleeps: a solver's rounds come microseconds apart.
// It sleeps on a condition variable rather than on the atomic itself, whose
// wait did not always wake on Windows.
constexpr int asks_before_sleeping = 100000;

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

ThreadPool::ThreadPool(std::size_t threads, Start start)
{
    helpers_.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers_.emplace_back([this, t] { serve(t); });
        } catch (const std::system_error&) {
            if (start == Start::every_one) {
                stop_helpers();
                throw;
            }
            break;
        }
    }
}

ThreadPool::~ThreadPool() { stop_helpers(); }

void ThreadPool::stop_helpers() noexcept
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
    helpers_.clear();
}

// The round's work on one thread, its failure kept for the caller.
void ThreadPool::call_here(std::size_t thread) noexcept
{
    try {
        call_(context_, thread);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = std::current_exception();
        }
        stopped_.store(true, std::memory_order_relaxed);
    }
}

void ThreadPool::run(Call call, void* context)
{
    call_ = call;
    context_ = context;
    failure_ = nullptr;
    stopped_.store(false, std::memory_order_relaxed);
    if (!helpers_.empty()) {
        {
            const std::lock_guard lock(mutex_);
            finished_.store(0, std::memory_order_relaxed);
            round_.fetch_add(1, std::memory_order_release);
        }
        round_started_.notify_all();
    }
    call_here(0);
    if (!helpers_.empty()) {
        const auto all_finished = [&] { return finished_.load(std::memory_order_acquire) == helpers_.size(); };
        if (!soon(all_finished)) {
            std::unique_lock lock(mutex_);
            round_finished_.wait(lock, all_finished);
        }
    }
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

void ThreadPool::serve(std::size_t thread)
{
    std::uint32_t seen = 0;
    for (;;) {
        const auto started = [&] { return round_.load(std::memory_order_acquire) != seen; };
        if (!soon(started)) {
            std::unique_lock lock(mutex_);
            round_started_.wait(lock, started);
        }
        seen = round_.load(std::memory_order_acquire);
        if (stopping_) {  // set before the round was counted
            return;
        }
        call_here(thread);
        {
            const std::lock_guard lock(mutex_);
            finished_.fetch_add(1, std::memory_order_release);
        }
        round_finished_.notify_one();
    }
}

}  // namespace raster
