// Starting the programs on Windows. Files there have no inodes, POSIX
// permissions or FIFOs, and no /dev/full: the tests that need them skip.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/testing_support.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Reads a whole captured stream, dropping a '\r' only where '\n' follows: "a\r\r\n" becomes
// "a\r\n", since the first '\r' is followed by another '\r'. A file that cannot be opened reads as
// an empty string.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The C runtime writes text streams with "\r\n".
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound on i + 1 comes before the look ahead, so a '\r' that ends the text is kept.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

// Paths the build wrote in Unix form: under wine they are on drive Z.
std::string windows_path(std::string path)
{
    // The colon goes in first and the letter before it: "/b/tool" becomes ":/b/tool", then
    // "Z:/b/tool". Other paths, the empty one included, pass through as they are.
    if (!path.empty() && path[0] == '/') {
        path.insert(0, 1, ':');
        path.insert(0, 1, 'Z');
    }
    return path;
}

// The child gets one command line and splits it itself, so the quotes keep an empty word, or one
// with spaces, a single argument.
std::string quoted(const std::string& word)
{
    std::string result = "\"";
    for (const char c : word) {
        if (c == '"') {
            result += '\\';
        }
        result += c;
    }
    return result + "\"";
}

HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition)
{
    // TRUE marks the handle inheritable; without it the child could not use the streams it is
    // handed.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

unsigned long this_process() { return ::GetCurrentProcessId(); }

bool runs_under_emulator() { return false; }

Run run_program(const std::string& program, const fs::path& directory, const std::string& input,
                const std::vector<std::string>& arguments)
{
    // The streams are files, not pipes, so the child can write any amount while this side only
    // waits. The directory is removed after the result has been read from it.
    const ScratchDirectory streams;
    write_file(streams / "stdin", Bytes(input.begin(), input.end()));
    // No application name is passed to CreateProcessA, so it takes the program from this first
    // quoted word.
    std::string command = quoted(windows_path(program));
    for (const std::string& argument : arguments) {
        command += ' ';
        command += quoted(argument);
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(streams / "stdin", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable(streams / "stdout", GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable(streams / "stderr", GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    const std::string working = directory.string();
    for (const HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (stream == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot open the streams for " + program + ": Windows error " +
                                     std::to_string(::GetLastError()));
        }
    }
    const bool started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          working.c_str(), &startup, &process) != 0;
    // Saved at once, because the CloseHandle calls below may replace the thread's last error.
    const DWORD start_error = started ? 0 : ::GetLastError();
    DWORD status = 0;
    // The wait must come before the exit code is read: a process still running reports
    // STILL_ACTIVE instead.
    if (started) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    }
    ::CloseHandle(startup.hStdInput);
    ::CloseHandle(startup.hStdOutput);
    ::CloseHandle(startup.hStdError);
    // Thrown only after the stream handles are closed; they do not share deletion, so open ones
    // would keep the scratch directory from being removed.
    if (!started) {
        throw std::runtime_error("cannot run " + program + ": Windows error " + std::to_string(start_error));
    }
    // Status codes above the range of int turn negative: 0xC0000005 gives -1073741819.
    return {static_cast<int>(status), read_text(streams / "stdout"), read_text(streams / "stderr")};
}

Run run_program_with(Streams, const std::string& program, const fs::path&, const std::string&,
                     const std::vector<std::string>&)
{
    // Throwing makes a test that did not skip fail, rather than pass on a run with ordinary
    // streams.
    throw std::runtime_error("cannot change the streams of " + program + " here");
}

Run run_program_as(const User&, const std::string& program, const fs::path&, const std::string&)
{
    throw std::runtime_error("cannot run " + program + " as another user here");
}

const char* only_root() { return "needs POSIX users"; }

Owner owner_of(const fs::path&) { return {}; }

void set_owner(const fs::path&, Owner) {}

std::map<std::string, Bytes> attributes_of(const fs::path&) { return {}; }

bool set_attribute(const fs::path&, const std::string&, const Bytes&) { return false; }

const char* posix_only() { return "needs POSIX files (inodes, permissions, FIFOs, /dev/full, symbolic links)"; }

// All fields are zero, as in owner_of(), so a comparison of two files here would prove nothing;
// callers skip through posix_only() first.
FileStatus status_of(const fs::path&) { return {}; }

bool make_fifo(const fs::path&) { return false; }

std::string directory_read_failure(const std::string& name) { return "cannot open '" + name + "': Permission denied"; }

}  // namespace testing_support
