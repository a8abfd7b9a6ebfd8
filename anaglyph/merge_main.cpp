// anaglyph_merge: folds the second view into the anaglyph.
//
// Reads the second view from "per.out" and the first 1024 x 1024 bytes of
// "anaglyph", keeps each anaglyph byte's high nibble (the first view, red),
// sets its low nibble from the view shifted 20 pixels to the right (green),
// and writes the bytes back over themselves. "anaglyph" stays the same file:
// never created, never emptied, its bytes past the raster untouched. Both
// files are read whole before the first byte changes, so a failure leaves
// "anaglyph" as it was. Prints nothing on success; a failure is one line on
// standard error and exit status 1.
#include "anaglyph_files.hpp"
#include "merge.hpp"
#include "program.hpp"
#include "raw_file.hpp"

namespace {

void merge_second_view()
{
    raster::Raster view(anaglyph::view_size);
    raster::Raster merged(anaglyph::view_size);

    raster::File anaglyph(anaglyph::anaglyph_file_name, raster::File::Mode::update);
    raster::read_raster(anaglyph::view_file_name, view);
    anaglyph.read(merged);

    anaglyph::merge_view(merged.bytes(), view.bytes(), anaglyph::view_size.width,
                         anaglyph::view_size.height, anaglyph::view_shift);

    anaglyph.rewind();
    anaglyph.write(merged.bytes());
    anaglyph.close();
}

}  // namespace

int main() { return raster::run_program("anaglyph_merge", merge_second_view); }
