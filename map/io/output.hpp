// The map's output file, written through GDAL in the format its name
// gives (map/io/formats.*): a ".tif" (or ".tiff") as a tiled DEFLATE
// GeoTIFF with overviews (cloud-optimised where GDAL has the COG driver,
// BigTIFF where it must be), a ".png" as a PNG with its world file
// (NAME.pgw) and its coordinate system (NAME.png.aux.xml), which GDAL reads
// back. Both kinds are one band of a byte a pixel. It replaces an existing output
// only once it is whole. GDAL must be started (gdal_support::start()).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "map/kind.hpp"

namespace map::io {

struct MapFrame {
    int width;
    int height;
    std::array<double, 6> geotransform;
    std::string wkt;  // empty without a coordinate system
};

// The files that go beside a map named `output`: a PNG's world file and
// coordinate system; none for a GeoTIFF.
[[nodiscard]] std::vector<std::string> sidecar_names(const std::string& output);

// OUTPUT's format, by its name's suffix; a name that gives none is a wrong
// argument (UsageError), refused before any file is read.
void require_map_format(const std::string& output);

class MapWriter {
public:
    // Checks the name's format and the map's size against it (a PNG past
    // its limits is refused) and that an existing `output` is a regular
    // file (the map is made beside it, which a pipe or a device has no
    // room for), and starts the new file beside `output`.
    // Throws raster::Failure naming `output`, before anything is written.
    MapWriter(std::string output, MapKind kind, const MapFrame& frame);
    ~MapWriter();  // removes every new file where finish() was not reached
    MapWriter(const MapWriter&) = delete;
    MapWriter& operator=(const MapWriter&) = delete;

    // A rectangle of the map, `width` x `height` pixels from (`column`,
    // `row`), a byte a pixel, row after row: in any order, from several
    // threads at once, each pixel once, so that no band of the map's rows
    // need be held whole.
    void write_piece(int column, int row, int width, int height, std::span<const std::uint8_t> pixels);

    // Rows `first_row` ... `first_row` + rows - 1 are whole: every piece in
    // them is written. Given top to bottom, each row once, by one thread at
    // a time; the overviews are made from them then.
    void rows_whole(int first_row, int rows);

    // Whole rows: their piece, then rows_whole().
    void write_rows(int first_row, int rows, std::span<const std::uint8_t> pixels);

    // Builds the overviews and the final file, telling `progress` how far
    // it is (0 ... 1), then puts it (and its world file) in place of the
    // old output. Throws raster::Failure; the old output is then whole.
    void finish(const std::function<void(double)>& progress = {});

    // Runs `step`, a step of the run after finish() (the report, a script
    // beside the tiles): a raster::Failure in it says which files now hold
    // the new map.
    void after_finish(const std::function<void()>& step) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace map::io
