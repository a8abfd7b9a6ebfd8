// Test support: scratch directories, whole files, runs of the built programs
// (as this user or another), and the file facts the tests compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// Every DEM, relief and texture the programs read is a raw raster of this size.
inline constexpr int width = 735;
inline constexpr int height = 927;
inline constexpr std::size_t raster_bytes = std::size_t(width) * height;

// A fresh, empty directory that is removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

[[nodiscard]] Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// The names in `directory`, hidden ones included.
[[nodiscard]] std::set<std::string> names_in(const std::filesystem::path& directory);

// `count` bytes from a fixed seed, so that every run tests the same raster.
[[nodiscard]] Bytes random_bytes(std::size_t count, unsigned seed);

struct Run {
    int exit_status;  // -1 when the program did not exit normally
    std::string out;  // line ends as "\n" on every system
    std::string err;
};

// The process number of the running test.
[[nodiscard]] unsigned long this_process();

// True where the programs start through an emulator.
[[nodiscard]] bool runs_under_emulator();

// Runs `program` with `arguments` in `directory`, with `input` as its whole
// standard input, and collects what it writes to standard output and error.
// Where the tests run under an emulator (another processor's build under
// qemu), the program is started through the same emulator.
[[nodiscard]] Run run_program(const std::string& program, const std::filesystem::path& directory,
                              const std::string& input, const std::vector<std::string>& arguments = {});

// What a caller may do to the standard streams of a run: close one, as
// cron jobs and daemons do (`2>&-`), or make standard output a full disk.
enum class Streams { as_usual, input_closed, output_closed, error_closed, output_full };

// As run_program(), with the streams changed. POSIX only (see posix_only()).
[[nodiscard]] Run run_program_with(Streams streams, const std::string& program,
                                   const std::filesystem::path& directory, const std::string& input,
                                   const std::vector<std::string>& arguments = {});

// Another user, for the runs of a test that runs as root.
struct User {
    unsigned uid;
    unsigned gid;
    std::vector<unsigned> groups;  // the supplementary groups
};

// As run_program(), with the program running as `user`. Where the system
// has no such users, only_root() says so.
[[nodiscard]] Run run_program_as(const User& user, const std::string& program,
                                 const std::filesystem::path& directory, const std::string& input);

// Names what is missing for runs as other users (root on a POSIX system),
// or nothing.
[[nodiscard]] const char* only_root();

// The owner and group of a file, and setting them.
struct Owner {
    unsigned uid;
    unsigned gid;
    bool operator==(const Owner&) const = default;
};
[[nodiscard]] Owner owner_of(const std::filesystem::path& path);
void set_owner(const std::filesystem::path& path, Owner owner);

// What only POSIX systems have. Where these tests run on another system,
// posix_only() names what is missing, and a test that needs it skips.
[[nodiscard]] const char* posix_only();
struct FileStatus {
    std::uint64_t inode;
    unsigned permissions;
    unsigned links;
};
[[nodiscard]] FileStatus status_of(const std::filesystem::path& path);
[[nodiscard]] bool make_fifo(const std::filesystem::path& path);

// The extended attributes of a file (its ACL among them), by name; setting
// one returns false where the file system keeps none.
[[nodiscard]] std::map<std::string, Bytes> attributes_of(const std::filesystem::path& path);
[[nodiscard]] bool set_attribute(const std::filesystem::path& path, const std::string& name, const Bytes& value);

// What a program says when asked to read the directory `name` as a raster:
// the system's own reason.
[[nodiscard]] std::string directory_read_failure(const std::string& name);

// Standard error without raster_dem's warning that much of the DEM lies
// outside the data, for a test about its other lines.
[[nodiscard]] std::string without_outside_warning(const std::string& err);

}  // namespace testing_support

// Skips the test where the system lacks what it needs (see posix_only()).
#define SKIP_UNLESS_POSIX()                                         \
    if (const char* missing = testing_support::posix_only()) {      \
        GTEST_SKIP() << missing;                                    \
    }
