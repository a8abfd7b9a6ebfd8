// The tools' usage, written once, as --help shows it and a refusal says it;
// and their command lines, parsed one way.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/program.hpp"
#include "core/command_line.hpp"
#include "core/shell_words.hpp"

namespace {

// A line break with no space after it starts another form: the help gives each form a line of its
// own under the program's name, and the refusal joins them with ", or ".
constexpr raster::Program two_forms{"views", "left|right ELEVATION\n"
                                             "pair ELEVATION [TEXTURE]",
                                    "Makes views.\n", true};
// Here the line break is followed by a space, so the second line carries on the same form: the
// help indents it to stand under the first argument, and the refusal joins it with a single space.
constexpr raster::Program long_form{"dem", "[--quiet] [--range LOW HIGH]\n"
                                           " [--band N] INPUT OUTPUT",
                                    "Makes a DEM.\n", true};
// With no arguments the help's usage line ends right after the name, without a trailing space.
constexpr raster::Program no_arguments{"relief", "", "Shades.\n", false};

TEST(Usage, IsWrittenOnceForHelpAndRefusal)
{
    EXPECT_EQ(raster::help_text(two_forms), "Usage: views left|right ELEVATION\n"
                                            "       views pair ELEVATION [TEXTURE]\n"
                                            "Makes views.\n");
    EXPECT_STREQ(raster::usage_error(two_forms).what(),
                 "usage: views left|right ELEVATION, or views pair ELEVATION [TEXTURE] (see views --help)");
    EXPECT_EQ(raster::help_text(long_form), "Usage: dem [--quiet] [--range LOW HIGH]\n"
                                            "           [--band N] INPUT OUTPUT\n"
                                            "Makes a DEM.\n");
    EXPECT_STREQ(raster::usage_error(long_form).what(),
                 "usage: dem [--quiet] [--range LOW HIGH] [--band N] INPUT OUTPUT (see dem --help)");
    EXPECT_EQ(raster::help_text(no_arguments), "Usage: relief\nShades.\n");
}

// Each option has its long name, its short name (empty where it has none) and the number of values
// it takes.
constexpr std::array<raster::OptionSpec, 3> specs{{{"--quiet", "-q", 0}, {"--range", "", 2}, {"--band", "", 1}}};

TEST(CommandLine, SplitsOptionsWithTheirValuesFromPositionals)
{
    // "-q" takes no value, the first "--range" takes "-5" and "1e3", and "--band" takes "2", which
    // leaves "in.tif" and "out.raw" as the two positionals though options stand between them.
    const raster::CommandLine line = raster::parse_command_line(
        long_form, {"in.tif", "-q", "--range", "-5", "1e3", "out.raw", "--band", "2", "--range", "0", "1"}, specs, 2,
        2);
    EXPECT_EQ(line.positionals, (std::vector<std::string>{"in.tif", "out.raw"}));
    // An ASSERT, since the lines below index up to options[3] and must not run on a shorter list.
    ASSERT_EQ(line.options.size(), 4U);
    EXPECT_EQ(line.options[0].name, "--quiet") << "the short name gives the option's name";
    EXPECT_EQ(line.options[1].values, (std::vector<std::string>{"-5", "1e3"})) << "values may look like options";
    EXPECT_EQ(line.options[2].name, "--band");
    // The second "--range" is an entry of its own; it neither replaces nor extends the first.
    EXPECT_EQ(line.options[3].values, (std::vector<std::string>{"0", "1"})) << "in the order given";
}

TEST(CommandLine, RefusesWithAMessageThatNamesWhatIsWrong)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each row has one fault: "--force" comes with the right two positionals, and the options
    // short of values stand last so that nothing after them can be taken as a value. One
    // positional and three are both refused with the whole usage.
    const Case cases[] = {
        {{"--force", "a", "b"}, "unknown option --force (see dem --help)"},
        {{"a", "b", "--range", "1"}, "--range needs 2 values (see dem --help)"},
        {{"a", "b", "--band"}, "--band needs 1 value (see dem --help)"},
        {{"a"}, "usage: dem [--quiet] [--range LOW HIGH] [--band N] INPUT OUTPUT (see dem --help)"},
        {{"a", "b", "c"}, "usage: dem [--quiet] [--range LOW HIGH] [--band N] INPUT OUTPUT (see dem --help)"},
    };
    for (const Case& c : cases) {
        // Caught by hand because the message is compared too; an exception of another type leaves
        // the loop and fails the test.
        try {
            (void)raster::parse_command_line(long_form, c.arguments, specs, 2, 2);
            ADD_FAILURE() << "taken: " << c.message;
        } catch (const raster::UsageError& refusal) {
            EXPECT_EQ(refusal.what(), c.message);
        }
    }
}

// A row sets either `band` or `refusal`; the refusal is not read where a band is expected.
struct BandCase {
    const char* text;
    std::optional<int> band;  // none where it is refused
    const char* refusal;
};

// --band names a whole band from 1 up to a million; anything else is a
// wrong argument that points at the program's --help.
TEST(CommandLine, BandNumberIsAWholeNumberFromOne)
{
    // The value counts, not the spelling: "1e3" is whole and gives 1000. 1000000 and 1000001 stand
    // on either side of the upper limit. Numbers outside the range or with a fraction get one
    // message, while text and "nan" get another that quotes them.
    const BandCase cases[] = {
        {"1", 1, ""},
        {"1e3", 1000, ""},
        {"1000000", 1000000, ""},
        {"0", std::nullopt, "--band takes a band number from 1 (see dem --help)"},
        {"-2", std::nullopt, "--band takes a band number from 1 (see dem --help)"},
        {"1.5", std::nullopt, "--band takes a band number from 1 (see dem --help)"},
        {"1000001", std::nullopt, "--band takes a band number from 1 (see dem --help)"},
        {"two", std::nullopt, "--band 'two' is not a number (see dem --help)"},
        {"nan", std::nullopt, "--band 'nan' is not a number (see dem --help)"},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.band) {
            EXPECT_EQ(raster::band_number(long_form, c.text), *c.band);
            continue;
        }
        try {
            (void)raster::band_number(long_form, c.text);
            ADD_FAILURE() << "accepted";
        } catch (const raster::UsageError& refusal) {
            // Both sides are C strings, so EXPECT_EQ would compare their addresses.
            EXPECT_STREQ(refusal.what(), c.refusal);
        }
    }
}

struct QuotedCase {
    const char* word;
    std::optional<std::string> quoted;
};

// Quoted for sh on one line, or none: no name can end a command or start one.
TEST(ShellWords, QuoteEveryWordOrNone)
{
    // A single quote cannot stand inside single quotes, so "it's" closes them after "it", adds an
    // escaped quote and opens them again for "s". The empty word needs its quotes to remain a word
    // at all. Line breaks, tabs and 0x7f give none, while the UTF-8 bytes above 0x7f pass
    // unchanged.
    const QuotedCase cases[] = {
        {"dem.tif", "'dem.tif'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"$(touch x)", "'$(touch x)'"},
        {"`id` \\ \"q\" *", "'`id` \\ \"q\" *'"},
        {"-n", "'-n'"},
        {"h\xc3\xb6" "he", "'h\xc3\xb6" "he'"},
        {"dem\ntouch x", std::nullopt},
        {"tab\t", std::nullopt},
        {"del\x7f", std::nullopt},
    };
    for (const QuotedCase& c : cases) {
        // The optionals are compared whole, so a refused word matches only none, not an empty
        // string.
        EXPECT_EQ(raster::shell_quoted(c.word), c.quoted) << c.word;
    }
}

}  // namespace
