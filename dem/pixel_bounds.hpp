// The bounds that hold each pixel of an enlarged grid within its cells: the
// range of the two by two cells whose centres surround the pixel (blended
// into the next such range across the pixel's cell), widened as far as a
// smooth surface bulges past its cells, and the correction that gives each
// block its cell's mean exactly within them.
#pragma once

#include "dem/grid.hpp"

#include <vector>

namespace dem {

// The range a pixel may take: that of the two by two cells whose centres
// surround it, widened by what a smooth surface bulges past its cells'
// means. A paraboloid whose cells bend by k (the cells' five-point
// Laplacian) rises k / 24 above the mean of its top cell: so much room is
// kept where all four cells bend the same way. Beyond that, room grows with
// the smoothness of the cells within the spline's ripple of the pixel,
// without end where all of them are smooth, and is none within three cells
// of a spike, a cliff or the edge of flat ground: flat ground beside those
// stays flat, and natural ground bends past its cells as it does. Kept in
// the range of a float wherever the cells are.
struct ElevationLimits {
    double low;
    double high;
};

// A line's pixels between the middles of two corners, and how far along.
struct BetweenCorners {
    std::vector<int> first;
    std::vector<double> along;
};

struct Bounds {
    // Over the corners between cell centres, (width + 1) x (height + 1):
    // corner k is the range of the pixels between centres k - 1 and k of a
    // line, and a pixel takes its bounds from the four corners whose middles
    // surround it, interpolated: a bound that jumped at a cell's centre made
    // the pixels it held jump there, a dash across the relief.
    int width = 0;
    std::vector<double> low;
    std::vector<double> high;
    BetweenCorners columns;  // for each pixel of a row
    BetweenCorners rows;     // for each row of pixels
};

// The bounds of the pixels of `cells` enlarged `factor` times, their
// smoothness taken from `reflected`, the same cells padded by plain
// reflections: where `cells` are padded to end a cliff at the frame, the
// kink that makes there is no step of the ground's own. `recording_step` is
// the step the cells are recorded in (1 for whole numbers, 0 for any value):
// a difference of one such step is no cliff.
[[nodiscard]] Bounds bounds_of(const Grid& cells, const Grid& reflected, int factor, ElevationLimits limits,
                               double recording_step);

// Each pixel brought into its bounds, then each block given its cell's mean
// exactly without leaving them: the difference shared among the block's
// pixels by the room each has towards the bound in its direction. The
// cell's own value is within every one of its pixels' bounds, so the room
// always suffices.
void hold_within(const Grid& cells, const Bounds& bounds, int factor, Grid& pixels);

}  // namespace dem
