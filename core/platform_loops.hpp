// The logic that both platform layers run around their own system calls.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/platform.hpp"

namespace raster::platform {

// open_missing_standard_streams() over the layer's own calls: is_open(d)
// says whether descriptor d is open, open_null(d) opens the null device
// for it and returns the descriptor it got.
template <class IsOpen, class OpenNull>
bool open_missing_streams(unsigned& closed, IsOpen is_open, OpenNull open_null)
{
    closed = 0;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (is_open(descriptor)) {
            continue;
        }
        closed |= 1U << descriptor;
        // The lowest free descriptor is this one, since those below are open.
        if (open_null(descriptor) != descriptor) {
            return false;
        }
    }
    return true;
}

// The run's handler of termination signals (on_termination_signals), and
// the signal handler that each layer installs in its own way to call it.
inline bool (*termination_handler)(int) noexcept = nullptr;

inline void on_termination(int signal_number)
{
    if (termination_handler(signal_number)) {
        // Where the system holds the signal until its handler returns, the
        // process then ends as the signal would have ended it.
        end_by_signal(signal_number);
    }
}

// The name of attempt `attempt` at a temporary file beside `target` (see
// temporary_names.hpp); each platform layer knows its own folder separators.
[[nodiscard]] std::string temporary_name(const std::string& target, unsigned attempt);

// The first of the temporary names beside `target` that create(name) can
// make anew, a hundred tries at most. create returns whether it made the
// file; when it did not, errno EEXIST says that the name is taken and
// anything else that no name will do.
template <class Create>
std::optional<std::string> first_free_name(const std::string& target, Create create)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_name(target, attempt);
        if (create(name)) {
            return name;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whole reads and writes over a call that may move fewer bytes than asked
// for: move_some(at, count, done) moves up to `count` bytes at `at`, the
// `done` bytes before them being moved already, and returns how many it
// moved, 0 at the end of the file, or a negative number with errno set. An
// interrupted call is made again.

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
