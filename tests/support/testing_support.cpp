/*
 * Helpers for tests that work on real files: a scratch directory tied to an object's lifetime,
 * whole-file reads and writes, repeatable bytes and a filter for standard error. Reads and writes
 * that fail throw, so a test stops there instead of comparing wrong data.
 */
#include "tests/support/testing_support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory()
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("raster-test-" + std::to_string(entropy()));
        // False means the name is taken, so another is tried; a directory that already exists is
        // never adopted and later removed.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // The error_code overload doesn't throw on a failed removal; an exception leaving a destructor
    // would end the test program.
    fs::remove_all(path_, ignored);
}

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing first brings a full disk to light here; a failed open is caught by the same check.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::set<std::string> names_in(const fs::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

Bytes random_bytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    // Draws int because the standard doesn't allow 8-bit types for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(byte(generator));
    }
    return bytes;
}

std::string without_outside_warning(const std::string& err)
{
    std::string kept;
    for (std::size_t start = 0; start < err.size();) {
        // Ends the line after its newline, or at the end of the text if it has none: "ab\ncd"
        // splits at 3 and 5.
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string line = err.substr(start, end - start);
        if (line.find("% of the DEM lies outside the data; ") == std::string::npos) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

}  // namespace testing_support
