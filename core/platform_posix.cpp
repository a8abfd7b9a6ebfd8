// The platform layer on POSIX systems (Linux and the like).
#include "core/platform.hpp"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/temporary_names.hpp"
#include "core/platform_loops.hpp"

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

// Where the system can make a file without a name, it becomes visible only
// when it is complete, and a killed run leaves nothing behind.
int open_nameless_beside(const std::string& target, int access = O_WRONLY)
{
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) == 0) {
        return ::open(directory_of(target).c_str(), O_TMPFILE | access | O_CLOEXEC, 0666);
    }
#else
    (void)target;
    (void)access;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

bool give_name(Temporary& temporary, const std::string& target)
{
    const std::string proc_path = "/proc/self/fd/" + std::to_string(temporary.descriptor);
    const std::optional<std::string> name = first_free_name(target, [&](const std::string& candidate) {
        return ::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (!name) {
        return false;
    }
    temporary.name = *name;
    return true;
}

FileFacts facts_of(const struct stat& info)
{
    return {true,
            S_ISREG(info.st_mode),
            static_cast<unsigned long>(info.st_nlink),
            static_cast<unsigned>(info.st_mode & 07777),
            static_cast<long>(info.st_uid),
            static_cast<long>(info.st_gid),
            S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_mtime)};
}

bool in_my_groups(gid_t group)
{
    if (group == ::getegid()) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int listed = ::getgroups(count, groups.data());
    return listed > 0 && std::find(groups.begin(), groups.begin() + listed, group) != groups.begin() + listed;
}

// The answers of a file system that keeps no owners or permissions (FAT
// through FUSE, say); EPERM too, since the file is one this run made.
bool kept_by_no_file_system(int error)
{
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

// The answers of a file system, or of a file, without extended attributes,
// and of attributes that only the system itself may set.
bool no_attribute_here(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES || error == ENODATA;
}

}  // namespace

std::string temporary_name(const std::string& target, unsigned attempt)
{
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return directory_of(target) + "/" + temporary_name_for(base, process_id(), attempt);
}

bool open_missing_standard_streams(unsigned& closed) noexcept
{
    return open_missing_streams(
        closed, [](int descriptor) { return ::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF; },
        [](int descriptor) { return ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY); });
}

void end_by_signal(int signal_number) noexcept
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

void on_termination_signals(bool (*handler)(int) noexcept) noexcept
{
    termination_handler = handler;
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = on_termination;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

void remove_from_signal_handler(const char* path) noexcept { (void)::unlink(path); }

unsigned long process_id() noexcept { return static_cast<unsigned long>(::getpid()); }

bool process_runs(unsigned long process) noexcept
{
    // Another user's process answers EPERM: it runs.
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

bool file_facts(const std::string& path, FileFacts& facts)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        facts = {};
        return errno == ENOENT;
    }
    facts = facts_of(info);
    return true;
}

bool descriptor_facts(int descriptor, FileFacts& facts)
{
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        return false;
    }
    facts = facts_of(info);
    return true;
}

bool find_link_target(const std::string& path, std::string& target)
{
    // Only the last name matters: a rename through linked folders renames
    // in the folder they lead to. Each link is read in turn, relative to
    // the folder that holds it, as the system itself follows them.
    target = path;
    for (int links = 0; links < 40; ++links) {
        std::array<char, PATH_MAX> text{};
        const ssize_t length = ::readlink(target.c_str(), text.data(), text.size());
        if (length < 0) {
            return errno == EINVAL || errno == ENOENT;  // not a link, or nothing yet: the target itself
        }
        if (static_cast<std::size_t>(length) == text.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(text.data(), static_cast<std::size_t>(length));
        target = link.front() == '/' || target.find('/') == std::string::npos ? link
                                                                              : directory_of(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

int open_for_reading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int open_for_update(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

int open_for_writing(const std::string& path, bool create)
{
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
}

bool may_replace_keeping_owner(const FileFacts& old)
{
    const uid_t user = ::geteuid();
    if (user == 0) {
        return true;  // may give any owner, and rename in any folder
    }
    // A file of the user's own may be renamed over even in a sticky folder,
    // so its owner and group decide alone.
    return static_cast<uid_t>(old.owner) == user && in_my_groups(static_cast<gid_t>(old.group));
}

namespace {

// A new file beside `target` opened for `access`: nameless where the
// system makes such files, else under the first free temporary name.
bool make_new_beside(const std::string& target, int access, mode_t mode, Temporary& made)
{
    made = {open_nameless_beside(target, access), ""};
    if (made.descriptor >= 0) {
        return true;
    }
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
        return false;  // a named file cannot be made there either
    }
    int descriptor = -1;
    const std::optional<std::string> name = first_free_name(target, [&](const std::string& candidate) {
        descriptor = ::open(candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return descriptor >= 0;
    });
    if (!name) {
        return false;
    }
    made = {descriptor, *name};
    return true;
}

}  // namespace

bool make_temporary_beside(const std::string& target, Temporary& temporary)
{
    return make_new_beside(target, O_WRONLY, 0666, temporary);
}

bool make_scratch_beside(const std::string& target, Temporary& scratch)
{
    if (!make_new_beside(target, O_RDWR, 0600, scratch)) {
        return false;
    }
    // Open, it needs no name.
    if (!scratch.name.empty() && ::unlink(scratch.name.c_str()) == 0) {
        scratch.name.clear();
    }
    return true;
}

bool keep_private(int descriptor) { return ::fchmod(descriptor, 0600) == 0 || kept_by_no_file_system(errno); }

bool free_bytes_beside(const std::string& target, std::uint64_t& bytes)
{
    struct statvfs info {};
    if (::statvfs(directory_of(target).c_str(), &info) != 0) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

Takeover take_over_permissions(int descriptor, const FileFacts& old)
{
    FileFacts now;
    if (!descriptor_facts(descriptor, now)) {
        return Takeover::failed;
    }
    if ((now.owner != old.owner || now.group != old.group) &&
        ::fchown(descriptor, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0 &&
        !kept_by_no_file_system(errno)) {
        return Takeover::failed;
    }
    if (now.permissions == old.permissions) {
        return Takeover::done;
    }
    if (::fchmod(descriptor, static_cast<mode_t>(old.permissions)) == 0) {
        return Takeover::done;
    }
    if (!kept_by_no_file_system(errno)) {
        return Takeover::failed;
    }
    constexpr unsigned access_bits = 0777;
    return (now.permissions & ~old.permissions & access_bits) == 0 ? Takeover::done : Takeover::too_open;
}

bool take_over_attributes(int descriptor, const std::string& old)
{
#ifdef __linux__
    // The ACL travels as one of them (system.posix_acl_access).
    std::vector<char> names(4096);
    ssize_t length = 0;
    while ((length = ::listxattr(old.c_str(), names.data(), names.size())) < 0 && errno == ERANGE) {
        names.resize(names.size() * 2);
    }
    if (length < 0) {
        return no_attribute_here(errno);
    }
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + length; name += std::strlen(name) + 1) {
        ssize_t size = ::getxattr(old.c_str(), name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::getxattr(old.c_str(), name, value.data(), value.size());
        }
        if (size >= 0 && ::fsetxattr(descriptor, name, value.data(), static_cast<std::size_t>(size), 0) == 0) {
            continue;
        }
        // ERANGE: the value grew between the two reads; the old file is
        // someone's to change, and the new one still takes its place.
        if (!no_attribute_here(errno) && errno != ERANGE) {
            return false;
        }
    }
#else
    (void)descriptor;
    (void)old;
#endif
    return true;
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

long long read_all(int descriptor, std::span<std::uint8_t> bytes)
{
    return read_until_full(bytes, [&](std::uint8_t* at, std::size_t count, std::size_t) {
        return ::read(descriptor, at, count);
    });
}

long long read_at(int descriptor, std::span<std::uint8_t> bytes, std::uint64_t offset)
{
    return read_until_full(bytes, [&](std::uint8_t* at, std::size_t count, std::size_t done) {
        return ::pread(descriptor, at, count, static_cast<off_t>(offset + done));
    });
}

bool write_at(int descriptor, std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    return write_until_done(bytes, [&](const std::uint8_t* at, std::size_t count, std::size_t done) {
        return ::pwrite(descriptor, at, count, static_cast<off_t>(offset + done));
    });
}

bool write_all(int descriptor, std::span<const std::uint8_t> bytes)
{
    return write_until_done(bytes, [&](const std::uint8_t* at, std::size_t count, std::size_t) {
        return ::write(descriptor, at, count);
    });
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

long long read_all_available(int descriptor, std::span<std::uint8_t> bytes)
{
    for (;;) {
        const ssize_t got = ::read(descriptor, bytes.data(), bytes.size());
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

bool is_terminal(int descriptor) noexcept { return ::isatty(descriptor) == 1; }

void keep_freed_memory() noexcept
{
#if defined(__GLIBC__)
    // Buffers up to the largest glibc serves from its heaps come from them,
    // and the heaps' free tops stay mapped up to 64 MB each: a whole tile's
    // buffers freed are used again without fresh pages to zero, and a
    // thread's heap past them goes back (30 MB of a 14401² mosaic's peak).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // The main thread's heap and one that every other thread shares: a heap
    // a thread kept its own free top, so that three tiles' threads, GDAL's
    // block cache spread over them and the final file's threads kept 60 to
    // 100 MB freed between them.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void hand_back_freed_memory() noexcept
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

unsigned usable_processors() noexcept
{
#ifdef __linux__
    cpu_set_t processors;
    if (::sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&processors));
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}

void* allocate_pages(std::size_t bytes) noexcept
{
    // One call maps every page, rather than one fault for each on first use.
#ifdef MAP_POPULATE
    constexpr int populate = MAP_POPULATE;
#else
    constexpr int populate = 0;
#endif
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void release_pages(void* pages, std::size_t bytes) noexcept { ::munmap(pages, bytes); }

}  // namespace raster::platform
