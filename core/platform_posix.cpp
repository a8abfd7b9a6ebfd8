// The platform layer on POSIX systems (Linux and the like).
#include "platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace raster::platform {

namespace {

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `target` that nothing uses yet: ".NAME.<pid>.<n>".
std::string temporary_name(const std::string& target, unsigned attempt)
{
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return directory_of(target) + "/." + base + "." + std::to_string(::getpid()) + "." +
           std::to_string(attempt);
}

// Where the system can make a file without a name, it becomes visible only
// when it is complete, and a killed run leaves nothing behind.
int open_nameless_beside(const std::string& target)
{
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) == 0) {
        return ::open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
#else
    (void)target;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

bool give_name(Temporary& temporary, const std::string& target)
{
    const std::string proc_path = "/proc/self/fd/" + std::to_string(temporary.descriptor);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(target, attempt);
        if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary.name = name;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

}  // namespace

FileFacts file_facts(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {true,
            S_ISREG(info.st_mode),
            static_cast<unsigned long>(info.st_nlink),
            static_cast<unsigned>(info.st_mode & 07777),
            static_cast<long>(info.st_uid),
            static_cast<long>(info.st_gid),
            S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0};
}

bool same_file(const std::string& first, const std::string& second)
{
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool find_link_target(const std::string& path, std::string& target)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return false;
    }
    target = resolved;
    return true;
}

int open_for_writing(const std::string& path, bool create)
{
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
}

bool make_temporary_beside(const std::string& target, Temporary& temporary)
{
    temporary = {open_nameless_beside(target), ""};
    if (temporary.descriptor >= 0) {
        return true;
    }
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
        return false;  // a named file cannot be made there either
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(target, attempt);
        const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

bool take_over_permissions(int descriptor, const FileFacts& old)
{
    if (!old.exists) {
        return true;
    }
    // Only the owner and group the user may give are taken over; the others
    // fall back to the user's own, as for any file the user makes.
    if (::fchown(descriptor, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0 &&
        ::fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(old.group)) != 0 &&
        errno != EPERM) {
        return false;
    }
    return ::fchmod(descriptor, static_cast<mode_t>(old.permissions)) == 0;
}

bool publish(Temporary& temporary, const std::string& target)
{
    if (temporary.name.empty() && !give_name(temporary, target)) {
        return false;
    }
    const int descriptor = temporary.descriptor;
    temporary.descriptor = -1;
    if (::close(descriptor) != 0) {
        return false;
    }
    return ::rename(temporary.name.c_str(), target.c_str()) == 0;
}

bool write_all(int descriptor, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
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
    return ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

bool flush_to_disk(int descriptor) { return ::fsync(descriptor) == 0; }

bool flush_directory_of(const std::string& path)
{
    const int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    const bool flushed = ::fsync(directory) == 0;
    const int error = errno;
    ::close(directory);
    errno = error;
    return flushed;
}

bool close_descriptor(int descriptor) { return ::close(descriptor) == 0; }

bool is_terminal(std::FILE* stream) noexcept { return ::isatty(::fileno(stream)) == 1; }

}  // namespace raster::platform
