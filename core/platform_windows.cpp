// The platform layer on Windows, through the C runtime's descriptors. Files
// have no owners or POSIX permissions here, and a file cannot be made
// without a name.
#include "core/platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/temporary_names.hpp"
#include "core/platform_loops.hpp"

namespace raster::platform {

bool open_missing_standard_streams(unsigned& closed) noexcept
{
    // A descriptor with no system handle behind it counts as missing and is given the NUL device,
    // for reading where it is standard input and for writing otherwise.
    return open_missing_streams(
        closed, [](int descriptor) { return ::_get_osfhandle(descriptor) != -1; },
        [](int descriptor) { return ::_open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY); });
}

unsigned long process_id() noexcept { return ::GetCurrentProcessId(); }

void end_by_signal(int signal_number) noexcept
{
    // The default action comes back first, so that raise() ends the process instead of entering an
    // installed handler again.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void on_termination_signals(bool (*handler)(int) noexcept) noexcept
{
    // Stored before the loop installs anything, since a signal can arrive as soon as std::signal
    // returns.
    termination_handler = handler;
    for (const int signal_number : {SIGTERM, SIGINT}) {
        // std::signal returns the previous setting. A signal that was ignored until now goes back
        // to being ignored.
        if (std::signal(signal_number, on_termination) == SIG_IGN) {
            std::signal(signal_number, SIG_IGN);
        }
    }
}

void remove_from_signal_handler(const char* path) noexcept { (void)::_unlink(path); }

bool process_runs(unsigned long process) noexcept
{
    const HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) {
        // Any other error, such as denied access, counts as running: leftovers are removed only on
        // a false answer, so doubt keeps the file.
        return ::GetLastError() != ERROR_INVALID_PARAMETER;  // the answer for no such process
    }
    // Opening alone proves little, since an ended process can be opened while someone still holds
    // a handle to it. Its handle is signalled once it ends, so a wait of zero that times out means
    // it still runs.
    const bool running = ::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    ::CloseHandle(handle);
    return running;
}

namespace {

std::string directory_of(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    // The separator stays on: "C:\a.raw" gives "C:\", the root, where "C:" would mean the current
    // folder of that drive.
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

}  // namespace

std::string temporary_name(const std::string& target, unsigned attempt)
{
    const std::size_t separator = target.find_last_of("/\\");
    const std::string base = separator == std::string::npos ? target : target.substr(separator + 1);
    // A bare name gets no folder at all, because the "." of directory_of has no separator and
    // would run into the name. "out/a.raw" gives "out/".
    const std::string directory = separator == std::string::npos ? "" : directory_of(target);
    return directory + temporary_name_for(base, process_id(), attempt);
}

namespace {

// The facts of an open handle: its kind, links, size and identity.
bool handle_facts(HANDLE handle, FileFacts& facts)
{
    facts = {};
    facts.exists = true;
    facts.links = 1;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return true;  // a console, a pipe or a device
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        errno = EACCES;
        return false;
    }
    facts.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.links = info.nNumberOfLinks;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 make 4294967301.
    facts.size = facts.regular ? (std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow) : 0;
    // The volume's serial number and the file's index on that volume identify the file only as a
    // pair.
    facts.device = info.dwVolumeSerialNumber;
    facts.file = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    // Tenths of microseconds since 1601.
    constexpr std::int64_t ticks_a_second = 10'000'000;
    constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;
    const auto ticks = std::int64_t(std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                    info.ftLastWriteTime.dwLowDateTime);
    // 116444736010000000 ticks are 11644473601 seconds, which gives 1, one second into 1970.
    // Replacement compares this with the system clock by the minute.
    facts.modified = ticks / ticks_a_second - seconds_from_1601_to_1970;
    return true;
}

}  // namespace

bool file_facts(const std::string& path, FileFacts& facts)
{
    facts = {};
    // Access 0 asks only for the facts, so a file that may not be read can still be examined. A
    // directory opens only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A missing file is an answer, not a failure: the result is true and the facts keep their
        // defaults.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        // Win32 calls leave errno alone, but callers build their messages from it, so one value
        // stands for every other reason.
        errno = EACCES;
        return false;
    }
    const bool known = handle_facts(handle, facts);
    ::CloseHandle(handle);
    return known;
}

bool descriptor_facts(int descriptor, FileFacts& facts)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    // The handle still belongs to the descriptor and is not closed here.
    return handle_facts(handle, facts);
}

bool find_link_target(const std::string& path, std::string& target)
{
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist: it resolves what exists and
    // appends the rest, so an output not yet made has a target too.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error) {
        errno = EACCES;
        return false;
    }
    target = canonical.string();
    return true;
}

// Without _O_BINARY the runtime would turn CR LF into LF and take a Ctrl-Z byte for the end of the
// file.
int open_for_reading(const std::string& path) { return ::_open(path.c_str(), _O_RDONLY | _O_BINARY); }

int open_for_update(const std::string& path) { return ::_open(path.c_str(), _O_RDWR | _O_BINARY); }

int open_for_writing(const std::string& path, bool create)
{
    // There is no _O_TRUNC, so opening keeps the content; the probe in Replacement's constructor
    // depends on that. The permission argument counts only when a file is created.
    return ::_open(path.c_str(), _O_WRONLY | _O_BINARY | (create ? _O_CREAT : 0), _S_IREAD | _S_IWRITE);
}

bool make_temporary_beside(const std::string& target, Temporary& temporary)
{
    int descriptor = -1;
    const std::optional<std::string> name = first_free_name(target, [&](const std::string& candidate) {
        // With _O_EXCL a name already taken fails instead of opening someone else's file, and the
        // search can go on to another candidate.
        descriptor = ::_open(candidate.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        return descriptor >= 0;
    });
    if (!name) {
        return false;
    }
    temporary = {descriptor, *name};
    return true;
}

bool make_scratch_beside(const std::string& target, Temporary& scratch)
{
    int descriptor = -1;
    const std::optional<std::string> name = first_free_name(target, [&](const std::string& candidate) {
        // Open for reading as well, so that what is written can be read back through the same
        // descriptor, the file being gone once it closes.
        descriptor = ::_open(candidate.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_TEMPORARY,
                             _S_IREAD | _S_IWRITE);
        return descriptor >= 0;
    });
    if (!name) {
        return false;
    }
    scratch = {descriptor, ""};  // the system removes it when it is closed
    return true;
}

// Files have no owners here.
bool may_replace_keeping_owner(const FileFacts&) { return true; }

// Answering done lets Replacement go on with its temporary instead of turning to writing in place.
Takeover take_over_permissions(int, const FileFacts&) { return Takeover::done; }

// A new file's access is its folder's, which the system gives it.
bool keep_private(int) { return true; }

bool free_bytes_beside(const std::string& target, std::uint64_t& bytes)
{
    const std::size_t slash = target.find_last_of("/\\");
    // The trailing separator is kept because the system requires it for a network share's name.
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    ULARGE_INTEGER free_to_caller{};
    // This figure is what the calling user may still take, which a quota can make smaller than the
    // free space of the disk.
    if (::GetDiskFreeSpaceExA(folder.c_str(), &free_to_caller, nullptr, nullptr) == 0) {
        errno = EACCES;
        return false;
    }
    bytes = free_to_caller.QuadPart;
    return true;
}

// The attributes that matter here (read-only, hidden) are the permissions'
// business, and a new file starts without them.
bool take_over_attributes(int, const std::string&) { return true; }

bool publish(Temporary& temporary, const std::string& target)
{
    const int descriptor = temporary.descriptor;
    // Forgotten before the close, so that no later cleanup closes it twice. The name stays, and
    // lets the caller remove the file if a step below fails.
    temporary.descriptor = -1;
    // The close must precede the move: the runtime opens files without sharing deletion, and
    // Windows refuses to rename a file held open that way.
    if (::_close(descriptor) != 0) {
        return false;
    }
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so the temporary has to lie on
    // the target's volume, as one made beside it does.
    if (::MoveFileExA(temporary.name.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

namespace {

// The C runtime moves at most INT_MAX bytes a call.
unsigned chunk_of(std::size_t count) { return count > (1U << 30) ? (1U << 30) : static_cast<unsigned>(count); }

}  // namespace

long long read_all(int descriptor, std::span<std::uint8_t> bytes)
{
    // The callback ignores the running offset, since each _read moves the descriptor's own
    // position on. A span of 3 GiB takes at least three calls.
    return read_until_full(bytes, [&](std::uint8_t* at, std::size_t count, std::size_t) {
        return ::_read(descriptor, at, chunk_of(count));
    });
}

// The C runtime has no positioned reads and writes: a seek comes first.
long long read_at(int descriptor, std::span<std::uint8_t> bytes, std::uint64_t offset)
{
    // The seek moves the position that read_all shares, and it stays after the bytes read. Seek
    // and read are two steps, so threads must not use one descriptor at once.
    if (::_lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return read_all(descriptor, bytes);
}

bool write_at(int descriptor, std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    return ::_lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) >= 0 && write_all(descriptor, bytes);
}

bool write_all(int descriptor, std::span<const std::uint8_t> bytes)
{
    return write_until_done(bytes, [&](const std::uint8_t* at, std::size_t count, std::size_t) {
        return ::_write(descriptor, at, chunk_of(count));
    });
}

bool truncate_to(int descriptor, std::size_t size)
{
    // _chsize_s returns the error code itself, which goes into errno for the caller's message. A
    // size beyond the end extends the file with zeros.
    const errno_t error = ::_chsize_s(descriptor, static_cast<long long>(size));
    errno = error;
    return error == 0;
}

bool flush_to_disk(int descriptor) { return ::_commit(descriptor) == 0; }

// MOVEFILE_WRITE_THROUGH already waits until the move is on disk.
bool flush_directory_of(const std::string&) { return true; }

bool close_descriptor(int descriptor) { return ::_close(descriptor) == 0; }

long long read_all_available(int descriptor, std::span<std::uint8_t> bytes)
{
    // A single call, so a pipe or console may give fewer bytes than the span holds. The size
    // bypasses chunk_of and must not exceed INT_MAX.
    return ::_read(descriptor, bytes.data(), static_cast<unsigned>(bytes.size()));
}

bool is_terminal(int descriptor) noexcept { return ::_isatty(descriptor) != 0; }

void keep_freed_memory() noexcept {}  // the Windows heap keeps what it frees

void hand_back_freed_memory() noexcept {}  // left to the Windows heap

unsigned usable_processors() noexcept
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask can be zero even on success, when the process has threads in several processor
    // groups; one processor is then assumed.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0 || process == 0) {
        return 1;
    }
    // Each set bit is a processor the process may run on: mask 1011 in binary gives 3.
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

void* allocate_pages(std::size_t bytes) noexcept
{
    return ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// MEM_RELEASE demands a size of 0 and the address VirtualAlloc returned, and frees the whole
// reservation, so the caller's size goes unused.
void release_pages(void* pages, std::size_t) noexcept { ::VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace raster::platform
