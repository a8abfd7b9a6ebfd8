// Starting the programs, and the file facts of the tests, on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/testing_support.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The emulator the build runs its tests through, as words: empty natively.
// RASTER_TEST_EMULATOR names another, for a test binary that is itself
// started under one (qemu-x86_64 -cpu Nehalem: a processor without AVX2).
std::vector<std::string> emulator()
{
    // A variable that is set but empty yields no words, which means a native run whatever
    // PROGRAM_EMULATOR says. Words are split at white space without regard to quotes.
    const char* chosen = std::getenv("RASTER_TEST_EMULATOR");
    std::vector<std::string> words;
    std::istringstream line(chosen != nullptr ? chosen : PROGRAM_EMULATOR);
    for (std::string word; line >> word;) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

unsigned long this_process() { return static_cast<unsigned long>(::getpid()); }

bool runs_under_emulator() { return !emulator().empty(); }

namespace {

// Runs one program to its end in a child process and returns its status and what it wrote. The
// streams are files rather than pipes, so the program can write much to both outputs without
// waiting for a reader. A null user keeps the tester's own identity.
Run run_as(const User* user, const std::string& program, const fs::path& directory, const std::string& input,
           const std::vector<std::string>& arguments, Streams change = Streams::as_usual)
{
    // The streams live beside the directory, so that the program's working
    // directory holds only the files a test puts there.
    const ScratchDirectory streams;
    const fs::path in_path = streams / "stdin";
    const fs::path out_path = streams / "stdout";
    const fs::path err_path = streams / "stderr";
    // Empty input still makes a file, so the program meets the end of its input at once and never
    // reads the tester's own.
    write_file(in_path, Bytes(input.begin(), input.end()));

    std::vector<std::string> words = emulator();
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers reach into the strings of words, which must not change from here until the
    // exec. The list is complete before the fork, so the child has nothing left to build for it.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // Opened before the change of user, so the program can write to its streams even where
        // that user could not open the files.
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed setup ends with 127, the status a failed exec gives too. _exit leaves out the
        // exit handlers and the buffered output that the child inherited from the test binary.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        ::close(in);
        ::close(out);
        ::close(err);
        // The change comes after all three streams are in place. A closed stream leaves its number
        // free: with 0 open and 1 closed, the next file the program opens becomes descriptor 1,
        // its standard output.
        const int full = change == Streams::output_full ? ::open("/dev/full", O_WRONLY) : -1;
        if ((change == Streams::output_full && (full < 0 || ::dup2(full, 1) < 0)) ||
            (change == Streams::input_closed && ::close(0) != 0) ||
            (change == Streams::output_closed && ::close(1) != 0) ||
            (change == Streams::error_closed && ::close(2) != 0)) {
            ::_exit(127);
        }
        if (full > 1) {
            ::close(full);
        }
        ::umask(022);  // the same new files for every tester
        // Groups first, then the group id, and the user id last, because giving up root also gives
        // up the right to change the others. Setting the real, effective and saved ids together
        // leaves no way back.
        if (user != nullptr) {
            const std::vector<gid_t> groups(user->groups.begin(), user->groups.end());
            if (::setgroups(groups.size(), groups.data()) != 0 ||
                ::setresgid(user->gid, user->gid, user->gid) != 0 ||
                ::setresuid(user->uid, user->uid, user->uid) != 0) {
                ::_exit(127);
            }
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // The test for a failed fork must come first, since waitpid with -1 would wait for whichever
    // child ends next.
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        throw std::runtime_error("cannot run " + program);
    }
    // A program ended by a signal has no exit status and is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out_path), read_text(err_path)};
}

}  // namespace

Run run_program(const std::string& program, const fs::path& directory, const std::string& input,
                const std::vector<std::string>& arguments)
{
    return run_as(nullptr, program, directory, input, arguments);
}

Run run_program_with(Streams streams, const std::string& program, const fs::path& directory,
                     const std::string& input, const std::vector<std::string>& arguments)
{
    return run_as(nullptr, program, directory, input, arguments, streams);
}

Run run_program_as(const User& user, const std::string& program, const fs::path& directory,
                   const std::string& input)
{
    return run_as(&user, program, directory, input, {});
}

// Null means that nothing stands in the way; otherwise the text is the reason to skip.
const char* only_root() { return ::geteuid() == 0 ? nullptr : "needs root, to run the programs as other users"; }

// stat follows symbolic links, so this is the owner of the file a link leads to. The chown in
// set_owner follows them as well.
Owner owner_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {info.st_uid, info.st_gid};
}

void set_owner(const fs::path& path, Owner owner)
{
    if (::chown(path.c_str(), owner.uid, owner.gid) != 0) {
        throw std::runtime_error("cannot chown " + path.string());
    }
}

const char* posix_only() { return nullptr; }

FileStatus status_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so a regular
    // file's 0100644 becomes 0644.
    return {static_cast<std::uint64_t>(info.st_ino), static_cast<unsigned>(info.st_mode & 07777),
            static_cast<unsigned>(info.st_nlink)};
}

// The mode is still cut by the tester's umask, and a path that already exists gives false.
bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

std::string directory_read_failure(const std::string& name) { return "cannot read '" + name + "': Is a directory"; }

std::map<std::string, Bytes> attributes_of(const fs::path& path)
{
    std::map<std::string, Bytes> attributes;
#ifdef __linux__
    std::vector<char> names(65536);
    const ssize_t length = ::listxattr(path.c_str(), names.data(), names.size());
    // The names stand one after another, each ended by a zero byte: "user.a" and "user.b" take 14
    // bytes and start at 0 and 7. A failed listing has length -1 and gives an empty map, like a
    // file without attributes.
    for (const char* name = names.data(); length > 0 && name < names.data() + length; name += strlen(name) + 1) {
        Bytes value(65536);
        const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
        // An attribute that cannot be read is left out, while one with an empty value is kept.
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            attributes[name] = value;
        }
    }
#endif
    return attributes;
}

bool set_attribute(const fs::path& path, const std::string& name, const Bytes& value)
{
#ifdef __linux__
    // With flags 0 the attribute is created or replaced. False covers a refusal by the file
    // system, and is the fixed answer on systems other than Linux.
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
#else
    return false;
#endif
}

}  // namespace testing_support
