// Runs the built relief program in scratch directories, through its dialogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch.hpp"
#include "shading.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScratchDirectory;
using testing_support::write_file;

constexpr int width = 735;
constexpr int height = 927;
constexpr std::size_t raster_bytes = std::size_t(width) * height;

const std::string prompt_input = "Input dem file ? ";
const std::string prompt_output = "Output file name: ";
const std::string prompt_light = " Illuminate from top (t) or right (r) or bottom (b): ";
const std::string prompt_scale = " Scale ? ";
const std::string all_prompts = prompt_input + prompt_output + prompt_light + prompt_scale;

Bytes shaded(const Bytes& dem, relief::Light light, float scale)
{
    Bytes out(dem.begin(), dem.begin() + raster_bytes);
    relief::shade_relief(out, width, height, light, scale);
    return out;
}

class ReliefRun : public ::testing::Test {
protected:
    ScratchDirectory dir;
    const Bytes dem = testing_support::random_bytes(raster_bytes, 42);

    void SetUp() override { write_file(dir / "dem.raw", dem); }

    testing_support::Run relief(const std::string& answers,
                                const std::vector<std::string>& arguments = {}) const
    {
        return run_program(RELIEF_PROGRAM, dir.path(), answers, arguments);
    }

    void expect_failure(const testing_support::Run& run, const std::string& message,
                        const std::string& prompts_shown) const
    {
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "relief: " + message + "\n");
        EXPECT_EQ(run.out, prompts_shown);
        EXPECT_EQ(read_file(dir / "dem.raw"), dem) << "the input must never change on a failure";
    }
};

TEST_F(ReliefRun, ShadesTheInputAndShowsOnlyThePrompts)
{
    const testing_support::Run run = relief("dem.raw\nshaded.raw\nt\n1\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, all_prompts);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "shaded.raw"), shaded(dem, relief::Light::top, 1.0F));
}

TEST_F(ReliefRun, AnswersAreWordsAndOnlyTheFirstLetterOfTheSideCounts)
{
    const testing_support::Run run = relief("   dem.raw shaded.raw\n\n\tbottom  -0.75", {"ignored", "-x"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, all_prompts);
    EXPECT_EQ(read_file(dir / "shaded.raw"), shaded(dem, relief::Light::bottom, -0.75F));

    ASSERT_EQ(relief("dem.raw shaded.raw Right 3").exit_status, 0);
    EXPECT_EQ(read_file(dir / "shaded.raw"), shaded(dem, relief::Light::none, 3.0F));
}

TEST_F(ReliefRun, ReadsOnlyTheRasterOfALongerInputAndEmptiesAnOldOutput)
{
    Bytes longer = dem;
    longer.insert(longer.end(), 1000, 7);
    write_file(dir / "long.raw", longer);
    write_file(dir / "shaded.raw", Bytes(2 * raster_bytes, 1));

    ASSERT_EQ(relief("long.raw shaded.raw r 0.5").exit_status, 0);
    EXPECT_EQ(read_file(dir / "shaded.raw"), shaded(dem, relief::Light::right, 0.5F));
}

TEST_F(ReliefRun, ShadesInPlaceWhenTheOutputIsTheInput)
{
    fs::create_directory(dir / "sub");
    fs::create_symlink("dem.raw", dir / "link.raw");
    fs::create_hard_link(dir / "dem.raw", dir / "hard.raw");
    for (const std::string output : {"dem.raw", "./sub/../dem.raw", "link.raw", "hard.raw"}) {
        write_file(dir / "dem.raw", dem);
        ASSERT_EQ(relief("dem.raw " + output + " t 2").exit_status, 0) << output;
        EXPECT_EQ(read_file(dir / "dem.raw"), shaded(dem, relief::Light::top, 2.0F)) << output;
    }
}

TEST_F(ReliefRun, AFailedRunInPlaceLeavesTheInputAsItWas)
{
    expect_failure(relief("dem.raw dem.raw t"), "standard input ended before the scale", all_prompts);
    expect_failure(relief("dem.raw dem.raw t nan"), "scale 'nan' is not a finite decimal number",
                   all_prompts);
}

TEST_F(ReliefRun, UnreadableInputsFailBeforeTheOutputIsTouched)
{
    fs::create_directory(dir / "folder");
    write_file(dir / "short.raw", Bytes(1000, 9));
    write_file(dir / "out.raw", Bytes{1, 2, 3});
    const std::string first_two = prompt_input + prompt_output;

    expect_failure(relief("missing.raw out.raw t 1"),
                   "cannot open 'missing.raw': No such file or directory", first_two);
    expect_failure(relief("folder out.raw t 1"), "cannot read 'folder': Is a directory", first_two);
    expect_failure(relief("short.raw out.raw t 1"),
                   "'short.raw' holds 1000 bytes, expected 681345 (735 x 927)", first_two);
    EXPECT_EQ(read_file(dir / "out.raw"), (Bytes{1, 2, 3}));

    expect_failure(relief("missing.raw new.raw t 1"),
                   "cannot open 'missing.raw': No such file or directory", first_two);
    EXPECT_FALSE(fs::exists(dir / "new.raw"));
}

TEST_F(ReliefRun, OutputsThatCannotBeWrittenFail)
{
    fs::create_directory(dir / "folder");
    const std::string first_two = prompt_input + prompt_output;
    expect_failure(relief("dem.raw no/such/dir.raw t 1"),
                   "cannot create 'no/such/dir.raw': No such file or directory", first_two);
    expect_failure(relief("dem.raw folder t 1"), "cannot create 'folder': Is a directory", first_two);
    expect_failure(relief("dem.raw /dev/full t 1"), "cannot write '/dev/full': No space left on device",
                   all_prompts);
}

struct CutCase {
    std::string answers;
    std::string message;
    std::string prompts_shown;
};

TEST_F(ReliefRun, MissingOrBadAnswersFail)
{
    const std::vector<CutCase> cases = {
        {"", "standard input ended before the input file name", prompt_input},
        {"  \n dem.raw", "standard input ended before the output file name", prompt_input + prompt_output},
        {"dem.raw out.raw\n", "standard input ended before the illumination side",
         prompt_input + prompt_output + prompt_light},
        {"dem.raw out.raw t", "standard input ended before the scale", all_prompts},
        {"dem.raw out.raw t abc", "scale 'abc' is not a finite decimal number", all_prompts},
        {"dem.raw out.raw t inf", "scale 'inf' is not a finite decimal number", all_prompts},
        {"dem.raw out.raw t 1e39", "scale '1e39' is not a finite decimal number", all_prompts},
        {"dem.raw out.raw t 1,5", "scale '1,5' is not a finite decimal number", all_prompts},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.answers);
        expect_failure(relief(c.answers), c.message, c.prompts_shown);
    }
}

TEST_F(ReliefRun, FileNamesHaveNoLengthLimit)
{
    const std::string long_name(200, 'n');
    ASSERT_EQ(relief("dem.raw " + long_name + " b 1").exit_status, 0);
    EXPECT_EQ(read_file(dir / long_name), shaded(dem, relief::Light::bottom, 1.0F));
}

}  // namespace
