// raster_dem on elevation models that the test makes with GDAL itself, each
// checked against what is known of it rather than against the tool's own
// arithmetic.
#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "dem/dem_preparation.hpp"
#include "tests/support/fault_injection.hpp"
#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;  // the scratch folders, runs and files of every test

// --- Fixtures made with GDAL -----------------------------------------------

using gdal_fixtures::Grid;
using gdal_fixtures::Placement;
using gdal_fixtures::write_grid;
using gdal_fixtures::write_picture;

// A DEM without a coordinate system leaves the name empty and projected false, so a comparison
// with an expected system fails plainly.
struct Header {
    std::array<double, 6> geotransform{};
    std::string system;  // the name of the coordinate system
    bool projected = false;
};

// What GDAL reads of the DEM and the header beside it.
Header header_of(const fs::path& raw)
{
    Header header;
    const GDALDatasetH dem = GDALOpenEx(raw.string().c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr);
    if (dem == nullptr) {
        // The function returns a value, so a fatal ASSERT, which returns void, cannot be used
        // here. The failure is recorded and the default header goes back, whose zero geotransform
        // matches no real placement.
        ADD_FAILURE() << "GDAL cannot open " << raw;
        return header;
    }
    // The raster must have exactly the DEM's fixed size; a header with other dimensions would make
    // GDAL cut the bytes into rows at the wrong places.
    EXPECT_EQ(GDALGetRasterXSize(dem), width);
    EXPECT_EQ(GDALGetRasterYSize(dem), height);
    GDALGetGeoTransform(dem, header.geotransform.data());
    // The reference belongs to the dataset: it must not be released here, and it must not be used
    // after GDALClose. The name is therefore copied into the header before the dataset is closed.
    if (const OGRSpatialReferenceH reference = GDALGetSpatialRef(dem)) {
        header.system = OSRGetName(reference);
        header.projected = OSRIsProjected(reference) != 0;
    }
    GDALClose(dem);
    return header;
}

std::size_t count_of(const Bytes& bytes, std::uint8_t value)
{
    // std::count gives a signed difference; the cast lets the tests compare the result with
    // unsigned limits such as 5U without mixing signs.
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), value));
}

// GoogleTest builds a new fixture for each test, so each starts with its own scratch folder and
// can reuse names such as dem.raw without meeting another test's output.
class RasterDem : public ::testing::Test {
protected:
    ScratchDirectory dir;

    // The program runs with the scratch folder as its working directory, so arguments are bare
    // file names and the messages that quote them can be compared word for word.
    testing_support::Run raster_dem(const std::vector<std::string>& arguments) const
    {
        return testing_support::run_program(std::string(TOOLS_DIR) + "/raster_dem", dir.path(), "", arguments);
    }
};

// A known DEM in metres, every cell repeated 3 x 3 in a projected, tiled and
// compressed GeoTIFF with holes: the tool must give the DEM back.
TEST_F(RasterDem, GivesBackADemWhoseCellsWereRepeatedThreeByThree)
{
    Bytes known = testing_support::random_bytes(raster_bytes, 14);
    // Pinning one cell to 0 and one to 255 fixes the elevations at 100 ... 1885. That span of 1785
    // over 255 steps is 7 m a step, the factor used below, so the tool's stretch leads back to the
    // known bytes.
    known[5] = 0;
    known[6] = 255;
    // With 735 cells to a row, 1000 and 1001 are neighbours in row 1, 1736 lies right below 1001,
    // and 400000 stands alone in row 544. These four are enclosed by data. Cell 681000 is in row
    // 926, the last one, so it opens to the edge and counts as outside.
    const std::vector<std::size_t> holes{1000, 1001, 1736, 400000, 681000};
    constexpr double nodata = -9999;
    Grid grid{3 * width, 3 * height, std::vector<double>(9 * raster_bytes)};
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            // Integer division maps three rows and three columns of the input to one known cell:
            // input rows 3, 4 and 5 all belong to DEM row 1.
            const std::size_t cell = std::size_t(r / 3) * width + c / 3;
            const bool hole = std::find(holes.begin(), holes.end(), cell) != holes.end();
            grid.values[std::size_t(r) * grid.columns + c] = hole ? nodata : 100.0 + 7.0 * known[cell];
        }
    }
    const std::array<double, 6> geotransform{480000, 10, 0, 4127810, 0, -10};
    write_grid(dir / "survey.tif", "GTiff", GDT_Int16, grid, Placement{geotransform, 32632, nodata},
               {"TILED=YES", "COMPRESS=DEFLATE"});

    const testing_support::Run run = raster_dem({"survey.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // One cell outside the data must not bring up the warning that a large empty margin does.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("window: 22050 x 27810 m"), std::string::npos) << run.out;
    // UTM shrinks lengths by 0.9996 near its central meridian, which this window reaches, so 30 m
    // of the projection are 30 / 0.9996 = 30.01 m of ground.
    EXPECT_NE(run.out.find("DEM pixel: 30.01 x 30.01 m on the ground, square"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("DEM pixels without data: 4 in voids, filled to continue the slopes around them; 1 outside"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("elevations: 100 ... 1885"), std::string::npos) << run.out;

    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), raster_bytes);
    std::size_t off = 0;
    for (std::size_t i = 0; i < raster_bytes; ++i) {
        if (std::find(holes.begin(), holes.end(), i) == holes.end()) {
            // The holes are skipped because their values come from the filling. One step of
            // tolerance is 7 m here.
            off += std::abs(int(dem[i]) - int(known[i])) > 1;
        }
    }
    EXPECT_EQ(off, 0U) << "cells more than one step from the known DEM";

    const Header header = header_of(dir / "dem.raw");
    EXPECT_EQ(header.system, "WGS 84 / UTM zone 32N");
    EXPECT_EQ(header.geotransform, (std::array<double, 6>{480000, 30, 0, 4127810, 0, -30}));
}

// A longitude and latitude grid at 37.5 degrees north, with NaN holes: the
// DEM comes out in UTM, with square pixels, stretched exactly.
TEST_F(RasterDem, WarpsAGeographicGridToSquarePixels)
{
    constexpr int side = 1201;  // three arc seconds over one degree
    Grid grid{side, side, std::vector<double>(std::size_t(side) * side)};
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            // Two square blocks without data: 40 x 40 cells from row 400, column 480, on the slope
            // of the summit, and 30 x 30 cells from row 990, column 210.
            const bool hole = (r / 40 == 10 && c / 40 == 12) || (r / 30 == 33 && c / 30 == 7);
            // Rolling ground with one sharp summit and one sharp pit.
            const double summit = std::max(0.0, 900 - 4.0 * std::hypot(r - 300, c - 400));
            // Both cones change by 4 m a cell, so the summit reaches 225 cells out and the pit
            // 175. They make the highest and the lowest ground single points, which is what lets
            // the test demand only a handful of cells at 0 and 255.
            const double pit = std::max(0.0, 700 - 4.0 * std::hypot(r - 900, c - 800));
            grid.values[std::size_t(r) * side + c] =
                hole ? std::numeric_limits<double>::quiet_NaN()
                     : 800 + 100 * std::sin(r / 90.0) * std::cos(c / 70.0) + 0.2 * r + summit - pit;
        }
    }
    const double cell = 1.0 / (side - 1);
    // The origin is the outer corner of the first cell, half a cell beyond its centre. The first
    // centre thus lies exactly at 13 east, 38 north, and the last at 14 east, 37 north, as 1201
    // samples span 1200 steps.
    const std::array<double, 6> geotransform{13.0 - cell / 2, cell, 0, 38.0 + cell / 2, 0, -cell};
    write_grid(dir / "geographic.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 4326, std::nullopt});

    const testing_support::Run run = raster_dem({"geographic.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("in WGS 84 / UTM zone 33N"), std::string::npos) << run.out;
    const Header header = header_of(dir / "dem.raw");
    EXPECT_TRUE(header.projected) << header.system;
    EXPECT_EQ(header.system, "WGS 84 / UTM zone 33N");
    EXPECT_NEAR(header.geotransform[1], -header.geotransform[5], 1e-9) << "square pixels";
    // One degree of longitude is 88.4 km at 37.5 degrees north, a little
    // less inside the projected outline; one of latitude is 111 km.
    EXPECT_GT(header.geotransform[1] * width, 85e3);
    EXPECT_LT(header.geotransform[1] * width, 88.4e3);
    EXPECT_LT(header.geotransform[1] * height, 111e3);

    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), raster_bytes);
    EXPECT_GE(count_of(dem, 0), 1U);
    EXPECT_LE(count_of(dem, 0), 5U) << "an exact stretch leaves a handful of cells at 0";
    EXPECT_GE(count_of(dem, 255), 1U);
    EXPECT_LE(count_of(dem, 255), 5U) << "and a handful at 255";
}

// A small ASCII grid, fewer cells than the DEM: interpolated, and a range
// shared with other tiles clips what lies outside it.
TEST_F(RasterDem, InterpolatesASmallAsciiGridAndClipsToAGivenRange)
{
    Grid grid{150, 190, std::vector<double>(150 * 190)};
    // Column plus row: the last cell has 149 + 189 = 338. The elevations below 50 and above 300
    // therefore form two opposite corners of the grid, large enough to count once enlarged.
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = double(i % 150) + double(i / 150);  // 0 ... 338
    }
    grid.values[3000] = -1;  // no data
    const std::array<double, 6> geotransform{1000, 50, 0, 20000, 0, -50};
    write_grid(dir / "grid.asc", "AAIGrid", GDT_Float32, grid, Placement{geotransform, 0, -1.0});

    const testing_support::Run run = raster_dem({"--range", "50", "300", "grid.asc", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The grid covers 7500 x 9500 units. The full width gives pixels of 7500 / 735 = 10.2 units,
    // and 927 of them fit into the height, so a cell of 50 becomes 4.9 pixels. The report says
    // units because the grid has no coordinate system.
    EXPECT_NE(run.out.find("enlarged 4.9 x from cells of 50 units"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0 ... 255 stand for 50 ... 300"), std::string::npos) << run.out;
    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), raster_bytes);
    EXPECT_GT(count_of(dem, 0), 1000U) << "ground below 50 clips to 0";
    EXPECT_GT(count_of(dem, 255), 1000U) << "ground above 300 clips to 255";
    EXPECT_EQ(run.out.find("clipped: 0 below"), std::string::npos) << run.out;

    // The report's last line is the command that shades the DEM, as a shell
    // runs it.
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    // Searching backwards from position 0 can match only at the start, so this is a test of the
    // prefix, used in the same way for messages further down.
    ASSERT_EQ(last.rfind("to shade it: printf '%s\\n' 'dem.raw dem-shaded.raw b ", 0), 0U) << last;
    const std::string relief_dir = fs::path(RELIEF_PROGRAM).parent_path().string();
    // The first 13 characters, "to shade it: ", are cut off and the rest goes to the shell. The
    // folder of RELIEF_PROGRAM comes first in PATH so that the command finds the program by its
    // bare name.
    const testing_support::Run shaded = testing_support::run_program(
        "/bin/sh", dir.path(), "", {"-c", "PATH='" + relief_dir + "':$PATH; " + last.substr(13)});
    EXPECT_EQ(shaded.exit_status, 0) << shaded.err;
    EXPECT_EQ(read_file(dir / "dem-shaded.raw").size(), raster_bytes);
}

// A heightmap picture without georeferencing: square pixels, said so.
TEST_F(RasterDem, TakesAPictureWithoutGeoreferencingAsSquarePixels)
{
    Bytes known = testing_support::random_bytes(raster_bytes, 3);
    // With 0 and 255 both present the stretch from lowest to highest changes nothing, so the DEM
    // must equal the known bytes exactly, without the tolerance that the georeferenced survey is
    // given.
    known[0] = 0;
    known[1] = 255;
    Grid grid{2 * width, 2 * height, std::vector<double>(4 * raster_bytes)};
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            grid.values[std::size_t(r) * grid.columns + c] = known[std::size_t(r / 2) * width + c / 2];
        }
    }
    write_picture(dir / "heightmap.png", "PNG", GDT_Byte, grid);

    const testing_support::Run run = raster_dem({"heightmap.png", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("no georeferencing: its pixels are taken as square"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir / "dem.raw"), known);
}

// Overviews are never read: a GeoTIFF with nearest-neighbour overviews
// gives the DEM of the same file without them.
TEST_F(RasterDem, ReadsNoOverviews)
{
    // The square of 24 km is limited by the DEM's 927 rows: 24000 / 927 = 25.9 m a pixel, or 2.6
    // cells. That is a reduction by more than 2, where a reader allowed to use overviews would
    // take the first level.
    Grid grid{2400, 2400, std::vector<double>(2400 * 2400)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = double((i % 2400) * 7 % 23) + double(i / 2400) * 0.1;  // fine detail that overviews lose
    }
    const std::array<double, 6> geotransform{300000, 10, 0, 4000000, 0, -10};
    write_grid(dir / "plain.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 32633, std::nullopt});
    write_grid(dir / "overviews.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 32633, std::nullopt});
    // Opened for update, the GeoTIFF takes the overviews into itself. It has to be closed before
    // the tool runs, as closing writes out what GDAL still holds.
    const GDALDatasetH file = GDALOpen((dir / "overviews.tif").string().c_str(), GA_Update);
    ASSERT_NE(file, nullptr);
    int levels[] = {2, 4};
    // A band count of 0 with no list builds the overviews for every band.
    ASSERT_EQ(GDALBuildOverviews(file, "NEAREST", 2, levels, 0, nullptr, nullptr, nullptr), CE_None);
    GDALClose(file);

    ASSERT_EQ(raster_dem({"plain.tif", "plain.raw"}).exit_status, 0);
    ASSERT_EQ(raster_dem({"overviews.tif", "overviews.raw"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "overviews.raw"), read_file(dir / "plain.raw"));
}

// --window is framed as asked, the part past the data counted as outside;
// --whole frames all of the data.
TEST_F(RasterDem, FramesTheWindowAsAskedAndTheWholeOfTheData)
{
    Grid grid{300, 200, std::vector<double>(60000)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = 100 + double(i % 300) + 0.5 * double(i / 300);
    }
    const std::array<double, 6> geotransform{300000, 10, 0, 4000000, 0, -10};  // 3000 x 2000 m
    write_grid(dir / "survey.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 32633, std::nullopt});

    // The data ends at x 303000 and y 4000000, so this window reaches past it to the east and to
    // the north.
    const testing_support::Run past =
        raster_dem({"--window", "302000", "3998000", "304000", "4001000", "survey.tif", "dem.raw"});
    ASSERT_EQ(past.exit_status, 0) << past.err;
    // The DEM's shape is fixed, so the 3000 m asked for in height become 2000 * 927 / 735 =
    // 2522.45 m. The centre, y 3999500, is kept: half the height, 1261.224 m, goes to each side.
    EXPECT_NE(past.out.find("window: 2000 x 2522.45 m, x 302000 ... 304000, y 3998238.776 ... 4000761.224"),
              std::string::npos)
        << past.out;
    // The leading space matters: without it a count such as 10 or 250 would match as well.
    EXPECT_EQ(past.out.find(" 0 outside the data"), std::string::npos) << past.out;

    const testing_support::Run whole = raster_dem({"--whole", "survey.tif", "dem.raw"});
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    // Here the width decides: 3000 * 927 / 735 = 3783.67 m, more than the 2000 m of data, so the
    // frame extends past the data to the north and south and nothing is cut off.
    EXPECT_NE(whole.out.find("window: 3000 x 3783.67 m, x 300000 ... 303000, y 3997108.163 ... 4000891.837"),
              std::string::npos)
        << whole.out;
    EXPECT_EQ(whole.out.find(" 0 outside the data"), std::string::npos) << whole.out;
    // The two options contradict each other. Such a wrong command line ends with status 2, apart
    // from the 1 that unusable input gives.
    EXPECT_EQ(raster_dem({"--whole", "--window", "0", "0", "1", "1", "survey.tif", "dem.raw"}).exit_status, 2);
}

// Web Mercator at 38 degrees north: 38.1 m of the projection are 30 m of
// ground, and the report says so; over a degree of latitude its pixels
// change size, and the input is warped to UTM instead.
TEST_F(RasterDem, ReportsTheGroundSizeOfMercatorPixels)
{
    Grid grid{400, 400, std::vector<double>(160000)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = 100 + double(i % 400) * 0.3 + std::sin(double(i / 400) * 0.1) * 20;
    }
    const double north = 4579425.8;  // 38 degrees north in Web Mercator
    const std::array<double, 6> fine{1000000, 38.1, 0, north, 0, -38.1};
    write_grid(dir / "mercator.tif", "GTiff", GDT_Float32, grid, Placement{fine, 3857, std::nullopt});
    const testing_support::Run small = raster_dem({"mercator.tif", "dem.raw"});
    ASSERT_EQ(small.exit_status, 0) << small.err;
    EXPECT_NE(small.out.find(" in WGS 84 / Pseudo-Mercator\n"), std::string::npos) << small.out;
    // The scale is taken where the data lies, slightly south of 38 degrees, so 38.1 m of the
    // projection are 30.08 m of ground.
    EXPECT_NE(small.out.find(" from cells of 30.08 m, "), std::string::npos) << small.out;
    // The pixel is 400 * 38.1 / 927 = 16.4401 m in the projection. On the ground its sides differ
    // a little, 12.98 and 12.93 m, because Web Mercator applies the formulas of a sphere to
    // positions on an ellipsoid; the report still calls it square.
    EXPECT_NE(small.out.find("DEM pixel: 12.98 x 12.93 m on the ground (16.4401 x 16.4401 m in WGS 84 / "
                             "Pseudo-Mercator), square"),
              std::string::npos)
        << small.out;

    const std::array<double, 6> coarse{1000000, 500, 0, north, 0, -500};  // 200 km, 1.6 degrees
    write_grid(dir / "wide.tif", "GTiff", GDT_Float32, grid, Placement{coarse, 3857, std::nullopt});
    const testing_support::Run wide = raster_dem({"wide.tif", "dem.raw"});
    ASSERT_EQ(wide.exit_status, 0) << wide.err;
    // An x of 1000000 ... 1200000 m is about 9 to 10.8 degrees east, inside zone 32, which covers
    // 6 to 12.
    EXPECT_NE(wide.out.find(" in WGS 84 / UTM zone 32N\n"), std::string::npos) << wide.out;
    EXPECT_TRUE(header_of(dir / "dem.raw").projected);
}

// A geotransform that turns the grid by 30 degrees: the window holds all of
// its turned extent, and the ground, which rises to the north, rises to the
// north in the DEM.
TEST_F(RasterDem, ATurnedGridIsWarpedNotTurned)
{
    const double turn = 30 * std::numbers::pi / 180;
    // A step along a row moves both east and north, and a step down a column moves east and south.
    // The upper left corner stays at 300000, 4000000 and is the westernmost point of the grid.
    const std::array<double, 6> turned{300000,  10 * std::cos(turn), 10 * std::sin(turn),
                                       4000000, 10 * std::sin(turn), -10 * std::cos(turn)};
    Grid grid{300, 300, std::vector<double>(90000)};
    for (int r = 0; r < 300; ++r) {
        for (int c = 0; c < 300; ++c) {
            // The elevation is the northing of the cell's centre, hence the half cells, brought to
            // a range of some hundreds. It depends on nothing else, so lines from west to east are
            // level.
            const double northing = turned[3] + (c + 0.5) * turned[4] + (r + 0.5) * turned[5];
            grid.values[std::size_t(r) * 300 + c] = (northing - 3990000) / 10;
        }
    }
    write_grid(dir / "turned.tif", "GTiff", GDT_Float32, grid, Placement{turned, 32633, std::nullopt});
    const testing_support::Run run = raster_dem({"--whole", "turned.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The easternmost corner is the lower right one: 300000 + 3000 * (cos 30 + sin 30) =
    // 304098.0762.
    EXPECT_NE(run.out.find("x 300000 ... 304098.0762"), std::string::npos) << "all of the turned extent: " << run.out;
    // Cells of 10 m measure slightly less on the ground, as 200 km west of the central meridian
    // the scale of UTM has grown just past 1.
    EXPECT_NE(run.out.find(" from cells of 9.999 m, "), std::string::npos) << run.out;
    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), raster_bytes);
    const std::size_t middle = std::size_t(height / 2) * width + width / 2;
    // A hundred rows are about 558 m, or 56 in elevation, many steps of the DEM, so rounding
    // cannot hide the direction.
    EXPECT_GT(dem[middle - 100 * std::size_t(width)], dem[middle]) << "higher to the north";
    EXPECT_LT(dem[middle + 100 * std::size_t(width)], dem[middle]) << "lower to the south";
    EXPECT_NEAR(dem[middle - 100], dem[middle + 100], 1) << "level from west to east";
}

// A colour picture is read, band 1 as elevations, with a warning; a band
// chosen is read without one.
TEST_F(RasterDem, WarnsThatAColourPictureIsReadAsElevations)
{
    // The driver lookups below give null until GDAL's drivers are registered, and this test builds
    // its picture without the grid fixtures.
    GDALAllRegister();
    const GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", 60, 40, 3, GDT_Byte, nullptr);
    ASSERT_NE(memory, nullptr);
    const GDALColorInterp colours[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    std::vector<std::uint8_t> bytes(60 * 40);
    for (int b = 1; b <= 3; ++b) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The largest value is 59 * 3 = 177, so it fits a byte. Each band holds different
            // values.
            bytes[i] = std::uint8_t(i % 60 * b);
        }
        const GDALRasterBandH band = GDALGetRasterBand(memory, b);
        ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 60, 40, bytes.data(), 60, 40, GDT_Byte, 0, 0), CE_None);
        // The colour roles are set before the copy so that the picture is made from bands marked
        // red, green and blue.
        GDALSetRasterColorInterpretation(band, colours[b - 1]);
    }
    // GDAL's PNG driver writes only by copying a finished dataset, so the picture is first built
    // in memory. Closing the copy completes the file before the tool reads it.
    const GDALDatasetH file = GDALCreateCopy(GDALGetDriverByName("PNG"), (dir / "photo.png").string().c_str(), memory,
                                             FALSE, nullptr, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    GDALClose(file);
    GDALClose(memory);

    const testing_support::Run run = raster_dem({"photo.png", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "raster_dem: warning: 'photo.png' is a colour picture (red, green and blue bands); elevations "
                       "are expected, and band 1 is read as them (--band chooses another)\n");
    const testing_support::Run chosen = raster_dem({"--band", "2", "photo.png", "dem.raw"});
    ASSERT_EQ(chosen.exit_status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "");
}

// Inputs that are odd but hold a DEM: each gives one, and the report says
// what it is.
TEST_F(RasterDem, InfinitiesAreCellsWithoutData)
{
    Grid grid{200, 200, std::vector<double>(40000)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = 500 + double(i % 200) + double(i / 200);
    }
    // Cells 5000 and 5001 are in row 25, columns 0 and 1; cell 20100 is row 100, column 100; the
    // negative one below is row 150, column 0. The window cuts about 20.7 columns from each side,
    // so only the one in the middle appears in the DEM.
    for (const std::size_t at : {5000U, 5001U, 20100U}) {
        grid.values[at] = std::numeric_limits<double>::infinity();
    }
    grid.values[30000] = -std::numeric_limits<double>::infinity();
    const std::array<double, 6> geotransform{300000, 10, 0, 4000000, 0, -10};
    write_grid(dir / "inf.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 32633, std::nullopt});

    const testing_support::Run run = raster_dem({"inf.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("without data: 0 in voids"), std::string::npos) << run.out;
    // The plane goes on to the data's edge: the corner pixel's centre lies
    // 0.39 cells up and 0.32 cells right of the corner cell's centre.
    const std::size_t at = run.out.find("elevations: ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Twelve is the length of "elevations: ". The lowest point is the upper left pixel: cell row
    // 0, column 20 holds 520, and the offsets give 520 + 0.32 - 0.39 = 519.93, slightly below any
    // cell in the window.
    EXPECT_NEAR(std::strtod(run.out.c_str() + at + 12, nullptr), 519.928, 0.01) << run.out;
    const Bytes dem = read_file(dir / "dem.raw");
    // An infinite maximum taken into the stretch would divide every height by infinity and put the
    // whole DEM at 0.
    EXPECT_LT(count_of(dem, 0), 100U) << "the exact stretch, not a DEM of zeros";
}

// Data on a disc, nothing around it: the outside is counted apart from the
// voids, warned of, and flat at the level asked for.
TEST_F(RasterDem, TheOutsideOfTheDataIsCountedAndCanBeFlat)
{
    Grid grid{300, 300, std::vector<double>(90000)};
    for (int r = 0; r < 300; ++r) {
        for (int c = 0; c < 300; ++c) {
            // Distances are in cells of 10 m. The data is a disc of radius 120 with a void of
            // radius 5 at its centre, and all the rest is the no-data value -1.
            const bool inside = std::hypot(c - 150.0, r - 150.0) < 120;
            const bool in_void = std::hypot(c - 150.0, r - 150.0) < 5;
            grid.values[std::size_t(r) * 300 + c] = inside && !in_void ? 100 + c * 0.5 : -1;
        }
    }
    const std::array<double, 6> geotransform{300000, 10, 0, 4000000, 0, -10};
    write_grid(dir / "disc.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 32633, -1.0});

    // With the range 0 ... 255 a byte equals the elevation in metres, so the checks on the DEM
    // below can use elevations directly.
    const testing_support::Run run = raster_dem({"--outside", "0", "--range", "0", "255", "disc.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find(" in voids, filled to continue the slopes around them; "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" outside the data, set to 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << "warnings go to standard error: " << run.out;
    EXPECT_EQ(run.err.rfind("raster_dem: warning: ", 0), 0U) << run.err;
    EXPECT_NE(run.err.find("% of the DEM lies outside the data; a --window inside it frames more ground\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find(" 0 in voids"), std::string::npos) << run.out;
    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), raster_bytes);
    EXPECT_EQ(dem[0], 0) << "the corner lies outside the disc";
    EXPECT_EQ(dem[raster_bytes - 1], 0);
    // Both sides of the DEM are odd, so this is its exact middle pixel, row 463, column 367. It
    // falls in the void, so the value near 175 comes from the slope carried across it.
    EXPECT_GT(dem[raster_bytes / 2], 150) << "inside, the data: 100 + 75 at the centre";
}

// Ground of one value is flat whatever the grid, a single cell too.
TEST_F(RasterDem, AConstantElevationIsFlatGround)
{
    // A range of zero width leaves nothing to divide by in a stretch, and one cell has no
    // neighbours to interpolate from; both must still give a DEM, all of it 0.
    const std::array<Grid, 2> grids{Grid{100, 100, std::vector<double>(10000, 42.0)}, Grid{1, 1, {42}}};
    for (const Grid& grid : grids) {
        SCOPED_TRACE(std::to_string(grid.columns) + " x " + std::to_string(grid.rows));
        write_grid(dir / "flat.tif", "GTiff", GDT_Float32, grid,
                   Placement{{300000, 10, 0, 4000000, 0, -10}, 32633, {}});
        const testing_support::Run run = raster_dem({"flat.tif", "dem.raw"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_NE(run.out.find("elevations: 42 everywhere in the window: the ground is flat"), std::string::npos)
            << run.out;
        EXPECT_EQ(read_file(dir / "dem.raw"), Bytes(raster_bytes, 0));
    }
}

// A grid in 0 ... 360 longitudes is the grid in -180 ... 180, and a grid
// across the antimeridian is reported in its own cells.
TEST_F(RasterDem, LongitudesInAnyConventionGiveTheSameDem)
{
    Grid grid{240, 240, std::vector<double>(240 * 240)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = 200 + 50 * std::sin(double(i % 240) / 17.0) + double(i / 240);
    }
    const double cell = 1.0 / 120;
    // The same 2 degrees twice: 234 is -126 + 360. The range -126 ... -124 lies in UTM zone 10,
    // and the two DEMs must agree byte for byte.
    const std::array<double, 6> west{-126.0, cell, 0, 50, 0, -cell};
    const std::array<double, 6> east{234.0, cell, 0, 50, 0, -cell};
    // From 179 to 181 degrees, across the line where longitudes change sign.
    const std::array<double, 6> across{179.0, cell, 0, 50, 0, -cell};
    write_grid(dir / "west.tif", "GTiff", GDT_Float32, grid, Placement{west, 4326, std::nullopt});
    write_grid(dir / "east.tif", "GTiff", GDT_Float32, grid, Placement{east, 4326, std::nullopt});
    write_grid(dir / "across.tif", "GTiff", GDT_Float32, grid, Placement{across, 4326, std::nullopt});

    const testing_support::Run from_west = raster_dem({"west.tif", "west.raw"});
    const testing_support::Run from_east = raster_dem({"east.tif", "east.raw"});
    ASSERT_EQ(from_west.exit_status, 0) << from_west.err;
    ASSERT_EQ(from_east.exit_status, 0) << from_east.err;
    EXPECT_NE(from_east.out.find("in WGS 84 / UTM zone 10N"), std::string::npos) << from_east.out;
    EXPECT_EQ(read_file(dir / "east.raw"), read_file(dir / "west.raw"));

    const testing_support::Run run = raster_dem({"across.tif", "across.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    double first = 0;
    double last = 0;
    const std::size_t at = run.out.find("input cells: columns ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Both numbers must be read for the limits below to mean anything. A jump of 360 degrees would
    // be 43200 cells of 1/120 degree, far beyond the grid's 240 columns.
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "input cells: columns %lf ... %lf", &first, &last), 2) << run.out;
    EXPECT_GE(first, 0.0) << run.out;
    EXPECT_LE(last, 240.0) << run.out;
    EXPECT_LT(first, last) << run.out;
}

// A region too wide for one UTM zone is warped to a projection centred on
// it, with square pixels that keep the north up.
TEST_F(RasterDem, AWideRegionGetsAProjectionCentredOnIt)
{
    Grid grid{400, 300, std::vector<double>(400 * 300)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = double(i / 400);  // rising to the south
    }
    // The grid spans 20 west to 20 east and 60 down to 30 north, so its centre is latitude 45,
    // longitude 0, which the name of the projection must repeat.
    const std::array<double, 6> geotransform{-20.0, 0.1, 0, 60, 0, -0.1};
    write_grid(dir / "wide.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 4326, std::nullopt});
    const testing_support::Run run = raster_dem({"wide.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Header header = header_of(dir / "dem.raw");
    EXPECT_TRUE(header.projected);
    EXPECT_NE(run.out.find(" in Lambert azimuthal equal-area at 45, 0\n"), std::string::npos) << run.out;
    EXPECT_GT(header.geotransform[1], 0);
    EXPECT_LT(header.geotransform[5], 0) << "north up";
    const Bytes dem = read_file(dir / "dem.raw");
    // The middle column is compared at the top and bottom rows; a DEM written upside down would
    // reverse the two.
    EXPECT_LT(dem[width / 2], dem[(height - 1) * std::size_t(width) + width / 2]) << "higher to the south";
}

// The DEM and its header are one pair: a run never leaves a DEM beside the
// header of another, and says which file holds what.
TEST_F(RasterDem, NeverLeavesADemBesideTheHeaderOfAnotherRun)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    Grid grid{300, 300, std::vector<double>(90000)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = double(i % 300) * 2 + double(i / 300);
    }
    const std::array<double, 6> geotransform{300000, 10, 0, 4000000, 0, -10};
    write_grid(dir / "survey.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 32633, std::nullopt});
    // A DEM with a second name is rewritten in place, where a full disk
    // leaves it part old and part new.
    write_file(dir / "dem.raw", Bytes(raster_bytes, 1));
    fs::create_hard_link(dir / "dem.raw", dir / "copy.raw");
    // Text that is no real header is enough, as the test asks only whether the file is still
    // there.
    write_file(dir / "dem.hdr", Bytes{'o', 'l', 'd'});

    // The program's writes to the DEM alone are made to fail, as on a full disk. The path is made
    // canonical while the file exists, which canonical requires.
    const testing_support::Run run = testing_support::run_failing_on_path(
        "write", "ENOSPC", fs::canonical(dir / "dem.raw"), std::string(TOOLS_DIR) + "/raster_dem", dir.path(), "",
        {"survey.tif", "dem.raw"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "raster_dem: cannot write 'dem.raw': No space left on device; its old header 'dem.hdr' "
                       "was removed, as it describes the old DEM\n");
    EXPECT_FALSE(fs::exists(dir / "dem.hdr"));

    // A dangling link as the DEM is followed to its target.
    fs::create_directory(dir / "dems");
    // The target is relative to the link's own folder, and the file it names does not exist yet.
    // The run must create it there, keep the link, and put the header beside the link's name.
    fs::create_symlink("dems/new.raw", dir / "link.raw");
    const testing_support::Run linked = raster_dem({"survey.tif", "link.raw"});
    ASSERT_EQ(linked.exit_status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.raw"));
    EXPECT_EQ(read_file(dir / "dems" / "new.raw").size(), raster_bytes);
    EXPECT_TRUE(fs::exists(dir / "link.hdr"));

    // A support file that cannot be read is a failure, never a DEM that lost
    // its place on the map.
    Grid small{4, 4, std::vector<double>(16, 1.0)};
    write_grid(dir / "grid.asc", "AAIGrid", GDT_Float32, small, Placement{geotransform, 32633, std::nullopt});
    // GDAL writes the coordinate system of an ASCII grid to this separate file. The check comes
    // first because the failing read below depends on it.
    ASSERT_TRUE(fs::exists(dir / "grid.prj"));
    // Nine bytes that no DEM could be, so any attempt to write the output would show.
    write_file(dir / "grid.raw", Bytes(9, 9));
    const testing_support::Run unreadable = testing_support::run_failing_on_path(
        "read", "EIO", fs::canonical(dir / "grid.prj"), std::string(TOOLS_DIR) + "/raster_dem", dir.path(), "",
        {"grid.asc", "grid.raw"});
    EXPECT_EQ(unreadable.exit_status, 1);
    EXPECT_EQ(unreadable.err.rfind("raster_dem: cannot read 'grid.prj', which belongs to 'grid.asc': ", 0), 0U)
        << unreadable.err;
    EXPECT_EQ(read_file(dir / "grid.raw"), Bytes(9, 9));
    EXPECT_FALSE(fs::exists(dir / "grid.hdr"));
}

// Progress, as GDAL's own tools show it, on a terminal only; --quiet
// silences it and the report.
TEST_F(RasterDem, ShowsProgressOnATerminalAndNowhereElse)
{
    SKIP_UNLESS_POSIX();
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "needs script(1), which gives the program a terminal";
    }
    Grid grid{500, 500, std::vector<double>(250000)};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        // 977 is prime and does not divide the rows of 500 evenly, so the 256 cells without data
        // are scattered over the grid and give the filling work to show progress for.
        grid.values[i] = i % 977 == 0 ? -1 : double(i % 500) + double(i / 500);
    }
    const std::array<double, 6> geotransform{300000, 10, 0, 4000000, 0, -10};
    write_grid(dir / "holes.tif", "GTiff", GDT_Float32, grid, Placement{geotransform, 32633, -1.0});
    const std::string progress = "0...10...20...30...40...50...60...70...80...90...100 - done.";
    const std::string tool = std::string(TOOLS_DIR) + "/raster_dem";

    // script runs the command on a terminal of its own; -e passes on its exit status and -q drops
    // script's own lines. The terminal merges standard output and standard error, so both arrive
    // in out. The options are appended to the path, hence their leading space.
    const auto on_terminal = [&](const std::string& options) {
        return testing_support::run_program("/usr/bin/script", dir.path(), "",
                                            {"-qec", tool + options + " holes.tif dem.raw", "/dev/null"});
    };
    const testing_support::Run shown = on_terminal("");
    EXPECT_EQ(shown.exit_status, 0) << shown.out;
    EXPECT_NE(shown.out.find(progress), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("pixels without data: "), std::string::npos) << shown.out;
    const testing_support::Run quiet = on_terminal(" --quiet");
    EXPECT_EQ(quiet.exit_status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");

    const testing_support::Run piped = raster_dem({"holes.tif", "dem.raw"});
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.err, "") << "no progress in a file";
    EXPECT_EQ(piped.out.find(progress), std::string::npos);
}

// One row of the table below. The name labels a failure in the test's log, and the message leaves
// out the "raster_dem: " that the loop puts before it.
struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
    // Compared from the start of standard error, so a case may give only the beginning where the
    // rest depends on the projection.
    std::string message;  // the whole of standard error
};

// Every case ends with status 1, nothing on standard output and one line of error, and leaves the
// earlier DEM byte for byte as it was, with no header beside it.
TEST_F(RasterDem, BadInputsFailWithoutTouchingTheOutput)
{
    Grid grid{100, 100, std::vector<double>(10000, -5.0)};
    const std::array<double, 6> geotransform{0, 10, 0, 1000, 0, -10};
    // All cells hold the no-data value -5, so the file opens well and fails only when the window
    // is searched for elevations.
    write_grid(dir / "holes.tif", "GTiff", GDT_Int16, grid, Placement{geotransform, 32632, -5.0});
    grid.values.assign(10000, 3.0);
    write_grid(dir / "flat.tif", "GTiff", GDT_Int16, grid, Placement{geotransform, 32632, std::nullopt});
    // 100 columns of 3.6 degrees and 100 rows of 1.8 cover the whole globe. The cap below has the
    // same columns but only 10 degrees of latitude, 80 ... 90, so it is the full circle of
    // longitude that rules it out.
    const std::array<double, 6> globe{-180, 3.6, 0, 90, 0, -1.8};
    write_grid(dir / "globe.tif", "GTiff", GDT_Int16, grid, Placement{globe, 4326, std::nullopt});
    const std::array<double, 6> cap{-180, 3.6, 0, 90, 0, -0.1};
    write_grid(dir / "cap.tif", "GTiff", GDT_Int16, grid, Placement{cap, 4326, std::nullopt});
    // Each side, 100 * 1e300, is still a finite double, but their product overflows, which is why
    // the message speaks of the area.
    const std::array<double, 6> huge{0, 1e300, 0, 0, 0, -1e300};
    write_grid(dir / "huge.tif", "GTiff", GDT_Int16, grid, Placement{huge, 3857, std::nullopt});
    // This extent, 1e9 m a side, is finite, yet some 25 times as wide as the whole world in Web
    // Mercator.
    const std::array<double, 6> vast{0, 1e7, 0, 0, 0, -1e7};
    write_grid(dir / "vast.tif", "GTiff", GDT_Int16, grid, Placement{vast, 3857, std::nullopt});
    write_file(dir / "notes.txt", Bytes{'h', 'i', '\n'});

    // The name with a line break shows that such characters are printed as an escape, \x0a, so
    // that the error stays on one line.
    const std::vector<BadCase> cases = {
        {"Missing",
         {"missing.tif", "dem.raw"},
         "cannot open 'missing.tif' as a raster: No such file or directory\n"},
        {"MissingWithALineBreak",
         {"mis\nsing.tif", "dem.raw"},
         "cannot open 'mis\\x0asing.tif' as a raster: No such file or directory\n"},
        {"NotARaster",
         {"notes.txt", "dem.raw"},
         "cannot open 'notes.txt' as a raster: not recognized as a supported file format.\n"},
        {"NoSuchBand", {"--band", "2", "flat.tif", "dem.raw"}, "'flat.tif' has 1 band, so no band 2\n"},
        {"WindowOutside",
         {"--window", "5000", "5000", "6000", "6000", "flat.tif", "dem.raw"},
         "the window 5000 5000 6000 6000 lies outside the data of 'flat.tif' (0 ... 1000, 0 ... 1000)\n"},
        {"NoValidCell", {"holes.tif", "dem.raw"}, "'holes.tif' holds no valid elevation in the window\n"},
        {"WholeGlobe",
         {"globe.tif", "dem.raw"},
         "'globe.tif' spans 360 degrees of longitude and latitudes -90 ... 90: no map shows that much with square "
         "pixels; choose a part with --window\n"},
        {"PolarCap",
         {"cap.tif", "dem.raw"},
         "'cap.tif' spans 360 degrees of longitude and latitudes 80 ... 90: no map shows that much with square "
         "pixels; choose a part with --window\n"},
        {"HugePixels", {"huge.tif", "dem.raw"}, "'huge.tif' has a geotransform whose extent is not a finite area\n"},
        {"FarOutsideItsProjection",
         {"vast.tif", "dem.raw"},
         "'vast.tif' spans 0 ... 1e+09, -1e+09 ... 0, far outside "},
    };
    const Bytes old(1234, 9);
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, so that every one starts from the same old DEM. Its 1234
        // bytes also differ in size from a real one.
        write_file(dir / "dem.raw", old);
        const testing_support::Run run = raster_dem(c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("raster_dem: " + c.message, 0), 0U) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line";
        EXPECT_EQ(read_file(dir / "dem.raw"), old);
        EXPECT_FALSE(fs::exists(dir / "dem.hdr"));
    }
}

}  // namespace
