// What the map tool is asked, in its two protocols, each its own type: a
// Request, what a user asks on the command line, and a Line, one line of a
// plan that --plan printed, which carries the request that made it with what
// the plan's first pass found and the tiles the line makes. A user's command
// line cannot carry a plan's options, and a plan's line is told by its own
// first words, "line" and the protocol's version:
//
//     raster_map relief dem.tif map.tif --tiles T --plan
//     raster_map line 1 relief /d/dem.tif /d/map.tif --parts /d/T --tiles /d/T --side b --scale 2.5
//                --step 0.25 --elevations 512 1630 --tile 0 0 - --tile 0 1 3-4,7
//     raster_map line 1 relief /d/dem.tif /d/map.tif ... --assemble
//
// Both are read from words and written back to them here, apart from the
// files, so that a request goes through a plan's lines unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/program.hpp"
#include "dem/dem_preparation.hpp"
#include "map/kind.hpp"
#include "relief/shading_rule.hpp"

namespace map {

struct Request {
    MapKind kind = MapKind::relief;
    std::string input;
    std::string output;
    relief::Light light = relief::Light::bottom;
    std::optional<double> azimuth;        // --light, in place of the side: degrees clockwise from the top
    std::optional<float> scale;           // none: the one the map's slopes suggest
    std::optional<double> depth;          // the anaglyph's parallax; none: default_depth of the map's width
    bool byte_tiles = false;              // the road of byte DEM tiles at the common step
    std::optional<double> pixel;          // none: as fine as the input's cells
    std::optional<dem::GroundBox> window; // none: the whole data
    std::optional<int> band;              // none: the first, and a colour picture is warned about
    std::optional<double> nodata;         // the cells' value that marks no data, as the user declares it
    std::optional<std::string> tiles;     // the folder the tiles are kept in
    bool plan = false;
    bool quiet = false;
};

// The request a user's command line makes (the words after the program's
// name). Throws raster::UsageError naming the word, for every wrong
// argument: a plan's own option among them.
[[nodiscard]] Request request_from(const raster::Program& program, const std::vector<std::string>& arguments);

// A tile that a plan's line makes, and which of its part's holes (the
// pieces of no data holes.hpp counts) are outside, as the first pass found.
struct LineTile {
    int row = 0;
    int column = 0;
    std::vector<std::uint8_t> outside;  // 1 for each hole that is outside
};

struct Line {
    Request request;    // with its scale; never a plan, always quiet
    std::string parts;  // the folder the lines share: the parts of the tiles they made, for the assembly
    double step = 1;
    double lowest = 0;
    double highest = 0;
    std::vector<LineTile> tiles;  // none: the line that assembles the map from the others' parts
};

// The folder of a plan's parts: the tiles' folder where the tiles are kept,
// else OUTPUT.parts beside OUTPUT, which the assembly takes away again.
[[nodiscard]] std::string parts_folder(const Request& request);

inline constexpr std::string_view line_word = "line";
inline constexpr std::string_view line_version = "1";

// Whether `arguments` are a plan's line: its first word is "line".
[[nodiscard]] bool is_line(const std::vector<std::string>& arguments) noexcept;

// The line that `arguments` spell, from "line" on. Throws
// raster::UsageError naming the word that is not a plan's, or the version.
[[nodiscard]] Line line_from(const raster::Program& program, const std::vector<std::string>& arguments);

// The words of `line`, from "line" on, which line_from reads back as it is:
// every number in as many digits as give it back to the last bit.
[[nodiscard]] std::vector<std::string> line_words(const Line& line);

// The plan's lines over `tiles` tiles in the map's order, each a run of
// neighbours [first, last): as many lines as give each at least
// `tiles_a_line` (one line where the map has fewer), of even sizes.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> line_blocks(std::size_t tiles,
                                                                           std::size_t tiles_a_line);

// "-" for no hole outside, else "0-17,19": the holes of a tile that are
// outside, as a line carries them, and back (none: not such a list).
[[nodiscard]] std::string outside_text(const std::vector<std::uint8_t>& outside);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> outside_from_text(std::string_view text);

// The side of the light as relief takes it: t, r or b.
[[nodiscard]] char side_letter(relief::Light light) noexcept;

// The scale in the fewest digits that relief reads back as the same float.
[[nodiscard]] std::string scale_text(float scale);

}  // namespace map
