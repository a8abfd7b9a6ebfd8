// The one pool of threads: pieces shared out once with a state a thread,
// many short rounds, sums the same on any number of threads, the first
// failure stopping the rest, and a thread that cannot be started (under
// strace) left to the others or, where every thread is asked for, a
// failure. Each on 1, 2, 3 and 28 threads, which the Windows build runs
// under wine too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_pool.hpp"
#include "tests/support/fault_injection.hpp"
#include "tests/support/testing_support.hpp"

namespace {

using raster::ThreadPool;

constexpr std::size_t thread_counts[] = {1, 2, 3, 28};

class Pool : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Threads, Pool, ::testing::ValuesIn(thread_counts),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

// Every piece once, each with the state of the thread that takes it, made
// on that thread; done() hears of each, one call at a time.
TEST_P(Pool, SharesOutEveryPieceOnceWithAStateOfItsThread)
{
    ThreadPool pool(GetParam());
    EXPECT_GE(pool.size(), 1U);
    EXPECT_LE(pool.size(), GetParam());
    constexpr std::size_t pieces = 5000;
    std::vector<std::atomic<int>> taken(pieces);
    std::atomic<int> states{0};
    std::atomic<int> foreign{0};
    int inside_done = 0;
    std::vector<std::size_t> heard;
    pool.share_out(
        pieces,
        [&] {
            ++states;
            return std::this_thread::get_id();
        },
        [&](const std::thread::id& maker, std::size_t k, const auto& finished) {
            foreign += maker != std::this_thread::get_id() ? 1 : 0;
            ++taken[k];
            EXPECT_TRUE(finished(k));
        },
        [&](std::size_t k) {
            EXPECT_EQ(++inside_done, 1) << "done() called by two threads at once";
            heard.push_back(k);
            --inside_done;
        });
    for (std::size_t k = 0; k < pieces; ++k) {
        ASSERT_EQ(taken[k].load(), 1) << "piece " << k;
    }
    EXPECT_EQ(heard.size(), pieces);
    EXPECT_EQ(foreign.load(), 0) << "a state used on another thread than its own";
    EXPECT_GE(states.load(), 1);
    EXPECT_LE(states.load(), static_cast<int>(pool.size()));
}

// Rounds microseconds apart, as a solver's sweeps: each thread once a round,
// and the pool the same after thousands of them.
TEST_P(Pool, RunsManyShortRoundsOnEveryThreadOnce)
{
    ThreadPool pool(GetParam());
    constexpr int rounds = 3000;
    std::vector<int> runs(pool.size(), 0);
    for (int round = 0; round < rounds; ++round) {
        std::atomic<std::size_t> here{0};
        auto work = [&](std::size_t thread) {
            ++runs[thread];
            ++here;
        };
        pool.on_each(work);
        ASSERT_EQ(here.load(), pool.size()) << "round " << round;
    }
    for (const int count : runs) {
        EXPECT_EQ(count, rounds);
    }
}

// A sum whose order matters in floating point comes out to the same bits on
// any number of threads: the pieces are fixed, and combined in their order.
TEST_P(Pool, SumsInPiecesToTheSameBitsOnAnyNumberOfThreads)
{
    const auto term = [](std::size_t begin, std::size_t end) {
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i) {
            sum += 1.0 / (1.0 + double(i)) * std::sin(double(i));
        }
        return sum;
    };
    ThreadPool alone(1);
    const double expected = alone.sum_in_pieces(100003, 97, term);
    ThreadPool pool(GetParam());
    for (int again = 0; again < 20; ++again) {
        ASSERT_EQ(pool.sum_in_pieces(100003, 97, term), expected);
    }
    std::vector<int> covered(1000, 0);
    pool.in_pieces(1000, 7, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            ++covered[i];
        }
    });
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), 1000);
}

// The first failure is thrown once every thread has stopped; the others
// take no piece after they hear of it, long work sees stopped(), and the
// pool serves the next round as before.
TEST_P(Pool, StopsAtTheFirstFailureAndThrowsIt)
{
    ThreadPool pool(GetParam());
    constexpr std::size_t pieces = 100000;
    std::atomic<std::size_t> started{0};
    try {
        pool.share_out(
            pieces, [] { return 0; },
            [&](int, std::size_t k, const auto&) {
                ++started;
                if (k == 10) {
                    throw std::runtime_error("piece 10 failed");
                }
                // Each piece a tenth of a millisecond long, so that all of
                // them would take ten seconds of a core, and the throw far
                // less even where it is slowest: under wine, and under qemu
                // with 28 threads, where at 10 microseconds a piece most of
                // the pieces had started before it was caught.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
                while (std::chrono::steady_clock::now() < until) {
                }
            },
            [](std::size_t) {});
        ADD_FAILURE() << "no failure thrown";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "piece 10 failed");
    }
    EXPECT_LT(started.load(), pieces / 2) << "the pieces went on after the failure";

    for (const int failing : {0, static_cast<int>(pool.size()) - 1}) {
        auto work = [&](std::size_t thread) {
            if (static_cast<int>(thread) == failing) {
                throw std::logic_error("thread " + std::to_string(thread));
            }
            while (!pool.stopped()) {
                std::this_thread::yield();  // long work, which looks
            }
        };
        EXPECT_THROW(pool.on_each(work), std::logic_error);
    }
    std::atomic<std::size_t> after{0};
    auto count = [&](std::size_t) { ++after; };
    pool.on_each(count);
    EXPECT_EQ(after.load(), pool.size());
    EXPECT_FALSE(pool.stopped());
}

TEST_P(Pool, EveryOneStartsWhereThreadsCanBeStarted)
{
    const ThreadPool pool(GetParam(), ThreadPool::Start::every_one);
    EXPECT_EQ(pool.size(), GetParam());
}

// Two tasks side by side, as the photo road reads and matches its two
// photos: both done, and a failure of either thrown.
TEST(SideBySide, RunsBothAndThrowsAFailureOfEither)
{
    std::thread::id first;
    std::thread::id second;
    raster::side_by_side([&] { first = std::this_thread::get_id(); }, [&] { second = std::this_thread::get_id(); });
    EXPECT_NE(first, std::thread::id());
    EXPECT_NE(second, std::thread::id());
    const auto fails = [] { throw std::runtime_error("failed"); };
    const auto works = [] {};
    EXPECT_THROW(raster::side_by_side(fails, works), std::runtime_error);
    EXPECT_THROW(raster::side_by_side(works, fails), std::runtime_error);
}

// Where only two threads can be started beside this one, a pool that takes
// as many as start runs on three and does all of its work; one that needs
// every thread fails with the system's reason. clone3 and clone are the
// calls that start threads.
TEST(PoolStarts, AThreadThatCannotStartIsLeftToTheOthersOrAFailure)
{
    SKIP_UNLESS_FAULT_INJECTION();
    const testing_support::ScratchDirectory folder;
    const testing_support::Run some =
        testing_support::run_failing_from_call("clone3,clone", 3, "EAGAIN", THREAD_POOL_DRIVER_PROGRAM, folder.path(),
                                               "", {"8", "as_many_as_start"});
    EXPECT_EQ(some.exit_status, 0) << some.err;
    EXPECT_EQ(some.out, "3 threads, 1000 pieces, sum 499500\n");
    const testing_support::Run every =
        testing_support::run_failing_from_call("clone3,clone", 3, "EAGAIN", THREAD_POOL_DRIVER_PROGRAM, folder.path(),
                                               "", {"8", "every_one"});
    EXPECT_EQ(every.exit_status, 1);
    EXPECT_EQ(every.out, "");
    EXPECT_EQ(every.err.rfind("thread_pool_driver: cannot start a thread: ", 0), 0U) << every.err;
    EXPECT_EQ(std::count(every.err.begin(), every.err.end(), '\n'), 1) << every.err;
}

}  // namespace
