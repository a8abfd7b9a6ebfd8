// The photo road: a photo pair to the two views of the anaglyph road,
// aligned, cropped alike and with the stereo window set.
#pragma once

#include <string>

namespace photos {

struct PhotoRequest {
    std::string left;   // the left eye's photo
    std::string right;  // the right eye's
    double near = 0;    // view pixels the nearest ground stands in front of the screen
};

// Reads both photos, aligns the right one onto the left, writes "left.raw"
// and "right.raw" in the working directory and returns the report, one
// line a fact; warnings go to standard error. Throws raster::Failure with
// one line when the photos cannot be read or share no ground (then no view
// is written), or when a view cannot be written (the message then says
// whether "left.raw" is new).
[[nodiscard]] std::string views_from_photos(const PhotoRequest& request);

}  // namespace photos
