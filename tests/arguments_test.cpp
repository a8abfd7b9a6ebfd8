// Every program answers --help and --version and refuses other arguments,
// and none of these runs reads or touches a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_file;
using testing_support::write_file;

// Runs each program with a table of argument lists and compares exit status, output and the
// directory's files with what the table expects. cases_for builds six cases for a program,
// every_case joins those of the three programs, and the parameterized test takes one case at a
// time in a fresh scratch directory.
struct ArgumentCase {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    int exit_status;
    std::string out_start;  // what standard output starts with
    std::string err;
};

// The programs name themselves without directory or extension: build/relief.exe gives relief.
std::string program_name(const std::string& path) { return fs::path(path).stem().string(); }

std::vector<ArgumentCase> cases_for(const std::string& label, const std::string& program)
{
    const std::string name = program_name(program);
    const std::string refusal = name + ": takes no arguments (see " + name + " --help)\n";
    // The label keeps test names unique across programs, as GoogleTest requires. Help and version
    // count only as the sole argument, and a refusal exits with 2, not with the 1 of a failed run.
    return {
        {label + "Help", program, {"--help"}, 0, "Usage: " + name + "\n", ""},
        {label + "ShortHelp", program, {"-h"}, 0, "Usage: " + name + "\n", ""},
        {label + "Version", program, {"--version"}, 0, name + " " + RASTER_VERSION + "\n", ""},
        {label + "UnknownOption", program, {"--force"}, 2, "", refusal},
        {label + "StrayFileName", program, {"per.out"}, 2, "", refusal},
        {label + "HelpAmongOthers", program, {"--help", "x"}, 2, "", refusal},
    };
}

std::vector<ArgumentCase> every_case()
{
    std::vector<ArgumentCase> all;
    for (const auto& [label, program] : std::vector<std::pair<std::string, std::string>>{
             {"Relief", RELIEF_PROGRAM}, {"Init", ANAGLYPH_INIT_PROGRAM}, {"Merge", ANAGLYPH_MERGE_PROGRAM}}) {
        const auto cases = cases_for(label, program);
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

// Keyed by name, so two snapshots compare equal whatever order the directory is listed in.
std::map<std::string, Bytes> files_in(const fs::path& directory)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreAnsweredWithoutTouchingAFile)
{
    const ArgumentCase& c = GetParam();
    const testing_support::ScratchDirectory dir;
    // A finished anaglyph and the second view, as after a whole road.
    write_file(dir / "anaglyph", testing_support::random_bytes(1024 * 1024, 1));
    write_file(dir / "per.out", testing_support::random_bytes(1024 * 1024, 2));
    write_file(dir / "dem.raw", testing_support::random_bytes(735 * 927, 3));
    const auto before = files_in(dir.path());

    const testing_support::Run run =
        testing_support::run_program(c.program, dir.path(), "dem.raw dem.raw t 1\n", c.arguments);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
    // An empty prefix matches any output, so these cases need the whole output compared.
    if (c.out_start.empty()) {
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
    // Shows a file added, removed or changed in content.
    EXPECT_EQ(files_in(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Programs, Arguments, ::testing::ValuesIn(every_case()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
