// The DEM's averaged read of a large window in bands of rows, each on a
// thread of its own, against GDAL's read of the same window at once, on
// inputs made with GDAL in the layouts that decode differently: strips of
// one row and of several, tiles, raw strips, and cells of doubles.
#include "road/window_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "relief/dem_file.hpp"
#include "road/gdal_support.hpp"
#include "tests/support/gdal_fixtures.hpp"
#include "tests/support/testing_support.hpp"

namespace {

using gdal_fixtures::Grid;
using gdal_fixtures::write_grid;
using testing_support::ScratchDirectory;

// Rolling ground with a fine texture, different in every cell, so that a
// cell taken into the wrong pixel, or with another weight, shows.
Grid rolling_ground(int columns, int rows)
{
    Grid grid{columns, rows, std::vector<double>(std::size_t(columns) * std::size_t(rows))};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            grid.values[std::size_t(r) * std::size_t(columns) + std::size_t(c)] =
                500 + 80 * std::sin(c / 37.0) * std::cos(r / 23.0) + 0.7 * c - 0.3 * r + 3 * std::sin(c * r * 0.37);
        }
    }
    return grid;
}

// The bits of every value: equal values of another sign or NaN differ too.
std::vector<unsigned char> bits_of(const std::vector<double>& values)
{
    std::vector<unsigned char> bits(values.size() * sizeof(double));
    std::memcpy(bits.data(), values.data(), bits.size());
    return bits;
}

class AveragedCells : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gdal_support::start(); }
    ScratchDirectory dir;
};

// The windows as the DEM's frame holds them, rows whole and columns between cells,
// and others, on cells, whole steps of a pixel from the input's first, or
// between; the cells in the layouts that read otherwise, and integers,
// whose means GDAL rounds to integers, and which are read at once.
TEST_F(AveragedCells, ReadInBandsOnThreadsComeAsReadAtOnceToTheLastBit)
{
    const Grid ground = rolling_ground(2100, 2400);
    const gdal_fixtures::Placement placement{{480000, 10, 0, 4130000, 0, -10}, 32632, {}};
    struct Layout {
        const char* name;
        GDALDataType type;
        std::vector<const char*> creation;
        bool in_bands;
    };
    struct Window {
        const char* name;
        road::CellWindow cells;
    };
    const double step = 2.5;  // a pixel's cells down the windows that start on steps
    for (const Layout& layout :
         {Layout{"DEFLATE strips of one row", GDT_Float32, {"COMPRESS=DEFLATE", "BLOCKYSIZE=1"}, true},
          Layout{"DEFLATE strips of seven rows", GDT_Float32, {"COMPRESS=DEFLATE", "BLOCKYSIZE=7"}, true},
          Layout{"DEFLATE tiles", GDT_Float32, {"COMPRESS=DEFLATE", "TILED=YES"}, true},
          Layout{"small tiles, the window from the second column of them",
                 GDT_Float32,
                 {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=32"},
                 true},
          Layout{"raw strips", GDT_Float32, {}, true},
          Layout{"doubles in tiles", GDT_Float64, {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=64"}, true},
          Layout{"integers", GDT_Int16, {}, false}}) {
        SCOPED_TRACE(layout.name);
        const auto path = dir / "ground.tif";
        write_grid(path, "GTiff", layout.type, ground, placement, layout.creation);
        const gdal_support::Dataset file(GDALOpen(path.c_str(), GA_ReadOnly));
        ASSERT_TRUE(file);
        for (const Window& window :
             {Window{"all the rows", {13.37, 0, 1987.23, 2400}}, Window{"the whole grid", {0, 0, 2100, 2400}},
              Window{"rows from a whole number of steps", {13.37, 20 * step, 1987.23, 947 * step}},
              Window{"rows from between steps", {13.37, 7.91, 1987.23, 2399.6}},
              Window{"columns from a whole number of steps", {30 * step, 0, 765 * step, 2400}}}) {
            SCOPED_TRACE(window.name);
            gdal_support::Progress progress(false);
            const std::vector<double> at_once =
                road::averaged_cells(GDALGetRasterBand(file.get(), 1), path.string(), window.cells, progress);
            ASSERT_EQ(at_once.size(), relief::dem_size.bytes());
            // Bands split among a few threads and among many, with the
            // fastest kernels, and each kernel this processor runs.
            struct Reading {
                int threads;
                const road::AveragingKernels* kernels;
            };
            const auto kernels = road::runnable_averaging_kernels();
            std::vector<Reading> readings{{2, kernels.front()}, {7, kernels.front()}};
            for (const road::AveragingKernels* each : kernels) {
                readings.push_back({3, each});
            }
            for (const Reading& reading : readings) {
                SCOPED_TRACE(testing::Message() << reading.threads << " threads, kernels " << reading.kernels->name);
                const std::optional<std::vector<double>> in_bands = road::averaged_cells_in_bands(
                    path.string(), 1, window.cells, reading.threads, *reading.kernels, progress);
                ASSERT_EQ(in_bands.has_value(), layout.in_bands);
                if (in_bands) {
                    EXPECT_TRUE(bits_of(*in_bands) == bits_of(at_once));
                }
            }
        }
    }
}

}  // namespace
