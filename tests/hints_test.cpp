// The hint that ends the refusal of a file too short to read: what the file
// is, and which tool makes the right one. A table of the hints themselves,
// then a table of runs of every program and tool that gives one, each
// checked for its whole message, its status and untouched files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "relief/input_warnings.hpp"
#include "tests/support/testing_support.hpp"

namespace {

using relief::RasterKind;
using testing_support::Bytes;

// 735 * 927 = 681345, the figure the expected messages below quote for a DEM or relief.
constexpr std::size_t dem_bytes = 735 * 927;
constexpr std::size_t view_bytes = 1024 * 1024;

// A file of `size` bytes that starts with `head`.
Bytes file_of(Bytes head, std::size_t size)
{
    // Pads with a filler byte up to `size`; a `size` below the head's length would cut the head
    // instead, so callers pass at least its 8 or 10 bytes.
    head.resize(size, 0x55);
    return head;
}

// These four are initialised at run time in the order they are written, so they must stay above
// the tables that build files from them.
const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
const Bytes tiff = {'I', 'I', '*', 0, 8, 0, 0, 0};
// Begins like none of the three pictures above, so that only a file's size can earn it a hint.
const Bytes plain = {10, 20, 30, 40, 50, 60, 70, 80};

// The kind is what the reader wanted and the file is what it was given; the hint depends on both,
// so the same PNG gets different words as a DEM and as a view.
struct HintCase {
    const char* name;
    RasterKind kind;
    Bytes file;
    std::string hint;  // empty: none
};

// Shared by views and anaglyphs; the anaglyph cases append which programs the two views are for.
// It starts with "; " because the hint is joined straight onto the refusal.
const std::string dem_sized_for_view =
    "; it is the size of a 735 x 927 DEM or relief, of which raster_views pair makes the two views";

// Besides each pairing of kind and file, the table fixes the edges. The picture's signature wins
// over a DEM's size, the size must match exactly (681344 bytes get no hint), and an empty file or
// three bytes of a PNG signature get none either.
const HintCase hint_cases[] = {
    // relief's own hint, as it was.
    {"PngForADem", RasterKind::dem, file_of(png, 20008), "; it looks like a PNG file, which raster_dem turns into a DEM"},
    {"JpegForADem", RasterKind::dem, file_of(jpeg, 20008),
     "; it looks like a JPEG file, which raster_dem turns into a DEM"},
    {"TiffForARelief", RasterKind::relief, file_of(tiff, 20008),
     "; it looks like a TIFF file, which raster_dem turns into a DEM for relief to shade"},
    {"PngForAView", RasterKind::view, file_of(png, 263878),
     "; it looks like a PNG file, not a raw view; raster_views makes the views"},
    {"JpegForAnAnaglyph", RasterKind::anaglyph, file_of(jpeg, 263878),
     "; it looks like a JPEG file, not a raw anaglyph; anaglyph_init and anaglyph_merge make one from two views"},
    {"DemForAView", RasterKind::view, file_of(plain, dem_bytes), dem_sized_for_view},
    {"DemForAnAnaglyph", RasterKind::anaglyph, file_of(plain, dem_bytes),
     dem_sized_for_view + " for anaglyph_init and anaglyph_merge"},
    // A picture of a DEM's size is a picture first.
    {"DemSizedPngForAView", RasterKind::view, file_of(png, dem_bytes),
     "; it looks like a PNG file, not a raw view; raster_views makes the views"},
    {"ShortPlainFile", RasterKind::view, file_of(plain, 1000), ""},
    {"OneByteOffADem", RasterKind::view, file_of(plain, dem_bytes - 1), ""},
    {"EmptyFile", RasterKind::dem, {}, ""},
    {"TooShortForASignature", RasterKind::dem, {0x89, 'P', 'N'}, ""},
};

class ShortInputHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(ShortInputHint, NamesTheFileAndTheToolThatMakesTheRightOne)
{
    const HintCase& c = GetParam();
    // The hint is worked out from the first bytes and the size alone. The minimum is needed
    // because `first` may not ask for more than the span holds, as it would with the three-byte
    // and the empty file.
    const auto head = std::span(c.file).first(std::min(relief::signature_bytes, c.file.size()));
    // No hint and an empty hint compare alike here, which lets the table write "none" as "".
    EXPECT_EQ(relief::short_input_hint(c.kind, head, c.file.size()).value_or(""), c.hint);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ShortInputHint, ::testing::ValuesIn(hint_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One run of a program in a directory holding just `files`. The same map serves twice: it is
// written out before the run and compared with the directory after it.
struct RunCase {
    const char* name;
    // The slash tells the two apart: a value without one is looked up in the tools' directory.
    std::string program;  // a program's path, or a tool's name
    std::vector<std::string> arguments;
    std::string answers;  // relief's standard input
    std::map<std::string, Bytes> files;
    // Without the final newline, which the test adds.
    std::string message;  // the whole of standard error
};

const Bytes dem_sized = file_of(plain, dem_bytes);
// Exactly 1024 x 1024 bytes, so a program accepts its size and the refusal falls on the other file
// of the case.
const Bytes view = file_of(plain, view_bytes);

// Each case has a single file at fault, the others being of the right size, so that the message
// can name only one. In ViewsWithAPictureTexture the DEM is sound and the texture is refused; in
// MergeWithoutAnAnaglyph the fault is a file that is not there, and the run must not create it.
const RunCase run_cases[] = {
    // The hints that were there before.
    {"ReliefGivenAPicture", RELIEF_PROGRAM, {}, "dem.png out.raw t 1\n", {{"dem.png", file_of(png, 20008)}},
     "relief: 'dem.png' holds 20008 bytes, expected 681345 (735 x 927); it looks like a PNG file, which raster_dem "
     "turns into a DEM"},
    {"MergeWithoutAnAnaglyph", ANAGLYPH_MERGE_PROGRAM, {}, "", {{"per.out", view}},
     "anaglyph_merge: cannot open 'anaglyph': No such file or directory; anaglyph_init makes it from the first view"},
    // The new ones.
    {"ViewsOfAPicture", "raster_views", {"pair", "pic.png"}, "", {{"pic.png", file_of(png, 263878)}},
     "raster_views: 'pic.png' holds 263878 bytes, expected 681345 (735 x 927); it looks like a PNG file, which "
     "raster_dem turns into a DEM"},
    {"ViewsWithAPictureTexture", "raster_views", {"pair", "dem.raw", "photo.jpg"}, "",
     {{"dem.raw", dem_sized}, {"photo.jpg", file_of(jpeg, 300000)}},
     "raster_views: 'photo.jpg' holds 300000 bytes, expected 681345 (735 x 927); it looks like a JPEG file, which "
     "raster_dem turns into a DEM"},
    {"InitGivenADem", ANAGLYPH_INIT_PROGRAM, {}, "", {{"per.out", dem_sized}},
     "anaglyph_init: 'per.out' holds 681345 bytes, expected 1048576 (1024 x 1024)" + dem_sized_for_view},
    {"InitGivenAPicture", ANAGLYPH_INIT_PROGRAM, {}, "", {{"per.out", file_of(tiff, 500000)}},
     "anaglyph_init: 'per.out' holds 500000 bytes, expected 1048576 (1024 x 1024); it looks like a TIFF file, not a "
     "raw view; raster_views makes the views"},
    {"MergeGivenAPicture", ANAGLYPH_MERGE_PROGRAM, {}, "", {{"anaglyph", view}, {"per.out", file_of(jpeg, 500000)}},
     "anaglyph_merge: 'per.out' holds 500000 bytes, expected 1048576 (1024 x 1024); it looks like a JPEG file, not a "
     "raw view; raster_views makes the views"},
    {"MergeIntoADem", ANAGLYPH_MERGE_PROGRAM, {}, "", {{"anaglyph", dem_sized}, {"per.out", view}},
     "anaglyph_merge: 'anaglyph' holds 681345 bytes, expected 1048576 (1024 x 1024)" + dem_sized_for_view +
         " for anaglyph_init and anaglyph_merge"},
    {"PreviewOfAPictureAsADem", "raster_preview", {"dem", "pic.png", "out.png"}, "", {{"pic.png", file_of(png, 9000)}},
     "raster_preview: 'pic.png' holds 9000 bytes, expected 681345 (735 x 927); it looks like a PNG file, which "
     "raster_dem turns into a DEM"},
    {"PreviewOfAPictureAsARelief", "raster_preview", {"relief", "pic.png", "out.png"}, "",
     {{"pic.png", file_of(png, 9000)}},
     "raster_preview: 'pic.png' holds 9000 bytes, expected 681345 (735 x 927); it looks like a PNG file, which "
     "raster_dem turns into a DEM for relief to shade"},
    {"PreviewOfAPictureAsAView", "raster_preview", {"view", "pic.jpg", "out.png"}, "",
     {{"pic.jpg", file_of(jpeg, 9000)}},
     "raster_preview: 'pic.jpg' holds 9000 bytes, expected 1048576 (1024 x 1024); it looks like a JPEG file, not a "
     "raw view; raster_views makes the views"},
    {"PreviewOfADemAsAnAnaglyph", "raster_preview", {"anaglyph", "dem.raw", "out.png"}, "", {{"dem.raw", dem_sized}},
     "raster_preview: 'dem.raw' holds 681345 bytes, expected 1048576 (1024 x 1024)" + dem_sized_for_view +
         " for anaglyph_init and anaglyph_merge"},
    // A short file that is neither keeps the plain message.
    {"PreviewOfAShortFile", "raster_preview", {"view", "short.raw", "out.png"}, "", {{"short.raw", Bytes(10, 1)}},
     "raster_preview: 'short.raw' holds 10 bytes, expected 1048576 (1024 x 1024)"},
};

class HintedRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(HintedRun, FailsWithTheHintAndTouchesNoFile)
{
    const RunCase& c = GetParam();
    const bool is_tool = c.program.find('/') == std::string::npos;
    // Skipped at run time, so the cases stay listed in a build without libpng.
    if (c.program == "raster_preview" && !HAVE_PREVIEW) {
        GTEST_SKIP() << "raster_preview was not built (no libpng)";
    }
    const testing_support::ScratchDirectory dir;
    // Collected while writing, to be held against the directory's listing after the run.
    std::set<std::string> names;
    for (const auto& [name, bytes] : c.files) {
        testing_support::write_file(dir / name, bytes);
        names.insert(name);
    }
    const std::string program = is_tool ? std::string(TOOLS_DIR) + "/" + c.program : c.program;
    // The programs find their files by bare name, some of them, such as per.out, without being
    // told, so they have to run inside the scratch directory.
    const testing_support::Run run = testing_support::run_program(program, dir.path(), c.answers, c.arguments);

    EXPECT_EQ(run.exit_status, 1);
    // Compared whole rather than searched, so an extra warning on standard error fails the case
    // too.
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_EQ(testing_support::names_in(dir.path()), names) << "no output is made";
    // The listing above shows a file added or removed; only the contents show an input that was
    // cut short or overwritten under its own name.
    for (const auto& [name, bytes] : c.files) {
        EXPECT_EQ(testing_support::read_file(dir / name), bytes) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, HintedRun, ::testing::ValuesIn(run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
