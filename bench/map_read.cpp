// The map's reader over a whole input, as the map tool reads it: windows of
// a DEM's size overlapping by 2 pixels, taken one at a time (windows) or a
// row of them at a time (rows) by threads that each keep a reader of their
// own; the tiles' windows (their rasters and the fill's margin) read as a
// pass of the map reads them, the input's blocks shared by every reader
// (shared), which prints the blocks decoded against the input's; or, as its
// floor, every block of the input decoded once on as many threads (decode).
// Prints the seconds it took.
//
//   map_read windows|rows|shared|decode INPUT [THREADS]   (default 3)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.hpp"
#include "core/thread_pool.hpp"
#include "relief/dem_file.hpp"
#include "road/gdal_support.hpp"
#include "road/input.hpp"
#include "map/io/map_grid.hpp"
#include "map/io/shared_blocks.hpp"
#include "map/tile_outputs.hpp"
#include "map/tiling.hpp"

namespace {

using relief::dem_size;

// The pool for THREADS, one at least.
std::size_t pool_size(int threads) { return std::size_t(std::max(threads, 1)); }

// With `by_rows` each thread takes a whole row of windows at a time, left to
// right, so that the blocks two neighbours share are decoded once, into its
// reader's cache; else one window at a time, neighbours on other threads.
void read_windows(const std::string& name, int threads, bool by_rows)
{
    const map::io::MapGrid grid =
        map::io::make_map_grid(road::open_input(name, 1, true, std::nullopt), std::nullopt, std::nullopt);
    const int step_x = dem_size.width - 2;
    const int step_y = dem_size.height - 2;
    const int across = (grid.width - 2 + step_x - 1) / step_x;
    const int down = (grid.height - 2 + step_y - 1) / step_y;
    // A piece is a window, or with `by_rows` a row of them.
    const int batch = by_rows ? across : 1;
    std::atomic<long long> with_data{0};
    raster::ThreadPool pool(pool_size(threads));
    pool.share_out(
        std::size_t(across * down / batch), [&] { return map::io::MapReader(name, 1, std::nullopt, grid); },
        [&](map::io::MapReader& reader, std::size_t piece, const auto&) {
            long long counted = 0;
            for (int tile = int(piece) * batch; tile < (int(piece) + 1) * batch; ++tile) {
                const dem::Grid read =
                    reader.read(tile % across * step_x, tile / across * step_y, dem_size.width, dem_size.height);
                for (const double value : read.values) {
                    counted += value == value ? 1 : 0;
                }
            }
            with_data += counted;
        },
        [](std::size_t) {});
    std::printf("%d x %d windows of %d x %d pixels of %.17g%s, %lld with data\n", across, down, grid.width,
                grid.height, grid.pixel, grid.ground_unit.c_str(), with_data.load());
}

// The relief map's tiles' windows, read as the first pass reads them: a
// thread takes the next tile, and the input's blocks are shared.
void read_shared(const std::string& name, int threads)
{
    const road::Input input = road::open_input(name, 1, true, std::nullopt);
    const map::io::MapGrid grid = map::io::make_map_grid(input, std::nullopt, std::nullopt);
    const std::vector<map::Tile> tiles = map::tiles_of(grid.width, grid.height, map::relief_tile);
    std::vector<map::PixelBox> windows;
    for (const map::Tile& tile : tiles) {
        const int margin = map::fill_margin;
        windows.push_back({tile.raster.column - margin, tile.raster.row - margin, tile.raster.width + 2 * margin,
                           tile.raster.height + 2 * margin});
    }
    const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), input.band);
    if (!grid.first_cell || !map::io::SharedBlocks::fit(band)) {
        throw raster::Failure(name + " is warped or has blocks too large to share");
    }
    map::io::SharedBlocks shared(band, name, *grid.first_cell, windows);
    raster::ThreadPool pool(pool_size(threads));
    pool.share_out(
        windows.size(), [&] { return map::io::MapReader(name, 1, std::nullopt, grid, &shared); },
        [&](map::io::MapReader& reader, std::size_t i, const auto&) {
            const map::PixelBox& w = windows[i];
            (void)reader.read(w.column, w.row, w.width, w.height);
        },
        [](std::size_t) {});
    int block_width = 0;
    int block_height = 0;
    GDALGetBlockSize(band, &block_width, &block_height);
    const long long blocks = (static_cast<long long>(input.columns + block_width - 1) / block_width) *
                             ((input.rows + block_height - 1) / block_height);
    std::printf("%zu windows, %zu blocks decoded of the input's %lld (%s)\n", windows.size(), shared.decoded(), blocks,
                shared.across_rows() ? "shared by the rows of tiles" : "each row of tiles its own");
}

void decode(const std::string& name, int threads)
{
    // Opened as the input is, but with GDAL's decoding threads only where
    // GDAL_NUM_THREADS asks for them: the floor is each block decoded once,
    // by whichever thread reads its row of blocks.
    const auto open = [&] {
        const char* const open_options[] = {"OVERVIEW_LEVEL=NONE", nullptr};
        gdal_support::Dataset file(
            GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, open_options, nullptr));
        if (!file) {
            throw raster::Failure("cannot open " + name + ": " + gdal_support::reason());
        }
        return file;
    };
    const gdal_support::Dataset first = open();
    const int columns = GDALGetRasterXSize(first.get());
    const int rows = GDALGetRasterYSize(first.get());
    int block_width = 0;
    int block_height = 0;
    GDALGetBlockSize(GDALGetRasterBand(first.get(), 1), &block_width, &block_height);
    const int strips = (rows + block_height - 1) / block_height;
    struct StripReader {
        gdal_support::Dataset file;
        std::vector<float> strip;
    };
    raster::ThreadPool pool(pool_size(threads));
    pool.share_out(
        std::size_t(strips),
        [&] { return StripReader{open(), std::vector<float>(std::size_t(columns) * std::size_t(block_height))}; },
        [&](StripReader& reader, std::size_t piece, const auto&) {
            const int s = int(piece);
            const int height = std::min(block_height, rows - s * block_height);
            if (GDALRasterIO(GDALGetRasterBand(reader.file.get(), 1), GF_Read, 0, s * block_height, columns, height,
                             reader.strip.data(), columns, height, GDT_Float32, 0, 0) != CE_None) {
                throw raster::Failure("cannot read " + name + ": " + gdal_support::reason());
            }
        },
        [](std::size_t) {});
    std::printf("%d strips of %d x %d cells\n", strips, columns, block_height);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc >= 3 ? argv[1] : "";
    if (mode != "windows" && mode != "rows" && mode != "shared" && mode != "decode") {
        std::fputs("usage: map_read windows|rows|shared|decode INPUT [THREADS]\n", stderr);
        return 2;
    }
    gdal_support::start();
    const int threads = argc > 3 ? std::atoi(argv[3]) : 3;
    const auto start = std::chrono::steady_clock::now();
    try {
        if (mode == "decode") {
            decode(argv[2], threads);
        } else if (mode == "shared") {
            read_shared(argv[2], threads);
        } else {
            read_windows(argv[2], threads, mode == "rows");
        }
    } catch (const raster::Failure& failure) {
        std::fprintf(stderr, "map_read: %s\n", failure.what());
        return 1;
    }
    std::printf("%.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
