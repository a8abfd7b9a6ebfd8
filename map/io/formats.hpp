// The map's output formats, one row a format: which names it takes, the
// GDAL driver that writes the final file and its creation options, whether
// the draft gets overviews, how large a side its readers take, and the
// files of georeferencing that go beside it. Adding a format is adding a
// row here (and the test of the table); output.cpp reads only the row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace map::io {

struct CreationOption {
    std::string_view name;
    std::string_view value;
};

// A GDAL driver that writes the final file from the draft, with its options.
struct FinalDriver {
    std::string_view name;
    std::vector<CreationOption> options;
};

struct MapFormat {
    std::string_view name;                  // as a user's message names it: "GeoTIFF"
    std::vector<std::string_view> suffixes; // in lower case, the first the one a message names
    std::vector<FinalDriver> drivers;       // the first that GDAL has writes the file
    bool overviews;                         // the draft's, which the final file takes over
    int largest_side;                       // 0: as large as the driver writes
    // The world file's suffix (NAME.pgw) and the coordinate system in
    // NAME.aux.xml, written beside the map where the format holds neither;
    // empty where it does.
    std::string_view world_file_suffix;
};

// The formats, the first the one that a map too large for another is named for.
[[nodiscard]] const std::vector<MapFormat>& map_formats();

// The format that `output`'s suffix names, in any case; null for none.
[[nodiscard]] const MapFormat* format_named_by(const std::string& output);

// "name it .tif (a GeoTIFF) or .png (a PNG)": every format's first suffix.
[[nodiscard]] std::string format_choices();

}  // namespace map::io
