// What raster_dem writes and where: never over its input or a file of the
// input's, nothing beside a device, a mask that GDAL reads, and a report
// whose every line prints and whose last line works.
#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_injection.hpp"
#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;  // the scratch folders, runs and files of every test

using gdal_fixtures::Placement;
using gdal_fixtures::write_grid;
using gdal_fixtures::write_picture;

// A `columns` x `rows` grid of `value(column, row)`; NaN is a cell without
// data.
template <typename Value>
gdal_fixtures::Grid grid_of(int columns, int rows, const Value& value)
{
    gdal_fixtures::Grid grid{columns, rows, std::vector<double>(std::size_t(columns) * std::size_t(rows))};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            grid.values[std::size_t(r) * std::size_t(columns) + std::size_t(c)] = value(c, r);
        }
    }
    return grid;
}

// Every file of a folder and its bytes: what "touch nothing" compares.
std::map<std::string, Bytes> contents_of(const fs::path& directory)
{
    std::map<std::string, Bytes> contents;
    for (const std::string& name : names_in(directory)) {
        contents[name] = fs::is_regular_file(directory / name) ? read_file(directory / name) : Bytes{};
    }
    return contents;
}

std::string last_line(const std::string& text) { return text.substr(text.rfind('\n', text.size() - 2) + 1); }

// The mask GDAL reads with `raster`: its flags and its bytes.
struct Mask {
    int flags = 0;
    Bytes bytes;
};

Mask mask_of(const fs::path& raster)
{
    Mask mask;
    const GDALDatasetH file = GDALOpenEx(raster.string().c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr);
    if (file == nullptr) {
        ADD_FAILURE() << "GDAL cannot open " << raster;
        return mask;
    }
    const GDALRasterBandH band = GDALGetRasterBand(file, 1);
    mask.flags = GDALGetMaskFlags(band);
    mask.bytes.resize(raster_bytes);
    EXPECT_EQ(GDALRasterIO(GDALGetMaskBand(band), GF_Read, 0, 0, width, height, mask.bytes.data(), width, height,
                           GDT_Byte, 0, 0),
              CE_None);
    GDALClose(file);
    return mask;
}

class RasterDemOutputs : public ::testing::Test {
protected:
    ScratchDirectory dir;
    const std::string tool = std::string(TOOLS_DIR) + "/raster_dem";

    // A longitude and latitude grid: warped to UTM, it has an outside in
    // the corners of the frame that holds all of it.
    void SetUp() override
    {
        const double cell = 1.0 / 200;
        const std::array<double, 6> geotransform{13.0, cell, 0, 46.0, 0, -cell};
        write_grid(
            dir / "survey.tif", "GTiff", GDT_Float32,
            grid_of(200, 250,
                    [](int c, int r) { return 300 + 2.0 * c + 0.5 * r + 40 * std::sin(c / 9.0) * std::cos(r / 7.0); }),
            Placement{geotransform, 4326, {}});
    }

    testing_support::Run raster_dem(const std::vector<std::string>& arguments) const
    {
        return testing_support::run_program(tool, dir.path(), "", arguments);
    }

    testing_support::Run shell(const std::string& command) const
    {
        const std::string relief_dir = fs::path(RELIEF_PROGRAM).parent_path().string();
        return testing_support::run_program("/bin/sh", dir.path(), "",
                                            {"-c", "PATH='" + relief_dir + "':$PATH; " + command});
    }
};

struct AliasCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;  // the whole of standard error
};

// The input, under its own name or through a link, and the header of an
// EHdr or ENVI input are never written over, nor the DEM by its own header:
// the run is refused before it writes anything.
TEST_F(RasterDemOutputs, RefusesAnOutputThatIsTheInputOrAFileOfIt)
{
    SKIP_UNLESS_POSIX();
    fs::create_symlink("survey.tif", dir / "link.tif");
    fs::create_hard_link(dir / "survey.tif", dir / "second.tif");
    const GDALDatasetH survey = GDALOpen((dir / "survey.tif").string().c_str(), GA_ReadOnly);
    ASSERT_NE(survey, nullptr);
    for (const auto& [driver, name] : {std::pair{"EHdr", "n45.bil"}, std::pair{"ENVI", "e1.raw"}}) {
        GDALClose(GDALCreateCopy(GDALGetDriverByName(driver), (dir / name).string().c_str(), survey, FALSE, nullptr,
                                 nullptr, nullptr));
    }
    GDALClose(survey);
    ASSERT_TRUE(fs::exists(dir / "n45.hdr"));
    ASSERT_TRUE(fs::exists(dir / "e1.hdr"));
    ASSERT_TRUE(fs::exists(dir / "n45.prj"));
    fs::create_symlink("n45.hdr", dir / "other.hdr");

    const std::string destroys = ": writing it would destroy the input; nothing was written, choose another OUTPUT\n";
    const std::vector<AliasCase> cases = {
        {"ItsOwnName",
         {"survey.tif", "survey.tif"},
         "OUTPUT 'survey.tif' is the same file as 'survey.tif', the input" + destroys},
        {"ASymbolicLink",
         {"survey.tif", "link.tif"},
         "OUTPUT 'link.tif' is the same file as 'survey.tif', the input" + destroys},
        {"AHardLink",
         {"second.tif", "survey.tif"},
         "OUTPUT 'survey.tif' is the same file as 'second.tif', the input" + destroys},
        {"TheHeaderOfAnEhdrInput",
         {"n45.bil", "n45.raw"},
         "the header 'n45.hdr' of OUTPUT is the same file as 'n45.hdr', a file of the input 'n45.bil'" + destroys},
        {"TheHeaderOfAnEnviInput",
         {"e1.raw", "e1.bil"},
         "the header 'e1.hdr' of OUTPUT is the same file as 'e1.hdr', a file of the input 'e1.raw'" + destroys},
        {"TheProjectionOfAnEhdrInput",
         {"n45.bil", "n45.prj"},
         "OUTPUT 'n45.prj' is the same file as 'n45.prj', a file of the input 'n45.bil'" + destroys},
        {"AHeaderLinkedToTheInputs",
         {"n45.bil", "other.raw"},
         "the header 'other.hdr' of OUTPUT is the same file as 'n45.hdr', a file of the input 'n45.bil'" + destroys},
        {"ItsOwnHeader",
         {"survey.tif", "dem.hdr"},
         "OUTPUT 'dem.hdr' is the same file as its header 'dem.hdr', which would take the DEM's place; name it "
         "otherwise (dem.raw, say); nothing was written\n"},
    };
    const std::map<std::string, Bytes> before = contents_of(dir.path());
    for (const AliasCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::Run run = raster_dem(c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "raster_dem: " + c.message);
        EXPECT_EQ(contents_of(dir.path()), before);
    }
    // Another name beside them is fine, and leaves them as they were.
    const testing_support::Run apart = raster_dem({"n45.bil", "n45-dem.raw"});
    EXPECT_EQ(apart.exit_status, 0) << apart.err;
    EXPECT_EQ(read_file(dir / "n45.hdr"), before.at("n45.hdr"));
}

// A device gets the DEM and nothing beside it, and the report says so; as
// standard output, the DEM alone goes there and the report to standard
// error.
TEST_F(RasterDemOutputs, ADeviceGetsNoHeaderOrMaskBesideIt)
{
    SKIP_UNLESS_POSIX();
    ASSERT_EQ(raster_dem({"--whole", "survey.tif", "dem.raw"}).exit_status, 0);
    ASSERT_TRUE(fs::exists(dir / "dem.raw.msk")) << "the whole frame has an outside";
    const Bytes dem = read_file(dir / "dem.raw");
    const std::map<std::string, Bytes> before = contents_of(dir.path());
    const auto only_new = [&](std::set<std::string> names) {
        for (const auto& [name, bytes] : before) {
            names.insert(name);
        }
        return names;
    };

    fs::create_symlink("/dev/null", dir / "null.raw");
    const testing_support::Run discarded = raster_dem({"--whole", "survey.tif", "null.raw"});
    EXPECT_EQ(discarded.exit_status, 0) << discarded.err;
    EXPECT_EQ(without_outside_warning(discarded.err), "");
    EXPECT_NE(discarded.out.find("\nno header or mask beside it: 'null.raw' is not a regular file\n"),
              std::string::npos)
        << discarded.out;
    EXPECT_EQ(last_line(discarded.out), "to shade it: write the DEM to a file, which relief reads\n");
    EXPECT_EQ(names_in(dir.path()), only_new({"null.raw"}));

    ASSERT_TRUE(make_fifo(dir / "pipe.raw"));
    const testing_support::Run piped = shell("cat pipe.raw >from-pipe.raw & '" + tool +
                                             "' --whole survey.tif pipe.raw; status=$?; wait; "
                                             "exit $status");
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(read_file(dir / "from-pipe.raw"), dem);
    EXPECT_EQ(names_in(dir.path()), only_new({"null.raw", "pipe.raw", "from-pipe.raw"}));

    const testing_support::Run standard = shell("'" + tool + "' --whole survey.tif /dev/stdout | cat >from-stdout.raw");
    EXPECT_EQ(standard.exit_status, 0) << standard.err;
    EXPECT_EQ(read_file(dir / "from-stdout.raw"), dem) << "the DEM alone, without the report";
    EXPECT_NE(standard.err.find("\nno header or mask beside it: '/dev/stdout' is standard output\n"), std::string::npos)
        << standard.err;
    EXPECT_EQ(contents_of(dir.path()).at("dem.raw.msk"), before.at("dem.raw.msk"));

    // Standard output that is a file: the DEM goes there, and nothing into
    // the folder of the name.
    const testing_support::Run to_file = shell("'" + tool + "' --whole survey.tif /dev/stdout >stdout.raw");
    const bool header_in_devices = fs::exists("/dev/stdout.hdr");
    if (header_in_devices) {
        fs::remove("/dev/stdout.hdr");
    }
    EXPECT_EQ(to_file.exit_status, 0) << to_file.err;
    EXPECT_FALSE(header_in_devices);
    EXPECT_EQ(read_file(dir / "stdout.raw"), dem);
    EXPECT_NE(to_file.err.find("\nno header or mask beside it: '/dev/stdout' is standard output\n"), std::string::npos)
        << to_file.err;
}

struct NameCase {
    const char* name;
    std::string output;
    std::string last_line;  // empty: a command that works
};

// The last line of the report is a command that shades the DEM, or says
// why relief could not take the name; no line holds a control byte.
TEST_F(RasterDemOutputs, TheLastLineOfTheReportIsACommandThatWorksOrSaysWhyNot)
{
    SKIP_UNLESS_POSIX();
    const std::vector<NameCase> cases = {
        {"Plain", "dem.raw", ""},
        {"AQuoteAPercentAndABackslash", "it's100%\\.raw", ""},
        {"AControlByte", "e\x1bsc.raw", ""},
        {"NotUtf8", "caf\xe9.raw", ""},
        {"ABlank", "my dem.raw",
         "to shade it: give OUTPUT a name without blanks; relief takes one word a name, and 'my dem.raw' holds a "
         "blank\n"},
        {"ANewline", "two\nlines.raw",
         "to shade it: give OUTPUT a name without blanks; relief takes one word a name, and 'two\\x0alines.raw' "
         "holds a blank\n"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::Run run = raster_dem({"survey.tif", c.output});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(std::count_if(run.out.begin(), run.out.end(),
                                [](char byte) { return (byte >= 0 && byte < 0x20 && byte != '\n') || byte == 0x7f; }),
                  0)
            << "control bytes on standard output";
        const std::string last = last_line(run.out);
        if (!c.last_line.empty()) {
            EXPECT_EQ(last, c.last_line);
            continue;
        }
        ASSERT_EQ(last.rfind("to shade it: printf '", 0), 0U) << last;
        const fs::path shaded = dir / (c.output.substr(0, c.output.size() - 4) + "-shaded.raw");
        const testing_support::Run shading = shell(last.substr(13));
        EXPECT_EQ(shading.exit_status, 0) << shading.err;
        EXPECT_EQ(fs::exists(shaded) ? read_file(shaded).size() : 0U, raster_bytes) << last;
    }
}

// Two runs writing one DEM: the header that one removes is gone for the
// other, which goes on.
TEST_F(RasterDemOutputs, AHeaderThatAnotherRunRemovedIsNoFailure)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    ASSERT_EQ(raster_dem({"survey.tif", "dem.raw"}).exit_status, 0);
    const Bytes header = read_file(dir / "dem.hdr");
    write_file(dir / "dem.hdr", Bytes{'o', 'l', 'd'});
    // The run's one removal is that of the old header.
    const testing_support::Run run =
        testing_support::run_program("strace", dir.path(), "",
                                     {"-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink", "-e",
                                      "inject=unlink:error=ENOENT:when=1", tool, "-q", "survey.tif", "dem.raw"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "dem.hdr"), header);
}

// The mask beside the DEM marks the outside of the data, voids being
// ground; GDAL reads it, and with it beside the relief; a DEM without an
// outside takes an old one away.
TEST_F(RasterDemOutputs, WritesTheMaskOfTheOutsideThatGdalReads)
{
    SKIP_UNLESS_POSIX();
    const std::array<double, 6> geotransform{300000, 10, 0, 4000000, 0, -10};
    write_grid(dir / "disc.tif", "GTiff", GDT_Float32,
               grid_of(300, 300,
                       [](int c, int r) {
                           const double from_centre = std::hypot(c - 150.0, r - 150.0);
                           return from_centre < 120 && from_centre >= 5 ? 100 + c * 0.5 : NAN;
                       }),
               Placement{geotransform, 32633, {}});
    const testing_support::Run run = raster_dem({"disc.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("\nmask: 'dem.raw.msk' marks the outside of the data for GDAL (0), the ground (255)\n"),
              std::string::npos)
        << run.out;
    const std::string voids = " in voids, filled to continue the slopes around them; ";
    const std::size_t at = run.out.find(voids);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::size_t outside = std::stoul(run.out.substr(at + voids.size()));

    const Mask mask = mask_of(dir / "dem.raw");
    EXPECT_EQ(mask.flags, GMF_PER_DATASET);
    ASSERT_EQ(mask.bytes.size(), raster_bytes);
    EXPECT_EQ(std::count(mask.bytes.begin(), mask.bytes.end(), 0), std::ptrdiff_t(outside));
    EXPECT_EQ(std::count(mask.bytes.begin(), mask.bytes.end(), 255), std::ptrdiff_t(raster_bytes - outside));
    EXPECT_EQ(mask.bytes[0], 0) << "a corner lies outside the disc";
    EXPECT_EQ(mask.bytes[raster_bytes / 2 + width / 2], 255) << "the void in the middle is ground";

    // The relief, given the DEM's header and mask, has the same mask.
    ASSERT_EQ(shell("printf 'dem.raw shaded.raw b 10\\n' | relief >/dev/null && cp dem.hdr shaded.hdr && "
                    "cp dem.raw.msk shaded.raw.msk")
                  .exit_status,
              0);
    EXPECT_EQ(mask_of(dir / "shaded.raw").bytes, mask.bytes);

    // A report that cannot be written names the three files that hold the DEM.
    const testing_support::Run closed =
        run_program_with(Streams::output_closed, tool, dir.path(), "", {"disc.tif", "dem.raw"});
    EXPECT_EQ(closed.exit_status, 1);
    EXPECT_EQ(closed.err, "raster_dem: cannot write to standard output: Bad file descriptor (the report); 'dem.raw', "
                          "'dem.hdr' and 'dem.raw.msk' hold the new DEM\n");
    EXPECT_EQ(mask_of(dir / "dem.raw").bytes, mask.bytes);

    // A DEM whose data fill the frame has no mask, and no old one stays.
    const testing_support::Run inside =
        raster_dem({"--window", "301000", "3998000", "302000", "3999000", "disc.tif", "dem.raw"});
    ASSERT_EQ(inside.exit_status, 0) << inside.err;
    EXPECT_EQ(inside.out.find("mask"), std::string::npos) << inside.out;
    EXPECT_FALSE(fs::exists(dir / "dem.raw.msk"));
    EXPECT_EQ(mask_of(dir / "dem.raw").flags, GMF_ALL_VALID);
}

// The mask belongs to the DEM as its header does: a failure that leaves
// the old DEM or no DEM takes the old mask away with the old header.
TEST_F(RasterDemOutputs, NeverLeavesADemBesideTheMaskOfAnotherRun)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    ASSERT_EQ(raster_dem({"--whole", "survey.tif", "dem.raw"}).exit_status, 0);
    ASSERT_TRUE(fs::exists(dir / "dem.raw.msk"));
    // A DEM with a second name is rewritten in place, where a full disk
    // leaves it part old and part new.
    fs::create_hard_link(dir / "dem.raw", dir / "copy.raw");
    const testing_support::Run run = testing_support::run_failing_on_path(
        "write", "ENOSPC", fs::canonical(dir / "dem.raw"), tool, dir.path(), "", {"--whole", "survey.tif", "dem.raw"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "raster_dem: cannot write 'dem.raw': No space left on device; its old header 'dem.hdr' and "
                       "its old mask 'dem.raw.msk' were removed, as they describe the old DEM\n");
    EXPECT_FALSE(fs::exists(dir / "dem.hdr"));
    EXPECT_FALSE(fs::exists(dir / "dem.raw.msk"));

    // A mask that cannot take its name leaves the new DEM with its header:
    // the renames are those of the header and the mask.
    const testing_support::Run unwritable =
        testing_support::run_program("strace", dir.path(), "",
                                     {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                      "inject=rename:error=EIO:when=2", tool, "--whole", "survey.tif", "dem.raw"});
    EXPECT_EQ(unwritable.exit_status, 1);
    EXPECT_EQ(unwritable.err, "raster_dem: cannot replace 'dem.raw.msk': Input/output error; 'dem.raw' and 'dem.hdr' "
                              "hold the new DEM, without its mask\n");
    EXPECT_FALSE(fs::exists(dir / "dem.raw.msk"));

    // A mask that cannot be removed leaves the old DEM without its header.
    fs::create_directory(dir / "dem.raw.msk");
    write_file(dir / "dem.raw.msk" / "notes", Bytes{'k', 'e', 'e', 'p'});
    const Bytes old_dem = read_file(dir / "dem.raw");
    const testing_support::Run kept = raster_dem({"survey.tif", "dem.raw"});
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_EQ(kept.err, "raster_dem: cannot remove the old mask 'dem.raw.msk': Directory not empty; 'dem.raw' is "
                        "as it was, and its old header 'dem.hdr' was removed\n");
    EXPECT_EQ(read_file(dir / "dem.raw"), old_dem);
    EXPECT_FALSE(fs::exists(dir / "dem.hdr"));
}

struct PictureCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string expected;  // found in the output, or the whole of standard error when it fails
};

// A picture without georeferencing speaks in columns and rows: --window
// takes them, and the report and the errors give them back.
TEST_F(RasterDemOutputs, APictureWithoutGeoreferencingIsInColumnsAndRows)
{
    write_picture(dir / "heightmap.png", "PNG", GDT_Byte,
                  grid_of(735, 927, [](int c, int r) { return (c + 2 * r) % 256; }));
    const std::vector<PictureCase> cases = {
        {"TheWindowAsked",
         {"--window", "100", "150", "600", "781", "heightmap.png", "dem.raw"},
         "window: 500 x 630.612 input pixels, columns 100 ... 600, rows 150.1938776 ... 780.8061224\n"},
        {"AllOfIt",
         {"heightmap.png", "dem.raw"},
         "window: 735 x 927 input pixels, columns 0 ... 735, rows 0 ... 927\n"},
        {"AWindowPastIt",
         {"--window", "1000", "1000", "1600", "1800", "heightmap.png", "dem.raw"},
         "raster_dem: the window 1000 1000 1600 1800 lies outside the data of 'heightmap.png' (columns 0 ... 735, "
         "rows 0 ... 927)\n"},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::Run run = raster_dem(c.arguments);
        if (run.exit_status == 0) {
            EXPECT_EQ(run.out.rfind(c.expected, 0), 0U) << run.out;
        } else {
            EXPECT_EQ(run.err, c.expected);
        }
    }
}

// A raw raster without a header is named for what it is, with what GDAL
// needs to read it; other files that GDAL does not know keep their message.
TEST_F(RasterDemOutputs, ARawRasterWithoutAHeaderIsToldHowToGiveItOne)
{
    write_file(dir / "dem.raw", random_bytes(raster_bytes, 5));
    write_file(dir / "heights", random_bytes(raster_bytes, 6));
    write_file(dir / "notes.txt", Bytes{'h', 'i', '\n'});
    const std::string hint = " not recognized as a supported file format.; GDAL reads a raw raster only with a "
                             "header beside it, such as an ENVI ";
    const std::string rest = " that gives its samples, lines and data type (man raster_dem shows the one of relief's "
                             "DEM)\n";
    EXPECT_EQ(raster_dem({"dem.raw", "out.raw"}).err,
              "raster_dem: cannot open 'dem.raw' as a raster:" + hint + "'dem.hdr'" + rest);
    EXPECT_EQ(raster_dem({"heights", "out.raw"}).err,
              "raster_dem: cannot open 'heights' as a raster:" + hint + "'heights.hdr'" + rest);
    EXPECT_EQ(raster_dem({"notes.txt", "out.raw"}).err,
              "raster_dem: cannot open 'notes.txt' as a raster: not recognized as a supported file format.\n");
    EXPECT_FALSE(fs::exists(dir / "out.raw"));
}

}  // namespace
