// The DEM's output: where it goes, the refusal of one that would land on
// the input, the replacement of the DEM and its sidecars, and the report
// printed where it belongs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/raw_file.hpp"

namespace road {

// Where the DEM goes: a file, with its sidecars beside it, or a device (the
// null device, a FIFO, a terminal), which gets none, since nothing could
// read the pair back. Standard output named through a link (/dev/stdout)
// is one too, whatever it leads to: its folder is not the file's.
struct Destination {
    std::string header_name;
    std::string mask_name;
    std::string shaded_name;  // of the relief that the report's command makes
    bool device = false;
    bool standard_output = false;  // the very file of standard output: the report goes elsewhere
    bool mask = false;             // beside the DEM, where it has an outside
};

[[nodiscard]] Destination destination_of(const std::string& output);

// Refuses an `output` whose DEM, header or mask would land on `input` or on
// a file of its own (its header, world file, .prj, .aux.xml, the sources of
// a mosaic), under any name or link: the run would destroy what it read. An
// OUTPUT that is its own header (x.hdr) would end as a header alone.
void require_output_apart_from_input(const std::string& input, const std::string& output,
                                     const Destination& destination);

// A file that a run writes, as a refusal names it.
struct WrittenFile {
    std::string name;
    std::string described;          // "OUTPUT 'x'", "the kept tile 'T/tile-0-0.raw'"
    std::string chosen = "OUTPUT";  // what the user names otherwise to write it elsewhere
};

// Refuses any of the files to be `written` that is `input` or a file of it
// (every file in GDAL's list of it), by device and inode with every link
// followed; names that are not there yet pass. Each file is looked at once,
// so that the many tiles of a map and the many sources of a mosaic cost
// in proportion to their number.
void require_files_apart_from_input(const std::string& input, const std::vector<WrittenFile>& written);

// A file beside the DEM that describes it, which GDAL reads with it: its
// header, its mask.
struct Sidecar {
    std::string what;  // "header", for messages
    std::string name;
    std::optional<std::string> content;  // nothing where this DEM has none
};

// Replaces the DEM and its sidecars so that no DEM is ever left beside a
// sidecar of another run: the old ones go first, the new ones come after the
// DEM. A failure or a kill in between leaves a DEM without them. A sidecar
// that another run has removed in the meantime is as good as removed.
void write_dem_and_sidecars(const std::string& output, const raster::Raster& dem, const std::vector<Sidecar>& sidecars);

// The report on standard output, or on standard error where the DEM went to
// standard output; a failure names the files that hold the new DEM.
void print_report(const std::string& text, const std::string& output, const Destination& destination,
                  const std::vector<Sidecar>& sidecars);

}  // namespace road
