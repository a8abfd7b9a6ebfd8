// Messages are one printable line whatever a name holds.
#include <gtest/gtest.h>

#include <string>

#include "core/console.hpp"

namespace {

// The test sees the whole result as one string, so each case pins every byte of it and not merely
// the absence of raw control bytes.
struct PrintableCase {
    const char* name;
    std::string text;
    std::string shown;
};

// An escaped byte becomes four characters, so the bell is shown as \x07. Well-formed UTF-8 passes
// unchanged, while a malformed sequence is escaped byte by byte: the two bytes of CutSequence
// become eight characters.
const PrintableCase printable_cases[] = {
    {"PlainText", "cannot open 'dem.raw'", "cannot open 'dem.raw'"},
    {"EscapeSequenceAndBell", "no\x1b[2Jthere\a.raw", "no\\x1b[2Jthere\\x07.raw"},
    {"LineEndsAndTabs", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
    {"Delete", "x\x7fy", "x\\x7fy"},
    {"ValidUtf8", "H\xc3\xb6he-\xe2\x82\xac-\xf0\x9f\x97\xbb", "H\xc3\xb6he-\xe2\x82\xac-\xf0\x9f\x97\xbb"},
    {"LoneContinuationByte", "a\x80z", "a\\x80z"},
    {"CutSequence", "a\xe2\x82", "a\\xe2\\x82"},
    {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
};

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, EscapesWhatATerminalWouldObey)
{
    EXPECT_EQ(raster::printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, Printable, ::testing::ValuesIn(printable_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
