// Test support: scratch directories, whole files and runs of the built programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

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
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` in `directory`, with `input` as its whole
// standard input, and collects what it writes to standard output and error.
[[nodiscard]] Run run_program(const std::string& program, const std::filesystem::path& directory,
                              const std::string& input,
                              const std::vector<std::string>& arguments = {});

}  // namespace testing_support
