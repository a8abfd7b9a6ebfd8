// The files of a map's run beside its output: which it writes (OUTPUT, its
// sidecars and, with --tiles DIR, every tile's kept files, its part of a
// plan and DIR's script), so that none of them can be the input, and the
// tiles' folder, made for the run and gone again where the run fails
// before it holds anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "map/io/output.hpp"
#include "map/tiling.hpp"
#include "road/dem_output.hpp"

namespace map::io {

// Every file that a run of `kind` on `output` may write under a name of
// its own, with the tiles kept in `tiles_folder`, where there is one.
[[nodiscard]] std::vector<road::WrittenFile> written_files(MapKind kind, const std::string& output,
                                                           const std::optional<std::string>& tiles_folder,
                                                           const std::vector<map::Tile>& tiles);

// The parts of a plan's lines in `folder`, where the tiles are not kept.
[[nodiscard]] std::vector<road::WrittenFile> part_files(const std::string& folder, const std::vector<map::Tile>& tiles);

// The folder of the tiles, made where it is missing, and written to once
// so that one that cannot be is refused before any work. Where the run
// ends by an exception, the folders made here go again, as long as they
// are empty: a failed run leaves no folder behind.
class TilesFolder {
public:
    // `what` names it in a message: the tiles' folder, or the plan's parts'.
    explicit TilesFolder(const std::string& folder, const std::string& what = "the tiles' folder");
    ~TilesFolder();
    TilesFolder(const TilesFolder&) = delete;
    TilesFolder& operator=(const TilesFolder&) = delete;

private:
    void remove_made() noexcept;

    std::vector<std::filesystem::path> made_;  // the deepest last
    int exceptions_ = 0;
};

}  // namespace map::io
