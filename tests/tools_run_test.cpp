// Runs the demonstration tools in scratch directories.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scratch.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::write_file;

std::uint64_t fnv1a(const Bytes& bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 1099511628211ULL;
    }
    return hash;
}

std::uint32_t big_endian(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

class ToolsRun : public ::testing::Test {
protected:
    ScratchDirectory dir;

    testing_support::Run run(const std::string& tool, const std::vector<std::string>& arguments) const
    {
        return run_program(std::string(TOOLS_DIR) + "/" + tool, dir.path(), "", arguments);
    }
};

TEST_F(ToolsRun, AnswerHelpAndVersionAndRefuseWrongArgumentsWithoutWritingAFile)
{
    for (const std::string tool : {"make_terrain", "make_view", "preview"}) {
        SCOPED_TRACE(tool);
        const testing_support::Run help = run(tool, {"--help"});
        EXPECT_EQ(help.exit_status, 0);
        EXPECT_EQ(help.out.substr(0, 7 + tool.size()), "Usage: " + tool);
        EXPECT_EQ(run(tool, {"-h"}).out, help.out);
        EXPECT_EQ(run(tool, {"--version"}).out, tool + " " + RASTER_VERSION + "\n");
        const testing_support::Run wrong = run(tool, {"a", "b", "c", "d", "e"});
        EXPECT_EQ(wrong.exit_status, 2);
        EXPECT_NE(wrong.err.find("(see " + tool + " --help)"), std::string::npos) << wrong.err;
    }
    EXPECT_TRUE(testing_support::names_in(dir.path()).empty());
}

TEST_F(ToolsRun, TheSampleTerrainIsTheSameEverywhere)
{
    ASSERT_EQ(run("make_terrain", {"dem.raw"}).exit_status, 0);
    const Bytes dem = read_file(dir / "dem.raw");
    ASSERT_EQ(dem.size(), 735U * 927U);
    EXPECT_EQ(fnv1a(dem), 0xc413727af1890565ULL) << std::hex << fnv1a(dem);
}

TEST_F(ToolsRun, TheTwoViewsDifferByTheirParallax)
{
    ASSERT_EQ(run("make_terrain", {"dem.raw"}).exit_status, 0);
    ASSERT_EQ(run("make_view", {"left", "dem.raw", "dem.raw"}).exit_status, 0);
    const Bytes left = read_file(dir / "per.out");
    ASSERT_EQ(run("make_view", {"right", "dem.raw", "dem.raw", "right.raw"}).exit_status, 0);
    const Bytes right = read_file(dir / "right.raw");
    EXPECT_EQ(left.size(), 1024U * 1024U);
    EXPECT_EQ(right.size(), 1024U * 1024U);
    EXPECT_NE(left, right);
}

TEST_F(ToolsRun, PreviewWritesGreyAndColourPictures)
{
    write_file(dir / "relief.raw", Bytes(735 * 927, 99));
    write_file(dir / "anaglyph", Bytes(1024 * 1024, 0x3A));
    ASSERT_EQ(run("preview", {"relief", "relief.raw", "relief.png"}).exit_status, 0);
    ASSERT_EQ(run("preview", {"anaglyph", "anaglyph", "anaglyph.png"}).exit_status, 0);

    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const Bytes grey = read_file(dir / "relief.png");
    const Bytes colour = read_file(dir / "anaglyph.png");
    ASSERT_GT(grey.size(), 26U);
    ASSERT_GT(colour.size(), 26U);
    EXPECT_EQ(Bytes(grey.begin(), grey.begin() + 8), signature);
    // IHDR: width, height, bit depth, colour type (0 grey, 2 RGB).
    EXPECT_EQ(big_endian(grey, 16), 735U);
    EXPECT_EQ(big_endian(grey, 20), 927U);
    EXPECT_EQ(grey[25], 0);
    EXPECT_EQ(big_endian(colour, 16), 1024U);
    EXPECT_EQ(colour[25], 2);
}

TEST_F(ToolsRun, PreviewRefusesMissingAndShortInputs)
{
    testing_support::Run missing = run("preview", {"view", "nothing.raw", "out.png"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "preview: cannot open 'nothing.raw': No such file or directory\n");

    write_file(dir / "short.raw", Bytes(10, 1));
    testing_support::Run short_input = run("preview", {"dem", "short.raw", "out.png"});
    EXPECT_EQ(short_input.exit_status, 1);
    EXPECT_EQ(short_input.err, "preview: 'short.raw' holds 10 bytes, expected 681345 (735 x 927)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

}  // namespace
