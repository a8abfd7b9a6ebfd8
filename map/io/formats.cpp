#include "map/io/formats.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace map::io {

namespace {

// The fastest level after the differences of neighbours: on a shaded
// relief, smaller and six times faster than the default level alone. The
// COG driver names the level LEVEL, the GeoTIFF driver ZLEVEL.
std::vector<CreationOption> compressed_with(std::string_view level, std::vector<CreationOption> options)
{
    const std::vector<CreationOption> compressed{{"COMPRESS", "DEFLATE"},
                                                 {"PREDICTOR", "2"},
                                                 {level, "1"},
                                                 {"NUM_THREADS", "ALL_CPUS"},
                                                 {"BIGTIFF", "IF_SAFER"}};
    options.insert(options.begin(), compressed.begin(), compressed.end());
    return options;
}

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

const std::vector<MapFormat>& map_formats()
{
    static const std::vector<MapFormat> formats{
        {"GeoTIFF",
         {".tif", ".tiff"},
         // Cloud-optimised; before GDAL had the COG driver, the same tiles
         // and overviews in the order that GeoTIFF writes them.
         {{"COG", compressed_with("LEVEL", {{"BLOCKSIZE", "512"}})},
          {"GTiff", compressed_with("ZLEVEL", {{"TILED", "YES"},
                                               {"BLOCKXSIZE", "512"},
                                               {"BLOCKYSIZE", "512"},
                                               {"COPY_SRC_OVERVIEWS", "YES"}})}},
         true,
         0,
         ""},
        // The side that the readers of PNG files take by default (libpng's
        // limit); GDAL reads the world file first of those it looks for.
        {"PNG", {".png"}, {{"PNG", {}}}, false, 1'000'000, "pgw"},
    };
    return formats;
}

const MapFormat* format_named_by(const std::string& output)
{
    const std::string suffix = lowercase(std::filesystem::path(output).extension().string());
    for (const MapFormat& format : map_formats()) {
        if (std::find(format.suffixes.begin(), format.suffixes.end(), suffix) != format.suffixes.end()) {
            return &format;
        }
    }
    return nullptr;
}

std::string format_choices()
{
    const std::vector<MapFormat>& formats = map_formats();
    std::string choices = "name it";
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const char* joint = i == 0 ? " " : i + 1 == formats.size() ? " or " : ", ";
        choices += joint + std::string(formats[i].suffixes.front()) + " (a " + std::string(formats[i].name) + ")";
    }
    return choices;
}

}  // namespace map::io
