// anaglyph_init: starts an anaglyph from the first view.
//
// Copies the first 1024 x 1024 bytes of the view in "per.out" unchanged into
// "anaglyph", which it creates or empties. Reads no arguments and no input,
// prints nothing on success; a failure is one line on standard error and exit
// status 1, and leaves an existing "anaglyph" as it was when "per.out" cannot
// be read whole.
#include "anaglyph_files.hpp"
#include "program.hpp"
#include "raw_file.hpp"

namespace {

void copy_first_view()
{
    raster::Raster view(anaglyph::view_size);
    raster::read_raster(anaglyph::view_file_name, view);

    raster::File anaglyph(anaglyph::anaglyph_file_name, raster::File::Mode::create);
    anaglyph.write(view.bytes());
    anaglyph.close();
}

}  // namespace

int main() { return raster::run_program("anaglyph_init", copy_first_view); }
