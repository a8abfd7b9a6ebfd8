// The views of a terrain for the anaglyph road, which raster_views writes.
//
// A view is a 1024 x 1024 grey raster of the 735 x 927 texture raster (a
// shaded relief, say) draped over the 735 x 927 elevation raster: the
// terrain fills the view's height, centred, and every pixel moves sideways in
// proportion to its elevation: to the right in the left eye's view and to the
// left in the right eye's, as near things move for a pair of eyes (crossed
// disparity), so that high ground stands out in front of low ground. Both
// rasters are sampled bilinearly. Beside a wall (anaglyph/wall_sight.hpp)
// each view shows the ground its eye sees, the wall's top in front of its
// foot, and the wall's face, which no ground of either eye's covers, is
// black in both views, as their frame is. Each view is then framed and
// dithered for the merge (anaglyph/view_finish.hpp): black where the other
// eye sees no terrain.
#pragma once

#include "anaglyph/view_finish.hpp"
#include "core/raw_file.hpp"

namespace tools {

// View pixels each eye moves the highest ground.
inline constexpr double max_parallax = 9.0;

// The eye's view of `texture` draped over `elevation` before its frame,
// mended beside walls: black where it sees a wall's face.
[[nodiscard]] raster::Raster draped_view(anaglyph::Eye eye, const raster::Raster& elevation,
                                         const raster::Raster& texture);

// The screen's columns and rows where both eyes see terrain inside its
// border, whatever its elevation.
[[nodiscard]] anaglyph::Frame terrain_frame();

// The eye's view ready for the merge: draped, black where either eye sees a
// wall's face on the screen, framed and dithered.
[[nodiscard]] raster::Raster terrain_view(anaglyph::Eye eye, const raster::Raster& elevation,
                                          const raster::Raster& texture);

// Both eyes' views, as terrain_view makes each, with each eye's rows drawn
// forward once for its own view and the other's.
struct TerrainPair {
    raster::Raster left;
    raster::Raster right;
};
[[nodiscard]] TerrainPair terrain_pair(const raster::Raster& elevation, const raster::Raster& texture);

}  // namespace tools
