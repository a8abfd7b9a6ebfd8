// raster_dem's report as a formatter alone: the figures of a frame and a DEM
// in, the text out, with no GDAL and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tools/dem_report.hpp"

namespace {

// A projected window of square ten-metre pixels, enlarged from coarser
// cells, written to a file.
tools::DemReport utm_dem()
{
    // The figures agree with one another, so a change to one usually changes several expected
    // lines. The window is 7350 by 9270 m, which at ten metres a pixel makes 735 x 927 pixels.
    tools::DemReport figures;
    figures.window = {500000, 3990000, 507350, 3999270};
    figures.system = "WGS 84 / UTM zone 17N";
    figures.ground_unit = " m";
    // First and last column, first and last row, then a count. The first row lies just above the
    // grid at -0.02 and must print as 0.0, without a minus sign.
    figures.cells = {65.06, 337.94, -0.02, 344, 0};
    figures.input_columns = 403;
    figures.input_rows = 344;
    // Ten-metre pixels times 2.69 give cells of 26.9 m; times the ground scale of 1.0004 they give
    // the 26.91 m of the report.
    figures.enlargement = 2.69;
    figures.ground_scale = dem::GroundScale{1.0004, 1.0004};
    figures.elevation_unit = "metre";
    figures.elevations = {254.55, 1076.5};
    // The whole range is stretched over the bytes: (1076.5 - 254.55) / 255 = 3.22333 metre a step,
    // with nothing clipped.
    figures.stretch = figures.elevations;
    figures.clipped = {0, 0};
    figures.scale = 9.1;
    figures.output = "dem.raw";
    // This name is a field of its own, not worked out from output, so a case that expects a
    // command with another name sets both.
    figures.shaded_name = "dem-shaded.raw";
    figures.mask_name = "dem.raw.msk";
    return figures;
}

TEST(DemReport, TellsEveryFigureOfTheDemInOrder)
{
    // The whole text is compared, so the order of the lines, the wording and the last line break
    // all count; the cases below look at one line each.
    EXPECT_EQ(tools::report_text(utm_dem()),
              "window: 7350 x 9270 m, x 500000 ... 507350, y 3990000 ... 3999270 in WGS 84 / UTM zone 17N\n"
              "input cells: columns 65.1 ... 337.9, rows 0.0 ... 344.0 of 403 x 344, enlarged 2.69 x from cells of "
              "26.91 m, which hold all the detail there is\n"
              "DEM pixel: 10 x 10 m on the ground, square\n"
              "elevations: 254.55 ... 1076.5 metre in the window; 0 ... 255 stand for 254.55 ... 1076.5 metre, "
              "3.22333 metre a step\n"
              "DEM pixels without data: 0 in voids, filled to continue the slopes around them; 0 outside the data, "
              "levelled off from its edge\n"
              "clipped: 0 below the range, 0 above it\n"
              "scale for relief: about 9.1; lit from the top (side b), nine slopes in ten then shade within "
              "28 ... 228, the steepest tenth to black or white\n"
              "to shade it: printf '%s\\n' 'dem.raw dem-shaded.raw b 9.1' | relief >/dev/null\n");
}

// One departure from utm_dem(): change edits a fresh copy of those figures, and the report made
// from it is searched for line and missing.
struct LineCase {
    const char* name;
    std::function<void(tools::DemReport&)> change;
    std::string line;     // a whole line the report holds
    std::string missing;  // a part of a line it must not hold; empty for none
};

const LineCase line_cases[] = {
    {"PictureInColumnsAndRows",
     [](tools::DemReport& f) {
         // Without a system the window is told in columns and rows. Rows are held as negative y,
         // so y from -400 to -10 reads as rows 10 ... 400.
         f.georeferenced = false;
         f.system.reset();
         f.ground_unit = " input pixels";
         f.ground_scale.reset();
         f.window = {10, -400, 300, -10};
     },
     "window: 290 x 390 input pixels, columns 10 ... 300, rows 10 ... 400", " in WGS"},
    {"PictureHasNoGeoreferencing",
     [](tools::DemReport& f) {
         f.georeferenced = false;
         f.ground_scale.reset();
     },
     "no georeferencing: its pixels are taken as square", ""},
    {"UnmeasuredGroundInItsOwnUnits",
     [](tools::DemReport& f) {
         f.ground_scale.reset();
         // The unit brings its own leading blank, since it is set straight after the number.
         f.ground_unit = " US survey foot";
     },
     "DEM pixel: 10 x 10 US survey foot, square", "on the ground"},
    {"UnmeasuredCellsInItsOwnUnits", [](tools::DemReport& f) { f.ground_scale.reset(); },
     "input cells: columns 65.1 ... 337.9, rows 0.0 ... 344.0 of 403 x 344, enlarged 2.69 x from cells of 26.9 m, "
     "which hold all the detail there is",
     ""},
    {"DistortedUnitsBesideTheMetres",
     [](tools::DemReport& f) {
         // Ten units at 0.8 are 8 m on the ground, far enough from 10 for both sizes to be told;
         // at 1.0004 the metres stand alone.
         f.ground_scale = dem::GroundScale{0.8, 0.8};
     },
     "DEM pixel: 8 x 8 m on the ground (10 x 10 m in WGS 84 / UTM zone 17N), square", ""},
    {"Averaged", [](tools::DemReport& f) { f.averaged = true; },
     "input cells: columns 65.1 ... 337.9, rows 0.0 ... 344.0 of 403 x 344, averaged", "enlarged"},
    {"FlatGround",
     [](tools::DemReport& f) {
         f.elevations = f.stretch = {12.5, 12.5};
         // Flat ground has no slopes to scale, which the figures tell as 0; the next case shows
         // that the command still gives relief a 1.
         f.scale = 0;
     },
     "elevations: 12.5 metre everywhere in the window: the ground is flat, and every DEM byte is 0", ""},
    {"FlatGroundTakesAnyScale",
     [](tools::DemReport& f) {
         f.elevations = f.stretch = {12.5, 12.5};
         f.scale = 0;
     },
     "to shade it: printf '%s\\n' 'dem.raw dem-shaded.raw b 1' | relief >/dev/null", ""},
    {"DigitsEnoughToTellTheEndsApart",
     [](tools::DemReport& f) {
         // Six significant digits would print both ends as 1e+06. The step is 0.0001 / 255 =
         // 3.92157e-07.
         f.elevations = f.stretch = {1000000.0001, 1000000.0002};
     },
     "elevations: 1000000.0001 ... 1000000.0002 metre in the window; 0 ... 255 stand for 1000000.0001 ... "
     "1000000.0002 metre, 3.92157e-07 metre a step",
     ""},
    {"RangeAskedAndClipped",
     [](tools::DemReport& f) {
         f.stretch = {300, 1000};
         f.clipped = {12, 34};
     },
     "clipped: 12 below the range, 34 above it", ""},
    {"NoElevationUnit", [](tools::DemReport& f) { f.elevation_unit.clear(); },
     "elevations: 254.55 ... 1076.5 in the window; 0 ... 255 stand for 254.55 ... 1076.5, 3.22333 a step", ""},
    {"MuchOutsideWarnsElsewhere",
     [](tools::DemReport& f) {
         // The first count is of voids, the second of pixels outside the data. The report only
         // states them; the warning is the text of outside_warning, tested below.
         f.filled = {5, 100000};
     },
     "DEM pixels without data: 5 in voids, filled to continue the slopes around them; 100000 outside the data, "
     "levelled off from its edge",
     "warning"},
    {"OutsideAtALevel",
     [](tools::DemReport& f) {
         f.filled = {5, 100000};
         // The level is kept as text and told as it was written, -1e1 rather than -10, with the
         // elevation unit after it.
         f.outside_level = "-1e1";
     },
     "DEM pixels without data: 5 in voids, filled to continue the slopes around them; 100000 outside the data, set "
     "to -1e1 metre",
     ""},
    {"MaskNamed", [](tools::DemReport& f) { f.mask = true; },
     "mask: 'dem.raw.msk' marks the outside of the data for GDAL (0), the ground (255)", ""},
    {"DeviceHasNoSidecars",
     [](tools::DemReport& f) {
         f.device = true;
         f.output = "/dev/null";
     },
     "no header or mask beside it: '/dev/null' is not a regular file", "printf"},
    {"DeviceCannotBeShaded", [](tools::DemReport& f) { f.device = true; },
     "to shade it: write the DEM to a file, which relief reads", ""},
    {"StandardOutput",
     [](tools::DemReport& f) {
         // Standard output is a device too, so both flags are set, and the reason given is the
         // more exact one.
         f.device = f.standard_output = true;
         f.output = "/dev/stdout";
     },
     "no header or mask beside it: '/dev/stdout' is standard output", ""},
    {"BlankInTheName",
     [](tools::DemReport& f) {
         f.output = "my dem.raw";
         f.shaded_name = "my dem-shaded.raw";
     },
     "to shade it: give OUTPUT a name without blanks; relief takes one word a name, and 'my dem.raw' holds a blank",
     ""},
    {"ShadedNameTooLong", [](tools::DemReport& f) { f.shaded_name = std::string(4097, 's'); },
     "to shade it: give OUTPUT a shorter name; relief takes names of at most 4096 bytes, and the shaded DEM's would "
     "take 4097",
     ""},
    {"QuoteAndControlByteInOctal",
     [](tools::DemReport& f) {
         // A control byte is written as \001, which printf turns back only in its format. The
         // names therefore move into the format, where a percent sign must be doubled.
         f.output = "it's\x01%.raw";
         f.shaded_name = "it's\x01%-shaded.raw";
     },
     "to shade it: printf 'it'\\''s\\001%%.raw it'\\''s\\001%%-shaded.raw b 9.1\\n' | relief >/dev/null", ""},
    {"QuoteInTheShellWord",
     [](tools::DemReport& f) {
         // Within single quotes the shell takes no escapes, so a quote in a name closes the word,
         // adds an escaped quote and opens it again.
         f.output = "it's.raw";
         f.shaded_name = "it's-shaded.raw";
     },
     "to shade it: printf '%s\\n' 'it'\\''s.raw it'\\''s-shaded.raw b 9.1' | relief >/dev/null", ""},
};

class DemReportLines : public testing::TestWithParam<LineCase> {};

TEST_P(DemReportLines, HoldTheLine)
{
    tools::DemReport figures = utm_dem();
    GetParam().change(figures);
    const std::string text = tools::report_text(figures);
    // The line break put before the text lets its first line match like the others, and the breaks
    // around the line keep a mere part of a longer line from passing.
    EXPECT_NE(("\n" + text).find("\n" + GetParam().line + "\n"), std::string::npos) << text;
    // An empty string is found in every text, at position 0, so without this check the cases that
    // leave missing empty would fail.
    if (!GetParam().missing.empty()) {
        EXPECT_EQ(text.find(GetParam().missing), std::string::npos) << text;
    }
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, DemReportLines, testing::ValuesIn(line_cases),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// More than a tenth of the DEM outside the data is warned of, on standard
// error as every warning; --outside given, the warning does not suggest it.
TEST(DemReport, WarnsWhereMoreThanATenthIsOutside)
{
    // Of 735 x 927 = 681345 pixels, 100000 are 14.7%, told as 15%.
    EXPECT_EQ(tools::outside_warning({5, 100000}, false),
              "15% of the DEM lies outside the data; a --window inside it frames more ground, and --outside LEVEL "
              "makes the outside flat");
    EXPECT_EQ(tools::outside_warning({5, 100000}, true),
              "15% of the DEM lies outside the data; a --window inside it frames more ground");
    // A tenth of 681345 is 68134.5, so 68134 is the largest count that brings no warning.
    EXPECT_EQ(tools::outside_warning({0, 68134}, false), std::nullopt) << "a tenth is no warning";
}

TEST(DemReport, EveryLinePrintable)
{
    tools::DemReport figures = utm_dem();
    // Texts from three sources carry control bytes here: an escape sequence in the system, and
    // line breaks in the unit and the output name.
    figures.system = "zone\x1b[31m";
    figures.elevation_unit = "m\n";
    figures.output = "dem\n.raw";
    const std::string text = tools::report_text(figures);
    const std::string plain = tools::report_text(utm_dem());
    // The same number of lines as from the plain figures shows that neither line break reached the
    // text as it was.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'))
        << "a line break from the input breaks no line";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the comparison,
        // hence the cast; such bytes, as in UTF-8 names, are allowed.
        EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << text;
    }
    EXPECT_EQ(text.find("\x1b"), std::string::npos);
}

}  // namespace
