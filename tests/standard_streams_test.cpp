// Every program and tool run by callers that close a standard stream (cron
// jobs, daemons: `2>&-`) or give a full one: no output may take the closed
// stream's place, and a stream that cannot be written is a failure that
// says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_file;
using testing_support::run_program_with;
using testing_support::ScratchDirectory;
using testing_support::Streams;
using testing_support::write_file;

std::string tool(const std::string& name) { return std::string(TOOLS_DIR) + "/" + name; }

// A small elevation grid that GDAL reads as text, 30 m cells.
std::string ascii_grid()
{
    std::string grid = "ncols 40\nnrows 50\nxllcorner 500000\nyllcorner 4000000\ncellsize 30\n";
    for (int r = 0; r < 50; ++r) {
        for (int c = 0; c < 40; ++c) {
            grid += std::to_string(100 + r * 3 + (c * c) % 17) + (c == 39 ? "\n" : " ");
        }
    }
    return grid;
}

// The files every case starts from: a DEM, a view and its anaglyph, an
// output with a second name (rewritten in place, where a stray message
// would land inside it), and a grid for raster_dem.
void put_fixtures(const fs::path& dir)
{
    write_file(dir / "dem.raw", testing_support::random_bytes(735 * 927, 5));
    write_file(dir / "per.out", testing_support::random_bytes(1024 * 1024, 6));
    write_file(dir / "anaglyph", testing_support::random_bytes(1024 * 1024, 7));
    write_file(dir / "out.raw", Bytes(735 * 927, 1));
    fs::create_hard_link(dir / "out.raw", dir / "out-link.raw");
    const std::string grid = ascii_grid();
    write_file(dir / "grid.asc", Bytes(grid.begin(), grid.end()));
}

struct StreamCase {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::string input;
    std::vector<std::string> outputs;
    std::vector<Streams> closable;  // the streams it runs without
};

std::vector<StreamCase> every_case()
{
    std::vector<StreamCase> cases = {
        // 'x' lights no side: relief warns on standard error, then writes.
        {"relief", RELIEF_PROGRAM, {}, "dem.raw out.raw x 10\n", {"out.raw"},
         {Streams::output_closed, Streams::error_closed}},
        {"anaglyph_init", ANAGLYPH_INIT_PROGRAM, {}, "", {"anaglyph"},
         {Streams::input_closed, Streams::output_closed, Streams::error_closed}},
        {"anaglyph_merge", ANAGLYPH_MERGE_PROGRAM, {}, "", {"anaglyph"},
         {Streams::input_closed, Streams::output_closed, Streams::error_closed}},
        {"raster_terrain", tool("raster_terrain"), {"out.raw"}, "", {"out.raw"},
         {Streams::input_closed, Streams::output_closed, Streams::error_closed}},
        {"raster_views", tool("raster_views"), {"pair", "dem.raw"}, "", {"left.raw", "right.raw"},
         {Streams::input_closed, Streams::output_closed, Streams::error_closed}},
    };
    if (HAVE_PREVIEW) {
        cases.push_back({"raster_preview", tool("raster_preview"), {"dem", "dem.raw", "dem.png"}, "", {"dem.png"},
                         {Streams::input_closed, Streams::output_closed, Streams::error_closed}});
    }
    if (HAVE_DEM_MAKER) {
        // Its report goes to standard output, so only the other two close.
        cases.push_back({"raster_dem", tool("raster_dem"), {"grid.asc", "out.raw"}, "", {"out.raw", "out.hdr"},
                         {Streams::input_closed, Streams::error_closed}});
    }
    return cases;
}

std::vector<Bytes> outputs_of(const fs::path& dir, const StreamCase& c)
{
    std::vector<Bytes> outputs;
    for (const std::string& name : c.outputs) {
        outputs.push_back(fs::exists(dir / name) ? read_file(dir / name) : Bytes{});
    }
    return outputs;
}

class StandardStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreams, AClosedStreamChangesNoOutput)
{
    SKIP_UNLESS_POSIX();
    const StreamCase& c = GetParam();
    const ScratchDirectory reference;
    put_fixtures(reference.path());
    const testing_support::Run usual =
        run_program_with(Streams::as_usual, c.program, reference.path(), c.input, c.arguments);
    ASSERT_EQ(usual.exit_status, 0) << usual.err;
    const std::vector<Bytes> expected = outputs_of(reference.path(), c);

    for (const Streams closed : c.closable) {
        SCOPED_TRACE(static_cast<int>(closed));
        const ScratchDirectory dir;
        put_fixtures(dir.path());
        const testing_support::Run run = run_program_with(closed, c.program, dir.path(), c.input, c.arguments);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(outputs_of(dir.path(), c), expected);
        EXPECT_EQ(read_file(dir / "out.raw"), read_file(dir / "out-link.raw")) << "one file under two names";
    }
}

TEST_P(StandardStreams, HelpToAFullOrClosedOutputIsAFailureThatSaysWhy)
{
    SKIP_UNLESS_POSIX();
    const StreamCase& c = GetParam();
    const ScratchDirectory dir;
    for (const std::string option : {"--help", "--version"}) {
        const testing_support::Run full = run_program_with(Streams::output_full, c.program, dir.path(), "", {option});
        EXPECT_EQ(full.exit_status, 1) << option;
        EXPECT_EQ(full.err, c.name + std::string(": cannot write to standard output: No space left on device\n"));
        const testing_support::Run closed =
            run_program_with(Streams::output_closed, c.program, dir.path(), "", {option});
        EXPECT_EQ(closed.exit_status, 1) << option;
        EXPECT_EQ(closed.err, c.name + std::string(": cannot write to standard output: Bad file descriptor\n"));
    }
    EXPECT_TRUE(testing_support::names_in(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, StandardStreams, ::testing::ValuesIn(every_case()),
                         [](const auto& info) { return info.param.name; });

// The report is the last thing raster_dem writes: when it cannot be, the
// message says why and that both files hold the new DEM, and no file took
// the place of a closed standard output.
TEST(RasterDemReport, ThatCannotBeWrittenSaysWhyAndWhereTheDemIs)
{
    SKIP_UNLESS_POSIX();
    if (!HAVE_DEM_MAKER) {
        GTEST_SKIP() << "raster_dem was not built (no GDAL)";
    }
    const ScratchDirectory reference;
    put_fixtures(reference.path());
    ASSERT_EQ(run_program_with(Streams::as_usual, tool("raster_dem"), reference.path(), "", {"grid.asc", "out.raw"})
                  .exit_status,
              0);
    for (const auto& [streams, reason] : {std::pair{Streams::output_full, "No space left on device"},
                                          std::pair{Streams::output_closed, "Bad file descriptor"}}) {
        const ScratchDirectory dir;
        put_fixtures(dir.path());
        const testing_support::Run run =
            run_program_with(streams, tool("raster_dem"), dir.path(), "", {"grid.asc", "out.raw"});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, std::string("raster_dem: cannot write to standard output: ") + reason +
                               " (the report); 'out.raw' and 'out.hdr' hold the new DEM\n");
        EXPECT_EQ(read_file(dir / "out.raw"), read_file(reference / "out.raw"));
        EXPECT_EQ(read_file(dir / "out-link.raw"), read_file(reference / "out.raw"));
        EXPECT_EQ(read_file(dir / "out.hdr"), read_file(reference / "out.hdr"));
    }
    const ScratchDirectory quiet;
    put_fixtures(quiet.path());
    const testing_support::Run run =
        run_program_with(Streams::output_full, tool("raster_dem"), quiet.path(), "", {"--quiet", "grid.asc", "out.raw"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

}  // namespace
