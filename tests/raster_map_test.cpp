// raster_map end to end, on a survey of several tiles that the test makes
// with GDAL: every tile shaded again by relief itself, the edges between
// tiles, the map's place and its nodata, the plan run under GNU parallel,
// and the failures that must leave an old map whole.
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "map/tiling.hpp"
#include "relief/shading_rule.hpp"
#include "tests/support/fault_injection.hpp"
#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;  // the scratch folders, runs and files of every test

using gdal_fixtures::Placement;
using gdal_fixtures::write_grid;

// A tile is one DEM of relief's size; neighbours overlap by its unshaded
// border, so that each gives the map its interior.
constexpr int tile_step_x = width - 2;
constexpr int tile_step_y = height - 2;

// --- The survey: 1600 x 2000 cells of 10 m in UTM, 3 x 3 tiles -------------

constexpr int survey_columns = 1600;
constexpr int survey_rows = 2000;
constexpr double survey_nodata = -9999;
const std::array<double, 6> survey_geotransform{500000, 10, 0, 5000000, 0, -10};

enum class Ground { data, in_void, outside };

// Two corners cut off, which reach the frame's edge, and two voids inside
// the data, one across the edge between the first two columns of tiles.
Ground ground_at(int column, int row)
{
    if (column + row < 300 || (survey_columns - 1 - column) + (survey_rows - 1 - row) < 250) {
        return Ground::outside;
    }
    if (std::hypot(column - tile_step_x, row - 500) < 15 || std::hypot(column - 1100, row - 1400) < 10) {
        return Ground::in_void;
    }
    return Ground::data;
}

// Rolling ground on a tilt: slopes run across every edge between tiles.
double elevation_at(int column, int row)
{
    return 600 + 0.3 * column + 0.2 * row + 150 * std::sin(column / 97.0) * std::cos(row / 131.0);
}

void write_survey(const fs::path& path)
{
    gdal_fixtures::Grid grid{survey_columns, survey_rows,
                             std::vector<double>(std::size_t(survey_columns) * survey_rows)};
    for (int r = 0; r < survey_rows; ++r) {
        for (int c = 0; c < survey_columns; ++c) {
            grid.values[std::size_t(r) * survey_columns + c] =
                ground_at(c, r) == Ground::data ? elevation_at(c, r) : survey_nodata;
        }
    }
    write_grid(path, "GTiff", GDT_Float32, grid, Placement{survey_geotransform, 32633, survey_nodata},
               {"TILED=YES", "COMPRESS=DEFLATE"});
}

// --- What GDAL reads of a map ----------------------------------------------

struct Raster {
    int width = 0;
    int height = 0;
    std::array<double, 6> geotransform{};
    std::string system;     // the coordinate system's name
    std::string authority;  // its EPSG code
    std::vector<Bytes> bands;
    std::vector<std::optional<double>> nodata;
    std::string compression;
    int block_width = 0;
    int overviews = 0;

    [[nodiscard]] std::uint8_t at(std::size_t band, int column, int row) const
    {
        return bands[band][std::size_t(row) * std::size_t(width) + std::size_t(column)];
    }
};

Raster raster_of(const fs::path& path)
{
    Raster raster;
    const GDALDatasetH file = GDALOpenEx(path.string().c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr);
    if (file == nullptr) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return raster;
    }
    raster.width = GDALGetRasterXSize(file);
    raster.height = GDALGetRasterYSize(file);
    GDALGetGeoTransform(file, raster.geotransform.data());
    if (const OGRSpatialReferenceH reference = GDALGetSpatialRef(file)) {
        raster.system = OSRGetName(reference);
        const char* code = OSRGetAuthorityCode(reference, nullptr);
        raster.authority = code != nullptr ? code : "";
    }
    if (const char* compression = GDALGetMetadataItem(file, "COMPRESSION", "IMAGE_STRUCTURE")) {
        raster.compression = compression;
    }
    for (int b = 1; b <= GDALGetRasterCount(file); ++b) {
        const GDALRasterBandH band = GDALGetRasterBand(file, b);
        int block_height = 0;
        GDALGetBlockSize(band, &raster.block_width, &block_height);
        raster.overviews = GDALGetOverviewCount(band);
        EXPECT_EQ(GDALGetRasterDataType(band), GDT_Byte) << path << " band " << b;
        int has_nodata = 0;
        const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
        raster.nodata.push_back(has_nodata != 0 ? std::optional<double>(nodata) : std::nullopt);
        Bytes& bytes = raster.bands.emplace_back(std::size_t(raster.width) * std::size_t(raster.height));
        EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, raster.width, raster.height, bytes.data(), raster.width,
                               raster.height, GDT_Byte, 0, 0),
                  CE_None);
    }
    GDALClose(file);
    return raster;
}

// The colours a viewer shows of a map: its bands with its colour table
// expanded to red, green, blue and alpha, as gdal_translate -expand rgba
// does; the anaglyph's colours are its fold's two levels, each times 17,
// and its outside transparent.
Raster colours_of(const fs::path& path)
{
    const GDALDatasetH map = GDALOpen(path.string().c_str(), GA_ReadOnly);
    if (map == nullptr) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return {};
    }
    EXPECT_EQ(GDALGetRasterCount(map), 1) << path << " is a byte a pixel";
    EXPECT_NE(GDALGetRasterColorTable(GDALGetRasterBand(map, 1)), nullptr) << path << " has no colour table";
    const std::string expanded = "/vsimem/" + path.filename().string() + "-colours.tif";
    const char* const arguments[] = {"-expand", "rgba", nullptr};
    GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(arguments), nullptr);
    GDALClose(GDALTranslate(expanded.c_str(), map, options, nullptr));
    GDALTranslateOptionsFree(options);
    GDALClose(map);
    Raster colours = raster_of(expanded);
    VSIUnlink(expanded.c_str());
    return colours;
}

// The tiles kept in a folder, by row and column, from their names: the byte
// road's DEMs (.raw) or the default road's elevations (.f64).
std::set<std::pair<int, int>> tiles_in(const fs::path& directory)
{
    std::set<std::pair<int, int>> tiles;
    for (const std::string& name : names_in(directory)) {
        int row = 0;
        int column = 0;
        int end = 0;
        for (const char* kept : {"tile-%d-%d.raw%n", "tile-%d-%d.f64%n"}) {
            if (std::sscanf(name.c_str(), kept, &row, &column, &end) == 2 && std::size_t(end) == name.size()) {
                tiles.emplace(row, column);
            }
        }
    }
    return tiles;
}

std::string tile_name(std::pair<int, int> tile, const char* extension)
{
    char name[64];
    std::snprintf(name, sizeof name, "tile-%03d-%03d.%s", tile.first, tile.second, extension);
    return name;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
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

// The mean jump between horizontal and vertical neighbours, both shaded.
struct Jumps {
    double sum = 0;
    std::size_t count = 0;

    void add(std::uint8_t a, std::uint8_t b)
    {
        if (a != 0 && b != 0) {
            sum += std::abs(int(a) - int(b));
            ++count;
        }
    }
    [[nodiscard]] double mean() const { return count != 0 ? sum / double(count) : 0; }
};

class RasterMap : public ::testing::Test {
protected:
    ScratchDirectory dir;
    const std::string tool = RASTER_MAP_PROGRAM;

    void SetUp() override { write_survey(dir / "survey.tif"); }

    testing_support::Run raster_map(const std::vector<std::string>& arguments) const
    {
        return testing_support::run_program(tool, dir.path(), "", arguments);
    }

    // A shell command in `directory`, with the built programs on the path.
    testing_support::Run shell(const std::string& command, const fs::path& directory) const
    {
        const std::string programs =
            fs::path(tool).parent_path().string() + ":" + fs::path(RELIEF_PROGRAM).parent_path().string();
        return testing_support::run_program("/bin/sh", directory, "",
                                            {"-c", "PATH='" + programs + "':$PATH; " + command});
    }
};

// Each tile's DEM on the byte road, shaded by relief with the command kept
// beside it (the map's side and scale), is the map wherever the map shows
// ground; every such pixel comes from the interior of exactly one tile,
// which lies on the map's grid.
TEST_F(RasterMap, EveryByteTileIsWhatReliefMakesOfItsDem)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map(
        {"relief", "survey.tif", "map.tif", "--side", "r", "--scale", "-3.5", "--byte-tiles", "--tiles", "tiles"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Raster map = raster_of(dir / "map.tif");
    ASSERT_EQ(map.bands.size(), 1U);
    const fs::path tiles_dir = dir / "tiles";

    const std::set<std::pair<int, int>> tiles = tiles_in(tiles_dir);
    std::set<std::pair<int, int>> expected;
    for (int i = 0; i * tile_step_y + 1 < map.height - 1; ++i) {
        for (int j = 0; j * tile_step_x + 1 < map.width - 1; ++j) {
            expected.emplace(i, j);
        }
    }
    EXPECT_EQ(tiles, expected) << "one tile for every 733 x 925 pixels of the map's interior";
    ASSERT_TRUE(fs::exists(tiles_dir / "shade-tiles.sh"));
    const Bytes script = read_file(tiles_dir / "shade-tiles.sh");
    const std::vector<std::string> commands = lines_of(std::string(script.begin(), script.end()));
    EXPECT_EQ(commands.size(), tiles.size());
    for (const std::string& command : commands) {
        const testing_support::Run shaded = shell(command, tiles_dir);
        EXPECT_EQ(shaded.exit_status, 0) << command << ": " << shaded.err;
    }

    std::vector<std::uint8_t> covered(map.bands[0].size());
    for (const std::pair<int, int>& tile : tiles) {
        SCOPED_TRACE(tile_name(tile, "raw"));
        const int left = tile.second * tile_step_x;
        const int top = tile.first * tile_step_y;
        const Raster header = raster_of(tiles_dir / tile_name(tile, "raw"));
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, height);
        EXPECT_NEAR(header.geotransform[0], map.geotransform[0] + left * map.geotransform[1], 1e-6);
        EXPECT_NEAR(header.geotransform[3], map.geotransform[3] + top * map.geotransform[5], 1e-6);
        EXPECT_EQ(header.geotransform[1], map.geotransform[1]);
        EXPECT_EQ(header.geotransform[5], map.geotransform[5]);

        const Bytes relief = read_file(tiles_dir / tile_name(tile, "relief"));
        ASSERT_EQ(relief.size(), raster_bytes);
        std::size_t differ = 0;
        std::string first_difference;
        for (int y = 1; y < height - 1; ++y) {
            for (int x = 1; x < width - 1; ++x) {
                const int column = left + x;
                const int row = top + y;
                if (column < 1 || column >= map.width - 1 || row < 1 || row >= map.height - 1) {
                    continue;
                }
                ++covered[std::size_t(row) * std::size_t(map.width) + std::size_t(column)];
                const std::uint8_t shown = map.at(0, column, row);
                const std::uint8_t shaded = relief[std::size_t(y) * width + std::size_t(x)];
                if (shown != 0 && shown != shaded && differ++ == 0) {
                    first_difference = "map pixel " + std::to_string(column) + ", " + std::to_string(row) + " is " +
                                       std::to_string(shown) + ", relief gives " + std::to_string(shaded);
                }
            }
        }
        EXPECT_EQ(differ, 0U) << first_difference;
    }
    std::size_t shown_once = 0;
    std::size_t shown_otherwise = 0;
    for (std::size_t i = 0; i < covered.size(); ++i) {
        if (map.bands[0][i] != 0) {
            ++(covered[i] == 1 ? shown_once : shown_otherwise);
        }
    }
    EXPECT_GT(shown_once, std::size_t(survey_columns) * survey_rows * 9 / 10);
    EXPECT_EQ(shown_otherwise, 0U) << "shaded pixels in no tile's interior, or in two";
}

// The default road shades the elevations themselves by relief's rule, the
// difference taken in per cent of slope: wherever a pixel and its eight
// neighbours held data, the map is the rule on the survey's own values.
TEST_F(RasterMap, TheDefaultRoadIsTheRuleOnTheElevationsInPerCentOfSlope)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map({"relief", "survey.tif", "map.tif", "--side", "t", "--scale", "2.5"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("\nscale     2.5 grey levels for each per cent of slope (a rise of 1 in 100), lit from the "
                           "bottom (side t)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("step"), std::string::npos) << "no elevation step on the default road: " << run.out;
    const Raster map = raster_of(dir / "map.tif");
    ASSERT_EQ(map.width, survey_columns);
    const auto e = [](int column, int row) { return double(static_cast<float>(elevation_at(column, row))); };
    const auto along = [&](int column, int row) { return e(column - 1, row) + e(column, row) + e(column + 1, row); };
    std::size_t compared = 0;
    std::size_t differ = 0;
    std::set<int> greys;
    for (int row = 1; row < map.height - 1; ++row) {
        for (int column = 1; column < map.width - 1; ++column) {
            bool all_data = true;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    all_data = all_data && ground_at(column + dx, row + dy) == Ground::data;
                }
            }
            if (!all_data) {
                continue;
            }
            const double difference = along(column, row) - along(column, row + 1);
            const std::uint8_t rule = relief::shade_value(difference * (100.0 / (3.0 * 10.0)), 2.5F);
            differ += map.at(0, column, row) != rule;
            ++compared;
            greys.insert(map.at(0, column, row));
        }
    }
    EXPECT_GT(compared, std::size_t(survey_columns) * survey_rows * 9 / 10);
    EXPECT_EQ(differ, 0U) << "pixels that are not the rule on the elevations";
    EXPECT_GE(greys.size(), 40U) << "the slopes' greys, not a few levels'";
}

// Each tile's elevations on the default road, mapped by the tool itself with
// the command kept beside them, give the map's pixels wherever it shows
// ground: the mosaic is one function of the ground, seamless.
TEST_F(RasterMap, EveryTileIsWhatTheToolMakesOfItsElevations)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map(
        {"relief", "survey.tif", "map.tif", "--light", "315", "--scale", "-2", "--tiles", "tiles"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("lit from 135 degrees clockwise from the top (--light 315, turned by the negative scale)"),
              std::string::npos)
        << run.out;
    const Raster map = raster_of(dir / "map.tif");
    const fs::path tiles_dir = dir / "tiles";
    const std::set<std::pair<int, int>> tiles = tiles_in(tiles_dir);
    EXPECT_EQ(tiles.size(), 9U);
    const Bytes script = read_file(tiles_dir / "shade-tiles.sh");
    const std::vector<std::string> commands = lines_of(std::string(script.begin(), script.end()));
    ASSERT_EQ(commands.size(), tiles.size());
    EXPECT_EQ(commands[0], "raster_map relief tile-000-000.f64 tile-000-000.tif --light 315 --scale -2 --quiet");
    for (const std::string& command : commands) {
        const testing_support::Run shaded = shell(command, tiles_dir);
        ASSERT_EQ(shaded.exit_status, 0) << command << ": " << shaded.err;
    }
    std::size_t shown = 0;
    for (const std::pair<int, int>& tile : tiles) {
        SCOPED_TRACE(tile_name(tile, "tif"));
        const Raster shaded = raster_of(tiles_dir / tile_name(tile, "tif"));
        ASSERT_EQ(shaded.width, width);
        ASSERT_EQ(shaded.height, height);
        EXPECT_EQ(shaded.geotransform[1], map.geotransform[1]);
        const int left = tile.second * tile_step_x;
        const int top = tile.first * tile_step_y;
        std::size_t differ = 0;
        for (int y = 1; y < height - 1 && top + y < map.height - 1; ++y) {
            for (int x = 1; x < width - 1 && left + x < map.width - 1; ++x) {
                const std::uint8_t value = map.at(0, left + x, top + y);
                shown += value != 0;
                differ += value != 0 && value != shaded.at(0, x, y);
            }
        }
        EXPECT_EQ(differ, 0U) << "map pixels that the tile's own map does not give";
    }
    EXPECT_GT(shown, std::size_t(survey_columns) * survey_rows * 9 / 10);
}

// One elevation step for every tile, as fine as the widest tile allows: in
// the columns and rows that neighbours share, their DEMs differ by one
// offset; across the edges, the relief jumps no more than inside tiles.
TEST_F(RasterMap, TheByteTilesShareOneStepAndTheirEdgesDoNotShow)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map({"relief", "survey.tif", "map.tif", "--byte-tiles", "--tiles", "tiles"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Raster map = raster_of(dir / "map.tif");
    ASSERT_EQ(map.width, survey_columns);
    ASSERT_EQ(map.height, survey_rows);

    std::map<std::pair<int, int>, Bytes> dems;
    for (const std::pair<int, int>& tile : tiles_in(dir / "tiles")) {
        dems[tile] = read_file(dir / "tiles" / tile_name(tile, "raw"));
        ASSERT_EQ(dems[tile].size(), raster_bytes) << tile_name(tile, "raw");
    }
    ASSERT_EQ(dems.size(), 9U);
    const auto level = [&](std::pair<int, int> tile, int column, int row) {
        const int x = column - tile.second * tile_step_x;
        const int y = row - tile.first * tile_step_y;
        return int(dems.at(tile)[std::size_t(y) * width + std::size_t(x)]);
    };
    // Where the survey has data: the voids may be filled tile by tile.
    const auto measured = [&](int column, int row) {
        return column < survey_columns && row < survey_rows && ground_at(column, row) == Ground::data;
    };
    int widest = 0;
    for (const auto& [tile, dem] : dems) {
        SCOPED_TRACE(tile_name(tile, "raw"));
        std::set<int> offsets_right;
        std::set<int> offsets_below;
        int lowest = 255;
        int highest = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int column = tile.second * tile_step_x + x;
                const int row = tile.first * tile_step_y + y;
                if (!measured(column, row)) {
                    continue;
                }
                lowest = std::min(lowest, level(tile, column, row));
                highest = std::max(highest, level(tile, column, row));
                const std::pair<int, int> right{tile.first, tile.second + 1};
                const std::pair<int, int> below{tile.first + 1, tile.second};
                if (x >= width - 2 && dems.count(right) != 0) {
                    offsets_right.insert(level(tile, column, row) - level(right, column, row));
                }
                if (y >= height - 2 && dems.count(below) != 0) {
                    offsets_below.insert(level(tile, column, row) - level(below, column, row));
                }
            }
        }
        EXPECT_LE(offsets_right.size(), 1U) << "the tile and the one to its right on different steps";
        EXPECT_LE(offsets_below.size(), 1U) << "the tile and the one below it on different steps";
        widest = std::max(widest, highest - lowest);
    }
    EXPECT_GE(widest, 250) << "a finer step would still fit the widest tile in a byte";

    // The jumps across each edge beside those of the 16 neighbour pairs on
    // either side of it: the terrain's slopes change over the map, and
    // with them how much the relief jumps.
    constexpr int beside = 16;
    Jumps across_columns;
    Jumps inside_columns;
    Jumps across_rows;
    Jumps inside_rows;
    for (int row = 1; row < map.height - 1; ++row) {
        for (int column = 1; column < map.width - 1; ++column) {
            const std::uint8_t here = map.at(0, column, row);
            const int from_column_edge = (column + beside) % tile_step_x - beside;
            if (column + 1 < map.width - 1 && column > beside && std::abs(from_column_edge) <= beside) {
                (from_column_edge == 0 ? across_columns : inside_columns).add(here, map.at(0, column + 1, row));
            }
            const int from_row_edge = (row + beside) % tile_step_y - beside;
            if (row + 1 < map.height - 1 && row > beside && std::abs(from_row_edge) <= beside) {
                (from_row_edge == 0 ? across_rows : inside_rows).add(here, map.at(0, column, row + 1));
            }
        }
    }
    EXPECT_GT(across_columns.count, 3000U);
    EXPECT_GT(across_rows.count, 2000U);
    EXPECT_LE(across_columns.mean(), 1.1 * inside_columns.mean())
        << "left to right: " << across_columns.mean() << " across edges, " << inside_columns.mean() << " beside them";
    EXPECT_LE(across_rows.mean(), 1.1 * inside_rows.mean())
        << "top to bottom: " << across_rows.mean() << " across edges, " << inside_rows.mean() << " beside them";
}

// A projected survey keeps its grid; its outside, and the map's outermost
// rows and columns, are nodata 0, and all else is shaded, voids included.
TEST_F(RasterMap, AProjectedInputKeepsItsGridAndItsOutsideIsNodata)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map({"relief", "survey.tif", "map.tif"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress off a terminal";
    EXPECT_NE(run.out.find("1600 x 2000 pixels in WGS 84 / UTM zone 33N\n"), std::string::npos) << run.out;
    const Raster map = raster_of(dir / "map.tif");
    ASSERT_EQ(map.width, survey_columns);
    ASSERT_EQ(map.height, survey_rows);
    EXPECT_EQ(map.geotransform, survey_geotransform);
    EXPECT_EQ(map.authority, "32633") << map.system;
    ASSERT_EQ(map.bands.size(), 1U);
    EXPECT_EQ(map.nodata[0], std::optional<double>(0));
    EXPECT_EQ(map.compression, "DEFLATE");
    EXPECT_LT(map.block_width, map.width) << "tiled, not in strips";
    EXPECT_GE(map.overviews, 1);

    std::size_t edge_shown = 0;
    std::size_t outside_shown = 0;
    std::size_t ground_unshaded = 0;
    std::size_t voids = 0;
    for (int row = 0; row < map.height; ++row) {
        for (int column = 0; column < map.width; ++column) {
            const std::uint8_t pixel = map.at(0, column, row);
            const Ground ground = ground_at(column, row);
            if (column == 0 || row == 0 || column == map.width - 1 || row == map.height - 1) {
                edge_shown += pixel != 0;
            } else if (ground == Ground::outside) {
                outside_shown += pixel != 0;
            } else {
                ground_unshaded += pixel < 16;
                voids += ground == Ground::in_void;
            }
        }
    }
    EXPECT_GT(voids, 900U);
    EXPECT_EQ(edge_shown, 0U) << "pixels of the outermost rows and columns that are not 0";
    EXPECT_EQ(outside_shown, 0U) << "pixels outside the data that are not 0";
    EXPECT_EQ(ground_unshaded, 0U) << "pixels of the data or its voids below 16";
}

// A window is mapped on the input's own cells, widened to whole ones; the
// part of it past the data is outside.
TEST_F(RasterMap, AWindowIsMappedOnTheInputsCells)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run inside =
        raster_map({"relief", "survey.tif", "inside.tif", "--window", "502005", "4990000", "510000", "4998000"});
    ASSERT_EQ(inside.exit_status, 0) << inside.err;
    const Raster part = raster_of(dir / "inside.tif");
    EXPECT_EQ(part.width, 800);
    EXPECT_EQ(part.height, 800);
    EXPECT_EQ(part.geotransform, (std::array<double, 6>{502000, 10, 0, 4998000, 0, -10}));

    const testing_support::Run past =
        raster_map({"relief", "survey.tif", "past.tif", "--window", "515000", "4990000", "530000", "4998000"});
    ASSERT_EQ(past.exit_status, 0) << past.err;
    const Raster map = raster_of(dir / "past.tif");
    ASSERT_EQ(map.width, 1500);
    ASSERT_EQ(map.height, 800);
    EXPECT_EQ(map.geotransform, (std::array<double, 6>{515000, 10, 0, 4998000, 0, -10}));
    std::size_t past_shown = 0;
    std::size_t data_unshaded = 0;
    for (int row = 1; row < map.height - 1; ++row) {
        for (int column = 1; column < map.width - 1; ++column) {
            const std::uint8_t pixel = map.at(0, column, row);
            if (column >= 100) {
                past_shown += pixel != 0;
            } else {
                data_unshaded += pixel < 16;
            }
        }
    }
    EXPECT_EQ(past_shown, 0U) << "pixels past the data that are not 0";
    EXPECT_EQ(data_unshaded, 0U) << "pixels of the data below 16";
}

// The anaglyph map, a byte a pixel, shows through its colour table red the
// high nibble and green the low one of each merged pixel, blue nothing, and
// an alpha that is the data's outline.
TEST_F(RasterMap, TheAnaglyphMapShowsTwoNibblesAndAnAlpha)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map({"anaglyph", "survey.tif", "anaglyph.tif"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Raster map = colours_of(dir / "anaglyph.tif");
    ASSERT_EQ(map.bands.size(), 4U);
    EXPECT_EQ(map.width, survey_columns);
    EXPECT_EQ(map.height, survey_rows);
    EXPECT_EQ(map.geotransform, survey_geotransform);

    EXPECT_NE(run.out.find("\ndepth     53.3 pixels of parallax between the lowest ground and the highest (1/30 of the "
                           "width up to 1920 pixels)\n"),
              std::string::npos)
        << run.out;
    // A view takes its texture from up to 20 + depth columns to the left
    // (the merge's shift and the parallax) and depth to the right: where
    // that reaches past the map or outside the data, the map is outside.
    constexpr int reach_left = 20 + 54 + 1;
    constexpr int reach_right = 54 + 1;
    const auto beside_no_ground = [&](int column, int row) {
        for (int c = column - reach_left; c <= column + reach_right; ++c) {
            if (c < 1 || c >= map.width - 1 || ground_at(c, row) == Ground::outside) {
                return true;
            }
        }
        return false;
    };
    std::size_t not_nibbles = 0;
    std::size_t blue = 0;
    std::size_t outside_opaque = 0;
    std::size_t ground_transparent = 0;
    std::size_t strip_opaque = 0;
    std::set<int> reds;
    std::set<int> greens;
    for (int row = 0; row < map.height; ++row) {
        for (int column = 0; column < map.width; ++column) {
            const std::uint8_t red = map.at(0, column, row);
            const std::uint8_t green = map.at(1, column, row);
            const std::uint8_t alpha = map.at(3, column, row);
            blue += map.at(2, column, row) != 0;
            if (ground_at(column, row) == Ground::outside) {
                outside_opaque += alpha != 0;
                continue;
            }
            const bool edge = column == 0 || row == 0 || column == map.width - 1 || row == map.height - 1;
            ground_transparent += !edge && !beside_no_ground(column, row) && alpha != 255;
            // The second view's first 20 columns lie past the map's edge.
            strip_opaque += column < 20 && alpha != 0;
            if (alpha != 0) {
                not_nibbles += red % 17 != 0 || green % 17 != 0;
                reds.insert(red);
                greens.insert(green);
            }
        }
    }
    EXPECT_EQ(not_nibbles, 0U) << "red or green not a multiple of 17";
    EXPECT_EQ(blue, 0U) << "pixels with blue";
    EXPECT_EQ(outside_opaque, 0U) << "pixels outside the data not transparent";
    EXPECT_EQ(ground_transparent, 0U) << "pixels of the data not opaque";
    EXPECT_EQ(strip_opaque, 0U) << "pixels of the left strip, which the right eye's view has no ground for, opaque";
    EXPECT_GE(reds.size(), 8U) << "a map of the terrain, not a flat colour";
    EXPECT_GE(greens.size(), 8U);
}

// Each anaglyph tile's two views, folded by anaglyph_init and
// anaglyph_merge with the commands kept beside them, are the map's red and
// green wherever the map is opaque; every such pixel comes from one tile.
TEST_F(RasterMap, EveryAnaglyphTileIsWhatTheProgramsFoldOfItsViews)
{
    SKIP_UNLESS_POSIX();
    const testing_support::Run run = raster_map({"anaglyph", "survey.tif", "anaglyph.tif", "--tiles", "tiles"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Raster map = colours_of(dir / "anaglyph.tif");
    ASSERT_EQ(map.bands.size(), 4U);
    const Raster bytes = raster_of(dir / "anaglyph.tif");
    const fs::path tiles_dir = dir / "tiles";
    const Bytes script = read_file(tiles_dir / "fold-tiles.sh");
    const std::vector<std::string> commands = lines_of(std::string(script.begin(), script.end()));
    const std::vector<map::Tile> tiles =
        map::tiles_of(map.width, map.height, map::anaglyph_shape(map::default_depth(map.width) / 2));
    EXPECT_EQ(commands.size(), tiles.size());
    for (const std::string& command : commands) {
        const testing_support::Run folded = shell(command, tiles_dir);
        EXPECT_EQ(folded.exit_status, 0) << command << ": " << folded.err;
    }

    std::vector<std::uint8_t> covered(map.bands[0].size());
    for (const map::Tile& tile : tiles) {
        const std::string name = map::tile_name(tile, tiles) + ".anaglyph";
        SCOPED_TRACE(name);
        const Bytes anaglyph = read_file(tiles_dir / name);
        ASSERT_EQ(anaglyph.size(), std::size_t(tile.raster.width) * std::size_t(tile.raster.height));
        std::size_t differ = 0;
        for (int row = tile.part.row; row < tile.part.row + tile.part.height; ++row) {
            for (int column = tile.part.column; column < tile.part.column + tile.part.width; ++column) {
                ++covered[std::size_t(row) * std::size_t(map.width) + std::size_t(column)];
                const std::uint8_t folded =
                    anaglyph[std::size_t(row - tile.raster.row) * std::size_t(tile.raster.width) +
                             std::size_t(column - tile.raster.column)];
                differ += map.at(3, column, row) != 0 && (map.at(0, column, row) != (folded >> 4) * 17 ||
                                                          map.at(1, column, row) != (folded & 15) * 17 ||
                                                          bytes.at(0, column, row) != folded);
            }
        }
        EXPECT_EQ(differ, 0U) << "opaque map pixels whose byte, red or green is not the folded tile's";
    }
    std::size_t shown_once = 0;
    std::size_t shown_otherwise = 0;
    for (std::size_t i = 0; i < covered.size(); ++i) {
        if (map.bands[3][i] != 0) {
            ++(covered[i] == 1 ? shown_once : shown_otherwise);
        }
    }
    EXPECT_GT(shown_once, std::size_t(survey_columns) * survey_rows * 9 / 10);
    EXPECT_EQ(shown_otherwise, 0U) << "opaque pixels in no tile's part, or in two";
}

// A void wider than the margin a tile reads around its raster, lying in the
// part of the tile to its left, reaches the edge of what the tile reads and
// looks like the outside there; it is a void of the map, filled and shown,
// and the views that take their texture from it have ground of their own.
// Only the true outside, and the strips beside it where a view has no
// ground, are transparent, in one run and in the plan's alike.
TEST_F(RasterMap, AVoidWiderThanATilesReadIsGroundInItsNeighboursViews)
{
    SKIP_UNLESS_POSIX();
    // Two tiles across (parts 1 ... 949 and 950 ... 1598 at the default
    // depth); the second reads from column 854 on, and the void ends ten
    // columns short of its part.
    constexpr int columns = 1600;
    constexpr int rows = 300;
    const auto outside_at = [](int column, int row) { return column + row < 150; };
    const auto in_void = [](int column, int row) { return column >= 800 && column < 940 && row >= 80 && row < 220; };
    gdal_fixtures::Grid grid{columns, rows, std::vector<double>(std::size_t(columns) * rows)};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            grid.values[std::size_t(r) * columns + c] =
                outside_at(c, r) || in_void(c, r) ? survey_nodata : elevation_at(c, r);
        }
    }
    write_grid(dir / "wide-void.tif", "GTiff", GDT_Float32, grid, Placement{survey_geotransform, 32633, survey_nodata});

    const testing_support::Run run = raster_map({"anaglyph", "wide-void.tif", "map.tif", "--quiet"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Raster map = colours_of(dir / "map.tif");
    ASSERT_EQ(map.bands.size(), 4U);
    ASSERT_EQ(map.width, columns);
    constexpr int reach_left = 20 + 54 + 1;
    constexpr int reach_right = 54 + 1;
    std::size_t ground_transparent = 0;
    std::size_t void_transparent = 0;
    std::size_t outside_opaque = 0;
    for (int row = 1; row < rows - 1; ++row) {
        for (int column = 1; column < columns - 1; ++column) {
            const bool opaque = map.at(3, column, row) == 255;
            if (outside_at(column, row)) {
                outside_opaque += map.at(3, column, row) != 0;
                continue;
            }
            bool beside_no_ground = false;
            for (int c = column - reach_left; c <= column + reach_right; ++c) {
                beside_no_ground = beside_no_ground || c < 1 || c >= columns - 1 || outside_at(c, row);
            }
            ground_transparent += !beside_no_ground && !opaque;
            void_transparent += !beside_no_ground && in_void(column, row) && !opaque;
        }
    }
    EXPECT_EQ(outside_opaque, 0U) << "pixels outside the data not transparent";
    EXPECT_EQ(ground_transparent, 0U) << "pixels with ground in both views not opaque";
    EXPECT_EQ(void_transparent, 0U) << "pixels of the void, which is filled, not opaque";

    const testing_support::Run plan =
        raster_map({"anaglyph", "wide-void.tif", "planned.tif", "--tiles", "tiles", "--plan"});
    ASSERT_EQ(plan.exit_status, 0) << plan.err;
    const fs::path lines = dir / "plan.txt";
    write_file(lines, Bytes(plan.out.begin(), plan.out.end()));
    const testing_support::Run planned = shell("sh '" + lines.string() + "'", dir.path());
    ASSERT_EQ(planned.exit_status, 0) << planned.err;
    EXPECT_TRUE(read_file(dir / "planned.tif") == read_file(dir / "map.tif")) << "the plan's map differs";
}

// Longitudes and latitudes come out in the UTM zone of their centre, with
// square pixels as fine as the input's finer ground size.
TEST_F(RasterMap, AGeographicInputComesOutInUtmWithSquarePixels)
{
    SKIP_UNLESS_POSIX();
    const double cell = 1.0 / 1200;  // 3 arc seconds: 92.6 m north to south, 64.4 m west to east at 46 degrees
    gdal_fixtures::Grid grid{240, 240, std::vector<double>(240 * 240)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = elevation_at(int(i % 240), int(i / 240));
    }
    write_grid(dir / "geographic.tif", "GTiff", GDT_Float32, grid,
               Placement{{13.0, cell, 0, 46.1, 0, -cell}, 4326, std::nullopt});

    const testing_support::Run run = raster_map({"relief", "geographic.tif", "map.tif"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Raster map = raster_of(dir / "map.tif");
    EXPECT_EQ(map.system, "WGS 84 / UTM zone 33N");
    EXPECT_EQ(map.geotransform[1], -map.geotransform[5]) << "square pixels";
    EXPECT_EQ(map.geotransform[2], 0);
    EXPECT_EQ(map.geotransform[4], 0);
    EXPECT_NEAR(map.geotransform[1], 64.4, 1.0);
    EXPECT_NEAR(map.width * map.geotransform[1], 240 * 64.4, 800) << map.width << " x " << map.height;
    EXPECT_NEAR(map.height * map.geotransform[1], 240 * 92.6, 800) << map.width << " x " << map.height;
    ASSERT_EQ(map.bands.size(), 1U);

    // The map's pixels, taken back to longitudes and latitudes: those
    // beyond the input's cells by half a cell are outside, those within by
    // a cell are shaded.
    const OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr);
    const OGRSpatialReferenceH geographic = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, 32633);
    OSRImportFromEPSG(geographic, 4326);
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    const OGRCoordinateTransformationH to_degrees = OCTNewCoordinateTransformation(utm, geographic);
    ASSERT_NE(to_degrees, nullptr);
    std::size_t outside_shown = 0;
    std::size_t inside_unshaded = 0;
    for (int row = 1; row < map.height - 1; ++row) {
        for (int column = 1; column < map.width - 1; ++column) {
            double x = map.geotransform[0] + (column + 0.5) * map.geotransform[1];
            double y = map.geotransform[3] + (row + 0.5) * map.geotransform[5];
            ASSERT_TRUE(OCTTransform(to_degrees, 1, &x, &y, nullptr));
            const double beyond = std::max({13.0 - x, x - 13.2, 45.9 - y, y - 46.1}) / cell;
            const std::uint8_t pixel = map.at(0, column, row);
            outside_shown += beyond > 0.5 && pixel != 0;
            inside_unshaded += beyond < -1 && pixel < 16;
        }
    }
    OCTDestroyCoordinateTransformation(to_degrees);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(geographic);
    EXPECT_EQ(outside_shown, 0U) << "pixels beyond the input that are not 0";
    EXPECT_EQ(inside_unshaded, 0U) << "pixels of the input below 16";
}

struct PlanCase {
    const char* name;
    std::string kind;
    std::size_t tiles;
    std::string folder;  // where the lines run
    std::vector<std::string> options{};  // the map's own, which every line carries
    bool kept = true;                    // with --tiles; else the parts lie in OUTPUT.parts, which goes with them
};

// The plan's lines, the tiles in any order and any grouping four at a time
// under GNU parallel and then the assembly, make the bytes of the
// one-process run:
// run where the plan was made, and from another folder, as on another
// machine that shares the folders (where parallel runs them in the home
// folder).
TEST_F(RasterMap, ThePlanUnderGnuParallelGivesTheSameBytes)
{
    SKIP_UNLESS_POSIX();
    if (std::string(PARALLEL_PROGRAM).empty()) {
        GTEST_SKIP() << "GNU parallel was not found when the tests were configured (apt-get install parallel)";
    }
    fs::create_directory(dir / "elsewhere");
    const std::vector<PlanCase> cases = {
        {"Relief", "relief", 9, "."},
        {"ReliefFromAnotherFolder", "relief", 9, "elsewhere"},
        {"Anaglyph", "anaglyph", 4, "."},
        {"ReliefLitFromAnAzimuth", "relief", 9, ".", {"--light", "292.5", "--scale", "-1.5"}},
        {"ReliefOfByteTiles", "relief", 9, ".", {"--byte-tiles", "--side", "r"}},
        {"AnaglyphOfAChosenDepth", "anaglyph", 4, ".", {"--depth", "40"}},
        {"ReliefWithoutTiles", "relief", 9, "elsewhere", {}, false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        std::vector<std::string> one_run{c.kind, "survey.tif", name + "-whole.tif", "--quiet"};
        one_run.insert(one_run.end(), c.options.begin(), c.options.end());
        const testing_support::Run whole = raster_map(one_run);
        ASSERT_EQ(whole.exit_status, 0) << whole.err;
        std::vector<std::string> planning{c.kind, "survey.tif", name + ".tif", "--plan"};
        if (c.kept) {
            planning.insert(planning.end(), {"--tiles", name + "-tiles"});
        }
        planning.insert(planning.end(), c.options.begin(), c.options.end());
        const testing_support::Run plan = raster_map(planning);
        ASSERT_EQ(plan.exit_status, 0) << plan.err;
        EXPECT_FALSE(fs::exists(dir / (name + ".tif"))) << "the plan assembles nothing yet";
        // A small map's tiles are one line; cut into a line a tile, they
        // show that the lines may part the tiles any way.
        const std::vector<std::string> planned = lines_of(plan.out);
        ASSERT_EQ(planned.size(), 2U) << plan.out;
        const std::string tile_option = " '--tile' ";
        const std::size_t first_tile = planned[0].find(tile_option);
        ASSERT_NE(first_tile, std::string::npos) << planned[0];
        std::string cut;
        for (std::size_t at = first_tile; at != std::string::npos;) {
            const std::size_t next = planned[0].find(tile_option, at + 1);
            cut += planned[0].substr(0, first_tile) + planned[0].substr(at, next - at) + "\n";
            at = next;
        }
        EXPECT_EQ(lines_of(cut).size(), c.tiles);
        const fs::path lines = dir / (name + "-plan.txt");
        const std::string text = cut + planned[1] + "\n";
        write_file(lines, Bytes(text.begin(), text.end()));

        const testing_support::Run run =
            shell("head -n -1 '" + lines.string() + "' | '" + std::string(PARALLEL_PROGRAM) +
                      "' --will-cite --shuf -j 4 && tail -n 1 '" + lines.string() + "' | sh",
                  dir / c.folder);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(fs::exists(dir / (name + ".tif")) &&
                    read_file(dir / (name + ".tif")) == read_file(dir / (name + "-whole.tif")))
            << "the plan's map differs";
        if (c.kept) {
            const std::set<std::string> kept = names_in(dir / (name + "-tiles"));
            EXPECT_EQ(kept.count(c.kind == "relief" ? "shade-tiles.sh" : "fold-tiles.sh"), 1U);
            EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n.ends_with(".part"); }),
                      0) << "a part outlived the assembly";
        } else {
            EXPECT_FALSE(fs::exists(dir / (name + ".tif.parts"))) << "the parts' folder outlived the assembly";
            EXPECT_FALSE(fs::exists(dir / (name + "-tiles")));
        }
    }
    EXPECT_TRUE(names_in(dir / "elsewhere").empty()) << "the plan's lines wrote where they were run";
}

// The names of the input, the output and DIR reach the plan's lines as
// words of their own: sh runs no command of theirs, and the lines make the
// map of one run. A name with a line end, which no line can carry, is
// refused before any work.
TEST_F(RasterMap, ThePlanCannotBeSteeredByNames)
{
    SKIP_UNLESS_POSIX();
    const std::string input = "-it's $(touch INJECTED) `touch INJECTED` \\ \"dem\".tif";
    const std::string output = "-map 'x' $(touch INJECTED) \\.tif";
    const std::string tiles = "-tiles $(touch INJECTED) ' \\";
    fs::copy_file(dir / "survey.tif", dir / input);
    ASSERT_EQ(raster_map({"relief", "survey.tif", "whole.tif", "--quiet"}).exit_status, 0);
    // With the parts in DIR, and in OUTPUT.parts, whose name is OUTPUT's.
    for (const std::vector<std::string>& kept : {std::vector<std::string>{"--tiles", tiles}, {}}) {
        SCOPED_TRACE(kept.empty() ? "without --tiles" : "with --tiles");
        std::vector<std::string> arguments{"relief", input, output, "--plan"};
        arguments.insert(arguments.end(), kept.begin(), kept.end());
        const testing_support::Run plan = raster_map(arguments);
        ASSERT_EQ(plan.exit_status, 0) << plan.err;
        write_file(dir / "plan.txt", Bytes(plan.out.begin(), plan.out.end()));
        const testing_support::Run run = shell("sh plan.txt", dir.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_FALSE(fs::exists(dir / "INJECTED")) << "a name ran a command";
        EXPECT_TRUE(fs::exists(dir / output) && read_file(dir / output) == read_file(dir / "whole.tif"))
            << "the plan's map differs";
        fs::remove(dir / output);
    }

    const std::vector<std::pair<std::string, std::vector<std::string>>> unquotable = {
        {"INPUT", {"relief", "dem\ntouch INJECTED\n.tif", "map.tif", "--tiles", "T", "--plan"}},
        {"OUTPUT", {"relief", "survey.tif", "map\ntouch INJECTED\n.tif", "--tiles", "T", "--plan"}},
        {"DIR", {"relief", "survey.tif", "map.tif", "--tiles", "T\ntouch INJECTED", "--plan"}},
    };
    fs::copy_file(dir / "survey.tif", dir / "dem\ntouch INJECTED\n.tif");
    for (const auto& [what, arguments] : unquotable) {
        SCOPED_TRACE(what);
        const std::map<std::string, Bytes> before = contents_of(dir.path());
        const testing_support::Run refused = raster_map(arguments);
        EXPECT_EQ(refused.exit_status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_NE(refused.err.find("--plan: " + what + " '"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("control byte"), std::string::npos) << refused.err;
        EXPECT_EQ(contents_of(dir.path()), before);
    }
}

struct StrayPartCase {
    const char* name;
    std::string tampered;  // the part that the assembly refuses
    std::string said;
};

// The assembly takes only the parts of its own plan: a part left by a plan
// with another light, one from a line edited to another step, one of the
// wrong size and a missing one are each refused with one line naming the
// tile, and OUTPUT stays as it was.
TEST_F(RasterMap, TheAssemblyRefusesAPartOfAnotherPlan)
{
    SKIP_UNLESS_POSIX();
    const auto plan_of = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"relief", "survey.tif", "map.tif", "--tiles", "T", "--plan"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const testing_support::Run plan = raster_map(arguments);
        EXPECT_EQ(plan.exit_status, 0) << plan.err;
        return lines_of(plan.out);
    };
    const std::vector<std::string> lines = plan_of({});
    ASSERT_GE(lines.size(), 2U);
    const auto run_lines = [&](const std::vector<std::string>& chosen) {
        std::string text;
        for (const std::string& line : chosen) {
            text += line + "\n";
        }
        write_file(dir / "lines.txt", Bytes(text.begin(), text.end()));
        return shell("sh -e lines.txt", dir.path());
    };
    const std::vector<std::string> tile_lines(lines.begin(), lines.end() - 1);
    const std::string assembly = lines.back();
    const std::string first_part = (dir / "T" / "tile-000-000.part").string();
    const std::vector<StrayPartCase> cases = {
        {"AnotherLight", "another plan", "was made by another plan"},
        {"AnEditedStep", "edited line", "was made by another plan"},
        {"FiveThousandBytesMore", "longer part", "holds "},
        {"AMissingPart", "no part", "is missing"},
    };
    const Bytes old{'o', 'l', 'd', ' ', 'm', 'a', 'p'};
    for (const StrayPartCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "T");
        write_file(dir / "map.tif", old);
        ASSERT_EQ(run_lines(tile_lines).exit_status, 0);
        if (c.tampered == "another plan") {
            const std::vector<std::string> other = plan_of({"--side", "t"});
            ASSERT_EQ(run_lines({other.front()}).exit_status, 0);
        } else if (c.tampered == "edited line") {
            std::string edited = tile_lines.front();
            const std::size_t step = edited.find("'--step' '");
            ASSERT_NE(step, std::string::npos) << edited;
            edited.insert(step + 10, "1");  // a step ten and more times as large
            ASSERT_EQ(run_lines({edited}).exit_status, 0);
        } else if (c.tampered == "longer part") {
            Bytes part = read_file(first_part);
            part.resize(part.size() + 5000, 7);
            write_file(first_part, part);
        } else {
            fs::remove(first_part);
        }
        const testing_support::Run assembled = run_lines({assembly});
        EXPECT_EQ(assembled.exit_status, 1);
        EXPECT_EQ(std::count(assembled.err.begin(), assembled.err.end(), '\n'), 1) << assembled.err;
        EXPECT_NE(assembled.err.find("tile-000-000.part' of tile 0 0 " + c.said), std::string::npos)
            << assembled.err;
        EXPECT_EQ(read_file(dir / "map.tif"), old);
    }
}

// A folder that kept an earlier map's tiles: the new map's script lists
// only its own tiles.
TEST_F(RasterMap, TheTilesScriptListsOnlyThisMapsTiles)
{
    SKIP_UNLESS_POSIX();
    ASSERT_EQ(raster_map({"relief", "survey.tif", "fine.tif", "--tiles", "T", "--pixel", "5", "--quiet"}).exit_status,
              0);
    const std::size_t earlier = tiles_in(dir / "T").size();
    ASSERT_EQ(raster_map({"relief", "survey.tif", "map.tif", "--tiles", "T", "--quiet"}).exit_status, 0);
    const Bytes script = read_file(dir / "T" / "shade-tiles.sh");
    const std::vector<std::string> commands = lines_of(std::string(script.begin(), script.end()));
    EXPECT_EQ(commands.size(), 9U);
    EXPECT_GT(earlier, commands.size()) << "the earlier map had more tiles";
    for (const std::string& command : commands) {
        int row = 9;
        int column = 9;
        const std::size_t name = command.find("tile-");
        ASSERT_NE(name, std::string::npos) << command;
        EXPECT_EQ(std::sscanf(command.c_str() + name, "tile-%d-%d", &row, &column), 2) << command;
        EXPECT_TRUE(row < 3 && column < 3) << command;
    }
}

// A PNG map holds the GeoTIFF's pixels, and its world file its place.
TEST_F(RasterMap, APngMapHasTheSamePixelsAndAWorldFile)
{
    SKIP_UNLESS_POSIX();
    ASSERT_EQ(raster_map({"relief", "survey.tif", "map.tif", "--quiet"}).exit_status, 0);
    const testing_support::Run run = raster_map({"relief", "survey.tif", "map.png", "--quiet"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::set<std::string> names = names_in(dir.path());
    EXPECT_TRUE(names.count("map.wld") + names.count("map.pgw") + names.count("map.pngw") == 1)
        << "one world file beside the PNG";
    for (const std::string& name : names) {
        EXPECT_TRUE(name == "survey.tif" || name.rfind("map.", 0) == 0) << name << " left beside the map";
    }
    const Raster png = raster_of(dir / "map.png");
    const Raster tif = raster_of(dir / "map.tif");
    EXPECT_EQ(png.geotransform, tif.geotransform);
    ASSERT_EQ(png.bands.size(), 1U);
    EXPECT_TRUE(png.bands[0] == tif.bands[0]) << "the PNG's pixels differ from the GeoTIFF's";
}

// Progress, as GDAL's own tools show it, on a terminal only; --quiet
// silences it and the report.
TEST_F(RasterMap, ShowsProgressOnATerminalAndNowhereElse)
{
    SKIP_UNLESS_POSIX();
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "needs script(1), which gives the program a terminal";
    }
    const std::string progress = "0...10...20...30...40...50...60...70...80...90...100 - done.";
    const auto on_terminal = [&](const std::string& options) {
        return testing_support::run_program(
            "/usr/bin/script", dir.path(), "",
            {"-qec", "'" + tool + "' relief survey.tif map.tif" + options, "/dev/null"});
    };
    const testing_support::Run shown = on_terminal("");
    EXPECT_EQ(shown.exit_status, 0) << shown.out;
    EXPECT_NE(shown.out.find(progress), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("1600 x 2000 pixels"), std::string::npos) << shown.out;
    const testing_support::Run quiet = on_terminal(" --quiet");
    EXPECT_EQ(quiet.exit_status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");
}

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
    std::vector<std::string> said;  // each found in the one line on standard error
    int status = 1;                 // 2 for a wrong argument
};

// A light or a depth that the map cannot take is a wrong argument: status
// 2 and one line, before any work (map_request_test has every case).
TEST_F(RasterMap, ALightOrADepthOutOfItsRangeIsAWrongArgument)
{
    SKIP_UNLESS_POSIX();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"relief", "survey.tif", "map.tif", "--light", "400"},
          std::vector<std::string>{"relief", "survey.tif", "map.tif", "--light", "315", "--side", "b"},
          std::vector<std::string>{"anaglyph", "survey.tif", "map.tif", "--depth", "-1"}}) {
        const testing_support::Run run = raster_map(arguments);
        EXPECT_EQ(run.exit_status, 2) << arguments[3];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(arguments[3]), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "map.tif"));
    }
}

// Each refusal is one line naming the file or the option and the reason;
// the old map stays as it was and nothing is left beside it.
TEST_F(RasterMap, BadInputsFailWithoutTouchingTheOldMap)
{
    SKIP_UNLESS_POSIX();
    gdal_fixtures::Grid empty{300, 300, std::vector<double>(90000, survey_nodata)};
    write_grid(dir / "empty.tif", "GTiff", GDT_Float32, empty, Placement{survey_geotransform, 32633, survey_nodata});
    const std::vector<BadCase> cases = {
        {"AnInputWithoutData", {"relief", "empty.tif", "map.tif"}, "map.tif", {"'empty.tif'", "holds no data"}},
        {"APngPastItsLimits",
         {"relief", "survey.tif", "map.png", "--pixel", "0.01"},
         "map.png",
         {"'map.png'", "1000000"}},
        {"AZeroPixel",
         {"relief", "survey.tif", "map.tif", "--pixel", "0"},
         "map.tif",
         {"--pixel 0: ", "positive number"},
         2},
        {"ANegativePixel",
         {"relief", "survey.tif", "map.tif", "--pixel", "-1"},
         "map.tif",
         {"--pixel -1: ", "positive number"},
         2},
        {"NotANumber",
         {"relief", "survey.tif", "map.tif", "--pixel", "nan"},
         "map.tif",
         {"--pixel nan: ", "positive number"},
         2},
        {"AnInfinitePixel",
         {"relief", "survey.tif", "map.tif", "--pixel", "inf"},
         "map.tif",
         {"--pixel inf: ", "positive number"},
         2},
        {"APixelInDegreesForAMapInMetres",
         {"relief", "survey.tif", "map.tif", "--pixel", "0.000833"},
         "map.tif",
         {"--pixel 0.000833 would make the map of 'survey.tif' 19207684 x 24009604 pixels, 12004 a cell across",
          "--pixel takes the map's ground unit, m (its cells are 10 m)"},
         2},
        {"ATinyPixelInReadableFigures",
         {"relief", "survey.tif", "map.tif", "--pixel", "1e-300"},
         "map.tif",
         {"--pixel 1e-300 would make the map of 'survey.tif' 1.6e+304 x 2e+304 pixels, 1e+301 a cell across"},
         2},
        {"APixelPastTheWholeData",
         {"relief", "survey.tif", "map.tif", "--pixel", "1e300"},
         "map.tif",
         {"'survey.tif' 1 x 1 pixels", "less than 3 x 3"}},
        {"AWindowOutsideTheData",
         {"relief", "survey.tif", "map.tif", "--window", "0", "0", "1000", "1000"},
         "map.tif",
         {"'survey.tif'", "outside the data"}},
        {"AMissingInput",
         {"relief", "missing.tif", "map.tif"},
         "map.tif",
         {"'missing.tif'", "No such file or directory"}},
        {"NoSuchBand", {"relief", "survey.tif", "map.tif", "--band", "2"}, "map.tif", {"'survey.tif' has 1 band"}},
        // A plan's own options, which once reached the run and crashed it.
        {"APlanStep", {"relief", "survey.tif", "map.tif", "--step", "5"}, "map.tif", {"--step is an option"}, 2},
        {"APlanRange",
         {"relief", "survey.tif", "map.tif", "--elevations", "0", "600"},
         "map.tif",
         {"--elevations is an option"},
         2},
        {"APlanTile", {"relief", "survey.tif", "map.tif", "--tile", "1e10", "0"}, "map.tif", {"--tile is an option"}, 2},
        {"ALineOfNoSuchTile",
         {"line", "1", "relief", "survey.tif", "map.tif", "--parts", ".", "--scale", "1", "--step", "1",
          "--elevations", "0", "1", "--tile", "99", "0", "-"},
         "map.tif",
         {"--tile 99 0: the map has no such tile"},
         2},
        {"AnAnaglyphWithoutData", {"anaglyph", "empty.tif", "map.tif"}, "map.tif", {"'empty.tif'"}},
    };
    const Bytes old{'o', 'l', 'd', ' ', 'm', 'a', 'p'};
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.output, old);
        const std::map<std::string, Bytes> before = contents_of(dir.path());
        const testing_support::Run run = raster_map(c.arguments);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("raster_map: ", 0), 0U) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const std::string& words : c.said) {
            EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        }
        EXPECT_EQ(contents_of(dir.path()), before) << "the old map changed, or something was left beside it";
        fs::remove(dir / c.output);
    }
}

// Tiles kept in a folder that the user cannot write: refused, naming the
// folder. Root writes anywhere, so as root another user runs the tool.
TEST_F(RasterMap, TilesInAFolderThatCannotBeWrittenAreRefused)
{
    SKIP_UNLESS_POSIX();
    constexpr unsigned someone = 12345;
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "maps");
    fs::create_directory(dir / "locked");
    const Bytes old{'o', 'l', 'd', ' ', 'm', 'a', 'p'};
    write_file(dir / "maps" / "map.tif", old);
    std::string program = tool;
    if (only_root() == nullptr) {
        // The build folder may lie where only its owner may enter.
        fs::create_directory(dir / "programs");
        program = (dir / "programs" / "raster_map").string();
        fs::copy_file(tool, program);
        fs::permissions(program, fs::perms(0755));
        set_owner(dir / "maps", {someone, someone});
        set_owner(dir / "maps" / "map.tif", {someone, someone});
    }
    fs::permissions(dir / "locked", fs::perms(0555));
    const std::string command = "'" + program + "' relief survey.tif maps/map.tif --tiles locked\n";
    const testing_support::Run run = only_root() == nullptr
                                         ? run_program_as(User{someone, someone, {}}, "/bin/sh", dir.path(), command)
                                         : run_program("/bin/sh", dir.path(), command);
    fs::permissions(dir / "locked", fs::perms(0755));
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(run.err.rfind("raster_map: ", 0), 0U) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir / "maps" / "map.tif"), old);
    EXPECT_EQ(names_in(dir / "maps"), std::set<std::string>{"map.tif"});
    EXPECT_TRUE(names_in(dir / "locked").empty());
}

struct FullDiskCase {
    const char* name;
    const char* size;  // of the small disk, less than the run writes there
    std::vector<std::string> arguments;
    fs::path map;       // the old map
    std::string named;  // in the message: what could not be written
};

// A disk that fills while the map, or a tile it keeps, is written: a real
// one, smaller than what the run writes there. One line that says so, the
// old map whole, nothing left beside it.
TEST_F(RasterMap, ADiskThatFillsUpLeavesTheOldMapWhole)
{
    SKIP_UNLESS_POSIX();
    if (const char* missing = only_root()) {
        GTEST_SKIP() << missing << "; here, to mount a small disk";
    }
    const fs::path small = dir / "small";
    fs::create_directory(small);
    const std::vector<FullDiskCase> cases = {
        {"WhileTheMapIsWritten",
         "size=256k",
         {"relief", "survey.tif", "small/map.tif"},
         small / "map.tif",
         "'small/map.tif'"},
        {"WhileTheTilesAreKept",
         "size=3m",
         {"relief", "survey.tif", "map.tif", "--tiles", "small/tiles"},
         dir / "map.tif",
         "'small/tiles/tile-"},
    };
    const Bytes old{'o', 'l', 'd', ' ', 'm', 'a', 'p'};
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::Run mounted =
            run_program("/bin/mount", dir.path(), "", {"-t", "tmpfs", "-o", c.size, "tmpfs", small.string()});
        if (mounted.exit_status != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs (status " << mounted.exit_status << "): " << mounted.err;
        }
        struct Unmount {
            fs::path path;
            ~Unmount() { (void)run_program("/bin/umount", path.parent_path(), "", {path.string()}); }
        } const unmount{small};
        write_file(c.map, old);
        const std::set<std::string> beside = names_in(c.map.parent_path());

        const testing_support::Run run = raster_map(c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err.rfind("raster_map: ", 0), 0U) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(c.map), old);
        EXPECT_EQ(names_in(c.map.parent_path()), beside);
        if (fs::exists(small / "tiles")) {
            for (const std::string& name : names_in(small / "tiles")) {
                EXPECT_NE(name[0], '.') << name << " left among the tiles";
            }
        }
    }
}

// A kill in the middle, while the tiles are kept or while the new map is
// half written, leaves the old map.
TEST_F(RasterMap, AKillInTheMiddleLeavesTheOldMapWhole)
{
    SKIP_UNLESS_POSIX();
    fs::create_directory(dir / "maps");
    const Bytes old{'o', 'l', 'd', ' ', 'm', 'a', 'p'};
    write_file(dir / "maps" / "map.tif", old);
    if (fault_injection_available()) {
        // Killed as it makes its fifth file in the tiles' folder.
        const testing_support::Run run = run_program("strace", dir.path(), "",
                                                     {"-f", "-qq", "-o", "/dev/null", "-P", "tiles", "-e",
                                                      "trace=openat", "-e", "inject=openat:signal=KILL:when=5", tool,
                                                      "relief", "survey.tif", "maps/map.tif", "--tiles", "tiles"});
        EXPECT_NE(run.exit_status, 0);
        EXPECT_GE(tiles_in(dir / "tiles").size(), 1U) << "killed before a tile was kept";
        EXPECT_LT(tiles_in(dir / "tiles").size(), 9U) << "killed after every tile was kept";
        EXPECT_EQ(read_file(dir / "maps" / "map.tif"), old);
    }
    // The kill comes once a new file beside the old one holds 100 kB; the
    // watch gives up after a while, when the run is over.
    const testing_support::Run run =
        shell("'" + tool +
                  "' relief survey.tif maps/map.tif --quiet & map=$!; watched=0; "
                  "while [ $watched -lt 20000 ] && [ -z \"$(find maps -type f ! -name map.tif -size +100k)\" ]; do "
                  "watched=$((watched + 1)); done; "
                  "[ -n \"$(find maps -type f ! -name map.tif -size +100k)\" ] && echo half written; "
                  "kill -KILL $map; wait $map; echo status $?",
              dir.path());
    EXPECT_EQ(run.out, "half written\nstatus 137\n") << run.err;
    EXPECT_EQ(read_file(dir / "maps" / "map.tif"), old);
}

}  // namespace
