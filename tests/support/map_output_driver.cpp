// Writes a small map through map::io::MapWriter, for the tests that run it
// under strace: standard input names OUTPUT and the kind ("map.tif
// relief"). The same input gives the same map; a failure is one line on
// standard error and status 1.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "road/gdal_support.hpp"
#include "map/io/output.hpp"

int main()
{
    std::string output;
    std::string kind_name;
    if (!(std::cin >> output >> kind_name)) {
        std::fputs("map_output_driver: give OUTPUT and relief or anaglyph on standard input\n", stderr);
        return 2;
    }
    try {
        gdal_support::start();
        const map::io::MapKind kind = kind_name == "relief" ? map::io::MapKind::relief : map::io::MapKind::anaglyph;
        constexpr int width = 700;
        constexpr int height = 601;
        map::io::MapWriter writer(output, kind, {width, height, {500000, 30, 0, 4100000, 0, -30}, ""});
        constexpr int band_rows = 97;
        for (int row = 0; row < height; row += band_rows) {
            const int rows = std::min(band_rows, height - row);
            std::vector<std::uint8_t> pixels(std::size_t(rows) * width);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                pixels[i] = static_cast<std::uint8_t>(16 + (i * 7 + std::size_t(row) * 13) % 240);
            }
            writer.write_rows(row, rows, pixels);
        }
        writer.finish();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "map_output_driver: %s\n", failure.what());
        return 1;
    }
    return 0;
}
