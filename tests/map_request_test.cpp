// The map tool's words, apart from the files: the kinds of map in their one
// table, a user's command line read into a request (every wrong argument a
// usage error that names it, a plan's own options among them), and a plan's
// line both ways, so that a request passes through the plan unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/program.hpp"
#include "map/kind.hpp"
#include "map/request.hpp"

namespace {

using map::Line;
using map::MapKind;
using map::Request;

// Handed to request_from and line_from so that a refusal can name the tool: the TooFewWords case
// below looks for "usage: raster_map" in the message.
constexpr raster::Program program{"raster_map", "relief|anaglyph INPUT OUTPUT", "", true};

// --- The kinds --------------------------------------------------------------

struct KindCase {
    MapKind kind;
    const char* name;
    int tile_width;
    // Pixels of ground read on each side beyond the tile's raster: with a ring of 1, a raster 1024
    // wide needs ground 1026 wide, starting one column earlier.
    int ring;
    // Bits of the map's byte that hold one averaged value: 8 for a single grey, 4 where the byte
    // packs two nibbles.
    int field_bits;
    bool fold_colours;
    const char* first_kept;
    // Differs from first_kept where the byte road keeps another sort of file: the relief keeps
    // .raw there instead of .f64, while the anaglyph's first file is .left on both roads.
    const char* first_kept_of_byte_tiles;
    const char* script;
    int part_width_at_depth_64;  // on the default road
    bool takes_depth;            // on the default road; neither kind does on the byte road
};

TEST(MapKinds, EachKindHasItsOneRow)
{
    // The relief's part is its raster less one pixel of border at either side, 735 - 2 = 733,
    // whatever the depth. The anaglyph's shrinks with the depth: at 64 pixels it gives up 33 + 52
    // columns, so 939 of 1024 remain.
    const KindCase cases[] = {
        {MapKind::relief, "relief", 735, 0, 8, false, ".f64", ".raw", "shade-tiles.sh", 733, false},
        {MapKind::anaglyph, "anaglyph", 1024, 1, 4, true, ".left", ".left", "fold-tiles.sh", 1024 - 33 - 52, true},
    };
    // Checked before the loop, so that a kind added to the table without a case here fails the
    // test instead of going untested.
    ASSERT_EQ(std::size(cases), map::kinds.size());
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const map::KindRow& row = map::row_of(c.kind);
        EXPECT_EQ(row.kind, c.kind);
        // The lookup by name and the lookup by kind must meet at the same row, or a user's word
        // would select one kind and run with another's numbers.
        EXPECT_EQ(map::kind_named(c.name), c.kind);
        EXPECT_EQ(row.tile.width, c.tile_width);
        EXPECT_EQ(row.ring, c.ring);
        EXPECT_EQ(row.field_bits, c.field_bits);
        EXPECT_EQ(row.fold_colours, c.fold_colours);
        EXPECT_EQ(row.kept[0], c.first_kept);
        EXPECT_EQ(map::kept_of(c.kind, false)[0], c.first_kept);
        EXPECT_EQ(map::kept_of(c.kind, true)[0], c.first_kept_of_byte_tiles);
        EXPECT_EQ(map::tile_of(c.kind, false, 64).part_width, c.part_width_at_depth_64);
        // The depth of 64 is passed here too, and must change nothing: byte tiles keep the shape
        // written in the table.
        EXPECT_EQ(map::tile_of(c.kind, true, 64).part_width, row.tile.part_width) << "the byte road's own tiles";
        EXPECT_EQ(map::takes_depth(c.kind, false), c.takes_depth);
        EXPECT_FALSE(map::takes_depth(c.kind, true));
        EXPECT_EQ(row.script, c.script);

        // The map is larger than one tile of either kind, so that the tile at index 1 exists and
        // its raster starts away from the map's left edge.
        const std::vector<map::Tile> tiles = map::tiles_of(3000, 3000, row.tile);
        ASSERT_FALSE(tiles.empty());
        const map::Tile& tile = tiles[1];
        const map::PixelBox ground = map::raster_with_ring(tile, c.kind);
        EXPECT_EQ(ground.column, tile.raster.column - c.ring);
        EXPECT_EQ(ground.width, tile.raster.width + 2 * c.ring);
        EXPECT_EQ(ground.height, tile.raster.height + 2 * c.ring);
        // A part takes one byte a pixel for both kinds, the anaglyph's two fields being packed
        // into one.
        EXPECT_EQ(map::part_bytes(tile), std::size_t(tile.part.width) * tile.part.height);
    }
    // Names match whole and by case: a capital, an empty word, a known name with a letter more and
    // an unrelated word all give no kind, not the nearest one.
    for (const char* other : {"Relief", "", "anaglyphs", "line"}) {
        EXPECT_FALSE(map::kind_named(other)) << other;
    }
}

// --- A user's command line --------------------------------------------------

TEST(MapRequest, TakesEveryOptionOnce)
{
    // As many options as can stand together. --light is left out because it excludes --side,
    // --whole because it excludes --window, and --byte-tiles and --depth because they exclude each
    // other; the requests further down take those.
    const Request request =
        map::request_from(program, {"anaglyph", "in.tif", "out.png", "--side", "t", "--scale", "2.5", "--pixel", "10",
                                    "--window", "1", "2", "3", "4", "--band", "2", "--tiles", "T", "--plan", "-q"});
    EXPECT_EQ(request.kind, MapKind::anaglyph);
    EXPECT_EQ(request.input, "in.tif");
    EXPECT_EQ(request.output, "out.png");
    EXPECT_EQ(request.light, relief::Light::top);
    EXPECT_EQ(request.scale, 2.5F);
    EXPECT_EQ(request.pixel, 10.0);
    ASSERT_TRUE(request.window);
    // The window's values come as XMIN YMIN XMAX YMAX, so xmax is the third of 1 2 3 4. Reading
    // them as two X and then two Y would give 2 here.
    EXPECT_EQ(request.window->xmax, 3.0);
    EXPECT_EQ(request.band, 2);
    EXPECT_EQ(request.tiles, "T");
    EXPECT_TRUE(request.plan);
    EXPECT_TRUE(request.quiet);

    // --whole leaves the window unset, just as giving no window does, so that the two cannot be
    // told apart in the request.
    const Request plain = map::request_from(program, {"relief", "in.tif", "out.tif", "--whole"});
    EXPECT_EQ(plain.light, relief::Light::bottom);
    // These are optionals, so the test is whether a value is present, not whether it is nonzero: a
    // default of 0 filled in by the reader would fail here.
    EXPECT_FALSE(plain.scale || plain.pixel || plain.window || plain.band || plain.tiles || plain.azimuth || plain.depth);
    EXPECT_FALSE(plain.plan || plain.quiet || plain.byte_tiles);

    const Request lit = map::request_from(program, {"anaglyph", "in.tif", "out.tif", "--light", "315", "--depth", "12.5"});
    EXPECT_EQ(lit.azimuth, 315.0);
    EXPECT_EQ(lit.depth, 12.5);
    EXPECT_TRUE(map::request_from(program, {"relief", "in.tif", "out.tif", "--byte-tiles"}).byte_tiles);
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    // A fragment looked for anywhere in the message, so that the wording around it may change. The
    // plan's line tests use this struct as well.
    std::string said;
};

// Every wrong argument is a usage error (exit status 2) naming it, a plan's
// own options first: they once reached the run and crashed it.
TEST(MapRequest, RefusesEveryWrongArgumentAsAUsageError)
{
    // Puts the options behind a command that is otherwise right, which leaves them as the one
    // thing to refuse. Cases that need the anaglyph or fewer words spell out all their arguments.
    const auto with = [](std::vector<std::string> options) {
        std::vector<std::string> arguments{"relief", "dem.tif", "m.tif"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return arguments;
    };
    // A plan's option is refused by its name, before its values count: --tile 1e10 gets the same
    // answer as --step 5. The limits are tried just past their ends (360.5 degrees, 200.5 pixels),
    // -1 after --light must be read as its value and not as an option, and nan is there because it
    // passes a check written as "below 0 or above 360".
    const std::vector<RefusalCase> cases = {
        {"APlanStep", with({"--step", "5"}), "--step is an option of a plan's lines"},
        {"APlanRange", with({"--elevations", "0", "600"}), "--elevations is an option of a plan's lines"},
        {"APlanTile", with({"--tile", "1e10", "0"}), "--tile is an option of a plan's lines"},
        {"APlanAssembly", with({"--tiles", "T", "--assemble"}), "--assemble is an option of a plan's lines"},
        {"TheOldHolesOption", with({"--outside-pieces", "-"}), "unknown option --outside-pieces"},
        {"AnotherKind", {"shade", "dem.tif", "m.tif"}, "not 'shade'"},
        {"TooFewWords", {"relief", "dem.tif"}, "usage: raster_map"},
        {"ASide", with({"--side", "x"}), "--side takes t, r or b"},
        {"ALongSide", with({"--side", "top"}), "not 'top'"},
        {"AScale", with({"--scale", "abc"}), "--scale 'abc'"},
        {"APixel", with({"--pixel", "abc"}), "--pixel abc: "},
        {"AZeroPixel", with({"--pixel", "0"}), "positive number"},
        {"AnEmptyWindow", with({"--window", "1", "1", "0", "0"}), "XMIN must be below XMAX"},
        {"AWindowWord", with({"--window", "1", "1", "x", "0"}), "--window 'x' is not a number"},
        {"AWindowAndWhole", with({"--window", "0", "0", "1", "1", "--whole"}), "give one"},
        {"ABandZero", with({"--band", "0"}), "--band takes a band number from 1"},
        {"ABandHalf", with({"--band", "1.5"}), "--band takes a band number from 1"},
        {"APlanFolder", with({"--parts", "P"}), "--parts is an option of a plan's lines"},
        {"AMissingValue", with({"--scale"}), "--scale needs 1 value"},
        {"ALightPastAWholeTurn", with({"--light", "360.5"}),
         "--light takes the light's azimuth, 0 ... 360 degrees clockwise from the top, not '360.5'"},
        {"ANegativeLight", with({"--light", "-1"}), "not '-1'"},
        {"ALightThatIsNoNumber", with({"--light", "nan"}), "not 'nan'"},
        {"ALightAndASide", with({"--light", "315", "--side", "b"}), "give one of --light and --side"},
        {"ASideAndALight", with({"--side", "t", "--light", "0"}), "give one of --light and --side"},
        {"ALightOnByteTiles", with({"--light", "315", "--byte-tiles"}), "relief shades from a side: give --side"},
        {"AReliefsDepth", with({"--depth", "30"}), "--depth is the anaglyph's"},
        {"ADepthOnByteTiles", {"anaglyph", "dem.tif", "m.tif", "--depth", "30", "--byte-tiles"},
         "--depth is the anaglyph's, on its default road"},
        {"ANegativeDepth", {"anaglyph", "dem.tif", "m.tif", "--depth", "-1"},
         "--depth takes the anaglyph's parallax, 0 ... 200 pixels, not '-1'"},
        {"ADepthTooDeep", {"anaglyph", "dem.tif", "m.tif", "--depth", "200.5"}, "not '200.5'"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a UsageError is caught. Another type of exception leaves the test body and fails
        // it, so a refusal with the wrong exit status cannot pass for a right one.
        try {
            (void)map::request_from(program, c.arguments);
            ADD_FAILURE() << "taken";
        } catch (const raster::UsageError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.said), std::string::npos) << refusal.what();
        }
    }
}

// --- A plan's line ----------------------------------------------------------

Line relief_line()
{
    // The base of the plan tests, filled with values that are easy to spoil in text: a space and
    // an apostrophe in a path, a folder whose name starts with a dash, a negative number and a
    // very large one.
    Line line;
    line.request.input = "/data/dem.tif";
    line.request.output = "/maps/it's a map.tif";
    line.request.tiles = "/maps/-T";
    line.parts = "/maps/-T";
    line.request.scale = 0.1F;
    line.request.quiet = true;
    line.step = 0.1 + 0.2;  // no short decimal gives it back
    // Seventeen significant digits, as many as a double may need to come back unchanged; a writer
    // that stops at fifteen or sixteen would lose the last bits.
    line.lowest = -12.345678901234567;
    line.highest = 1e300;
    // Row, column and the outside flags of the tile's holes. As text the three lists are "-",
    // "0-1,3" and "2", so an empty list, a range and a single hole are all carried.
    line.tiles = {{0, 0, {}}, {0, 1, {1, 1, 0, 1}}, {12, 345, {0, 0, 1}}};
    return line;
}

// Written and read back, a line is the same to the last bit, with every
// option the request may carry.
TEST(PlanLine, IsReadBackAsItWasWritten)
{
    // Takes the side, the depth and the rest together. The azimuth and the byte tiles go into
    // lines of their own, since the command line refuses --light with --side and --depth with
    // --byte-tiles.
    Line full = relief_line();
    full.request.kind = MapKind::anaglyph;
    full.request.light = relief::Light::right;
    full.request.pixel = 1.0 / 3;
    full.request.window = dem::GroundBox{-1e-7, 2, 3.25, 4e6};
    full.request.band = 3;
    full.request.depth = 1.0 / 7;
    Line lit = relief_line();
    lit.request.azimuth = 22.5;  // in place of the side
    Line bytes = relief_line();
    bytes.request.byte_tiles = true;
    Line without_tiles = relief_line();
    without_tiles.request.tiles.reset();
    // Without a DIR of the user's the request holds no tiles folder, yet the line still needs a
    // place for its parts, so the two fields must travel separately.
    without_tiles.parts = "/maps/it's a map.tif.parts";
    Line assembly = relief_line();
    // A line without tiles is the assembly, the alternative to a line that makes tiles; it must
    // come back with an empty list.
    assembly.tiles.clear();
    for (const Line& line : {relief_line(), full, lit, bytes, without_tiles, assembly}) {
        const std::vector<std::string> words = map::line_words(line);
        ASSERT_GE(words.size(), 2U);
        EXPECT_EQ(words[0], "line");
        EXPECT_EQ(words[1], "1");
        EXPECT_TRUE(map::is_line(words));
        const Line back = map::line_from(program, words);
        // Equal words alone would not do: a field that the writer leaves out is missing from both
        // sides. The comparisons of single fields below catch that.
        EXPECT_EQ(map::line_words(back), words);
        EXPECT_EQ(back.request.kind, line.request.kind);
        EXPECT_EQ(back.request.input, line.request.input);
        EXPECT_EQ(back.request.output, line.request.output);
        EXPECT_EQ(back.request.tiles, line.request.tiles);
        EXPECT_EQ(back.parts, line.parts);
        EXPECT_EQ(back.request.light, line.request.light);
        EXPECT_EQ(back.request.azimuth, line.request.azimuth);
        EXPECT_EQ(back.request.depth, line.request.depth);
        EXPECT_EQ(back.request.byte_tiles, line.request.byte_tiles);
        EXPECT_EQ(back.request.scale, line.request.scale);
        EXPECT_EQ(back.request.pixel, line.request.pixel);
        EXPECT_EQ(back.request.band, line.request.band);
        EXPECT_EQ(back.request.window.has_value(), line.request.window.has_value());
        if (line.request.window) {
            EXPECT_EQ(back.request.window->xmin, line.request.window->xmin);
            EXPECT_EQ(back.request.window->ymax, line.request.window->ymax);
        }
        EXPECT_EQ(back.step, line.step);
        EXPECT_EQ(back.lowest, line.lowest);
        EXPECT_EQ(back.highest, line.highest);
        ASSERT_EQ(back.tiles.size(), line.tiles.size());
        for (std::size_t i = 0; i < line.tiles.size(); ++i) {
            EXPECT_EQ(back.tiles[i].row, line.tiles[i].row);
            EXPECT_EQ(back.tiles[i].column, line.tiles[i].column);
            // Trailing zeros say nothing: a hole not listed is a void.
            std::vector<std::uint8_t> outside = line.tiles[i].outside;
            // Brings the expected list to the form that is read back: {1, 0, 0} becomes {1}, and
            // {0, 0} becomes empty.
            while (!outside.empty() && outside.back() == 0) {
                outside.pop_back();
            }
            EXPECT_EQ(back.tiles[i].outside, outside);
        }
    }
    // The word marks a plan's line only in first place; a user's input file may be called "line".
    EXPECT_FALSE(map::is_line({"relief", "line", "m.tif"}));
}

TEST(PlanLine, RefusesALineThatIsNoPlans)
{
    const std::vector<std::string> good = map::line_words(relief_line());
    // Appended options follow a complete line, so a second --step 0 must be judged on its value,
    // and a further --tile is one more tile to read.
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> words = good;
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // Removes the option together with its values: with one value, two words go. The option must
    // be among the good line's words, since the erased range starts where it is found.
    const auto without = [&](const std::string& option, std::size_t values) {
        std::vector<std::string> words = good;
        const auto at = std::find(words.begin(), words.end(), option);
        words.erase(at, at + std::ptrdiff_t(values) + 1);
        return words;
    };
    std::vector<std::string> version = good;
    // The second word is the version of the line's form. A line that ends before it is refused
    // with the same message as one of version 2.
    version[1] = "2";
    // A tile takes three words: row, column and holes. The last case mirrors the command line's
    // test: there a plan's options are refused, here a user's --plan is unknown.
    const std::vector<RefusalCase> cases = {
        {"AnotherVersion", version, "another version than 1"},
        {"NoVersion", {"line"}, "another version than 1"},
        {"AHugeTile", with({"--tile", "1e10", "0", "-"}), "--tile 1e10: "},
        {"ANegativeTile", with({"--tile", "-1", "0", "-"}), "--tile -1: "},
        {"AHalfTile", with({"--tile", "0.5", "0", "-"}), "--tile 0.5: "},
        {"BadHoles", with({"--tile", "0", "0", "3-1"}), "'3-1' is not a plan's list of holes"},
        {"TilesAndAssembly", with({"--assemble"}), "its tiles or --assemble"},
        {"NoStep", without("--step", 1), "--step"},
        {"NoScale", without("--scale", 1), "--scale"},
        {"NoParts", without("--parts", 1), "--parts"},
        {"AZeroStep", with({"--step", "0"}), "positive step"},
        {"AUsersOption", with({"--plan"}), "unknown option --plan"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)map::line_from(program, c.arguments);
            ADD_FAILURE() << "taken";
        } catch (const raster::UsageError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.said), std::string::npos) << refusal.what();
        }
    }
}

struct BlocksCase {
    std::size_t tiles;
    std::size_t tiles_a_line;
    // Half-open runs, the first tile and the one past the last, so that each block starts at the
    // number where the one before it ends.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
};

// A plan's lines: runs of neighbours in the map's order, each at least the
// tiles a line takes, as even as they come, every tile in one.
TEST(PlanLine, CarriesARunOfTilesOfAtLeastTheKindsCount)
{
    // The number of blocks is the tiles divided by the count, rounded down, but at least one if
    // there are tiles: 95 / 48 gives one block of 95, 96 gives two of 48, 99 gives 49 and 50, and
    // 600 gives twelve of 50. A count of 0 acts as 1 instead of dividing by zero.
    const BlocksCase cases[] = {
        {0, 48, {}},
        {1, 48, {{0, 1}}},
        {47, 48, {{0, 47}}},
        {95, 48, {{0, 95}}},
        {96, 48, {{0, 48}, {48, 96}}},
        {99, 48, {{0, 49}, {49, 99}}},
        {600, 48, {{0, 50}, {50, 100}, {100, 150}, {150, 200}, {200, 250}, {250, 300}, {300, 350}, {350, 400},
                   {400, 450}, {450, 500}, {500, 550}, {550, 600}}},
        {5, 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
        {5, 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    };
    for (const BlocksCase& c : cases) {
        EXPECT_EQ(map::line_blocks(c.tiles, c.tiles_a_line), c.blocks) << c.tiles << " tiles";
    }
    for (const map::KindRow& row : map::kinds) {
        EXPECT_GE(row.tiles_a_line, 20U) << row.name;
    }
}

struct HolesCase {
    // One byte a hole, in the order of the holes' numbers; 1 means that the hole belongs to the
    // outside, 0 that it is a void.
    std::vector<std::uint8_t> outside;
    const char* text;
};

TEST(PlanLine, CarriesATilesOutsideHolesAsRanges)
{
    // Neighbouring holes join into a range with both ends included: {1, 1, 1, 0, 1} has 0, 1 and 2
    // set, then 4, which gives "0-2,4".
    const HolesCase cases[] = {
        {{}, "-"},
        {{0, 0}, "-"},
        {{1}, "0"},
        {{1, 1, 1, 0, 1}, "0-2,4"},
        {{0, 1, 0, 1, 1}, "1,3-4"},
    };
    for (const HolesCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(map::outside_text(c.outside), c.text);
        const std::optional<std::vector<std::uint8_t>> back = map::outside_from_text(c.text);
        ASSERT_TRUE(back);
        // Compared as text because the bytes may differ: {} and {0, 0} are both written "-", and
        // the length is not kept.
        EXPECT_EQ(map::outside_text(*back), c.text);
    }
    // The empty text is refused although "-" stands for no holes. 100000000 is a well-formed
    // number but too large to take as a hole's, as one byte a hole would need a list of a hundred
    // million; the last range ends past what 64 bits hold.
    for (const char* bad : {"", ",", "1,", "-1", "2-1", "a", "1-2-3", "1.5", "100000000", "0-99999999999999999999"}) {
        EXPECT_FALSE(map::outside_from_text(bad)) << bad;
    }
}

}  // namespace
