// Work shared out among threads, a piece at a time to whichever is free.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace raster {

// Runs `work(state, k, finished)` for every piece k < `pieces` on up to
// `threads` threads, this one among them, each taking the next piece when it
// is free, with a state of its own that `make_state()` makes on that thread.
// `finished(x)` tells `done(x)` of something finished, one call at a time,
// and is false once another piece has failed, for `work` to stop. The first
// failure stops the rest and is thrown once every thread has stopped. A
// thread that cannot be started leaves its share to the others: where no
// piece depends on which thread takes it, the result is the same.
template <typename MakeState, typename Work, typename Done>
void share_out(std::size_t pieces, std::size_t threads, MakeState make_state, Work work, Done done)
{
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    const auto finished = [&](auto what) {
        const std::scoped_lock hold(lock);
        if (failure) {
            return false;
        }
        done(what);
        return true;
    };
    const auto worker = [&] {
        try {
            auto state = make_state();
            for (std::size_t k = next++; k < pieces; k = next++) {
                work(state, k, finished);
            }
        } catch (...) {
            const std::scoped_lock hold(lock);
            if (!failure) {
                failure = std::current_exception();
            }
            next = pieces;
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads && t < pieces; ++t) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace raster
