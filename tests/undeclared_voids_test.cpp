// Voids that an input does not declare: the rule that tells a void's mark
// among elevations, and raster_dem and raster_map, which name it with the
// option that declares it, --nodata, and with that option read the cells
// as a declared nodata value would have them.
#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "road/elevations.hpp"
#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using End = road::UndeclaredVoids::End;
using namespace testing_support;

constexpr double float_lowest = -3.4028234663852886e38;

// Rolling ground of 200 ... 600 over `count` values.
std::vector<double> ground(std::size_t count)
{
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = 400 + 200 * std::sin(double(i) / 97.0);
    }
    return values;
}

struct SuspectCase {
    const char* name;
    std::vector<std::pair<std::size_t, double>> set;  // the indices and values laid on the ground
    std::optional<End> end;
};

TEST(UndeclaredVoids, TellsAVoidsMarkFromTheGround)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<SuspectCase> cases = {
        {"TheGroundAlone", {}, std::nullopt},
        {"DeclaredVoidsOnly", {{5, nan}, {6, nan}}, std::nullopt},
        {"AHoleOfMinus9999", {{10, -9999}, {11, -9999}, {12, -9999}}, End::lowest},
        {"OneCellOfMinus32768", {{77, -32768}}, End::lowest},
        {"OneCellOfMinus32767", {{77, -32767}}, End::lowest},
        {"TheFloatsLowest", {{3000, float_lowest}}, End::lowest},
        {"OneCellOf1e30", {{4321, 1e30}}, End::highest},
        {"OneCellFarBelow", {{4321, -1e6}}, End::lowest},
        {"APeakWithinReach", {{4321, 30000}}, std::nullopt},
        // Deeper than half of -9999, so that the cells decide (they name
        // no mark: the tool test below).
        {"Minus9999AboveTheLowest", {{1, -9999}, {2, -11000}}, End::lowest},
        {"ADeepOfMinus4000", {{4321, -4000}}, std::nullopt},
    };
    for (const SuspectCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values = ground(100'000);
        for (const auto& [index, value] : c.set) {
            values[index] = value;
        }
        road::UndeclaredVoids whole;
        whole.add(values, values.size());
        EXPECT_EQ(whole.suspect(), c.end);
        // In tiles of a few samples each, as a map gathers them.
        road::UndeclaredVoids tiled;
        for (std::size_t first = 0; first < values.size(); first += 10'000) {
            road::UndeclaredVoids tile;
            tile.add(std::span(values).subspan(first, 10'000), 64);
            tiled.add(tile);
        }
        EXPECT_EQ(tiled.suspect(), c.end);
        // The same tiles with their extremes known, as a map's grounds
        // give them, where no value is NaN.
        if (std::none_of(values.begin(), values.end(), [](double e) { return std::isnan(e); })) {
            road::UndeclaredVoids known;
            for (std::size_t first = 0; first < values.size(); first += 10'000) {
                const std::span<const double> tile_values = std::span(values).subspan(first, 10'000);
                const auto [lowest, highest] = std::minmax_element(tile_values.begin(), tile_values.end());
                road::UndeclaredVoids tile;
                tile.add(tile_values, {*lowest, *highest}, 64);
                known.add(tile);
            }
            EXPECT_EQ(known.suspect(), c.end);
        }
    }
}

TEST(UndeclaredVoids, FlatGroundTakesASpreadOfOne)
{
    std::vector<double> values(10'000, 250);
    values[7] = 251;
    road::UndeclaredVoids small_step;
    small_step.add(values, values.size());
    EXPECT_EQ(small_step.suspect(), std::nullopt);
    values[7] = 1000;
    road::UndeclaredVoids far;
    far.add(values, values.size());
    EXPECT_EQ(far.suspect(), End::highest);
}

// 1500 x 1000 cells of 10 m in UTM, of Float32, with `hole` in a square of
// 40 x 40 cells and, where `declared`, that value as the file's nodata.
void write_holed(const fs::path& path, double hole, std::optional<double> declared)
{
    gdal_fixtures::Grid grid{1500, 1000, std::vector<double>(1'500'000)};
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            const bool in_hole = std::abs(c - 700) < 20 && std::abs(r - 500) < 20;
            grid.values[std::size_t(r) * 1500 + c] = in_hole ? hole : 300 + 0.1 * c + 60 * std::sin(r / 37.0);
        }
    }
    gdal_fixtures::write_grid(path, "GTiff", GDT_Float32, grid, {{500000, 10, 0, 5000000, 0, -10}, 32633, declared});
}

// 300 x 400 cells of 80 m, which raster_dem enlarges about 2.3 times, of
// rolling ground 300 ... 1100 but for a `side` x `side` square of -9999
// and, where given, a `deep` cell in its middle.
void write_coarse_holed(const fs::path& path, int side, std::optional<double> deep = std::nullopt)
{
    gdal_fixtures::Grid grid{300, 400, std::vector<double>(120'000)};
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            const bool in_hole = c >= 150 && c < 150 + side && r >= 200 && r < 200 + side;
            grid.values[std::size_t(r) * 300 + c] = in_hole ? -9999 : 700 + 400 * std::sin(c / 23.0 + r / 31.0);
        }
    }
    if (deep) {
        grid.values[std::size_t(200 + side / 2) * 300 + 150 + side / 2] = *deep;
    }
    gdal_fixtures::write_grid(path, "GTiff", GDT_Float32, grid, {{500000, 80, 0, 5000000, 0, -80}, 32633, {}});
}

// An enlarged hole's pixels overshoot its mark where the hole is wider than
// a few cells, and are more than the sample's outermost share: the warning
// comes all the same, naming the cells' own value.
TEST(UndeclaredVoids, AnEnlargedHoleOfAUsualMarkIsNamed)
{
    for (const int side : {1, 4, 12, 40}) {
        SCOPED_TRACE("a hole of " + std::to_string(side) + " cells a side");
        const ScratchDirectory dir;
        write_coarse_holed(dir / "holed.tif", side);
        const testing_support::Run run = run_program(RASTER_DEM_PROGRAM, dir.path(), "", {"--quiet", "holed.tif", "dem.raw"});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "raster_dem: warning: 'holed.tif' holds -9999 among its elevations, a usual mark of cells "
                           "without data, and declares no nodata value of it: if those cells are voids, give "
                           "--nodata -9999\n");
    }
}

// Cells of -9999 above a deeper trench are ground: its lowest, which the
// warning would name, is no mark.
TEST(UndeclaredVoids, ADeepBelowTheMarkIsGround)
{
    const ScratchDirectory dir;
    write_coarse_holed(dir / "deep.tif", 4, -11000);
    const testing_support::Run run = run_program(RASTER_DEM_PROGRAM, dir.path(), "", {"--quiet", "deep.tif", "dem.raw"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

struct ToolCase {
    const char* name;
    double hole;
    std::string hint;  // the value as the warning gives it
};

// Each tool warns of an undeclared void with the option that declares it;
// with that option, it makes what it makes of a file that declares it, and
// says nothing.
TEST(UndeclaredVoids, EachToolHintsAtNodataAndReadsItAsDeclared)
{
    const std::vector<ToolCase> cases = {
        {"Minus9999", -9999, "-9999"},
        {"Minus32768", -32768, "-32768"},
        {"TheFloatsLowest", float_lowest, "-3.4028235e+38"},
        {"FarAbove", 1e30, "1e+30"},
    };
    struct Tool {
        std::string program;
        std::vector<std::string> words;  // before INPUT and OUTPUT
        std::string output;
    };
    const std::vector<Tool> tools = {{RASTER_DEM_PROGRAM, {"--quiet"}, "dem.raw"},
                                     {RASTER_MAP_PROGRAM, {"relief"}, "map.tif"}};
    for (const ToolCase& c : cases) {
        for (const Tool& tool : tools) {
            SCOPED_TRACE(std::string(c.name) + " " + fs::path(tool.program).filename().string());
            const ScratchDirectory dir;
            write_holed(dir / "holed.tif", c.hole, std::nullopt);
            write_holed(dir / "declared.tif", c.hole, c.hole);
            const auto run = [&](const std::string& input, const std::string& output,
                                 const std::vector<std::string>& more) {
                std::vector<std::string> words = tool.words;
                words.insert(words.end(), more.begin(), more.end());
                words.insert(words.end(), {"--quiet", input, output});
                return run_program(tool.program, dir.path(), "", words);
            };
            const testing_support::Run undeclared = run("holed.tif", "undeclared-" + tool.output, {});
            EXPECT_EQ(undeclared.exit_status, 0) << undeclared.err;
            EXPECT_EQ(undeclared.err, fs::path(tool.program).filename().string() + ": warning: 'holed.tif' holds " +
                                          c.hint + " among its elevations, " +
                                          (c.hole == 1e30 ? "far outside the rest of them"
                                                          : "a usual mark of cells without data") +
                                          ", and declares no nodata value of it: if those cells are voids, give "
                                          "--nodata " + c.hint + "\n");
            const testing_support::Run given = run("holed.tif", "given-" + tool.output, {"--nodata", c.hint});
            const testing_support::Run tagged = run("declared.tif", "tagged-" + tool.output, {});
            EXPECT_EQ(given.exit_status, 0) << given.err;
            EXPECT_EQ(given.err, "");
            EXPECT_EQ(tagged.err, "");
            EXPECT_EQ(read_file(dir / ("given-" + tool.output)), read_file(dir / ("tagged-" + tool.output)));
            EXPECT_NE(read_file(dir / ("given-" + tool.output)), read_file(dir / ("undeclared-" + tool.output)));
        }
    }
}

}  // namespace
