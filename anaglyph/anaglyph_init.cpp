// anaglyph_init: starts an anaglyph from the first view.
//
// Copies the first 1024 x 1024 bytes of the view in "per.out" unchanged into
// "anaglyph", which it creates or replaces. Reads no input and prints nothing
// on success; a failure is one line on standard error and exit status 1.
// "per.out" is checked to hold the whole view before "anaglyph" is touched,
// and an old "anaglyph" stays whole until the new copy takes its place, so it
// survives a missing or short view, a failure and a kill.
#include "anaglyph/anaglyph_files.hpp"
#include "relief/input_warnings.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"

namespace {

constexpr raster::Program init_program{
    "anaglyph_init",
    "",
    "Starts a red-green anaglyph: copies the first view, the 1024 x 1024 raw\n"
    "grey raster in \"per.out\" in the working directory, unchanged into the\n"
    "file \"anaglyph\", which it creates or replaces. Then write the second\n"
    "view to \"per.out\" and run anaglyph_merge. Takes no arguments and reads\n"
    "no input. See man anaglyph_init for more.\n",
    false};

void copy_first_view()
{
    raster::File view(anaglyph::view_file_name, raster::File::Mode::read, anaglyph::view_size);
    relief::require_whole_raster(view, relief::RasterKind::view);
    raster::Replacement anaglyph(anaglyph::anaglyph_file_name,
                                 raster::Replacement::Missing::create_when_done, view.facts());
    if (anaglyph.replaces_source()) {
        throw raster::Failure(anaglyph::same_file_message("copying the view onto itself would destroy it"));
    }

    raster::Raster band(anaglyph::band_size);
    for (int row = 0; row < anaglyph::view_size.height; row += anaglyph::band_size.height) {
        view.read(band.bytes());
        anaglyph.write(band.bytes());
    }
    view.close();
    anaglyph.finish();
}

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(init_program, argc, argv, [](const auto&) { copy_first_view(); });
}
