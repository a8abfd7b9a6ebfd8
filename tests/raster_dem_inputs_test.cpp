// raster_dem on the inputs that GDAL reads in more than one way: mosaics of
// tiles, grids of a few cells, sparse files, thin strips and odd support
// files. Each input is made with GDAL itself, and its DEM is held against the
// DEM of the same ground from a plain file, or against what is known of it.
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dem/dem_preparation.hpp"
#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;  // the scratch folders, runs and files of every test

using gdal_fixtures::Grid;
using gdal_fixtures::Placement;
using gdal_fixtures::write_grid;

// Rolling ground, different in every cell: a tile boundary or a lost cell
// shows in the DEM.
Grid rolling_ground(int columns, int rows)
{
    Grid grid{columns, rows, std::vector<double>(std::size_t(columns) * std::size_t(rows))};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            grid.values[std::size_t(r) * std::size_t(columns) + std::size_t(c)] =
                500 + 80 * std::sin(c / 23.0) * std::cos(r / 31.0) + 0.7 * c - 0.3 * r;
        }
    }
    return grid;
}

// The part of `grid` from column `x` and row `y`, `columns` by `rows`.
Grid part_of(const Grid& grid, int x, int y, int columns, int rows)
{
    Grid part{columns, rows, {}};
    for (int r = y; r < y + rows; ++r) {
        const auto row = grid.values.begin() + std::ptrdiff_t(std::size_t(r) * std::size_t(grid.columns) + x);
        part.values.insert(part.values.end(), row, row + columns);
    }
    return part;
}

// gdalbuildvrt of `sources` into `vrt`, with their paths relative to it.
void build_vrt(const fs::path& vrt, const std::vector<fs::path>& sources)
{
    std::vector<std::string> names;
    for (const fs::path& source : sources) {
        names.push_back(source.string());
    }
    std::vector<const char*> list;
    for (const std::string& name : names) {
        list.push_back(name.c_str());
    }
    GDALBuildVRTOptions* const options = GDALBuildVRTOptionsNew(nullptr, nullptr);
    const GDALDatasetH built =
        GDALBuildVRT(vrt.string().c_str(), static_cast<int>(list.size()), nullptr, list.data(), options, nullptr);
    GDALBuildVRTOptionsFree(options);
    ASSERT_NE(built, nullptr) << CPLGetLastErrorMsg();
    GDALClose(built);
}

// The report without the lines that name the output: its mask's and the
// last.
std::string report_of(const testing_support::Run& run)
{
    std::string report = run.out.substr(0, run.out.rfind("to shade it: "));
    if (const std::size_t mask = report.find("\nmask: "); mask != std::string::npos) {
        report.erase(mask + 1, report.find('\n', mask + 1) - mask);
    }
    return report;
}

class RasterDemInputs : public ::testing::Test {
protected:
    ScratchDirectory dir;

    [[nodiscard]] testing_support::Run raster_dem(const std::vector<std::string>& arguments) const
    {
        return run_program(std::string(TOOLS_DIR) + "/raster_dem", dir.path(), "", arguments);
    }

    // The DEM of `input` and of `reference` are the same bytes, with the
    // same report; or, where `rounding` allows, the same but for a few
    // pixels one level apart, and the elevations a float's rounding apart.
    void expect_same_dem(const std::string& input, const std::string& reference,
                         const std::vector<std::string>& options = {}, bool rounding = false) const
    {
        std::vector<std::string> input_arguments = options;
        input_arguments.insert(input_arguments.end(), {input, "input.raw"});
        std::vector<std::string> reference_arguments = options;
        reference_arguments.insert(reference_arguments.end(), {reference, "reference.raw"});
        const testing_support::Run run = raster_dem(input_arguments);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(without_outside_warning(run.err), "");
        const testing_support::Run reference_run = raster_dem(reference_arguments);
        ASSERT_EQ(reference_run.exit_status, 0) << reference_run.err;
        const Bytes dem = read_file(dir / "input.raw");
        const Bytes reference_dem = read_file(dir / "reference.raw");
        if (!rounding) {
            EXPECT_EQ(report_of(run), report_of(reference_run));
            EXPECT_EQ(dem, reference_dem);
            return;
        }
        ASSERT_EQ(dem.size(), reference_dem.size());
        std::size_t apart = 0;
        for (std::size_t i = 0; i < dem.size(); ++i) {
            EXPECT_LE(std::abs(int(dem[i]) - int(reference_dem[i])), 1) << "pixel " << i % width << ", " << i / width;
            apart += dem[i] != reference_dem[i];
        }
        EXPECT_LT(apart, dem.size() / 10000) << "pixels one level apart";
        const auto without_elevations = [](const std::string& report) {
            const std::size_t line = report.find("elevations: ");
            return report.substr(0, line) + report.substr(report.find('\n', line));
        };
        EXPECT_EQ(without_elevations(report_of(run)), without_elevations(report_of(reference_run)));
    }
};

// A mosaic of four GeoTIFF tiles as a VRT gives the DEM of the same ground
// in one GeoTIFF: warped where it has no data in places, enlarged where it
// has fewer cells than the DEM. Where it has more, the GeoTIFF is read
// averaged and the mosaic warped (an averaged read of a VRT averages each
// tile apart, and a pixel across two takes one), which rounds differently.
TEST_F(RasterDemInputs, AVrtMosaicGivesTheDemOfItsGroundInOneFile)
{
    struct Case {
        const char* name;
        int columns;
        int rows;
        std::optional<double> nodata;
        bool rounding;
    };
    for (const Case& c : {Case{"averaged", 1600, 2000, std::nullopt, true}, Case{"warped", 1600, 2000, -9999.0, false},
                          Case{"enlarged", 240, 300, std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        Grid ground = rolling_ground(c.columns, c.rows);
        if (c.nodata) {
            for (int r = 900; r < 1100; ++r) {
                for (int col = 700; col < 1000; ++col) {  // a void across the tiles' corner
                    ground.values[std::size_t(r) * std::size_t(c.columns) + std::size_t(col)] = *c.nodata;
                }
            }
        }
        const double cell = 10;
        const Placement whole{{480000, cell, 0, 4130000, 0, -cell}, 32632, c.nodata};
        write_grid(dir / "ground.tif", "GTiff", GDT_Float32, ground, whole);
        std::vector<fs::path> tiles;
        const int half_columns = c.columns / 2;
        const int half_rows = c.rows / 2;
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{half_columns, 0}, std::pair{0, half_rows},
                                   std::pair{half_columns, half_rows}}) {
            const fs::path tile = dir / ("tile_" + std::to_string(x) + "_" + std::to_string(y) + ".tif");
            const Placement placement{{480000 + x * cell, cell, 0, 4130000 - y * cell, 0, -cell}, 32632, c.nodata};
            write_grid(tile, "GTiff", GDT_Float32, part_of(ground, x, y, half_columns, half_rows), placement,
                       {"TILED=YES", "COMPRESS=DEFLATE"});
            tiles.push_back(tile);
        }
        build_vrt(dir / "mosaic.vrt", tiles);
        expect_same_dem("mosaic.vrt", "ground.tif", {}, c.rounding);
    }
}

// A VRT of an ASCII grid without a coordinate system gives the DEM of the
// grid, framed in the middle and in a window.
TEST_F(RasterDemInputs, AVrtOfOneFileGivesTheDemOfThatFile)
{
    const Grid ground = rolling_ground(150, 190);
    write_grid(dir / "grid.asc", "AAIGrid", GDT_Float32, ground, {{1000, 50, 0, 20000, 0, -50}, 0, -1.0});
    build_vrt(dir / "grid.vrt", {dir / "grid.asc"});
    expect_same_dem("grid.vrt", "grid.asc");
    expect_same_dem("grid.vrt", "grid.asc", {"--window", "2000", "12000", "6000", "18000"});
}

// The elevation that each DEM byte stands for, from the report's stretch.
std::vector<double> elevations_of(const Bytes& dem, const std::string& report)
{
    double low = 0;
    double high = 0;
    const std::size_t at = report.find("0 ... 255 stand for ");
    EXPECT_NE(at, std::string::npos) << report;
    EXPECT_EQ(std::sscanf(report.c_str() + at, "0 ... 255 stand for %lf ... %lf", &low, &high), 2) << report;
    std::vector<double> values;
    for (const std::uint8_t byte : dem) {
        values.push_back(low + byte * (high - low) / 255);
    }
    return values;
}

// A grid of eight by eight cells, one of them a hill, enlarged over a
// hundred times: the hill stands where its cell lies, and its pixels hold
// its mean. A single cell is flat ground.
TEST_F(RasterDemInputs, AGridOfAFewCellsIsEnlargedInPlaceKeepingEachCellsMean)
{
    constexpr int side = 8;
    constexpr int hill_column = 3;
    constexpr int hill_row = 4;
    Grid grid{side, side, std::vector<double>(side * side, 100.0)};
    grid.values[hill_row * side + hill_column] = 200;
    write_grid(dir / "cells.tif", "GTiff", GDT_Float32, grid, {{480000, 30, 0, 4130000, 0, -30}, 32632, {}});
    const testing_support::Run run = raster_dem({"cells.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), raster_bytes);
    const std::vector<double> elevations = elevations_of(dem, run.out);
    // The window is all of the rows, and the columns of the DEM's shape
    // centred among them.
    const double pixels_a_cell = double(height) / side;
    const double first_column = side / 2.0 - width / pixels_a_cell / 2;
    const int left = int(std::ceil((hill_column - first_column) * pixels_a_cell));
    const int right = int(std::floor((hill_column + 1 - first_column) * pixels_a_cell));
    const int top = int(std::ceil(hill_row * pixels_a_cell));
    const int bottom = int(std::floor((hill_row + 1) * pixels_a_cell));
    double sum = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            sum += elevations[std::size_t(y) * width + std::size_t(x)];
        }
    }
    EXPECT_NEAR(sum / ((right - left) * (bottom - top)), 200, 1) << "the hill's pixels hold its mean";
    double summit_x = 0;
    double summit_y = 0;
    std::size_t summits = 0;
    for (std::size_t i = 0; i < dem.size(); ++i) {
        if (dem[i] == 255) {
            summit_x += double(i % width);
            summit_y += double(i / width);
            ++summits;
        }
    }
    ASSERT_GT(summits, 0U);
    EXPECT_NEAR(summit_x / summits, (hill_column + 0.5 - first_column) * pixels_a_cell, 2) << "the summit's place";
    EXPECT_NEAR(summit_y / summits, (hill_row + 0.5) * pixels_a_cell, 2);
}

// A sparse GeoTIFF, whose blocks of no data are left out of the file, is
// read only where it holds data, and gives the DEM of the same grid with
// every block written: the same bytes where it is projected; warped from
// longitudes and latitudes, where GDAL's warp divides the smaller part
// otherwise and its approximate transformation rounds otherwise, the same
// within that rounding. Without any block of data it holds no elevation.
TEST_F(RasterDemInputs, ASparseFileGivesTheDemOfTheSameGridWritten)
{
    constexpr int side = 1024;
    constexpr double nodata = -9999;
    Grid grid{side, side, std::vector<double>(std::size_t(side) * side, nodata)};
    const Grid ground = rolling_ground(side, side);
    for (const auto& [x, y, columns, rows] : {std::array{500, 450, 100, 80}, std::array{150, 850, 20, 15}}) {
        for (int r = y; r < y + rows; ++r) {
            for (int c = x; c < x + columns; ++c) {
                const std::size_t at = std::size_t(r) * side + std::size_t(c);
                grid.values[at] = ground.values[at];
            }
        }
    }
    struct Case {
        const char* name;
        Placement placement;
        bool rounding;
    };
    for (const Case& c : {Case{"projected", {{300000, 5, 0, 4005120, 0, -5}, 32633, nodata}, false},
                          Case{"geographic", {{13, 1.0 / 1024, 0, 38, 0, -1.0 / 1024}, 4326, nodata}, true}}) {
        SCOPED_TRACE(c.name);
        write_grid(dir / "sparse.tif", "GTiff", GDT_Float32, grid, c.placement,
                   {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", "SPARSE_OK=TRUE"});
        write_grid(dir / "written.tif", "GTiff", GDT_Float32, grid, c.placement,
                   {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", "COMPRESS=DEFLATE"});
        ASSERT_LT(fs::file_size(dir / "sparse.tif"), std::size_t(side) * side * 4 / 10)
            << "the blocks of no data left out";
        expect_same_dem("sparse.tif", "written.tif", {}, c.rounding);
        expect_same_dem("sparse.tif", "written.tif", {"--outside", "0"}, c.rounding);
    }

    write_grid(dir / "empty.tif", "GTiff", GDT_Float32,
               Grid{side, side, std::vector<double>(grid.values.size(), nodata)},
               {{300000, 5, 0, 4005120, 0, -5}, 32633, nodata}, {"TILED=YES", "SPARSE_OK=TRUE"});
    write_file(dir / "dem.raw", Bytes(9, 9));
    const testing_support::Run empty = raster_dem({"empty.tif", "dem.raw"});
    EXPECT_EQ(empty.exit_status, 1);
    EXPECT_EQ(empty.err, "raster_dem: 'empty.tif' holds no valid elevation in the window\n");
    EXPECT_EQ(read_file(dir / "dem.raw"), Bytes(9, 9));
}

// A strip of cells of 0.01 degrees, three degrees long, north to south or
// west to east, lies askew in UTM with no box inside its outline: framed
// as --whole frames it, not refused.
TEST_F(RasterDemInputs, AThinGeographicStripIsFramedWhole)
{
    struct Case {
        const char* name;
        int columns;
        int rows;
    };
    for (const Case& c : {Case{"north to south", 1, 300}, Case{"west to east", 300, 1}}) {
        SCOPED_TRACE(c.name);
        Grid strip{c.columns, c.rows, {}};
        for (int i = 0; i < c.columns * c.rows; ++i) {
            strip.values.push_back(100 + i);
        }
        write_grid(dir / "strip.tif", "GTiff", GDT_Float32, strip, {{7, 0.01, 0, 46.5, 0, -0.01}, 4326, {}});
        const testing_support::Run framed = raster_dem({"strip.tif", "framed.raw"});
        ASSERT_EQ(framed.exit_status, 0) << framed.err;
        EXPECT_EQ(without_outside_warning(framed.err), "");
        const testing_support::Run whole = raster_dem({"--whole", "strip.tif", "whole.raw"});
        ASSERT_EQ(whole.exit_status, 0) << whole.err;
        EXPECT_EQ(report_of(framed), report_of(whole));
        EXPECT_EQ(read_file(dir / "framed.raw"), read_file(dir / "whole.raw"));
    }
}

// A support file that is there but no regular file is refused as an
// unreadable one is, before GDAL reads it: a folder would be taken for a
// file that is not there, and a FIFO would hold the run up for ever.
TEST_F(RasterDemInputs, ASupportFileThatIsNoRegularFileIsRefused)
{
    struct Case {
        const char* support;
        bool fifo;
    };
    for (const Case& c : {Case{"grid.prj", false}, Case{"grid.asc.aux.xml", false}, Case{"grid.aux.xml", false},
                          Case{"grid.prj", true}}) {
        SCOPED_TRACE(std::string(c.support) + (c.fifo ? " as a FIFO" : " as a folder"));
        if (c.fifo && (posix_only() != nullptr || !fs::exists("/usr/bin/timeout"))) {
            continue;
        }
        write_grid(dir / "grid.asc", "AAIGrid", GDT_Float32, rolling_ground(60, 50),
                   {{480000, 30, 0, 4130000, 0, -30}, 32632, {}});
        fs::remove_all(dir / c.support);
        if (c.fifo) {
            ASSERT_TRUE(make_fifo(dir / c.support));
        } else {
            fs::create_directory(dir / c.support);
        }
        write_file(dir / "dem.raw", Bytes(9, 9));
        // A run that waits on the FIFO is stopped rather than left to wait.
        const testing_support::Run run =
            c.fifo ? run_program("/usr/bin/timeout", dir.path(), "",
                                 {"60", std::string(TOOLS_DIR) + "/raster_dem", "grid.asc", "dem.raw"})
                   : raster_dem({"grid.asc", "dem.raw"});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        const std::string reason = c.fifo ? "not a regular file" : std::strerror(EISDIR);
        EXPECT_EQ(run.err, "raster_dem: cannot read '" + std::string(c.support) +
                               "', which belongs to 'grid.asc': " + reason + "\n");
        EXPECT_EQ(read_file(dir / "dem.raw"), Bytes(9, 9));
        EXPECT_FALSE(fs::exists(dir / "dem.hdr"));
        fs::remove_all(dir / c.support);
    }
}

// Flat is one value give or take the rounding of a resampler and a fill,
// a few hundred roundings of the value's own size, whatever that size: a
// thousandth of a metre is ground at a billion metres.
TEST(FlatGround, IsJudgedByTheValuesOwnSize)
{
    struct Case {
        dem::ElevationRange range;
        bool flat;
    };
    const double billion = 1e9;
    for (const Case& c :
         {Case{{0, 0}, true}, Case{{42, 42}, true}, Case{{-7.5, -7.5}, true},
          Case{{billion, std::nextafter(billion, 2 * billion)}, true}, Case{{billion, billion + 1e-4}, true},
          Case{{billion, billion + 1e-3}, false}, Case{{0, 1e-12}, false}, Case{{1e-300, 1e-300 * (1 + 1e-15)}, true},
          Case{{1e-300, 2e-300}, false}, Case{{-3e38, 3e38}, false}, Case{{42, 42 + 1e-9}, false}}) {
        EXPECT_EQ(dem::flat(c.range), c.flat) << c.range.low << " ... " << c.range.high;
    }
}

// Float64 ground a billion metres up, rising by a hundred-thousandth of a
// metre a cell, is stretched; the same height everywhere is flat.
TEST_F(RasterDemInputs, AFineSlopeFarFromZeroIsGround)
{
    Grid ramp{200, 200, {}};
    for (int r = 0; r < ramp.rows; ++r) {
        for (int c = 0; c < ramp.columns; ++c) {
            ramp.values.push_back(1e9 + 1e-5 * (c + r));
        }
    }
    const Placement placement{{480000, 30, 0, 4130000, 0, -30}, 32632, {}};
    write_grid(dir / "ramp.tif", "GTiff", GDT_Float64, ramp, placement);
    const testing_support::Run run = raster_dem({"ramp.tif", "dem.raw"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.find("flat"), std::string::npos) << run.out;
    char low[64] = "";
    char high[64] = "";
    ASSERT_EQ(std::sscanf(run.out.c_str() + run.out.find("elevations: "), "elevations: %63s ... %63s", low, high), 2);
    EXPECT_NE(std::string(low), std::string(high)) << "the report tells the ends apart: " << run.out;
    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), raster_bytes);
    EXPECT_LT(dem[0], 10);
    EXPECT_GT(dem[raster_bytes - 1], 245);
    EXPECT_LT(dem[raster_bytes / 2 - 100], dem[raster_bytes / 2 + 100]) << "rising to the east";

    write_grid(dir / "level.tif", "GTiff", GDT_Float64, Grid{200, 200, std::vector<double>(40000, 1e9)}, placement);
    const testing_support::Run level = raster_dem({"level.tif", "dem.raw"});
    ASSERT_EQ(level.exit_status, 0) << level.err;
    EXPECT_NE(level.out.find("elevations: 1000000000 everywhere in the window: the ground is flat"), std::string::npos)
        << level.out;
    EXPECT_EQ(read_file(dir / "dem.raw"), Bytes(raster_bytes, 0));
}

}  // namespace
