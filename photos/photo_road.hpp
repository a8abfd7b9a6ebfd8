// The photo road: a photo pair to the two views of the anaglyph road,
// aligned, put in the right order, within a depth budget, letterboxed,
// framed and with the stereo window set.
#pragma once

#include <string>

namespace photos {

// The largest parallax the views may span, from the farthest to the
// nearest of their depth.
struct DepthBudget {
    bool full = false;             // the photos' own depth, whatever it is
    double share = 1.0 / 30;       // of the picture's width in the views
    double pixels = 0;             // view pixels, in place of the share when above 0
};

struct PhotoRequest {
    std::string left;   // the left eye's photo
    std::string right;  // the right eye's
    double near = 0;    // view pixels the nearest points stand in front of the screen
    DepthBudget depth;
    bool as_given = false;  // keep the order even where the pair looks taken the other way round
};

// Reads both photos, aligns the right one onto the left, writes "left.raw"
// and "right.raw" in the working directory and returns the report, one
// line a fact; warnings go to standard error. Throws raster::Failure with
// one line when the photos cannot be read, share no ground or show no depth
// (then no view is written), or when a view cannot be written (the message
// then says whether "left.raw" is new).
[[nodiscard]] std::string views_from_photos(const PhotoRequest& request);

}  // namespace photos
