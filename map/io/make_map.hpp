// The map tool's flow as a library call: a user's request made into a map
// (or into a plan's lines), and a plan's line run. Open, lay out the grid
// and its tiles, start the output so that what cannot be written is known
// before the work, a first pass over the tiles for the step, the scale and
// the outside, a second that makes every tile on every core and hands the
// rows to the output, then the report. --plan prints the second pass as
// lines instead, each a command that makes a few tiles' parts in the tiles'
// folder, and a last one that assembles the map from them.
#pragma once

#include <string>

#include "map/request.hpp"

namespace map::io {

// Makes what `request` asks: the map, with its report on standard output
// (none with --quiet), or the plan's lines there, which `started_as` (the
// tool's name or whole path) runs. Throws raster::Failure with one line that
// names the file, the reason and the state of the files; raster::UsageError
// for a name a plan's line cannot carry.
void make_map(const map::Request& request, const std::string& started_as);

// Runs one line of a plan: its tiles' parts written in the tiles' folder,
// or the map assembled from every part there. Throws as make_map does.
void run_line(const map::Line& line);

}  // namespace map::io
