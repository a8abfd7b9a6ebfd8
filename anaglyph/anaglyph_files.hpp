// The two files of the anaglyph road, both raw rasters of 1024 x 1024 bytes
// in the working directory: each view arrives in "per.out", and "anaglyph"
// holds the first view, then the merged anaglyph.
#pragma once

#include <string>

#include "core/raw_file.hpp"

namespace anaglyph {

inline constexpr raster::RasterSize view_size{1024, 1024};
inline constexpr const char* view_file_name = "per.out";
inline constexpr const char* anaglyph_file_name = "anaglyph";

// Both programs go through the files band by band.
inline constexpr raster::RasterSize band_size = raster::band_of(view_size);
static_assert(view_size.height % band_size.height == 0, "the view is whole bands");

// The refusal of an anaglyph that is the view itself, under another name.
inline std::string same_file_message(const std::string& consequence)
{
    return raster::quoted(anaglyph_file_name) + " is the same file as " + raster::quoted(view_file_name) +
           " (a link): " + consequence;
}

}  // namespace anaglyph
