/*
 * Runs a program in a child process and gives back its exit status and output, with the file
 * helpers that this and the tests need. A run writes its input to a file in a scratch directory of
 * its own, forks, points the child's descriptors 0 to 2 at files there, and reads them back after
 * the child has ended. Failures on the parent's side are thrown as runtime_error.
 */
#include "scratch.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory()
{
    // mkdtemp() overwrites the six X's in place, so the pattern has to be a writable string and
    // end in them.
    std::string pattern = (fs::temp_directory_path() / "raster-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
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
    // Writes are buffered, so a full disk may show only at the flush. A failed open is caught here
    // too, as the stream is already in a failed state.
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
    // The distribution is over int because the standard does not allow it over 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(byte(generator));
    }
    return bytes;
}

namespace {

// Unlike read_file(), gives an empty string for a missing file, as when the child stopped before
// creating it.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

Run run_program(const std::string& program, const fs::path& directory, const std::string& input,
                const std::vector<std::string>& arguments)
{
    // The streams live beside the directory, so that the program's working
    // directory holds only the files a test puts there.
    const ScratchDirectory streams;
    const fs::path in_path = streams / "stdin";
    const fs::path out_path = streams / "stdout";
    const fs::path err_path = streams / "stderr";
    write_file(in_path, Bytes(input.begin(), input.end()));

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once `words` is complete, since growing it could move the strings.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A child that cannot set itself up leaves with 127, the same status as a failed execv().
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        throw std::runtime_error("cannot run " + program);
    }
    // A child killed by a signal has no exit status and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out_path), read_text(err_path)};
}

}  // namespace testing_support
