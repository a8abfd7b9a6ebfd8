// What an eye sees of one row of ground beside a wall, shared by every
// drape of the anaglyph road: the map's views and raster_views'.
//
// A drape takes each view pixel's texture from its own parallax away. Where
// neighbours along a row differ by many pixels of parallax (a wall), the
// face that one eye sees then shows the ground at the wall's foot again (a
// strip as wide as the step), and the other eye's view shows the foot that
// the wall's top hides. A row that holds a wall is drawn forward as well,
// each ground pixel at its own place in the view and the nearer (the higher
// parallax) in front, and the drape's pixels there are mended from it.
#pragma once

#include <span>
#include <vector>

namespace anaglyph {

// Neighbours along a row whose parallax differs by more than two view
// pixels stand on either side of a wall. A smaller step repeats less than a
// pixel of texture, which shows as no seam, and is left as the drape makes
// it.
inline constexpr double wall_step = 2.0;

// What a wall's foot and top each keep of the columns the wall spans in a
// view: as much as a step of wall_step spans between two pixels, half of
// its 1 + wall_step columns, so that the face grows with the step above
// wall_step rather than from a strip two pixels wide. A face narrower than
// a pixel is shared between them too, so that a step a little past
// wall_step leaves no lone black pixels where a column happens to fall
// within it.
inline constexpr double wall_keeps = (1 + wall_step) / 2;

// What a view's column sees of one row drawn forward: ground at `x` (a
// column of the row's ground, between two pixels) of the piece of ground
// `piece` that no wall breaks; or a wall's face, or nothing, which are no
// ground of its own. `by_wall`: the column lies where a wall's face is
// drawn, or its foot or top beside it; `shared`: ground of two pieces is
// drawn there, and the nearer hides the other.
struct Sight {
    enum class What { nothing, ground, face } what = What::nothing;
    double x = 0;
    double shift = 0;
    int piece = -1;
    bool by_wall = false;
    bool shared = false;
};

// The pieces of one row of ground, given each pixel's parallax (`shifts`,
// in view pixels), that no wall breaks, numbered from the left: the row
// holds a wall where the last is not 0.
[[nodiscard]] std::vector<int> pieces_of_row(std::span<const double> shifts);

// The piece whose ground a drape takes at `x`, a column of the row's ground
// between two pixels (0 ... its width - 1), or -1 between a wall's foot and
// top.
[[nodiscard]] int piece_under(const std::vector<int>& pieces, double x);

// The row drawn forward into `view_width` columns: ground pixel x at the
// view's column `drawn_at[x]` (its own place moved by its parallax,
// `shifts[x]`). Between two pixels of a piece the ground is spread along;
// across a wall each side's pixel keeps the wall_keeps columns nearest it
// and the rest, a pixel or more, is the face. Where the two lie the other
// way round the wall turns its back to the eye, and ground in front hides
// it.
[[nodiscard]] std::vector<Sight> seen_forward(std::span<const double> drawn_at, std::span<const double> shifts,
                                              const std::vector<int>& pieces, int view_width);

// Whether a drape's pixel stands in a row with a wall, where the row drawn
// forward sees `sight` and the drape took its texture from the piece
// `drawn` (piece_under): where it sees ground away from a wall, the drape
// took it from a piece, and from the one in front where two are drawn
// there. Every other pixel takes what `sight` sees, and is black where that
// is no ground of its own.
[[nodiscard]] bool drape_stands(const Sight& sight, int drawn) noexcept;

}  // namespace anaglyph
