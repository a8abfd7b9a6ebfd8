// What the programs need of the operating system beyond standard C++: facts
// about a file, descriptors read and written byte-exact, and the pieces of
// an atomic replacement. One implementation per system (platform_posix.cpp,
// platform_windows.cpp), chosen by the build; nothing else in the code
// depends on the system.
//
// Functions that can fail return false or -1 and leave the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace raster::platform {

// Opens /dev/null (or the system's like) on each of standard input, output
// and error that the program was started without, so that no file the
// program opens can take that descriptor and receive its messages. Sets bit
// d of `closed` for each descriptor d (0, 1, 2) that was closed; returns
// false when one cannot be opened.
[[nodiscard]] bool open_missing_standard_streams(unsigned& closed) noexcept;

// Has `handler` called with the signal when SIGTERM, SIGHUP or SIGINT
// (those the system has) would end the process, which then ends as that
// signal would have, unless `handler` returns false: the ending then waits
// for end_by_signal(). A signal that the process was started to ignore
// stays ignored. `handler` may only do what a signal handler may.
void on_termination_signals(bool (*handler)(int signal_number) noexcept) noexcept;

// Ends the process as the signal `signal_number` ends it by default.
void end_by_signal(int signal_number) noexcept;

// Removes the file at `path`, from a signal handler; quiet.
void remove_from_signal_handler(const char* path) noexcept;

// This process, and whether a process, this user's or another's, runs.
[[nodiscard]] unsigned long process_id() noexcept;
[[nodiscard]] bool process_runs(unsigned long process) noexcept;

// What a name or a descriptor leads to, symbolic links followed.
struct FileFacts {
    bool exists = false;
    bool regular = false;
    unsigned long links = 0;  // hard links; 1 where the system cannot tell
    unsigned permissions = 0;
    long owner = -1;          // -1 where the system has no owners
    long group = -1;
    std::uint64_t size = 0;   // bytes, for a regular file
    std::uint64_t device = 0; // with `file`, the file's identity
    std::uint64_t file = 0;
    std::int64_t modified = 0; // the last change of its content, in seconds since 1970
};

// True when both facts describe one existing file.
[[nodiscard]] constexpr bool same_file(const FileFacts& first, const FileFacts& second) noexcept
{
    return first.exists && second.exists && first.device == second.device && first.file == second.file;
}

// The facts of `path`: a missing file gives facts with `exists` false, and
// any other reason they cannot be read gives false.
[[nodiscard]] bool file_facts(const std::string& path, FileFacts& facts);
[[nodiscard]] bool descriptor_facts(int descriptor, FileFacts& facts);

// The file that `path` names once every symbolic link is followed, so that
// a new file can be put in its place while the link stays a link: for a
// link that leads nowhere yet, the missing file it names. Returns false when
// the links cannot be followed.
[[nodiscard]] bool find_link_target(const std::string& path, std::string& target);

// Opens an existing file as raw bytes: for reading, or for reading and
// writing in place, never emptying it. Returns a descriptor, or -1.
[[nodiscard]] int open_for_reading(const std::string& path);
[[nodiscard]] int open_for_update(const std::string& path);

// Opens for writing as raw bytes, never emptying: an existing file, or one
// created empty when `create` is set. Returns a descriptor, or -1.
[[nodiscard]] int open_for_writing(const std::string& path, bool create);

// True when a new file made by this user can be given the owner and group of
// `old` and take its name, even in a sticky folder: otherwise a replacement
// would hand someone else's file to this user, or fail.
[[nodiscard]] bool may_replace_keeping_owner(const FileFacts& old);

// A new, empty file in the directory of `target`, for writing. `name` is
// empty while the file has no name (where the system can make such a file:
// then a kill before it is published leaves nothing behind).
struct Temporary {
    int descriptor = -1;
    std::string name;
};

// Returns false when no such file can be made.
[[nodiscard]] bool make_temporary_beside(const std::string& target, Temporary& temporary);

// A new, empty file in the directory of `target` for scratch, read and
// written, that never takes a name of its own: nameless where the system
// makes such files (`name` then empty), else removed when it is closed or,
// where the system cannot, named as a temporary is, so that a later run
// finds it. Returns false when no such file can be made.
[[nodiscard]] bool make_scratch_beside(const std::string& target, Temporary& scratch);

// Makes the file `descriptor` readable and writable by its owner alone,
// where the system keeps such permissions.
[[nodiscard]] bool keep_private(int descriptor);

// The bytes free to this user on the file system that holds the folder of
// `target`. Returns false when the system cannot tell.
[[nodiscard]] bool free_bytes_beside(const std::string& target, std::uint64_t& bytes);

enum class Takeover {
    done,       // the new file has the old one's owner, group and permissions,
                // or the file system keeps none of them
    too_open,   // the file system would not take the old permissions, and the
                // new file would be readable or writable by more users
    failed,
};

// Gives the new file `descriptor` the owner, group and permissions of `old`,
// changing only what differs.
[[nodiscard]] Takeover take_over_permissions(int descriptor, const FileFacts& old);

// Copies the extended attributes of the file at `old` (an ACL among them)
// onto the new file `descriptor`, as far as the file system and the user's
// rights allow.
[[nodiscard]] bool take_over_attributes(int descriptor, const std::string& old);

// Puts the written `temporary` in the place of `target` in one step: a
// reader sees either the old file or the new one, never a mix. Closes the
// descriptor first, so that a late write error stops the replacement.
[[nodiscard]] bool publish(Temporary& temporary, const std::string& target);

// Reads until `bytes` is full or the file ends; returns the bytes read, or
// -1. read_at() reads at `offset` and leaves the position of the descriptor.
[[nodiscard]] long long read_all(int descriptor, std::span<std::uint8_t> bytes);
[[nodiscard]] long long read_at(int descriptor, std::span<std::uint8_t> bytes, std::uint64_t offset);

[[nodiscard]] bool write_all(int descriptor, std::span<const std::uint8_t> bytes);
[[nodiscard]] bool write_at(int descriptor, std::span<const std::uint8_t> bytes, std::uint64_t offset);
[[nodiscard]] bool truncate_to(int descriptor, std::size_t size);
[[nodiscard]] bool flush_to_disk(int descriptor);
[[nodiscard]] bool flush_directory_of(const std::string& path);
[[nodiscard]] bool close_descriptor(int descriptor);

// Reads what is there, up to `bytes.size()`, waiting only for the first
// byte: a terminal gives a line, a pipe what has been written. Returns the
// bytes read (0 at the end), or -1.
[[nodiscard]] long long read_all_available(int descriptor, std::span<std::uint8_t> bytes);

[[nodiscard]] bool is_terminal(int descriptor) noexcept;

// Keeps memory that a long run frees for its next allocations rather than
// handing it back to the system at once: a tool that takes and frees
// buffers of megabytes a tile would otherwise have the system clear every
// page of them again, which cost it more than its own work. The threads
// share few heaps, so that what is kept is not kept once for each thread.
// Where the C library offers no such setting, nothing changes.
void keep_freed_memory() noexcept;

// Hands the memory that the process has freed, and that the C library
// keeps for later, back to the system: the heaps of threads that are done
// would otherwise stay in the process's memory beside what comes next.
// Where the C library keeps nothing of that kind, nothing changes.
void hand_back_freed_memory() noexcept;

// The processors this process may run on (at least 1): fewer than the
// machine has where it is pinned to some, as a benchmark or a container
// pins it.
[[nodiscard]] unsigned usable_processors() noexcept;

// Memory of `bytes` that starts on a page, with every page mapped at once
// where the system can; null when there is none. release_pages() takes the
// same size back.
[[nodiscard]] void* allocate_pages(std::size_t bytes) noexcept;
void release_pages(void* pages, std::size_t bytes) noexcept;

}  // namespace raster::platform
