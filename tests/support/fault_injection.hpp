// Black-box fault injection: the built programs run under strace, which
// kills them or fails one of their system calls at a chosen call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testing_support.hpp"

namespace testing_support {

struct Injection {
    std::string call;   // the system call, "write"
    int nth;            // its nth call in the run, from 1
    std::string fault;  // "signal=KILL", "error=ENOSPC", ...

    [[nodiscard]] std::string describe() const;
    [[nodiscard]] bool kills() const { return fault == "signal=KILL"; }
};

// False where strace was not found when the tests were configured, or the
// programs run under an emulator, which strace cannot see into: the fault
// tests then skip.
[[nodiscard]] bool fault_injection_available();

// How often one undisturbed run of `program` with this input makes each of
// the system calls that touch files ("write" -> 5); empty when that run fails.
[[nodiscard]] std::map<std::string, int> file_calls_of_a_run(const std::string& program,
                                                            const std::filesystem::path& directory,
                                                            const std::string& input);

// Every injection that one undisturbed run of `program` with this input
// offers: for every call it makes of the kinds that touch files, a kill and
// each of the disk errors ENOSPC and EIO.
[[nodiscard]] std::vector<Injection> every_injection(const std::string& program,
                                                     const std::filesystem::path& directory,
                                                     const std::string& input);

[[nodiscard]] Run run_injected(const Injection& injection, const std::string& program,
                               const std::filesystem::path& directory, const std::string& input);

// Runs `program` once under each of every_injection(): reset() puts the
// files back before each run, and check() looks at them after it. Returns
// how many injections there were.
std::size_t run_under_every_injection(const std::string& program, const std::filesystem::path& directory,
                                      const std::string& input, const std::function<void()>& reset,
                                      const std::function<void(const Injection&, const Run&)>& check);

// Runs `program` with every call of `call` that names `path` failing with
// `error` ("EACCES"), the other calls undisturbed; `arguments` go to the
// program.
[[nodiscard]] Run run_failing_on_path(const std::string& call, const std::string& error,
                                      const std::filesystem::path& path, const std::string& program,
                                      const std::filesystem::path& directory, const std::string& input,
                                      const std::vector<std::string>& arguments = {});

// As run_failing_on_path(), with any of strace's faults and the calls it
// hits ("signal=KILL:when=2", "error=ENOSPC:when=2+").
[[nodiscard]] Run run_injected_on_path(const std::string& call, const std::string& fault,
                                       const std::filesystem::path& path, const std::string& program,
                                       const std::filesystem::path& directory, const std::string& input,
                                       const std::vector<std::string>& arguments = {});

// Runs `program` with the calls of `calls` ("clone3,clone") succeeding up
// to the (nth - 1)th and failing with `error` from the nth on.
[[nodiscard]] Run run_failing_from_call(const std::string& calls, int nth, const std::string& error,
                                        const std::string& program, const std::filesystem::path& directory,
                                        const std::string& input, const std::vector<std::string>& arguments = {});

}  // namespace testing_support

// Skips the test where strace or a native run is missing.
#define SKIP_UNLESS_FAULT_INJECTION()                                                    \
    if (!testing_support::fault_injection_available()) {                                 \
        GTEST_SKIP() << "strace was not found when the tests were configured, or the "  \
                        "programs run under an emulator";                                \
    }
