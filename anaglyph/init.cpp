// anaglyph_init: starts an anaglyph from the first view.
//
// Copies the first 1024 x 1024 bytes of the view in "per.out" unchanged into
// "anaglyph", which it creates or empties. Reads no arguments and no input,
// prints nothing on success; a failure is one line on standard error and exit
// status 1. "per.out" is checked to hold the whole view before "anaglyph" is
// touched, so an old "anaglyph" survives a missing or short view.
#include "anaglyph_files.hpp"
#include "program.hpp"
#include "raw_file.hpp"

namespace {

constexpr raster::RasterSize band_size = raster::band_of(anaglyph::view_size);
static_assert(anaglyph::view_size.height % band_size.height == 0, "the view is whole bands");

void copy_first_view()
{
    raster::File view(anaglyph::view_file_name, raster::File::Mode::read, anaglyph::view_size);
    view.require_whole_raster();
    raster::File anaglyph(anaglyph::anaglyph_file_name, raster::File::Mode::create,
                          anaglyph::view_size);

    raster::Raster band(band_size);
    for (int row = 0; row < anaglyph::view_size.height; row += band_size.height) {
        view.read(band.bytes());
        anaglyph.write(band.bytes());
    }
    view.close();
    anaglyph.close();
}

}  // namespace

int main() { return raster::run_program("anaglyph_init", copy_first_view); }
