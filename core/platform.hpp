// What the programs need of the operating system beyond standard C++: facts
// about a file, descriptors written byte-exact, and the pieces of an atomic
// replacement. One implementation per system (platform_posix.cpp,
// platform_windows.cpp), chosen by the build; nothing else in the code
// depends on the system.
//
// Functions that can fail return false or -1 and leave the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace raster::platform {

// What a name leads to, symbolic links followed.
struct FileFacts {
    bool exists = false;
    bool regular = false;
    unsigned long links = 0;  // hard links; 1 where the system cannot tell
    unsigned permissions = 0;
    long owner = -1;          // -1 where the system has no owners
    long group = -1;
    std::uint64_t size = 0;   // bytes, for a regular file
};

[[nodiscard]] FileFacts file_facts(const std::string& path);

// True when both names lead to one existing file.
[[nodiscard]] bool same_file(const std::string& first, const std::string& second);

// The file that the existing `path` names once every symbolic link is
// followed, so that a new file can be put in its place while the link stays
// a link. Returns false when the links cannot be followed.
[[nodiscard]] bool find_link_target(const std::string& path, std::string& target);

// Opens for writing as raw bytes, never emptying: an existing file, or one
// created empty when `create` is set. Returns a descriptor, or -1.
[[nodiscard]] int open_for_writing(const std::string& path, bool create);

// A new, empty file in the directory of `target`, for writing. `name` is
// empty while the file has no name (where the system can make such a file:
// then even a killed run leaves nothing behind).
struct Temporary {
    int descriptor = -1;
    std::string name;
};

// Returns false when no such file can be made.
[[nodiscard]] bool make_temporary_beside(const std::string& target, Temporary& temporary);

// Gives `temporary` the permissions and, where allowed, the owner of `old`.
// Owners that the user may not give are left as they are.
[[nodiscard]] bool take_over_permissions(int descriptor, const FileFacts& old);

// Puts the written and closed `temporary` in the place of `target` in one
// step: a reader sees either the old file or the new one, never a mix.
[[nodiscard]] bool publish(Temporary& temporary, const std::string& target);

[[nodiscard]] bool write_all(int descriptor, std::span<const std::uint8_t> bytes);
[[nodiscard]] bool truncate_to(int descriptor, std::size_t size);
[[nodiscard]] bool flush_to_disk(int descriptor);
[[nodiscard]] bool flush_directory_of(const std::string& path);
[[nodiscard]] bool close_descriptor(int descriptor);

[[nodiscard]] bool is_terminal(std::FILE* stream) noexcept;

}  // namespace raster::platform
