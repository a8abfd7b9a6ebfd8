// Runs the demonstration tools in scratch directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fault_injection.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::write_file;

// The 64-bit FNV-1a hash, which lets a test pin a whole raster as one constant. The byte is mixed
// in before the multiplication, and the product wraps modulo 2^64, so the result is the same on
// every platform. No bytes at all give the starting value.
std::uint64_t fnv1a(const Bytes& bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 1099511628211ULL;
    }
    return hash;
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 02 DF is 2 * 256 + 223 = 735.
// The caller must make sure that at + 3 lies inside the bytes, since nothing here checks it.
std::uint32_t big_endian(const Bytes& bytes, std::size_t at)
{
    // The bytes are widened before they are shifted: a plain uint8_t would be promoted to a signed
    // int, where a top byte of 128 or more does not fit after a shift by 24.
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The previewer is built only where libpng is.
#define SKIP_UNLESS_PREVIEW()                                      \
    if (!HAVE_PREVIEW) {                                           \
        GTEST_SKIP() << "raster_preview was not built (no libpng)"; \
    }

// Each test gets a fixture object of its own, and with it an empty directory that is removed
// afterwards, so no test sees another's files.
class ToolsRun : public ::testing::Test {
protected:
    ScratchDirectory dir;

    // The tool runs with the scratch directory as its working directory and an empty standard
    // input, so plain names in the arguments, and the outputs a tool names by itself, end up in
    // `dir`.
    testing_support::Run run(const std::string& tool, const std::vector<std::string>& arguments) const
    {
        return run_program(std::string(TOOLS_DIR) + "/" + tool, dir.path(), "", arguments);
    }
};

TEST_F(ToolsRun, AnswerHelpAndVersionAndRefuseWrongArgumentsWithoutWritingAFile)
{
    // These two are run without a condition; the others join the list only where the build has
    // them, as there would be no program to start.
    std::vector<std::string> tools{"raster_terrain", "raster_views"};
    if (HAVE_PREVIEW) {
        tools.push_back("raster_preview");
    }
    if (HAVE_DEM_MAKER) {
        tools.push_back("raster_dem");
    }
    for (const std::string& tool : tools) {
        SCOPED_TRACE(tool);
        const testing_support::Run help = run(tool, {"--help"});
        EXPECT_EQ(help.exit_status, 0);
        // "Usage: " is 7 characters, so the prefix compared ends exactly with the tool's name.
        EXPECT_EQ(help.out.substr(0, 7 + tool.size()), "Usage: " + tool);
        EXPECT_EQ(run(tool, {"-h"}).out, help.out);
        EXPECT_EQ(run(tool, {"--version"}).out, tool + " " + RASTER_VERSION + "\n");
        // Five plain words are more than any of these tools accepts, so one list serves them all.
        // Status 2 stands for wrong arguments, as against 1 for work that failed.
        const testing_support::Run wrong = run(tool, {"a", "b", "c", "d", "e"});
        EXPECT_EQ(wrong.exit_status, 2);
        EXPECT_NE(wrong.err.find("(see " + tool + " --help)"), std::string::npos) << wrong.err;
    }
    // Checked once after the loop, this covers the help, version and refused runs of every tool
    // together.
    EXPECT_TRUE(testing_support::names_in(dir.path()).empty());
}

// One refused command line: the tool, what it is given, and a part of the message that must
// appear. The full line is not compared, only its start, its single line end and this part.
struct WrongArgumentsCase {
    const char* tool;
    std::vector<std::string> arguments;
    std::string said;  // in the one line on standard error
};

// Every wrong argument of every tool exits 2 with one line that names it,
// before any file is read or written; a failure of the work exits 1.
TEST_F(ToolsRun, EveryWrongArgumentOfEveryToolExitsTwo)
{
    const std::vector<std::string> map{"relief", "dem.tif", "map.tif"};
    // Puts a valid raster_map command in front of the options, so that the options alone can be at
    // fault: map_with({"--step", "5"}) gives relief dem.tif map.tif --step 5. The options are
    // taken by value because they are extended in place.
    const auto map_with = [&](std::vector<std::string> options) {
        options.insert(options.begin(), map.begin(), map.end());
        return options;
    };
    // None of the input files named in these cases exists in the scratch directory. A tool that
    // opened its input before checking its arguments would therefore complain about the file and
    // miss the expected text.
    std::vector<WrongArgumentsCase> cases = {
        {"raster_terrain", {"--big", "dem.raw"}, "unknown option --big"},
        {"raster_terrain", {"a.raw", "b.raw"}, "usage: raster_terrain"},
        {"raster_views", {"middle", "dem.raw", "texture.raw"}, "the eye is 'left' or 'right', not 'middle'"},
        {"raster_views", {"pair"}, "usage: raster_views"},
        {"raster_views", {"photos", "l.png", "r.png", "--near", "x"}, "--near takes the pixels"},
        {"raster_views", {"photos", "l.png", "r.png", "--near", "2000"}, "not '2000'"},
    };
    if (HAVE_PREVIEW) {
        cases.insert(cases.end(), {
                                      {"raster_preview", {"shade", "a.raw", "a.png"}, "unknown kind 'shade'"},
                                      {"raster_preview", {"relief", "a.raw", "a.png", "0"}, "not '0'"},
                                      {"raster_preview", {"relief", "a.raw", "a.png", "abc"}, "not 'abc'"},
                                  });
    }
    // HAVE_DEM_MAKER stands for raster_map as well as raster_dem here, so the cases of both are
    // added together.
    if (HAVE_DEM_MAKER) {
        cases.insert(cases.end(), {
            {"raster_dem", {"--range", "10", "10", "dem.tif", "dem.raw"}, "--range 10 10: LOW must be below HIGH"},
            {"raster_dem", {"--range", "-1e308", "1e308", "dem.tif", "dem.raw"}, "wider than a number holds"},
            {"raster_dem", {"--range", "1", "x", "dem.tif", "dem.raw"}, "--range 'x' is not a number"},
            {"raster_dem", {"--window", "1", "1", "0", "0", "dem.tif", "dem.raw"}, "XMIN must be below XMAX"},
            {"raster_dem", {"--band", "0", "dem.tif", "dem.raw"}, "--band takes a band number from 1"},
            {"raster_dem", {"--whole", "--window", "0", "0", "1", "1", "dem.tif", "dem.raw"}, "give one"},
            {"raster_map", {"relief", "dem.tif", "map.jpg"}, "OUTPUT 'map.jpg' is named for no map format"},
            {"raster_map", {"relief", "dem.tif", "/dev/null"}, "OUTPUT '/dev/null' is named for no map format"},
            {"raster_map", map_with({"--pixel", "abc"}), "--pixel abc: "},
            {"raster_map", map_with({"--window", "1", "1", "0", "0"}), "XMIN must be below XMAX"},
            {"raster_map", map_with({"--side", "x"}), "--side takes t, r or b"},
            {"raster_map", map_with({"--scale", "abc"}), "--scale 'abc'"},
            {"raster_map", map_with({"--band", "0"}), "--band takes a band number from 1"},
            {"raster_map", map_with({"--step", "5"}), "--step is an option of a plan's lines"},
            {"raster_map", map_with({"--elevations", "0", "600"}), "--elevations is an option of a plan's lines"},
            {"raster_map", map_with({"--tile", "1e10", "0"}), "--tile is an option of a plan's lines"},
            {"raster_map", map_with({"--parts", "P", "--plan"}), "--parts is an option of a plan's lines"},
            {"raster_map", {"line", "2", "relief", "dem.tif", "map.tif"}, "a plan's line of another version"},
            {"raster_map", {"shade", "dem.tif", "map.tif"}, "not 'shade'"},
        });
    }
    for (const WrongArgumentsCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + testing::PrintToString(c.arguments));
        const testing_support::Run refused = run(c.tool, c.arguments);
        EXPECT_EQ(refused.exit_status, 2);
        EXPECT_EQ(refused.out, "");
        // rfind() with position 0 can match only at the very start, so this asks whether the line
        // begins with the tool's name and a colon.
        EXPECT_EQ(refused.err.rfind(std::string(c.tool) + ": ", 0), 0U) << refused.err;
        // Exactly one line end means one message: a usage text printed after it, or a second
        // complaint, would fail here.
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(testing_support::names_in(dir.path()).empty()) << "a refused run wrote a file";
}

TEST_F(ToolsRun, TheSampleTerrainIsTheSameEverywhere)
{
    ASSERT_EQ(run("raster_terrain", {"dem.raw"}).exit_status, 0);
    const Bytes dem = read_file(dir / "dem.raw");
    // The size is asserted first, so that a short or long file is reported as such and not as a
    // puzzling checksum.
    ASSERT_EQ(dem.size(), 735U * 927U);
    // The checksum pins every byte of the terrain. A deliberate change to the terrain needs this
    // constant replaced here and in the test of the dangling link, and the checksums of the sample
    // road with it; the failure message prints the new value in hexadecimal.
    EXPECT_EQ(fnv1a(dem), 0x7d890ecfb8da8fa7ULL) << std::hex << fnv1a(dem);
}

// The terrain is made on threads; one that cannot be started fails the run
// before its output is touched, rather than leaving the others waiting.
TEST_F(ToolsRun, AThreadThatCannotStartFailsTheTerrainAndKeepsTheOldFile)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    // hardware_concurrency() may also return 0 where the number is unknown, and that skips the
    // test too.
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "the terrain starts no thread on one processor";
    }
    // The old content is three bytes that no terrain could be, so any write to the file shows in
    // the comparison below.
    write_file(dir / "dem.raw", Bytes{'o', 'l', 'd'});
    // strace makes just the call of this number fail. With 1 no other thread has been started yet;
    // with 2 the first one has, and it must be brought to an end before the program can report the
    // failure.
    for (const char* when : {"1", "2"}) {
        SCOPED_TRACE(when);
        // -f follows the threads, while -qq and the trace sent to /dev/null keep strace's own
        // lines out of standard error, which is compared whole below. strace ends with the status
        // of the program it ran, so the status checked is raster_terrain's.
        const testing_support::Run failed = run_program(
            "strace", dir.path(), "",
            {"-f", "-qq", "-o", "/dev/null", "-e", "trace=clone,clone3", "-e",
             std::string("inject=clone,clone3:error=EAGAIN:when=") + when, std::string(TOOLS_DIR) + "/raster_terrain",
             "dem.raw"});
        EXPECT_EQ(failed.exit_status, 1);
        EXPECT_EQ(failed.err, "raster_terrain: cannot make the terrain for 'dem.raw': Resource temporarily "
                              "unavailable; 'dem.raw' is untouched\n");
        EXPECT_EQ(read_file(dir / "dem.raw"), (Bytes{'o', 'l', 'd'}));
    }
    // One name means that the failed runs left no temporary file beside the old dem.raw.
    EXPECT_EQ(testing_support::names_in(dir.path()).size(), 1U);
}

TEST_F(ToolsRun, TheTerrainFollowsADanglingLinkToItsTarget)
{
    SKIP_UNLESS_POSIX();
    fs::create_directory(dir / "dems");
    // The target is relative to the link's own folder, and only the folder dems exists so far, so
    // the link points at a file that is still to be made.
    fs::create_symlink("dems/sample.raw", dir / "dem.raw");
    ASSERT_EQ(run("raster_terrain", {"dem.raw"}).exit_status, 0);
    // Writing a new file and renaming it over dem.raw would replace the link itself; the link has
    // to survive and the bytes have to arrive at its target.
    EXPECT_TRUE(fs::is_symlink(dir / "dem.raw"));
    EXPECT_EQ(fnv1a(read_file(dir / "dems" / "sample.raw")), 0x7d890ecfb8da8fa7ULL);
}

// The whole road on the sample gives the same bytes on every platform: the
// relief for three answers, through whichever kernels the processor runs,
// and the anaglyph of the views.
TEST_F(ToolsRun, TheSampleRoadGivesTheSameBytesEverywhere)
{
    ASSERT_EQ(run("raster_terrain", {"dem.raw"}).exit_status, 0);
    // Each text is the end of what the relief program reads from standard input, after the two
    // file names: the first run gets "dem.raw out.raw b 10". The checksums depend on the sample
    // terrain, so they change whenever it does.
    const std::pair<std::string, std::uint64_t> reliefs[] = {
        {"b 10", 0x5098db66e31e3c2aULL}, {"t 0.1", 0x70ffe9dcd2444a26ULL}, {"r -2.5", 0x6dde9d876db01fcdULL}};
    for (const auto& [answers, checksum] : reliefs) {
        // All three runs write the same out.raw, so it must be hashed before the next run replaces
        // it.
        const testing_support::Run shaded = run_program(RELIEF_PROGRAM, dir.path(), "dem.raw out.raw " + answers);
        ASSERT_EQ(shaded.exit_status, 0) << answers;
        EXPECT_EQ(fnv1a(read_file(dir / "out.raw")), checksum) << answers << ": " << std::hex
                                                               << fnv1a(read_file(dir / "out.raw"));
    }
    ASSERT_EQ(run("raster_views", {"pair", "dem.raw"}).exit_status, 0);
    // The two anaglyph programs get no arguments and no input, so the view is handed over as
    // per.out. The order matters: the left view goes to the first program, and only then may the
    // right view replace it for the merge.
    write_file(dir / "per.out", read_file(dir / "left.raw"));
    ASSERT_EQ(run_program(ANAGLYPH_INIT_PROGRAM, dir.path(), "").exit_status, 0);
    write_file(dir / "per.out", read_file(dir / "right.raw"));
    ASSERT_EQ(run_program(ANAGLYPH_MERGE_PROGRAM, dir.path(), "").exit_status, 0);
    EXPECT_EQ(fnv1a(read_file(dir / "anaglyph")), 0x9ac72585a6cfc6abULL)
        << std::hex << fnv1a(read_file(dir / "anaglyph"));
}

// The mean of a view's 9 x 9 pixels around (row, column): the grey that its
// dithered levels show.
double local_mean(const Bytes& view, int row, int column)
{
    // The centre must lie at least 4 pixels from each edge of the 1024 x 1024 view, or the index
    // leaves the row or the array. The sum is at most 81 * 255 = 20655, and dividing by 81.0 keeps
    // the fraction.
    int sum = 0;
    for (int r = row - 4; r <= row + 4; ++r) {
        for (int c = column - 4; c <= column + 4; ++c) {
            sum += view[std::size_t(r) * 1024 + std::size_t(c)];
        }
    }
    return sum / 81.0;
}

TEST_F(ToolsRun, ThePairOfViewsDiffersByItsParallaxAlone)
{
    ASSERT_EQ(run("raster_terrain", {"dem.raw"}).exit_status, 0);
    ASSERT_EQ(run("raster_views", {"pair", "dem.raw"}).exit_status, 0);
    const Bytes left = read_file(dir / "left.raw");
    const Bytes right = read_file(dir / "right.raw");
    ASSERT_EQ(left.size(), 1024U * 1024U);
    ASSERT_EQ(right.size(), 1024U * 1024U);
    EXPECT_NE(left, right);

    // Flat ground has no parallax: both eyes see the same grey at each view
    // pixel, dithered to the fold's levels by the pattern of the screen
    // pixel it lands on, within the frame both see.
    write_file(dir / "flat.raw", Bytes(735 * 927, 0));
    // With noise as the texture, neighbouring pixels differ widely, so views shifted against each
    // other by even one column would break the limit of 17 below.
    write_file(dir / "texture.raw", testing_support::random_bytes(735 * 927, 4));
    // The left view is given a name of its own because a single view otherwise goes to per.out,
    // where the run for the right eye writes next.
    ASSERT_EQ(run("raster_views", {"left", "flat.raw", "texture.raw", "flat-left.raw"}).exit_status, 0);
    ASSERT_EQ(run("raster_views", {"right", "flat.raw", "texture.raw"}).exit_status, 0);
    const Bytes flat_left = read_file(dir / "flat-left.raw");
    const Bytes flat_right = read_file(dir / "per.out");
    for (int r = 2; r < 1022; r += 7) {
        for (int c = 130; c < 890; ++c) {
            const std::size_t at = std::size_t(r) * 1024 + std::size_t(c);
            // The 16 levels are 255 / 15 = 17 greys apart. Dithering turns a grey of 40 into 34 or
            // 51 depending on the screen pixel, so two views of the same grey may differ by one
            // step but not by two.
            ASSERT_LE(std::abs(flat_left[at] - flat_right[at]), 17) << r << ", " << c;
            ASSERT_EQ(flat_left[at] % 17, 0) << r << ", " << c;
        }
    }

    // High ground stands out in front (crossed disparity): on a plateau, the
    // left eye sees the texture further left than the right eye does, so the
    // plateau moves right in the left view and left in the right view.
    Bytes plateau(735 * 927, 0);
    // The texture grows brighter from west to east, 0 at column 0 and 255 at column 734, so a grey
    // in a view tells which terrain column is seen there.
    Bytes columns(735 * 927);
    for (int r = 0; r < 927; ++r) {
        for (int c = 0; c < 735; ++c) {
            // The high ground is rows 301 to 599 and columns 251 to 499. View pixel (512, 512)
            // falls near terrain row 463 and column 367, well inside it, while view row 100 falls
            // near terrain row 90, on the flat.
            plateau[std::size_t(r) * 735 + c] = r > 300 && r < 600 && c > 250 && c < 500 ? 255 : 0;
            columns[std::size_t(r) * 735 + c] = std::uint8_t(c * 255 / 734);  // the texture tells its column
        }
    }
    write_file(dir / "plateau.raw", plateau);
    write_file(dir / "columns.raw", columns);
    ASSERT_EQ(run("raster_views", {"pair", "plateau.raw", "columns.raw"}).exit_status, 0);
    const Bytes plateau_left = read_file(dir / "left.raw");
    const Bytes plateau_right = read_file(dir / "right.raw");
    // A darker mean means a column further left. The margin of 5 greys is about 14 texture
    // columns, more than dithering could leave in a mean over 81 pixels.
    EXPECT_LT(local_mean(plateau_left, 512, 512) + 5, local_mean(plateau_right, 512, 512));
    // The control: at the same view column but off the plateau, the eyes must agree, so the
    // difference above comes from the height and not from a constant shift between the views.
    EXPECT_NEAR(local_mean(plateau_left, 100, 512), local_mean(plateau_right, 100, 512), 1.5);
}

// The anaglyph of the sample's views, as a viewer sees it: each column of
// the screen shows both eyes or neither (a frame, not a strip of one
// colour), and no column inside the frame, at its edges above all, jumps
// more than the picture does elsewhere.
TEST_F(ToolsRun, TheAnaglypsEdgesAreAFrameBothEyesSee)
{
    ASSERT_EQ(run("raster_terrain", {"dem.raw"}).exit_status, 0);
    ASSERT_EQ(run("raster_views", {"pair", "dem.raw"}).exit_status, 0);
    write_file(dir / "per.out", read_file(dir / "left.raw"));
    ASSERT_EQ(run_program(ANAGLYPH_INIT_PROGRAM, dir.path(), "").exit_status, 0);
    write_file(dir / "per.out", read_file(dir / "right.raw"));
    ASSERT_EQ(run_program(ANAGLYPH_MERGE_PROGRAM, dir.path(), "").exit_status, 0);
    const Bytes anaglyph = read_file(dir / "anaglyph");
    ASSERT_EQ(anaglyph.size(), 1024U * 1024U);
    std::vector<int> framed;
    // One byte holds both eyes' levels: 0x3A is 3 for red in the high four bits and 10 for green
    // in the low four. Each colour is judged alone, then its frame is compared with the other's.
    for (const int shift : {4, 0}) {  // red, the left eye's, then green
        SCOPED_TRACE(shift == 4 ? "red" : "green");
        std::vector<double> gradient(1024, 0);
        std::vector<int> lit(1024, 0);
        for (int r = 0; r < 1024; ++r) {
            for (int c = 0; c < 1024; ++c) {
                const int level = anaglyph[std::size_t(r) * 1024 + std::size_t(c)] >> shift & 0x0F;
                // Levels 0 and 1 both count as dark, so a column is lit on a row only from level 2
                // up.
                lit[std::size_t(c)] += level > 1;
                if (c > 0) {
                    const int before = anaglyph[std::size_t(r) * 1024 + std::size_t(c) - 1] >> shift & 0x0F;
                    // Adds up to the mean step between this column and the one to its left over
                    // all 1024 rows. Column 0 has no left neighbour and stays 0.
                    gradient[std::size_t(c)] += std::abs(level - before) / 1024.0;
                }
            }
        }
        std::vector<int> shown;
        for (int c = 0; c < 1024; ++c) {
            // A column is dark on every row or lit on more than 900 of the 1024; a column in
            // between would be a ragged edge.
            EXPECT_TRUE(lit[std::size_t(c)] == 0 || lit[std::size_t(c)] > 900) << "column " << c;
            if (lit[std::size_t(c)] > 0) {
                shown.push_back(c);
            }
        }
        ASSERT_GT(shown.size(), 700U);
        // gradient[c] belongs to the step from c - 1 to c, so the step from the frame into the
        // first shown column is left out, and the last shown column is included. This is a copy:
        // sorting it leaves the gradients in column order for the loop below.
        std::vector<double> inside(gradient.begin() + shown.front() + 1, gradient.begin() + shown.back() + 1);
        std::sort(inside.begin(), inside.end());
        // The median stands for the picture's usual step, since a few large jumps at the edges
        // would raise a mean but hardly move it.
        const double median = inside[inside.size() / 2];
        for (int c = shown.front() + 1; c <= shown.back(); ++c) {
            EXPECT_LE(gradient[std::size_t(c)], 2 * median) << "column " << c;
        }
        // Empty on the pass for red, which only records its first and last shown column; the pass
        // for green must then find the same two.
        if (!framed.empty()) {
            EXPECT_EQ(framed, (std::vector<int>{shown.front(), shown.back()}));
        }
        framed = {shown.front(), shown.back()};
    }
    EXPECT_GE(framed[0], 20);
}

// A view is never written over an input, whatever name or link leads to
// it: the tool refuses before any work and every file stays as it was.
TEST_F(ToolsRun, ViewsAreNeverWrittenOverTheirInputs)
{
    SKIP_UNLESS_POSIX();
    ASSERT_EQ(run("raster_terrain", {"dem.raw"}).exit_status, 0);
    const Bytes dem = read_file(dir / "dem.raw");
    // The three output names lead to different things: left.raw is a separate file with equal
    // bytes, right.raw a symbolic link to dem.raw, and per.out a second name of the same file.
    // Equal content alone must not cause a refusal, but either kind of link must.
    fs::copy_file(dir / "dem.raw", dir / "left.raw");
    fs::create_symlink("dem.raw", dir / "right.raw");
    fs::create_hard_link(dir / "dem.raw", dir / "per.out");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::string elsewhere = ": writing the view would destroy it; nothing was written, run raster_views in "
                                  "another folder\n";
    // The status tells who chose the output: 1 where the tool's own name for it collides, 2 where
    // the OUTPUT argument does. For pair with dem.raw the message names right.raw, because
    // left.raw is only a copy and passes.
    const std::vector<Case> cases{
        {{"pair", "left.raw"}, 1, "raster_views: 'left.raw' is the same file as the input 'left.raw'" + elsewhere},
        {{"pair", "dem.raw"}, 1, "raster_views: 'right.raw' is the same file as the input 'dem.raw'" + elsewhere},
        {{"pair", "left.raw", "dem.raw"}, 1,
         "raster_views: 'left.raw' is the same file as the input 'left.raw'" + elsewhere},
        {{"left", "dem.raw", "left.raw"}, 1, "raster_views: 'per.out' is the same file as the input 'dem.raw'" + elsewhere},
        {{"right", "dem.raw", "left.raw", "right.raw"}, 2,
         "raster_views: 'right.raw' is the same file as the input 'dem.raw': writing the view would destroy it; "
         "nothing was written, choose another OUTPUT\n"},
        {{"photos", "right.raw", "x.jpg"}, 1,
         "raster_views: 'right.raw' is the same file as the input 'right.raw'" + elsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const testing_support::Run refused = run("raster_views", c.arguments);
        EXPECT_EQ(refused.exit_status, c.status);
        EXPECT_EQ(refused.err, c.message);
        EXPECT_EQ(read_file(dir / "dem.raw"), dem);
        EXPECT_EQ(read_file(dir / "left.raw"), dem);
        // Reading through right.raw would not show whether the link had been replaced by a file
        // with the same bytes, so the link itself is checked.
        EXPECT_TRUE(fs::is_symlink(dir / "right.raw"));
        EXPECT_EQ(testing_support::names_in(dir.path()),
                  (std::set<std::string>{"dem.raw", "left.raw", "right.raw", "per.out"}));
    }
}

// Bilinear sampling, then the fold's 16 levels: each row of a smooth ramp
// keeps its own grey on average, the rows between the texture's between
// theirs, where nearest-neighbour sampling would repeat them and plain
// 4-bit levels would make bands 17 greys apart. The outermost rows are the
// frame's.
TEST_F(ToolsRun, ViewsKeepTheGreyOfEveryRowOfARamp)
{
    Bytes ramp(735 * 927);
    for (int r = 0; r < 927; ++r) {
        for (int c = 0; c < 735; ++c) {
            // Row 0 is 0 and row 926 is 255, rounded down to a whole grey; the expected value
            // below has to use the same integer division.
            ramp[std::size_t(r) * 735 + c] = std::uint8_t(r * 255 / 926);
        }
    }
    write_file(dir / "flat.raw", Bytes(735 * 927, 0));
    write_file(dir / "ramp.raw", ramp);
    ASSERT_EQ(run("raster_views", {"left", "flat.raw", "ramp.raw"}).exit_status, 0);
    const Bytes view = read_file(dir / "per.out");
    for (int r = 1; r < 1022; ++r) {
        // Maps the centre of a view row to a texture row. For r = 100 this is 100.5 * 927 / 1024 -
        // 0.5 = 90.48, between row 90 with grey 24 and row 91 with grey 25, so the expected mean
        // is 24.48.
        const double row = (r + 0.5) * 927 / 1024 - 0.5;
        // The cap keeps below + 1 within the last texture row, 926.
        const int below = std::min(int(row), 925);
        const double expected = (below * 255 / 926) + (row - below) * ((below + 1) * 255 / 926 - below * 255 / 926);
        double sum = 0;
        // Single pixels hold only multiples of 17, so the grey shows just as an average. The 640
        // columns from 200 to 839 stay clear of the frame at the sides.
        for (int c = 200; c < 840; ++c) {
            sum += view[std::size_t(r) * 1024 + std::size_t(c)];
        }
        EXPECT_NEAR(sum / 640, expected, 1.0) << "row " << r;
    }
    EXPECT_EQ(view[512], 0);
    EXPECT_EQ(view[1023 * 1024 + 512], 0);
}

TEST_F(ToolsRun, PreviewWritesGreyAndColourPictures)
{
    SKIP_UNLESS_PREVIEW();
    write_file(dir / "relief.raw", Bytes(735 * 927, 99));
    // A byte with different halves, 3 and 10, so the two eyes' levels are not alike.
    write_file(dir / "anaglyph", Bytes(1024 * 1024, 0x3A));
    ASSERT_EQ(run("raster_preview", {"relief", "relief.raw", "relief.png"}).exit_status, 0);
    ASSERT_EQ(run("raster_preview", {"anaglyph", "anaglyph", "anaglyph.png", "256"}).exit_status, 0);

    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const Bytes grey = read_file(dir / "relief.png");
    const Bytes colour = read_file(dir / "anaglyph.png");
    // The checks below read up to byte 25: 8 bytes of signature, 4 of length and 4 of chunk type
    // put the width at 16, the height at 20, the bit depth at 24 and the colour type at 25.
    ASSERT_GT(grey.size(), 26U);
    ASSERT_GT(colour.size(), 26U);
    EXPECT_EQ(Bytes(grey.begin(), grey.begin() + 8), signature);
    // IHDR: width, height, bit depth, colour type (0 grey, 2 RGB).
    EXPECT_EQ(big_endian(grey, 16), 735U);
    EXPECT_EQ(big_endian(grey, 20), 927U);
    EXPECT_EQ(grey[25], 0);
    // The 256 on the command line is a width; the height follows from the square anaglyph and is
    // 256 too.
    EXPECT_EQ(big_endian(colour, 16), 256U);
    EXPECT_EQ(big_endian(colour, 20), 256U);
    EXPECT_EQ(colour[25], 2);
}

TEST_F(ToolsRun, PreviewRefusesMissingAndShortInputsAndBadWidths)
{
    SKIP_UNLESS_PREVIEW();
    testing_support::Run missing = run("raster_preview", {"view", "nothing.raw", "out.png"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "raster_preview: cannot open 'nothing.raw': No such file or directory\n");

    write_file(dir / "short.raw", Bytes(10, 1));
    testing_support::Run short_input = run("raster_preview", {"dem", "short.raw", "out.png"});
    EXPECT_EQ(short_input.exit_status, 1);
    EXPECT_EQ(short_input.err, "raster_preview: 'short.raw' holds 10 bytes, expected 681345 (735 x 927)\n");
    // The file is still the short one, yet the answer is about the width and the status is 2: the
    // arguments are checked before the input's size.
    testing_support::Run wide = run("raster_preview", {"dem", "short.raw", "out.png", "736"});
    EXPECT_EQ(wide.exit_status, 2);
    EXPECT_EQ(wide.err, "raster_preview: the width is a whole number from 1 to 735, not '736'\n");
    // Covers all three refusals, which share this output name.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

// The input is only read: as OUTPUT itself, or through another name.
TEST_F(ToolsRun, PreviewRefusesToWriteOverItsInput)
{
    SKIP_UNLESS_PREVIEW();
    SKIP_UNLESS_POSIX();
    const Bytes dem = testing_support::random_bytes(testing_support::raster_bytes, 11);
    write_file(dir / "dem.raw", dem);
    // A hard link has a different name and no link to follow, so comparing paths would not find
    // it; only the identity of the file does.
    std::filesystem::create_hard_link(dir / "dem.raw", dir / "linked.png");
    for (const char* output : {"dem.raw", "linked.png"}) {
        SCOPED_TRACE(output);
        const testing_support::Run refused = run("raster_preview", {"dem", "dem.raw", output});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(refused.err, std::string("raster_preview: OUTPUT '") + output +
                               "' is the same file as 'dem.raw', the input: writing it would destroy the input; "
                               "nothing was written, choose another OUTPUT\n");
        // Read after each run, because the second case would otherwise start from an input that
        // the first had already damaged.
        EXPECT_EQ(read_file(dir / "dem.raw"), dem);
    }
}

}  // namespace
