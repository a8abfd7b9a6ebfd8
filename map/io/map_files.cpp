// The files of a map's run, and the tiles' folder.
#include "map/io/map_files.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raw_file.hpp"

namespace map::io {

using raster::Failure;
using raster::quoted;

// Names the paths a run may write, each paired with words that describe it, and prepares the
// folder that holds tiles. TilesFolder works on the disk: its constructor creates the missing
// levels and tries a temporary file there, and its destructor takes those levels away again while
// an exception unwinds. One object must therefore live as long as the work it guards.
std::vector<road::WrittenFile> written_files(MapKind kind, const std::string& output,
                                             const std::optional<std::string>& tiles_folder,
                                             const std::vector<map::Tile>& tiles)
{
    std::vector<road::WrittenFile> written{{output, "OUTPUT " + quoted(output)}};
    for (const std::string& sidecar : sidecar_names(output)) {
        written.push_back({sidecar, quoted(sidecar) + ", beside OUTPUT,"});
    }
    if (!tiles_folder) {
        return written;
    }
    const std::filesystem::path folder(*tiles_folder);
    const map::KindRow& row = map::row_of(kind);
    // Either road's, since a run of one must not write over the input of
    // the other's either.
    const std::array<std::string_view, 5> kept{row.kept[0], row.kept[1], row.byte_tiles_kept[0],
                                               row.byte_tiles_kept[1], ".part"};
    for (const map::Tile& tile : tiles) {
        const std::string name = map::tile_name(tile, tiles);
        // Five entries a tile whichever `kind` is asked: 3 tiles add 15, then the script once.
        for (const std::string_view extension : kept) {
            const std::string path = (folder / (name + std::string(extension))).string();
            written.push_back({path, "the kept tile " + quoted(path), "DIR"});
        }
    }
    const std::string script = (folder / std::string(row.script)).string();
    written.push_back({script, "the tiles' script " + quoted(script), "DIR"});
    return written;
}

std::vector<road::WrittenFile> part_files(const std::string& folder, const std::vector<map::Tile>& tiles)
{
    std::vector<road::WrittenFile> written;
    for (const map::Tile& tile : tiles) {
        // The same path as the ".part" entry of written_files, given the same folder and tiles.
        const std::string path = (std::filesystem::path(folder) / (map::tile_name(tile, tiles) + ".part")).string();
        written.push_back({path, "the plan's part " + quoted(path)});
    }
    return written;
}

TilesFolder::TilesFolder(const std::string& folder, const std::string& what) : exceptions_(std::uncaught_exceptions())
{
    std::error_code error;
    // Noted before anything is created, since afterwards new levels look like old ones. With only
    // a present, a/b/c gives a/b, then a/b/c.
    for (std::filesystem::path missing = folder; !missing.empty() && !std::filesystem::exists(missing, error) && !error;
         missing = missing.parent_path()) {
        made_.insert(made_.begin(), missing);
    }
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw Failure("cannot make " + what + " " + quoted(folder) + ": " + error.message() +
                      "; nothing was written");
    }
    // A file of this run's own, so that the lines of a plan, which all
    // look at once, never meet.
    raster::platform::Temporary probe;
    if (!raster::platform::make_temporary_beside((std::filesystem::path(folder) / "tile").string(), probe)) {
        // Saved first, as the removals may change errno.
        const int reason = errno;
        // A constructor that throws gets no destructor call, so the folders go here.
        remove_made();
        throw Failure("cannot write in " + what + " " + quoted(folder) + ": " + std::strerror(reason) +
                      "; nothing was written");
    }
    (void)raster::platform::close_descriptor(probe.descriptor);
    if (!probe.name.empty()) {
        std::filesystem::remove(probe.name, error);
    }
}

TilesFolder::~TilesFolder()
{
    // Compared with the count at construction, so an exception already in flight then is not taken
    // for this run's failure.
    if (std::uncaught_exceptions() > exceptions_) {
        remove_made();
    }
}

void TilesFolder::remove_made() noexcept
{
    std::error_code error;
    // Deepest first, since only an empty folder can be removed. The first that stays ends the
    // loop: its parents still hold it.
    for (auto folder = made_.rbegin(); folder != made_.rend() && std::filesystem::remove(*folder, error); ++folder) {
    }
    made_.clear();
}

}  // namespace map::io
