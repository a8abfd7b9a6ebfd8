// The failures of every program. Each message is one line that names the
// file (or the answer), the reason and, where it is not plain, the state the
// files are in; the program's frame prefixes the program's name.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace raster {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Wrong arguments: exit status 2, as for every command-line program.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

// A file that could not be opened, with the system's reason (an errno value).
class OpenFailure : public Failure {
public:
    OpenFailure(const std::string& message, int reason) : Failure(message), reason(reason) {}
    int reason;
};

// A file that ended before the whole raster, after `bytes_read` bytes.
class ShortRaster : public Failure {
public:
    ShortRaster(const std::string& message, std::size_t bytes_read) : Failure(message), bytes_read(bytes_read) {}
    std::size_t bytes_read;
};

}  // namespace raster
