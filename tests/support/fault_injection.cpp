/*
 * Wraps strace command lines around run_program() so that a chosen system call of a tested program
 * is killed or fails. One path is exhaustive: a plain traced run counts the file calls, the counts
 * are expanded into a list of injections, and the program is run again under each. The other
 * functions aim a single fault at a path or at a call number onwards. Trace output goes to a file
 * or /dev/null, so it doesn't mix with the program's own standard error.
 */
#include "tests/support/fault_injection.hpp"

#include <fstream>

namespace testing_support {

namespace {

const std::string strace = STRACE_PROGRAM;

// The calls through which a program reads, writes, creates, replaces,
// describes and lists files.
const std::string file_calls =
    "openat,open,creat,read,write,close,fsync,fdatasync,rename,renameat,renameat2,linkat,"
    "unlink,unlinkat,fchmod,fchown,ftruncate,lseek,pread64,pwrite64,stat,lstat,newfstatat,fstat,statx,"
    "readlink,getcwd,access,getdents64,getdents";

}  // namespace

std::string Injection::describe() const
{
    return "call " + std::to_string(nth) + " of " + call + ", " + fault;
}

bool fault_injection_available() { return !strace.empty() && !runs_under_emulator(); }

// With -f the calls of child processes are counted too, summed under the call's name. The trace
// lies in a scratch directory that lives until the return, after the counts are read.
std::map<std::string, int> file_calls_of_a_run(const std::string& program, const std::filesystem::path& directory,
                                               const std::string& input)
{
    const ScratchDirectory traces;
    const std::string trace = (traces / "trace").string();
    const Run run = run_program(strace, directory, input,
                                {"-f", "-qq", "-o", trace, "-e", "trace=" + file_calls, program});
    // A failed run gives no counts, so every_injection() then has nothing to offer.
    if (run.exit_status != 0) {
        return {};
    }
    // Lines look like "1234  write(1, ...) = 17".
    std::map<std::string, int> calls;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // Skips the process number that -f puts first: in "1234  write(1" start is 6 and paren 11,
        // which leaves "write".
        const std::size_t start = line.find_first_not_of("0123456789 ");
        const std::size_t paren = line.find('(', start);
        if (start != std::string::npos && paren != std::string::npos) {
            ++calls[line.substr(start, paren - start)];
        }
    }
    return calls;
}

std::vector<Injection> every_injection(const std::string& program, const std::filesystem::path& directory,
                                       const std::string& input)
{
    std::vector<Injection> injections;
    for (const auto& [call, count] : file_calls_of_a_run(program, directory, input)) {
        // Counts from 1, as strace's when= does; 5 writes give 5 * 3 = 15 injections.
        for (int nth = 1; nth <= count; ++nth) {
            for (const char* fault : {"signal=KILL", "error=ENOSPC", "error=EIO"}) {
                injections.push_back({call, nth, fault});
            }
        }
    }
    return injections;
}

// The injection {"write", 2, "error=EIO"} becomes "inject=write:error=EIO:when=2". strace ends as
// its program did, so a kill shows as exit status -1.
Run run_injected(const Injection& injection, const std::string& program,
                 const std::filesystem::path& directory, const std::string& input)
{
    return run_program(strace, directory, input,
                       {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + injection.call, "-e",
                        "inject=" + injection.call + ":" + injection.fault +
                            ":when=" + std::to_string(injection.nth),
                        program});
}

std::size_t run_under_every_injection(const std::string& program, const std::filesystem::path& directory,
                                      const std::string& input, const std::function<void()>& reset,
                                      const std::function<void(const Injection&, const Run&)>& check)
{
    // The counting run must start from the same files as the injected ones, or its call numbers
    // wouldn't fit them.
    reset();
    const std::vector<Injection> injections = every_injection(program, directory, input);
    for (const Injection& injection : injections) {
        // Needed before the first injection too, since the counting run has already worked on the
        // files. Nothing is reset after the last check().
        reset();
        check(injection, run_injected(injection, program, directory, input));
    }
    // 0 means that the undisturbed run failed and check() was never called.
    return injections.size();
}

Run run_failing_on_path(const std::string& call, const std::string& error, const std::filesystem::path& path,
                        const std::string& program, const std::filesystem::path& directory,
                        const std::string& input, const std::vector<std::string>& arguments)
{
    return run_injected_on_path(call, "error=" + error, path, program, directory, input, arguments);
}

Run run_injected_on_path(const std::string& call, const std::string& fault, const std::filesystem::path& path,
                         const std::string& program, const std::filesystem::path& directory,
                         const std::string& input, const std::vector<std::string>& arguments)
{
    // -P limits the tracing, and with it the fault, to calls that touch `path`. Without a when= in
    // `fault`, each such call is hit.
    std::vector<std::string> words{"-f", "-qq", "-o", "/dev/null", "-P", path.string(), "-e", "trace=" + call, "-e",
                                   "inject=" + call + ":" + fault, program};
    // These must follow `program`: strace takes options up to the first other word and hands the
    // rest to the program.
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_program(strace, directory, input, words);
}

Run run_failing_from_call(const std::string& calls, int nth, const std::string& error, const std::string& program,
                          const std::filesystem::path& directory, const std::string& input,
                          const std::vector<std::string>& arguments)
{
    // The "+" after the number keeps the fault on from there: nth 3 gives "when=3+".
    std::vector<std::string> words{"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
                                   "inject=" + calls + ":error=" + error + ":when=" + std::to_string(nth) + "+",
                                   program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_program(strace, directory, input, words);
}

}  // namespace testing_support
