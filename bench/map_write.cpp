// The map writer alone, in bands of rows as the map tool gives them, on a
// map of any size made of one shaded relief laid again and again, with an
// outside (the corners beyond a circle) and a frame of 0 as a map of real
// data has. It prints the time spent in the writer; /usr/bin/time -v gives
// its peak memory:
//     raster_terrain terrain.raw
//     printf '%s\n' 'terrain.raw terrain.relief b 10' | relief >/dev/null
//     /usr/bin/time -v bench/map_write terrain.relief OUTPUT relief|anaglyph WIDTH HEIGHT
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "road/gdal_support.hpp"
#include "map/io/output.hpp"

namespace {

constexpr int tile_width = 735;
constexpr int tile_height = 927;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("usage: map_write RELIEF OUTPUT relief|anaglyph WIDTH HEIGHT\n", stderr);
        return 2;
    }
    try {
        std::ifstream tile_file(argv[1], std::ios::binary);
        const std::vector<std::uint8_t> tile{std::istreambuf_iterator<char>(tile_file), {}};
        if (tile.size() != std::size_t(tile_width) * tile_height) {
            std::fprintf(stderr, "map_write: %s is no relief of %d x %d bytes\n", argv[1], tile_width, tile_height);
            return 1;
        }
        gdal_support::start();
        const bool relief = std::string(argv[3]) == "relief";
        const int width = std::stoi(argv[4]);
        const int height = std::stoi(argv[5]);
        map::io::MapWriter writer(argv[2], relief ? map::MapKind::relief : map::MapKind::anaglyph,
                               {width, height, {500000, 1, 0, 4000000, 0, -1}, ""});
        constexpr int band_rows = 925;
        std::chrono::duration<double> writing{};
        std::vector<std::uint8_t> pixels(std::size_t(band_rows) * width);
        for (int row = 0; row < height; row += band_rows) {
            const int rows = std::min(band_rows, height - row);
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int map_row = row + y;
                    const double dx = (x - width / 2.0) / width;
                    const double dy = (map_row - height / 2.0) / height;
                    const bool outside =
                        x == 0 || map_row == 0 || x == width - 1 || map_row == height - 1 || dx * dx + dy * dy > 0.3;
                    const std::uint8_t value =
                        outside ? 0 : tile[std::size_t(map_row % tile_height) * tile_width + x % tile_width];
                    // The relief's shades serve the anaglyph as folds' bytes: none is 0.
                    pixels[std::size_t(y) * width + x] = value;
                }
            }
            const auto start = std::chrono::steady_clock::now();
            writer.write_rows(row, rows, std::span(pixels).first(std::size_t(rows) * width));
            writing += std::chrono::steady_clock::now() - start;
        }
        const auto start = std::chrono::steady_clock::now();
        writer.finish();
        const std::chrono::duration<double> finishing = std::chrono::steady_clock::now() - start;
        std::printf("write_rows %.2f s, finish %.2f s\n", writing.count(), finishing.count());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "map_write: %s\n", failure.what());
        return 1;
    }
    return 0;
}
