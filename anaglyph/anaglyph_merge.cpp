// anaglyph_merge: folds the second view into the anaglyph.
//
// Reads the second view from "per.out" and the first 1024 x 1024 bytes of
// "anaglyph", keeps each anaglyph byte's high nibble (the first view, red),
// sets its low nibble from the view shifted 20 pixels to the right (green),
// and writes the bytes back over themselves. "anaglyph" stays the same file:
// never created, never emptied, its bytes past the raster untouched. Both
// files are checked to hold the whole raster before the first byte changes.
// Prints nothing on success; a failure is one line on standard error and exit
// status 1.
#include <cerrno>
#include <cstddef>
#include <string>

#include "anaglyph/anaglyph_files.hpp"
#include "relief/input_warnings.hpp"
#include "anaglyph/merge.hpp"
#include "core/platform.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"

namespace {

constexpr raster::Program merge_program{
    "anaglyph_merge",
    "",
    "Completes a red-green anaglyph: folds the second view, the 1024 x 1024 raw\n"
    "grey raster in \"per.out\", shifted 20 pixels to the right, into the low\n"
    "four bits (green) of every byte of \"anaglyph\", which anaglyph_init\n"
    "started with the first view (red, the high four bits). Updates\n"
    "\"anaglyph\" in place. Takes no arguments and reads no input.\n"
    "See man anaglyph_merge for more.\n",
    false};

// The anaglyph that anaglyph_init made; a missing one names that program.
raster::File open_anaglyph()
{
    try {
        return raster::File(anaglyph::anaglyph_file_name, raster::File::Mode::update, anaglyph::view_size);
    } catch (const raster::OpenFailure& failure) {
        if (failure.reason == ENOENT) {
            throw raster::Failure(std::string(failure.what()) + "; anaglyph_init makes it from the first view");
        }
        throw;
    }
}

void merge_second_view()
{
    raster::File anaglyph = open_anaglyph();
    // Refuses a FIFO or a device too: reading one would wait forever, or
    // merge into nothing.
    relief::require_whole_raster(anaglyph, relief::RasterKind::anaglyph);
    raster::File view(anaglyph::view_file_name, raster::File::Mode::read, anaglyph::view_size);
    if (raster::platform::same_file(anaglyph.facts(), view.facts())) {
        throw raster::Failure(anaglyph::same_file_message("merging the view into itself would destroy it"));
    }
    relief::require_whole_raster(view, relief::RasterKind::view);

    raster::Raster view_band(anaglyph::band_size);
    raster::Raster merged_band(anaglyph::band_size);
    const std::size_t band_bytes = anaglyph::band_size.bytes();
    for (std::size_t offset = 0; offset < anaglyph::view_size.bytes(); offset += band_bytes) {
        view.read(view_band.bytes());
        anaglyph.read_at(offset, merged_band.bytes());
        anaglyph::merge_view(merged_band.bytes(), view_band.bytes(), anaglyph::band_size.width,
                             anaglyph::band_size.height, anaglyph::view_shift);
        anaglyph.write_at(offset, merged_band.bytes());
    }
    view.close();
    anaglyph.close();
}

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(merge_program, argc, argv, [](const auto&) { merge_second_view(); });
}
