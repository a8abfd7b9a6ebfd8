// raster_map's files off the plain road: an input among the files the run
// writes, an output that is no file, a failure after the map took OUTPUT's
// place, a run that fails before it keeps a tile. Each case names what its
// one line says, and which files must stay as they were.
#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// `columns` x `rows` cells of 10 m in UTM: four tiles of the relief by
// default.
void write_ground(const fs::path& path, int columns = 1400, int rows = 1000)
{
    gdal_fixtures::Grid grid{columns, rows, std::vector<double>(std::size_t(columns) * rows)};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            grid.values[std::size_t(r) * columns + c] = 300 + 0.2 * c + 80 * std::sin(c / 61.0) * std::cos(r / 47.0);
        }
    }
    gdal_fixtures::write_grid(path, "GTiff", GDT_Float32, grid, {{500000, 10, 0, 5000000, 0, -10}, 32633, {}});
}

// Every file under `directory`, by its path there, with its bytes.
std::map<std::string, Bytes> files_under(const fs::path& directory)
{
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = fs::relative(entry.path(), directory).string();
        files[name] = entry.is_regular_file() ? read_file(entry.path()) : Bytes{'/'};
    }
    return files;
}

class MapSafety : public ::testing::Test {
protected:
    ScratchDirectory dir;
    const std::string tool = RASTER_MAP_PROGRAM;

    void SetUp() override
    {
        write_ground(dir / "ground.tif");
        ASSERT_EQ(raster_map({"relief", "ground.tif", "first.tif", "--tiles", "T", "--quiet"}).exit_status, 0);
    }

    [[nodiscard]] testing_support::Run raster_map(const std::vector<std::string>& arguments) const
    {
        return run_program(tool, dir.path(), "", arguments);
    }

    [[nodiscard]] testing_support::Run shell(const std::string& command) const
    {
        return run_program("/bin/sh", dir.path(), "", {"-c", command});
    }

    static void expect_one_line(const testing_support::Run& run, int status, const std::vector<std::string>& said)
    {
        EXPECT_EQ(run.exit_status, status);
        EXPECT_EQ(run.err.rfind("raster_map: ", 0), 0U) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const std::string& words : said) {
            EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        }
    }
};

struct RefusedCase {
    const char* name;
    std::string prepare;  // a shell command run first in the folder
    std::vector<std::string> arguments;
    std::vector<std::string> said;
};

// An input that is, or is made of, files that the run would write (the
// tiles of an earlier map kept in DIR, or OUTPUT's own), and an OUTPUT that
// is no file: refused before any work, every file as it was, nothing made.
TEST_F(MapSafety, AnInputAmongTheWrittenFilesOrAnOutputThatIsNoFileIsRefused)
{
    SKIP_UNLESS_POSIX();
    const std::vector<RefusedCase> cases = {
        {"AMosaicOfTheKeptTiles",
         "gdalbuildvrt -q tiles.vrt T/tile-*.f64",
         {"relief", "tiles.vrt", "again.tif", "--tiles", "T", "--pixel", "10"},
         {"the kept tile 'T/tile-000-000.f64' is the same file as 'T/tile-000-000.f64', a file of the input "
          "'tiles.vrt'",
          "nothing was written, choose another DIR"}},
        {"AKeptTile",
         "",
         {"relief", "T/tile-000-000.f64", "again.tif", "--tiles", "T"},
         {"the kept tile 'T/tile-000-000.f64' is the same file as 'T/tile-000-000.f64', the input"}},
        {"AKeptTileThroughALink",
         "ln -s T/tile-000-000.f64 linked.f64 && ln -s T/tile-000-000.hdr linked.hdr",
         {"relief", "linked.f64", "again.tif", "--tiles", "T"},
         {"the kept tile 'T/tile-000-000.f64' is the same file as 'linked.f64', the input"}},
        {"APngsCoordinateSystem",
         "gdal_translate -q -of PNG -ot Byte -scale ground.tif picture.png && "
         "ln picture.png.aux.xml linked.png.aux.xml",
         {"relief", "picture.png", "linked.png"},
         {"'linked.png.aux.xml', beside OUTPUT, is the same file as 'picture.png.aux.xml', a file of the input"}},
        {"APipe", "mkfifo pipe.tif", {"relief", "ground.tif", "pipe.tif"}, {"OUTPUT 'pipe.tif' is no regular file"}},
        {"ADeviceThroughALink",
         "ln -s /dev/null null.tif",
         {"relief", "ground.tif", "null.tif"},
         {"OUTPUT 'null.tif' is no regular file"}},
        {"AFolder", "mkdir folder.tif", {"relief", "ground.tif", "folder.tif"}, {"OUTPUT 'folder.tif' is no regular file"}},
        {"TheTilesFolderNamedAsOutput",
         "",
         {"relief", "ground.tif", "out.tif", "--tiles", "out.tif/deeper"},
         {"OUTPUT 'out.tif' is no regular file"}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.prepare.empty()) {
            ASSERT_EQ(shell(c.prepare).exit_status, 0) << c.prepare;
        }
        const std::map<std::string, Bytes> before = files_under(dir.path());
        const testing_support::Run run = raster_map(c.arguments);
        expect_one_line(run, 1, c.said);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files_under(dir.path()), before) << "a file changed, or something was left";
    }
}

struct LateCase {
    const char* name;
    std::string command;
    std::vector<std::string> said;
};

// A failure once the new map has taken OUTPUT's place (the report to a
// full disk, the tiles' script that cannot be written) says so.
TEST_F(MapSafety, AFailureAfterTheMapIsInPlaceSaysSo)
{
    SKIP_UNLESS_POSIX();
    const std::string run = "'" + tool + "' relief ground.tif ";
    const std::vector<LateCase> cases = {
        {"TheReport", run + "map.tif >/dev/full",
         {"cannot write to standard output: No space left on device; 'map.tif' holds the new map"}},
        {"TheReportOfAPng", run + "map.png >/dev/full",
         {"; 'map.png', 'map.pgw' and 'map.png.aux.xml' hold the new map"}},
        {"TheTilesScript", "mkdir -p S/shade-tiles.sh && " + run + "map.tif --tiles S --quiet",
         {"cannot create 'S/shade-tiles.sh'", "; 'map.tif' holds the new map"}},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::Run late = shell(c.command);
        EXPECT_EQ(late.exit_status, 1);
        EXPECT_EQ(std::count(late.err.begin(), late.err.end(), '\n'), 1) << late.err;
        for (const std::string& words : c.said) {
            EXPECT_NE(late.err.find(words), std::string::npos) << late.err;
        }
    }
    EXPECT_EQ(read_file(dir / "map.tif"), read_file(dir / "first.tif"));
}

// SIGTERM, SIGHUP and SIGINT in the middle of a run remove its drafts
// before it ends, as the signal would have ended it; the old map stays.
TEST_F(MapSafety, ATerminationSignalTakesTheDraftsWithTheRun)
{
    SKIP_UNLESS_POSIX();
    write_ground(dir / "wide.tif", 5000, 3000);
    const Bytes old = read_file(dir / "first.tif");
    for (const std::string signal : {"TERM", "HUP", "INT"}) {
        SCOPED_TRACE(signal);
        // Job control, so that the run in the background takes SIGINT.
        const testing_support::Run run = run_program(
            "/bin/bash", dir.path(), "",
            {"-c", "set -m; cp first.tif map.tif; '" + tool + "' anaglyph wide.tif map.tif --quiet & map=$!; "
                   "watched=0; while [ $watched -lt 20000 ] && [ -z \"$(find . -maxdepth 1 -name '.map.tif.*' -size +100k)\" ]; do "
                   "watched=$((watched + 1)); done; "
                   "kill -" + signal + " $map; wait $map; echo status $?"});
        const std::map<std::string, int> statuses{{"TERM", 143}, {"HUP", 129}, {"INT", 130}};
        EXPECT_EQ(run.out, "status " + std::to_string(statuses.at(signal)) + "\n") << run.err;
        EXPECT_EQ(read_file(dir / "map.tif"), old);
        for (const std::string& name : names_in(dir.path())) {
            EXPECT_NE(name[0], '.') << name << " left beside the map";
        }
    }
}

// Names with a line break in them (OUTPUT's, DIR's) stay on their lines
// of the report, as they would in a message.
TEST_F(MapSafety, TheReportShowsEveryNamePrintably)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map({"relief", "ground.tif", "m\nap.tif", "--tiles", "t\nd"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("\noutput    'm\\x0aap.tif'\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" kept in 't\\x0ad', with "), std::string::npos) << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.size() > 10 && line[9] == ' ' && line[10] != ' ') << "a line without its heading: " << line;
    }
}

// Flat ground suggests no scale: the report says so as raster_dem's does,
// on either road, rather than a scale of 0.
TEST_F(MapSafety, OnFlatGroundTheReportSaysAnyScale)
{
    SKIP_UNLESS_POSIX();
    gdal_fixtures::Grid flat{600, 600, std::vector<double>(600 * 600, 100)};
    gdal_fixtures::write_grid(dir / "flat.tif", "GTiff", GDT_Float32, flat, {{500000, 10, 0, 5000000, 0, -10}, 32633, {}});
    for (const std::vector<std::string>& road : {std::vector<std::string>{}, {"--byte-tiles"}}) {
        SCOPED_TRACE(testing::PrintToString(road));
        std::vector<std::string> arguments{"relief", "flat.tif", "flat-map.tif"};
        arguments.insert(arguments.end(), road.begin(), road.end());
        const testing_support::Run run = raster_map(arguments);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_NE(run.out.find("\nscale     any; the DEM is flat\n"), std::string::npos) << run.out;
    }
}

}  // namespace
