// The platform layer on Windows, through the C runtime's descriptors. Files
// have no owners or POSIX permissions here, and a file cannot be made
// without a name.
#include "platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace raster::platform {

namespace {

std::string directory_of(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

std::string temporary_name(const std::string& target, unsigned attempt)
{
    const std::size_t separator = target.find_last_of("/\\");
    const std::string base = separator == std::string::npos ? target : target.substr(separator + 1);
    const std::string directory = separator == std::string::npos ? "" : directory_of(target);
    return directory + "." + base + "." + std::to_string(::GetCurrentProcessId()) + "." +
           std::to_string(attempt);
}

}  // namespace

FileFacts file_facts(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return {};
    }
    const bool regular = std::filesystem::is_regular_file(status);
    const auto links = regular ? std::filesystem::hard_link_count(path, error) : 1;
    const unsigned long link_count = error ? 1UL : static_cast<unsigned long>(links);
    const auto size = regular ? std::filesystem::file_size(path, error) : 0;
    return {true, regular, link_count, 0, -1, -1, error ? 0 : static_cast<std::uint64_t>(size)};
}

bool same_file(const std::string& first, const std::string& second)
{
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

bool find_link_target(const std::string& path, std::string& target)
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) {
        errno = EACCES;
        return false;
    }
    target = canonical.string();
    return true;
}

int open_for_writing(const std::string& path, bool create)
{
    return ::_open(path.c_str(), _O_WRONLY | _O_BINARY | (create ? _O_CREAT : 0), _S_IREAD | _S_IWRITE);
}

bool make_temporary_beside(const std::string& target, Temporary& temporary)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(target, attempt);
        const int descriptor =
            ::_open(name.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        if (descriptor >= 0) {
            temporary = {descriptor, name};
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool take_over_permissions(int, const FileFacts&) { return true; }

bool publish(Temporary& temporary, const std::string& target)
{
    const int descriptor = temporary.descriptor;
    temporary.descriptor = -1;
    if (::_close(descriptor) != 0) {
        return false;
    }
    if (::MoveFileExA(temporary.name.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool write_all(int descriptor, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const unsigned chunk = bytes.size() > (1U << 30) ? (1U << 30) : static_cast<unsigned>(bytes.size());
        const int written = ::_write(descriptor, bytes.data(), chunk);
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool truncate_to(int descriptor, std::size_t size)
{
    const errno_t error = ::_chsize_s(descriptor, static_cast<long long>(size));
    errno = error;
    return error == 0;
}

bool flush_to_disk(int descriptor) { return ::_commit(descriptor) == 0; }

// MOVEFILE_WRITE_THROUGH already waits until the move is on disk.
bool flush_directory_of(const std::string&) { return true; }

bool close_descriptor(int descriptor) { return ::_close(descriptor) == 0; }

bool is_terminal(std::FILE* stream) noexcept { return ::_isatty(::_fileno(stream)) != 0; }

}  // namespace raster::platform
