// A pool of threads for the tests that start it under strace: the
// arguments are the threads asked for and the way to start them
// (as_many_as_start or every_one); it shares out 1000 pieces and prints how
// many threads took them, the pieces and their sum. A thread that cannot be
// started where every one is needed is one line on standard error and
// status 1.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/thread_pool.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("thread_pool_driver: give THREADS and as_many_as_start or every_one\n", stderr);
        return 2;
    }
    const auto start = std::string(argv[2]) == "every_one" ? raster::ThreadPool::Start::every_one
                                                           : raster::ThreadPool::Start::as_many_as_start;
    try {
        raster::ThreadPool pool(std::strtoul(argv[1], nullptr, 10), start);
        constexpr std::size_t pieces = 1000;
        std::atomic<std::size_t> sum{0};
        std::size_t done = 0;
        pool.share_out(
            pieces, [] { return 0; }, [&](int, std::size_t k, const auto& finished) {
                sum += k;
                finished(k);
            },
            [&](std::size_t) { ++done; });
        std::printf("%zu threads, %zu pieces, sum %zu\n", pool.size(), done, sum.load());
    } catch (const std::system_error& failure) {
        std::fprintf(stderr, "thread_pool_driver: cannot start a thread: %s\n", failure.what());
        return 1;
    }
    return 0;
}
