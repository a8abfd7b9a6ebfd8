// Whole reads and writes over a call that may move fewer bytes than asked
// for: `move_some(at, count, done)` moves up to `count` bytes at `at`, the
// `done` bytes before them being moved already, and returns how many it
// moved, 0 at the end of the file, or a negative number with errno set. An
// interrupted call is made again.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace raster::platform {

// The bytes read until `bytes` is full or the file ends, or -1.
template <class ReadSome>
long long read_until_full(std::span<std::uint8_t> bytes, ReadSome read_some)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto read = read_some(bytes.data() + done, bytes.size() - done, done);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        done += static_cast<std::size_t>(read);
    }
    return static_cast<long long>(done);
}

// Whether every byte of `bytes` was written; a write that moves nothing
// fails as a full disk.
template <class WriteSome>
bool write_until_done(std::span<const std::uint8_t> bytes, WriteSome write_some)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = write_some(bytes.data() + done, bytes.size() - done, done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace raster::platform
