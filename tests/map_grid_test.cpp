// The map's grid and its reader on inputs made with GDAL: a projected grid
// kept cell for cell, a geographic one warped to its UTM zone, windows,
// refused pixel sizes, readers on several threads and a mosaic of tiles.
#include "map/io/map_grid.hpp"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "dem/enlargement.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "map/io/enlarged_cells.hpp"
#include "map/io/shared_blocks.hpp"
#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using gdal_fixtures::Grid;
using gdal_fixtures::Placement;
using gdal_fixtures::write_grid;
using testing_support::ScratchDirectory;

// Far from the values of `rolling_ground`, which stay between about 400 and 610 on the 40 x 30
// grid, so no real cell is taken for nodata by chance.
constexpr double nodata = -9999;
// EPSG codes, which the fixtures take to place a grid.
constexpr int utm_33n = 32633;
constexpr int wgs84 = 4326;
// 30 m cells of UTM zone 33 north, from (500000, 5000000) down.
constexpr std::array<double, 6> utm_cells{500000, 30, 0, 5000000, 0, -30};

// Rolling ground, different in every cell, so that a cell read from the
// wrong place shows.
Grid rolling_ground(int columns, int rows)
{
    Grid grid{columns, rows, std::vector<double>(std::size_t(columns) * std::size_t(rows))};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Cells are stored row by row from the top: in a grid 40 wide, column 33 of row 27 is
            // at 27 * 40 + 33 = 1113.
            grid.values[std::size_t(r) * std::size_t(columns) + std::size_t(c)] =
                500 + 80 * std::sin(c / 7.0) * std::cos(r / 5.0) + 0.7 * c - 0.3 * r;
        }
    }
    return grid;
}

double cell_of(const Grid& grid, long long column, long long row)
{
    // NaN outside the grid is what the reader is expected to give there, so windows past an edge
    // need no case of their own. The test must come before the indexing, where column -1 would
    // land on the end of the row above.
    if (column < 0 || row < 0 || column >= grid.columns || row >= grid.rows) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return grid.values[std::size_t(row) * std::size_t(grid.columns) + std::size_t(column)];
}

// Equal values, NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Every value of `read` equals the cell of `ground` under it, the map's
// first pixel on `first_column`, `first_row`; false at the first that does
// not, with where.
::testing::AssertionResult reads_as_cells(const dem::Grid& read, const Grid& ground, long long first_column,
                                          long long first_row)
{
    for (int y = 0; y < read.height; ++y) {
        for (int x = 0; x < read.width; ++x) {
            // With `first_column` at -3, pixels 0 to 2 lie off the grid and pixel 3 is on cell 0.
            const double expected = cell_of(ground, first_column + x, first_row + y);
            const double got = read.values[std::size_t(y) * std::size_t(read.width) + std::size_t(x)];
            // No tolerance: where pixels are whole cells nothing is resampled, and the values must
            // come through unchanged.
            if (!same(got, expected)) {
                return ::testing::AssertionFailure()
                       << "pixel " << x << ", " << y << ": " << got << " where the cell holds " << expected;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The message of the raster::Failure that `make` throws; empty where none.
template <class Make>
std::string failure_of(Make make)
{
    // Only the expected type is caught; another exception escapes and fails the test. The empty
    // string for no failure also fails the callers, which search the message for words it cannot
    // hold.
    try {
        make();
    } catch (const raster::Failure& failure) {
        return failure.what();
    }
    return "";
}

// Writes small inputs to disk and hands back their names, since both `open_input` and `MapReader`
// open an input by name.
class MapGrids : public ::testing::Test {
protected:
    // Runs before the first test of a suite. The derived fixture below is a suite of its own and
    // inherits it, so `start` has to bear a second call in one process.
    static void SetUpTestSuite() { gdal_support::start(); }

    // GoogleTest builds a new fixture for each test, so several tests can each write a utm.tif of
    // their own.
    ScratchDirectory dir;

    // `ground` written as a GeoTIFF of doubles named `name`, placed by `placement`.
    [[nodiscard]] std::string written(const std::string& name, const Grid& ground, const Placement& placement,
                                      std::vector<const char*> creation = {}) const
    {
        const fs::path path = dir / name;
        write_grid(path, "GTiff", GDT_Float64, ground, placement, std::move(creation));
        return path.string();
    }
};

TEST_F(MapGrids, AProjectedInputKeepsItsGridAndReadsAsItsCellsWithNodataAndTheOutsideNaN)
{
    Grid ground = rolling_ground(40, 30);
    ground.values[5] = nodata;
    ground.values[27 * 40 + 33] = nodata;
    const std::string name = written("utm.tif", ground, {utm_cells, utm_33n, nodata});
    const road::Input input = road::open_input(name, 1, true, std::nullopt);
    const map::io::MapGrid grid = map::io::make_map_grid(input, std::nullopt, std::nullopt);
    EXPECT_EQ(grid.geotransform, utm_cells);
    EXPECT_EQ(grid.width, 40);
    EXPECT_EQ(grid.height, 30);
    EXPECT_EQ(grid.pixel, 30);
    EXPECT_FALSE(grid.reprojected);
    EXPECT_EQ(grid.ground_unit, " m");
    EXPECT_NE(grid.system.value_or("").find("UTM zone 33N"), std::string::npos) << grid.system.value_or("");
    ASSERT_TRUE(grid.first_cell);

    ground.values[5] = std::numeric_limits<double>::quiet_NaN();
    ground.values[27 * 40 + 33] = std::numeric_limits<double>::quiet_NaN();
    map::io::MapReader reader(name, 1, std::nullopt, grid);
    EXPECT_TRUE(reads_as_cells(reader.read(0, 0, 40, 30), ground, 0, 0));
    EXPECT_TRUE(reads_as_cells(reader.read(-3, -2, 47, 35), ground, -3, -2));  // past every edge
    EXPECT_TRUE(reads_as_cells(reader.read(38, 29, 5, 4), ground, 38, 29));
    EXPECT_TRUE(reads_as_cells(reader.read(50, 40, 3, 3), ground, 50, 40));  // off the input
}

// Windows that overlap as tiles do, read on three threads from the blocks
// they share, read as the cells under them, and every block under them is
// decoded once whichever thread reads first, or once for each row of
// windows where the blocks rows share would take more memory than allowed;
// a window read again after its blocks were let go reads them again.
TEST_F(MapGrids, ReadersThatShareTheBlocksReadTheCellsAndDecodeEachBlockOnce)
{
    Grid ground = rolling_ground(150, 110);
    for (const std::size_t at : {std::size_t(0), std::size_t(77 * 150 + 40), std::size_t(109 * 150 + 149)}) {
        ground.values[at] = nodata;
    }
    const struct {
        const char* what;
        GDALDataType type;
        std::vector<const char*> creation;
        long long carried_bytes;
        bool across_rows;
        int blocks;  // decoded: the windows leave the input's first 5 columns and 4 rows
    } cases[] = {
        {"floats in tiles of 32 x 16", GDT_Float32, {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"},
         1 << 20, true, 5 * 7},
        // Two rows of blocks of 150 floats of 16 rows, for two rows of windows.
        {"floats in tiles, a row of windows apart from the next", GDT_Float32,
         {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"}, 4 * 150 * 16 * 4 - 1, false,
         5 * (3 + 4 + 3 + 2)},
        {"whole numbers in lines", GDT_Int16, {"COMPRESS=DEFLATE", "BLOCKYSIZE=1"}, 1 << 20, true, 110},
        {"doubles in tiles of 16 x 16", GDT_Float64, {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, 1 << 20, true,
         10 * 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Grid cells = ground;
        if (c.type == GDT_Int16) {
            std::ranges::for_each(cells.values, [](double& e) { e = std::round(e); });
        } else if (c.type == GDT_Float32) {
            std::ranges::for_each(cells.values, [](double& e) { e = static_cast<float>(e); });
        }
        const fs::path path = dir / "blocks.tif";
        fs::remove(path);
        write_grid(path, "GTiff", c.type, cells, {utm_cells, utm_33n, nodata}, c.creation);
        const road::Input input = road::open_input(path.string(), 1, true, std::nullopt);
        // The map of all but the input's first columns and rows.
        const map::io::MapGrid grid = map::io::make_map_grid(
            input, dem::GroundBox{500000 + 5 * 30, 5000000 - 110 * 30, 500000 + 150 * 30, 5000000 - 4 * 30},
            std::nullopt);
        ASSERT_EQ(grid.first_cell, (std::array{5, 4}));
        std::ranges::for_each(cells.values, [](double& e) { e = e == nodata ? std::nan("") : e; });
        std::vector<map::PixelBox> windows;
        for (int row = -8; row < grid.height; row += 30) {
            for (int column = -8; column < grid.width; column += 40) {
                windows.push_back({column, row, 50, 40});
            }
        }
        const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), 1);
        ASSERT_TRUE(map::io::SharedBlocks::fit(band));
        // Read bottom up, each block is whole until its last window; top
        // down, it loses the rows above the windows left.
        for (const bool bottom_up : {true, false}) {
            SCOPED_TRACE(bottom_up ? "bottom up" : "top down");
            map::io::SharedBlocks shared(band, path.string(), *grid.first_cell, windows, c.carried_bytes);
            EXPECT_EQ(shared.across_rows(), c.across_rows);
            std::vector<std::string> wrong(3);
            std::vector<std::thread> readers;
            for (std::size_t t = 0; t < 3; ++t) {
                readers.emplace_back([&, t] {
                    map::io::MapReader reader(path.string(), 1, std::nullopt, grid, &shared);
                    for (std::size_t k = t; k < windows.size(); k += 3) {
                        const map::PixelBox& w = windows[bottom_up ? windows.size() - 1 - k : k];
                        const ::testing::AssertionResult read =
                            reads_as_cells(reader.read(w.column, w.row, w.width, w.height), cells, w.column + 5, w.row + 4);
                        if (!read && wrong[t].empty()) {
                            wrong[t] = read.message();
                        }
                    }
                });
            }
            for (std::thread& reader : readers) {
                reader.join();
            }
            EXPECT_EQ(wrong, std::vector<std::string>(3));
            EXPECT_EQ(shared.decoded(), std::size_t(c.blocks));
            map::io::MapReader again(path.string(), 1, std::nullopt, grid, &shared);
            EXPECT_TRUE(reads_as_cells(again.read(10, 10, 60, 50), cells, 15, 14));
        }
        // The first row of windows read, then one above the rows its blocks
        // keep for the next row: it decodes them for itself.
        map::io::SharedBlocks shared(band, path.string(), *grid.first_cell, windows, c.carried_bytes);
        map::io::MapReader reader(path.string(), 1, std::nullopt, grid, &shared);
        for (const map::PixelBox& w : windows) {
            if (w.row == windows.front().row) {
                EXPECT_TRUE(reads_as_cells(reader.read(w.column, w.row, w.width, w.height), cells, w.column + 5, w.row + 4));
            }
        }
        EXPECT_TRUE(reads_as_cells(reader.read(0, 0, 100, 40), cells, 5, 4));
        for (const map::PixelBox& w : windows) {
            if (w.row != windows.front().row) {
                EXPECT_TRUE(reads_as_cells(reader.read(w.column, w.row, w.width, w.height), cells, w.column + 5, w.row + 4));
            }
        }
    }
}

TEST_F(MapGrids, AWindowIsSnappedOutwardToWholeCellsAndOneOutsideTheDataIsRefused)
{
    const Grid ground = rolling_ground(40, 30);
    const std::string name = written("utm.tif", ground, {utm_cells, utm_33n, std::nullopt});
    const road::Input input = road::open_input(name, 1, true, std::nullopt);
    // Columns 10.5 ... 31.2 and rows 4.1 ... 20.9 of the cells.
    const dem::GroundBox window{500000 + 10.5 * 30, 5000000 - 20.9 * 30, 500000 + 31.2 * 30, 5000000 - 4.1 * 30};
    const map::io::MapGrid grid = map::io::make_map_grid(input, window, std::nullopt);
    EXPECT_EQ(grid.geotransform, (std::array<double, 6>{500000 + 10 * 30, 30, 0, 5000000 - 4 * 30, 0, -30}));
    EXPECT_EQ(grid.width, 22);
    EXPECT_EQ(grid.height, 17);
    map::io::MapReader reader(name, 1, std::nullopt, grid);
    EXPECT_TRUE(reads_as_cells(reader.read(0, 0, grid.width, grid.height), ground, 10, 4));

    const dem::GroundBox outside{400000, 4000000, 401000, 4001000};
    const std::string message = failure_of([&] { (void)map::io::make_map_grid(input, outside, std::nullopt); });
    EXPECT_NE(message.find("lies outside the data of " + raster::quoted(name)), std::string::npos) << message;
}

TEST_F(MapGrids, APictureWithoutGeoreferencingIsMappedPixelForPixel)
{
    const Grid ground = rolling_ground(20, 12);
    const fs::path path = dir / "picture.tif";
    gdal_fixtures::write_picture(path, "GTiff", GDT_Float64, ground);
    const road::Input input = road::open_input(path.string(), 1, true, std::nullopt);
    const map::io::MapGrid grid = map::io::make_map_grid(input, dem::GroundBox{2, 3, 12, 9}, std::nullopt);
    EXPECT_EQ(grid.width, 10);
    EXPECT_EQ(grid.height, 6);
    EXPECT_EQ(grid.pixel, 1);
    EXPECT_EQ(grid.ground_unit, " input pixels");
    EXPECT_FALSE(grid.system);
    map::io::MapReader reader(path.string(), 1, std::nullopt, grid);
    EXPECT_TRUE(reads_as_cells(reader.read(0, 0, 10, 6), ground, 2, 3));

    // At 2 pixels a map pixel, on even columns and rows: each the mean of
    // the four cells it covers.
    const map::io::MapGrid coarser = map::io::make_map_grid(input, dem::GroundBox{2, 3, 12, 9}, 2.0);
    EXPECT_EQ(coarser.width, 5);
    EXPECT_EQ(coarser.height, 4);
    EXPECT_TRUE(coarser.averaged);
    map::io::MapReader averaging(path.string(), 1, std::nullopt, coarser);
    const dem::Grid means = averaging.read(0, 0, 5, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            const int column = 2 + 2 * x;
            const int row = 2 + 2 * y;
            const double mean = (cell_of(ground, column, row) + cell_of(ground, column + 1, row) +
                                 cell_of(ground, column, row + 1) + cell_of(ground, column + 1, row + 1)) /
                                4;
            EXPECT_NEAR(means.values[std::size_t(y) * 5 + std::size_t(x)], mean, 1e-9) << x << ", " << y;
        }
    }
}

TEST_F(MapGrids, CellsThatAreNotSquareOrAreTurnedAreWarpedToSquarePixelsOfTheFinerSide)
{
    struct Case {
        const char* what;
        std::array<double, 6> geotransform;
        double pixel;
    };
    for (const Case& c : {Case{"taller than wide", {500000, 20, 0, 5000000, 0, -30}, 20},
                          Case{"turned", {500000, 30, 3, 5000000, 3, -30}, 30.1},
                          Case{"south up", {500000, 30, 0, 4990000, 0, 30}, 30}}) {
        SCOPED_TRACE(c.what);
        const std::string name = written("cells.tif", rolling_ground(40, 30), {c.geotransform, utm_33n, std::nullopt});
        const map::io::MapGrid grid =
            map::io::make_map_grid(road::open_input(name, 1, true, std::nullopt), std::nullopt, std::nullopt);
        EXPECT_FALSE(grid.first_cell);
        EXPECT_FALSE(grid.reprojected);
        EXPECT_FALSE(grid.averaged);
        EXPECT_EQ(grid.pixel, c.pixel);
        EXPECT_EQ(grid.geotransform[1], -grid.geotransform[5]);
        EXPECT_NEAR(std::remainder(grid.geotransform[0], grid.pixel), 0, 1e-6);
    }
}

TEST_F(MapGrids, AProjectionWhoseScaleChangesAcrossTheDataIsWarpedToUtm)
{
    // 800 x 600 km of Web Mercator east of 12 E and south of 46 N: its
    // scale changes by a tenth from the top to the bottom.
    constexpr int web_mercator = 3857;
    const std::array<double, 6> cells{1335834, 20000, 0, 5780349, 0, -20000};
    const std::string name = written("mercator.tif", rolling_ground(40, 30), {cells, web_mercator, std::nullopt});
    const map::io::MapGrid grid =
        map::io::make_map_grid(road::open_input(name, 1, true, std::nullopt), std::nullopt, std::nullopt);
    EXPECT_TRUE(grid.reprojected);
    EXPECT_FALSE(grid.first_cell);
    EXPECT_NE(grid.system.value_or("").find("UTM zone 33N"), std::string::npos) << grid.system.value_or("");
    // A cell spans 20 km x cos(latitude) on the ground: 14.36 km at the
    // centre, 44.1 N.
    EXPECT_NEAR(grid.pixel, 14360, 150);
}

// A geographic grid of 3" cells at 14 ... 14.1 E, 46 ... 46.1 N, its
// elevations a plane in longitude and latitude, which a bilinear warp keeps.
class GeographicMapGrid : public MapGrids {
protected:
    static constexpr double cell = 1.0 / 1200;
    // The corner is the north-western one, hence 46.1 and a negative row step; 120 cells of 1/1200
    // degree reach 0.1 degree each way.
    static constexpr std::array<double, 6> degrees{14, cell, 0, 46.1, 0, -cell};

    static double plane(double longitude, double latitude)
    {
        // 1000 at the south-western corner, 1200 at the south-eastern and 900 at the
        // north-eastern. The two slopes differ in size and sign, so swapped or mirrored axes show.
        return 1000 + 2000 * (longitude - 14) - 3000 * (latitude - 46);
    }

    [[nodiscard]] std::string plane_written() const
    {
        Grid ground{120, 120, {}};
        for (int r = 0; r < 120; ++r) {
            for (int c = 0; c < 120; ++c) {
                // The half cells place each value at its cell's centre, as the geotransform gives
                // corners. Left out, the heights would be off by more than a metre from north to
                // south, far past the tolerance of the warp test.
                ground.values.push_back(plane(14 + (c + 0.5) * cell, 46.1 - (r + 0.5) * cell));
            }
        }
        return written("degrees.tif", ground, {degrees, wgs84, std::nullopt});
    }
};

TEST_F(GeographicMapGrid, IsWarpedToTheUtmZoneOfItsCentreInSquarePixelsOfTheCellsFinerSide)
{
    const std::string name = plane_written();
    const road::Input input = road::open_input(name, 1, true, std::nullopt);
    const map::io::MapGrid grid = map::io::make_map_grid(input, std::nullopt, std::nullopt);
    EXPECT_TRUE(grid.reprojected);
    EXPECT_FALSE(grid.first_cell);
    EXPECT_FALSE(grid.averaged);
    // 3" of longitude at 46 N span 64.4 m on the ground, 3" of latitude 92.6 m:
    // the cells enlarged twice before the warp interpolates them.
    EXPECT_EQ(grid.enlargement, 2);
    EXPECT_NE(grid.system.value_or("").find("UTM zone 33N"), std::string::npos) << grid.system.value_or("");
    EXPECT_EQ(grid.ground_unit, " m");
    EXPECT_EQ(grid.pixel, 64.4);
    EXPECT_EQ(grid.geotransform[1], -grid.geotransform[5]);
    EXPECT_NEAR(std::remainder(grid.geotransform[0], grid.pixel), 0, 1e-6);
    EXPECT_NEAR(std::remainder(grid.geotransform[3], grid.pixel), 0, 1e-6);
    // All of the data, 7.7 km across and 11.1 km down, and little more.
    EXPECT_NEAR(grid.width * grid.pixel, 7800, 200);
    EXPECT_NEAR(grid.height * grid.pixel, 11200, 200);

    map::io::MapReader reader(name, 1, std::nullopt, grid);
    const dem::Grid read = reader.read(0, 0, grid.width, grid.height);
    gdal_support::SpatialReference utm(OSRNewSpatialReference(grid.wkt.c_str()));
    gdal_support::SpatialReference geographic = gdal_support::geographic_of(utm.get());
    OSRSetAxisMappingStrategy(utm.get(), OAMS_TRADITIONAL_GIS_ORDER);
    const gdal_support::Transformation to_degrees(OCTNewCoordinateTransformation(utm.get(), geographic.get()));
    ASSERT_TRUE(to_degrees);
    // The cells under the pixels are interpolated between points taken
    // exactly: a thousandth of a cell off at most.
    const double rise_of_a_thousandth_of_a_cell = 3000 * cell / 1000;
    int inside = 0;
    int with_data = 0;
    for (int y = 0; y < read.height; ++y) {
        for (int x = 0; x < read.width; ++x) {
            const auto& g = grid.geotransform;
            std::array<dem::GroundPoint, 1> at{{{g[0] + (x + 0.5) * g[1], g[3] + (y + 0.5) * g[5]}}};
            ASSERT_TRUE(gdal_support::transform(to_degrees.get(), at));
            const double value = read.values[std::size_t(y) * std::size_t(read.width) + std::size_t(x)];
            with_data += std::isnan(value) ? 0 : 1;
            // A cell's width inside the data's edge, where the bilinear
            // kernel has all of its cells.
            if (at[0].x > 14 + cell && at[0].x < 14.1 - cell && at[0].y > 46 + cell && at[0].y < 46.1 - cell) {
                ++inside;
                ASSERT_NEAR(value, plane(at[0].x, at[0].y), rise_of_a_thousandth_of_a_cell) << "at " << x << ", " << y;
            } else if (at[0].x < 14 || at[0].x > 14.1 || at[0].y < 46 || at[0].y > 46.1) {
                ASSERT_TRUE(std::isnan(value)) << "off the data at " << x << ", " << y;
            }
        }
    }
    EXPECT_GT(inside, 0.9 * with_data);
}

// Each window of a warped map, overlapping its neighbours by 2 pixels as
// the map's tiles do, or reaching past the map's edges, holds the very
// values of the whole map read at once on another thread, from the cells
// enlarged first or by averaging them.
TEST_F(GeographicMapGrid, EveryWindowReadsAsTheWholeMapOnAnotherThreadBitForBit)
{
    const std::string name = plane_written();
    for (const std::optional<double> pixel : {std::optional<double>(), std::optional<double>(200)}) {
        SCOPED_TRACE(pixel.value_or(0));
        const map::io::MapGrid grid =
            map::io::make_map_grid(road::open_input(name, 1, true, std::nullopt), std::nullopt, pixel);
        EXPECT_EQ(grid.averaged, pixel.has_value());
        dem::Grid whole;
        std::string failure;
        std::thread reading([&] {
            try {
                map::io::MapReader reader(name, 1, std::nullopt, grid);
                whole = reader.read(0, 0, grid.width, grid.height);
            } catch (const raster::Failure& f) {
                failure = f.what();
            }
        });
        map::io::MapReader reader(name, 1, std::nullopt, grid);
        const int step_x = grid.width / 3;
        const int step_y = grid.height / 3;
        std::vector<std::pair<std::array<int, 2>, dem::Grid>> windows;
        for (int row = -1; row < grid.height; row += step_y - 2) {
            for (int column = -1; column < grid.width; column += step_x - 2) {
                windows.emplace_back(std::array{column, row}, reader.read(column, row, step_x, step_y));
            }
        }
        reading.join();
        ASSERT_EQ(failure, "");
        int with_data = 0;
        for (const auto& [at, window] : windows) {
            for (int y = 0; y < window.height; ++y) {
                for (int x = 0; x < window.width; ++x) {
                    const int column = at[0] + x;
                    const int row = at[1] + y;
                    const double value = window.values[std::size_t(y) * std::size_t(window.width) + std::size_t(x)];
                    if (column < 0 || row < 0 || column >= grid.width || row >= grid.height) {
                        ASSERT_TRUE(std::isnan(value)) << "off the map at " << column << ", " << row;
                        continue;
                    }
                    const double expected =
                        whole.values[std::size_t(row) * std::size_t(whole.width) + std::size_t(column)];
                    with_data += std::isnan(expected) ? 0 : 1;
                    ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
                        << value << " in the window from " << at[0] << ", " << at[1] << " and " << expected
                        << " in the whole map at " << column << ", " << row;
                }
            }
        }
        EXPECT_GT(with_data, grid.width * grid.height / 2);
    }
}

// A map eight times finer than its cells is their enlargement as raster_dem
// makes it, each block its cell's mean, with no dots of an interpolation
// between cells: pixel for pixel (as floats) where one chunk holds the
// cells, and within a hair of it across the chunks of a larger input, also
// of gentle ground in whole metres, which is smoothed before.
TEST_F(MapGrids, AMapFinerThanItsCellsIsTheirEnlargement)
{
    struct Cells {
        int columns;
        int rows;
        bool gentle_in_whole_metres;
    };
    for (const auto& [columns, rows, gentle_in_whole_metres] :
         {Cells{40, 30, false}, Cells{150, 100, false}, Cells{150, 100, true}}) {
        SCOPED_TRACE(testing::Message() << columns << (gentle_in_whole_metres ? " in whole metres" : ""));
        Grid ground = rolling_ground(columns, rows);
        if (gentle_in_whole_metres) {
            std::ranges::for_each(ground.values, [](double& e) { e = std::round(e / 16); });
        }
        const std::array<double, 6> coarse{480000, 240, 0, 5040000, 0, -240};
        const std::string name = written("coarse.tif", ground, {coarse, utm_33n, std::nullopt});
        const map::io::MapGrid grid =
            map::io::make_map_grid(road::open_input(name, 1, true, std::nullopt), std::nullopt, 30.0);
        ASSERT_EQ(grid.enlargement, 8);
        ASSERT_EQ(grid.geotransform, (std::array<double, 6>{480000, 30, 0, 5040000, 0, -30}));
        map::io::MapReader reader(name, 1, std::nullopt, grid);
        const dem::Grid read = reader.read(0, 0, grid.width, grid.height);
        const dem::Grid enlarged = dem::enlarge(dem::Grid{columns, rows, ground.values}, 8);
        ASSERT_EQ(read.values.size(), enlarged.values.size());
        double largest = 0;
        for (std::size_t i = 0; i < read.values.size(); ++i) {
            // The map keeps the enlargement as floats.
            largest = std::max(largest, std::abs(read.values[i] - double(static_cast<float>(enlarged.values[i]))));
        }
        // The ground spans about 250 m.
        EXPECT_LE(largest, columns == 40 ? 0.0 : 1e-3);
    }
}

// Readers on three threads that share the enlargement's chunks read every
// window bit for bit as a reader of its own does, and make each chunk once:
// once for the map where rows of tiles share them, once a row of tiles
// where their carried rows would take too much, in either order of the
// rows (top down, each chunk loses the rows above the windows left), and
// the input's blocks under them decoded once. A window none of those
// listed holds makes its chunks for itself.
TEST_F(MapGrids, ReadersThatShareTheEnlargedChunksReadAsTheirOwnAndMakeEachChunkOnce)
{
    const Grid ground = rolling_ground(150, 100);
    const std::array<double, 6> coarse{480000, 240, 0, 5040000, 0, -240};
    const std::string name = written("coarse.tif", ground, {coarse, utm_33n, std::nullopt});
    const map::io::MapGrid grid =
        map::io::make_map_grid(road::open_input(name, 1, true, std::nullopt), std::nullopt, 30.0);
    ASSERT_EQ(grid.enlargement, 8);
    std::vector<map::PixelBox> windows;
    for (int row = -10; row < grid.height; row += 230) {
        for (int column = -10; column < grid.width; column += 280) {
            windows.push_back({column, row, 300, 250});
        }
    }
    std::vector<dem::Grid> alone;
    map::io::MapReader own(name, 1, std::nullopt, grid);
    for (const map::PixelBox& w : windows) {
        alone.push_back(own.read(w.column, w.row, w.width, w.height));
    }
    const auto same_bits = [](const dem::Grid& a, const dem::Grid& b) {
        return a.values.size() == b.values.size() &&
               std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) == 0;
    };
    std::size_t across_rows_listed = 0;
    for (const long long carried : {map::io::SharedChunks::default_carried_bytes, 0LL}) {
        for (const bool bottom_up : {false, true}) {
            SCOPED_TRACE(std::to_string(carried) + (bottom_up ? ", bottom up" : ", top down"));
            const std::unique_ptr<map::io::SharedChunks> shared =
                map::io::shared_chunks(name, 1, std::nullopt, grid, windows, carried);
            ASSERT_TRUE(shared);
            map::io::SharedChunks& chunks = *shared;
            EXPECT_EQ(chunks.across_rows(), carried != 0);
            std::vector<int> wrong(3, -1);
            std::vector<std::thread> readers;
            for (std::size_t t = 0; t < 3; ++t) {
                readers.emplace_back([&, t] {
                    map::io::MapReader reader(name, 1, std::nullopt, grid, nullptr, &chunks);
                    for (std::size_t k = t; k < windows.size(); k += 3) {
                        const std::size_t i = bottom_up ? windows.size() - 1 - k : k;
                        const map::PixelBox& w = windows[i];
                        if (!same_bits(reader.read(w.column, w.row, w.width, w.height), alone[i]) && wrong[t] < 0) {
                            wrong[t] = int(i);
                        }
                    }
                });
            }
            for (std::thread& reader : readers) {
                reader.join();
            }
            EXPECT_EQ(wrong, std::vector<int>(3, -1));
            EXPECT_EQ(chunks.made(), chunks.listed());
            ASSERT_NE(chunks.blocks(), nullptr);
            if (chunks.across_rows()) {
                across_rows_listed = chunks.listed();
                // Every block of the input is under a chunk, and decoded once.
                const road::Input input = road::open_input(name, 1, true, std::nullopt);
                int block_width = 0;
                int block_height = 0;
                GDALGetBlockSize(GDALGetRasterBand(input.file.get(), 1), &block_width, &block_height);
                EXPECT_EQ(chunks.blocks()->decoded(),
                          std::size_t((150 + block_width - 1) / block_width) *
                              std::size_t((100 + block_height - 1) / block_height));
            } else {
                EXPECT_GT(chunks.listed(), across_rows_listed);
            }
            map::io::MapReader again(name, 1, std::nullopt, grid, nullptr, &chunks);
            EXPECT_TRUE(same_bits(again.read(5, 5, 100, 100), own.read(5, 5, 100, 100)));
        }
    }
}

// The enlargement interpolated at a point is GDAL's bilinear warp of it,
// bit for bit, wherever the point falls: among pixels without data (alone,
// in a block, along a side), off the source's sides and corners, and on
// whole and half pixels, for a destination turned and scaled against it.
TEST_F(MapGrids, TheEnlargementInterpolatedIsGdalsBilinearWarpOfItBitForBit)
{
    map::io::EnlargedSource source{{}, 40, 30, 0, 0};
    for (int row = 0; row < source.height; ++row) {
        for (int column = 0; column < source.width; ++column) {
            const bool hole = (column == 7 && row == 5) || (column >= 20 && column < 24 && row >= 10 && row < 13) ||
                              column == source.width - 1 || (row == 0 && column < 9);
            source.pixels.push_back(hole ? std::numeric_limits<float>::quiet_NaN()
                                         : static_cast<float>(500 + 80 * std::sin(column / 3.0) * std::cos(row / 4.0)));
        }
    }
    const auto memory = [](int width, int height, GDALDataType type, void* pixels) {
        gdal_support::Dataset dataset(GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 0, type, nullptr));
        char pointer[64] = {};
        pointer[CPLPrintPointer(pointer, pixels, sizeof pointer - 1)] = '\0';
        const std::string option = std::string("DATAPOINTER=") + pointer;
        const char* const options[] = {option.c_str(), nullptr};
        EXPECT_EQ(GDALAddBand(dataset.get(), type, const_cast<char**>(options)), CE_None);
        GDALSetRasterNoDataValue(GDALGetRasterBand(dataset.get(), 1), std::numeric_limits<double>::quiet_NaN());
        return dataset;
    };
    const gdal_support::Dataset from = memory(source.width, source.height, GDT_Float32, source.pixels.data());
    constexpr int width = 36;
    constexpr int height = 29;
    std::vector<double> warped(std::size_t(width) * height, 0.0);
    const gdal_support::Dataset to = memory(width, height, GDT_Float64, warped.data());
    std::array<double, 6> source_geotransform{0, 1, 0, 0, 0, 1};
    std::array<double, 6> turned{-1.3, 1.17, 0.08, -0.9, -0.05, 1.13};
    GDALSetGeoTransform(from.get(), source_geotransform.data());
    GDALSetGeoTransform(to.get(), turned.data());
    const char* const methods[] = {"SRC_METHOD=GEOTRANSFORM", "DST_METHOD=GEOTRANSFORM", nullptr};
    void* const transformer = GDALCreateGenImgProjTransformer2(from.get(), to.get(), const_cast<char**>(methods));
    ASSERT_NE(transformer, nullptr);
    GDALWarpOptions* const options = GDALCreateWarpOptions();
    options->hSrcDS = from.get();
    options->hDstDS = to.get();
    options->nBandCount = 1;
    options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panSrcBands[0] = 1;
    options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panDstBands[0] = 1;
    options->eResampleAlg = GRA_Bilinear;
    options->eWorkingDataType = GDT_Float32;
    options->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
    options->padfSrcNoDataReal[0] = std::numeric_limits<double>::quiet_NaN();
    options->padfDstNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
    options->padfDstNoDataReal[0] = std::numeric_limits<double>::quiet_NaN();
    for (const char* const option : {"INIT_DEST=NO_DATA", "XSCALE=1", "YSCALE=1"}) {
        options->papszWarpOptions = CSLAddString(options->papszWarpOptions, option);
    }
    options->pfnTransformer = GDALGenImgProjTransform;
    options->pTransformerArg = transformer;
    GDALWarpOperationH operation = GDALCreateWarpOperation(options);
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(GDALChunkAndWarpImage(operation, 0, 0, width, height), CE_None);
    GDALDestroyWarpOperation(operation);
    GDALDestroyWarpOptions(options);
    int with_data = 0;
    int without = 0;
    for (int row = 0; row < height; ++row) {
        std::vector<double> xs(width);
        std::vector<double> ys(width, row + 0.5);
        std::vector<double> zs(width, 0.0);
        std::vector<int> taken(width);
        for (int column = 0; column < width; ++column) {
            xs[std::size_t(column)] = column + 0.5;
        }
        GDALGenImgProjTransform(transformer, TRUE, width, xs.data(), ys.data(), zs.data(), taken.data());
        for (int column = 0; column < width; ++column) {
            const double expected = warped[std::size_t(row) * width + std::size_t(column)];
            const double value = map::io::interpolated(source, xs[std::size_t(column)], ys[std::size_t(column)]);
            (std::isnan(expected) ? without : with_data) += 1;
            ASSERT_TRUE(std::isnan(expected) ? std::isnan(value) : std::memcmp(&value, &expected, sizeof value) == 0)
                << value << " where GDAL's warp gives " << expected << " at " << column << ", " << row;
        }
    }
    GDALDestroyGenImgProjTransformer(transformer);
    EXPECT_GT(with_data, width * height / 2);
    EXPECT_GT(without, 40);
}

// A grid in longitudes of 0 ... 360 maps as the same grid in -180 ... 180,
// and one across the antimeridian maps all of its cells, not those west of
// 180 alone: the longitudes taken back from the map count as its cells do.
TEST_F(MapGrids, LongitudesInAnyConventionMapAsTheirCells)
{
    const Grid ground = rolling_ground(240, 240);
    constexpr double cell = 1.0 / 60;
    const auto map_of = [&](const std::string& name, double west_edge) {
        const std::string path = written(name, ground, {{west_edge, cell, 0, 50, 0, -cell}, wgs84, std::nullopt});
        map::io::MapGrid grid =
            map::io::make_map_grid(road::open_input(path, 1, true, std::nullopt), std::nullopt, std::nullopt);
        map::io::MapReader reader(path, 1, std::nullopt, grid);
        dem::Grid read = reader.read(0, 0, grid.width, grid.height);
        return std::pair{std::move(grid), std::move(read)};
    };
    const auto with_data = [](const dem::Grid& read) {
        return double(std::count_if(read.values.begin(), read.values.end(), [](double v) { return !std::isnan(v); })) /
               double(read.values.size());
    };
    const auto [west_grid, west] = map_of("west.tif", -126);
    const auto [east_grid, east] = map_of("east.tif", 234);
    EXPECT_EQ(east_grid.geotransform, west_grid.geotransform);
    EXPECT_NE(east_grid.system.value_or("").find("UTM zone 10N"), std::string::npos) << east_grid.system.value_or("");
    ASSERT_EQ(east.values.size(), west.values.size());
    for (std::size_t i = 0; i < east.values.size(); ++i) {
        ASSERT_EQ(std::isnan(east.values[i]), std::isnan(west.values[i])) << "pixel " << i;
        if (!std::isnan(west.values[i])) {
            ASSERT_NEAR(east.values[i], west.values[i], 1e-6) << "pixel " << i;
        }
    }
    EXPECT_GT(with_data(west), 0.9);
    // Across, a fifth of the map held data while the cells east of 180 were
    // looked for at -180 ... -178.
    const auto [across_grid, across] = map_of("across.tif", 178);
    EXPECT_GT(with_data(across), 0.85);
}

// A sparse file that holds data in a few of its blocks maps the box of its
// cells with data, as a file of those cells alone does, read for read; one
// that holds no block is refused. (The whole 20000 x 20000 extent was
// mapped before, in time that followed it.)
TEST_F(MapGrids, ASparseInputMapsTheBoxOfItsData)
{
    Grid patch = rolling_ground(43, 34);
    for (double& value : patch.values) {
        value = static_cast<float>(value);  // as the sparse file keeps it
    }
    const auto sparse = [&](const std::string& name, bool with_patch) {
        const std::string path = (dir / name).string();
        const char* const options[] = {"TILED=YES", "SPARSE_OK=TRUE", nullptr};
        const gdal_support::Dataset made(GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 20000, 20000, 1,
                                                    GDT_Float32, const_cast<char**>(options)));
        std::array<double, 6> cells = utm_cells;
        GDALSetGeoTransform(made.get(), cells.data());
        gdal_support::SpatialReference utm(OSRNewSpatialReference(nullptr));
        OSRImportFromEPSG(utm.get(), utm_33n);
        GDALSetSpatialRef(made.get(), utm.get());
        const GDALRasterBandH band = GDALGetRasterBand(made.get(), 1);
        GDALSetRasterNoDataValue(band, nodata);
        std::vector<double> values = patch.values;
        EXPECT_TRUE(!with_patch || GDALRasterIO(band, GF_Write, 12001, 9003, patch.columns, patch.rows, values.data(),
                                                patch.columns, patch.rows, GDT_Float64, 0, 0) == CE_None);
        return path;
    };
    const std::string name = sparse("sparse.tif", true);
    const std::array<double, 6> placed{utm_cells[0] + 12001 * 30, 30, 0, utm_cells[3] - 9003 * 30, 0, -30};
    const std::string alone = written("alone.tif", patch, {placed, utm_33n, nodata});
    const map::io::MapGrid grid =
        map::io::make_map_grid(road::open_input(name, 1, true, std::nullopt), std::nullopt, std::nullopt);
    const map::io::MapGrid expected =
        map::io::make_map_grid(road::open_input(alone, 1, true, std::nullopt), std::nullopt, std::nullopt);
    EXPECT_EQ(grid.geotransform, expected.geotransform);
    EXPECT_EQ(grid.width, 43);
    EXPECT_EQ(grid.height, 34);
    map::io::MapReader reader(name, 1, std::nullopt, grid);
    EXPECT_TRUE(reads_as_cells(reader.read(-2, -2, 47, 38), patch, -2, -2));

    const std::string empty = sparse("empty.tif", false);
    const std::string message = failure_of([&] {
        (void)map::io::make_map_grid(road::open_input(empty, 1, true, std::nullopt), std::nullopt, std::nullopt);
    });
    EXPECT_NE(message.find("'" + empty + "' holds no data in the map"), std::string::npos) << message;
}

TEST_F(MapGrids, PixelSizesThatAreNoPositiveNumberOrMakeNoShadeableMapAreRefused)
{
    const std::string name = written("utm.tif", rolling_ground(40, 30), {utm_cells, utm_33n, std::nullopt});
    const road::Input input = road::open_input(name, 1, true, std::nullopt);
    struct Case {
        double pixel;
        const char* reason;
    };
    for (const Case& c : {Case{0, "the pixel size 0 asked for the map of"},
                          Case{-1, "the pixel size -1 asked for the map of"},
                          Case{std::numeric_limits<double>::quiet_NaN(), "the pixel size nan asked for the map of"},
                          Case{std::numeric_limits<double>::infinity(), "the pixel size inf asked for the map of"},
                          // A pixel in degrees for a map in metres, in one line of readable figures.
                          Case{0.000833, "would make the map of"},
                          Case{0.000833, " 1440577 x 1080433 pixels, 36014 a cell across: --pixel takes the map's "
                                         "ground unit, m (its cells are 30 m); nothing was written"},
                          Case{1e-300, " 1.2e+303 x 9e+302 pixels, 3e+301 a cell across"},
                          Case{500, "one of less than 3 x 3 pixels cannot be shaded"}}) {
        SCOPED_TRACE(c.pixel);
        const std::string message = failure_of([&] { (void)map::io::make_map_grid(input, std::nullopt, c.pixel); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(name), std::string::npos) << message;
        EXPECT_LT(message.size(), name.size() + 200) << message;
    }
    EXPECT_THROW((void)map::io::make_map_grid(input, std::nullopt, 0.000833), raster::UsageError);
    const map::io::MapGrid coarser = map::io::make_map_grid(input, std::nullopt, 90.0);
    EXPECT_EQ(coarser.width, 14);  // 1200 x 900 m, its corners on multiples of 90 m
    EXPECT_EQ(coarser.height, 11);
    EXPECT_TRUE(coarser.averaged);
}

TEST_F(MapGrids, AMosaicOfTwoByTwoTilesReadsAsItsSources)
{
    const Grid ground = rolling_ground(40, 30);
    std::vector<std::string> names;
    for (const auto& [column, row] : {std::pair{0, 0}, std::pair{25, 0}, std::pair{0, 12}, std::pair{25, 12}}) {
        Grid tile{column == 0 ? 25 : 15, row == 0 ? 12 : 18, {}};
        for (int r = row; r < row + tile.rows; ++r) {
            for (int c = column; c < column + tile.columns; ++c) {
                tile.values.push_back(cell_of(ground, c, r));
            }
        }
        const std::array<double, 6> placed{utm_cells[0] + column * 30, 30, 0, utm_cells[3] - row * 30, 0, -30};
        names.push_back(written("tile-" + std::to_string(names.size()) + ".tif", tile, {placed, utm_33n, std::nullopt},
                                {"COMPRESS=DEFLATE"}));
    }
    std::vector<const char*> sources;
    for (const std::string& source : names) {
        sources.push_back(source.c_str());
    }
    const std::string vrt = (dir / "mosaic.vrt").string();
    GDALBuildVRTOptions* const options = GDALBuildVRTOptionsNew(nullptr, nullptr);
    const GDALDatasetH built = GDALBuildVRT(vrt.c_str(), 4, nullptr, sources.data(), options, nullptr);
    GDALBuildVRTOptionsFree(options);
    ASSERT_NE(built, nullptr) << CPLGetLastErrorMsg();
    GDALClose(built);

    const map::io::MapGrid grid =
        map::io::make_map_grid(road::open_input(vrt, 1, true, std::nullopt), std::nullopt, std::nullopt);
    EXPECT_EQ(grid.geotransform, utm_cells);
    map::io::MapReader reader(vrt, 1, std::nullopt, grid);
    EXPECT_TRUE(reads_as_cells(reader.read(-1, -1, 42, 32), ground, -1, -1));
    EXPECT_TRUE(reads_as_cells(reader.read(20, 10, 10, 5), ground, 20, 10));  // across all four
}

}  // namespace
