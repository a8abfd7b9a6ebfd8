// Writes a small map through map::io::MapWriter, for the tests that run it
// under strace: standard input names OUTPUT and the kind ("map.tif
// relief"), and "large" after them asks for a map of noise that no
// compression shrinks, several of the copies' 4 MB chunks. The same input
// gives the same map; a failure is one line on standard error and status 1.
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
    std::string size;
    const bool large = std::cin >> size && size == "large";
    try {
        gdal_support::start();
        const map::MapKind kind = kind_name == "relief" ? map::MapKind::relief : map::MapKind::anaglyph;
        const int width = large ? 2500 : 700;
        const int height = large ? 2000 : 601;
        std::uint32_t noise = 12345;
        map::io::MapWriter writer(output, kind, {width, height, {500000, 30, 0, 4100000, 0, -30}, ""});
        constexpr int band_rows = 97;
        for (int row = 0; row < height; row += band_rows) {
            const int rows = std::min(band_rows, height - row);
            std::vector<std::uint8_t> pixels(std::size_t(rows) * width);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                noise = noise * 1664525U + 1013904223U;
                pixels[i] = static_cast<std::uint8_t>(16 + (large ? noise >> 24 : i * 7 + std::size_t(row) * 13) % 240);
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
