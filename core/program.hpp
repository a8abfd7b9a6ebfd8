// The frame of every program: answer --help and --version, refuse arguments
// it does not take, run its flow, and turn a failure into one line on
// standard error and a non-zero exit status.
#pragma once

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "core/failure.hpp"

namespace raster {

inline constexpr const char* project_version = RASTER_VERSION;

inline constexpr int usage_status = 2;

// A program's usage is written once, in `usage`: its forms after the name,
// one a line, a line that goes on beginning with a space. --help shows
//     Usage: name first form
//                 ... which goes on
//            name second form
// and a wrong command line gets, on one line,
//     usage: name first form ... which goes on, or name second form (see name --help)
struct Program {
    const char* name;
    const char* usage;     // "" for a program that takes no arguments
    const char* help;      // what --help says after the usage, ending with a line end
    bool takes_arguments;  // false: any argument but --help, -h and --version is refused
};

// The --help text.
[[nodiscard]] std::string help_text(const Program& program);

// The refusal of a command line that matches no form of the usage.
[[nodiscard]] UsageError usage_error(const Program& program);

// Returns EXIT_SUCCESS when `flow(arguments)` returns; when it throws, prints
// "<program>: <reason>" on standard error and returns EXIT_FAILURE, or
// usage_status for a UsageError. --help (or -h) and --version, alone, print
// their text on standard output and run nothing.
template <class Flow>
int run_program(const Program& program, int argc, char** argv, Flow flow) noexcept
{
    set_program_name(program.name);
    if (!guard_standard_streams()) {
        return EXIT_FAILURE;  // no message can be trusted to reach the user
    }
    try {
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
        if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
            print(help_text(program));
            return EXIT_SUCCESS;
        }
        if (arguments.size() == 1 && arguments[0] == "--version") {
            print(std::string(program.name) + " " + project_version + "\n");
            return EXIT_SUCCESS;
        }
        if (!arguments.empty() && !program.takes_arguments) {
            throw UsageError(std::string("takes no arguments (see ") + program.name + " --help)");
        }
        flow(arguments);
        return EXIT_SUCCESS;
    } catch (const std::bad_alloc&) {
        report("out of memory");
    } catch (const UsageError& failure) {
        report(failure.what());
        return usage_status;
    } catch (const std::exception& failure) {
        report(failure.what());
    }
    return EXIT_FAILURE;
}

}  // namespace raster
