// Runs the built relief program in scratch directories, through its dialogue.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/fault_injection.hpp"
#include "tests/support/testing_support.hpp"
#include "relief/shading.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;  // the scratch folders, runs and files of every test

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
    const testing_support::Run run = relief("   dem.raw shaded.raw\n\n\tbottom  -0.75");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, all_prompts);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "shaded.raw"), shaded(dem, relief::Light::bottom, -0.75F));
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
    SKIP_UNLESS_POSIX();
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
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"dem.raw"});
}

TEST_F(ReliefRun, AFailureAtTheLastPromptsLeavesAnOldOutputAndNoNewOne)
{
    const Bytes old(raster_bytes, 77);
    write_file(dir / "old.raw", old);
    expect_failure(relief("dem.raw old.raw\n"), "standard input ended before the illumination side",
                   prompt_input + prompt_output + prompt_light);
    expect_failure(relief("dem.raw old.raw t 2,5"), "scale '2,5' is not a finite decimal number",
                   all_prompts);
    EXPECT_EQ(read_file(dir / "old.raw"), old);

    // The missing output is made empty before the last two prompts, and
    // removed again when the run fails.
    expect_failure(relief("dem.raw new.raw t"), "standard input ended before the scale", all_prompts);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dem.raw", "old.raw"}));
}

TEST_F(ReliefRun, AReplacedOutputKeepsItsPermissionsItsLinksAndNoLitter)
{
    SKIP_UNLESS_POSIX();
    const Bytes result = shaded(dem, relief::Light::top, 2.0F);
    write_file(dir / "private.raw", Bytes(10, 1));
    fs::permissions(dir / "private.raw", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::uint64_t old_inode = status_of(dir / "private.raw").inode;
    ASSERT_EQ(relief("dem.raw private.raw t 2").exit_status, 0);
    EXPECT_EQ(read_file(dir / "private.raw"), result);
    EXPECT_EQ(status_of(dir / "private.raw").permissions, 0640U);
    EXPECT_NE(status_of(dir / "private.raw").inode, old_inode) << "a new file took the name";

    fs::create_directory(dir / "pictures");
    write_file(dir / "pictures" / "target.raw", Bytes(10, 2));
    fs::create_symlink("pictures/target.raw", dir / "link.raw");
    ASSERT_EQ(relief("dem.raw link.raw t 2").exit_status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.raw"));
    EXPECT_EQ(read_file(dir / "pictures" / "target.raw"), result);

    // Every name of a hard-linked output sees the result: it is rewritten in place.
    write_file(dir / "shared.raw", Bytes(2 * raster_bytes, 3));
    fs::create_hard_link(dir / "shared.raw", dir / "other-name.raw");
    ASSERT_EQ(relief("dem.raw shared.raw t 2").exit_status, 0);
    EXPECT_EQ(read_file(dir / "other-name.raw"), result);
    EXPECT_EQ(status_of(dir / "shared.raw").links, 2U);

    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dem.raw", "private.raw", "pictures", "link.raw",
                                                           "shared.raw", "other-name.raw"}));
    EXPECT_EQ(names_in(dir / "pictures"), std::set<std::string>{"target.raw"});
}

// A link that leads nowhere yet is followed as the system would follow it:
// its target is made, and the link stays a link.
TEST_F(ReliefRun, ADanglingLinkAsOutputMakesItsTarget)
{
    SKIP_UNLESS_POSIX();
    fs::create_directory(dir / "pictures");
    fs::create_symlink("pictures/new.raw", dir / "link.raw");
    ASSERT_EQ(relief("dem.raw link.raw t 2").exit_status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.raw"));
    EXPECT_EQ(read_file(dir / "pictures" / "new.raw"), shaded(dem, relief::Light::top, 2.0F));
    EXPECT_EQ(names_in(dir / "pictures"), std::set<std::string>{"new.raw"});
}

// The new file that replaces an output takes its extended attributes, the
// ACL that lets another user write it among them.
TEST_F(ReliefRun, AReplacedOutputKeepsItsExtendedAttributesAndAcl)
{
    SKIP_UNLESS_POSIX();
    write_file(dir / "out.raw", Bytes(10, 1));
    if (!testing_support::set_attribute(dir / "out.raw", "user.origin", Bytes{'s', 'u', 'r', 'v', 'e', 'y'})) {
        GTEST_SKIP() << "the file system keeps no extended attributes";
    }
    // An access ACL, in the system's own layout (little-endian on every
    // processor): the owner rw, user 12345 rw, the group r, mask rw, others r.
    const auto entry = [](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        return Bytes{std::uint8_t(tag), std::uint8_t(tag >> 8), std::uint8_t(permissions), 0, std::uint8_t(id),
                     std::uint8_t(id >> 8), std::uint8_t(id >> 16), std::uint8_t(id >> 24)};
    };
    Bytes acl{2, 0, 0, 0};
    for (const Bytes& part : {entry(0x01, 6, ~0U), entry(0x02, 6, 12345), entry(0x04, 4, ~0U),
                              entry(0x10, 6, ~0U), entry(0x20, 4, ~0U)}) {
        acl.insert(acl.end(), part.begin(), part.end());
    }
    const bool has_acl = testing_support::set_attribute(dir / "out.raw", "system.posix_acl_access", acl);
    const auto before = testing_support::attributes_of(dir / "out.raw");
    const unsigned mode = status_of(dir / "out.raw").permissions;
    const std::uint64_t inode = status_of(dir / "out.raw").inode;

    ASSERT_EQ(relief("dem.raw out.raw t 2").exit_status, 0);
    EXPECT_NE(status_of(dir / "out.raw").inode, inode) << "a new file took the name";
    EXPECT_EQ(testing_support::attributes_of(dir / "out.raw"), before);
    EXPECT_EQ(status_of(dir / "out.raw").permissions, mode);
    EXPECT_EQ(before.contains("system.posix_acl_access"), has_acl);
}

// The new file's name fits where the output's does: a name of 255 bytes,
// the most a folder takes, is replaced as a short one is.
TEST_F(ReliefRun, OutputsWithTheLongestNamesAreReplaced)
{
    SKIP_UNLESS_POSIX();
    const Bytes result = shaded(dem, relief::Light::top, 2.0F);
    for (const std::size_t length : {200U, 230U, 250U, 255U}) {
        const std::string name(length, 'n');
        write_file(dir / name, Bytes(10, 1));
        const testing_support::Run run = relief("dem.raw " + name + " t 2");
        EXPECT_EQ(run.exit_status, 0) << length << ": " << run.err;
        EXPECT_EQ(read_file(dir / name), result) << length;
        fs::remove(dir / name);
        EXPECT_EQ(relief("dem.raw " + name + " t 2").exit_status, 0) << length << ", missing";
        EXPECT_EQ(read_file(dir / name), result) << length;
        fs::remove(dir / name);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"dem.raw"});
}

// A killed run can leave its new file beside the output. The first run on
// that output in a minute removes such leftovers once their process is gone
// and they have been still for a minute; others' it leaves alone.
TEST_F(ReliefRun, ARunRemovesTheStaleLeftoversOfKilledRuns)
{
    const std::string gone = "999999999";  // beyond any system's process numbers
    const std::string running = std::to_string(testing_support::this_process());
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    write_file(dir / "out.raw", Bytes(10, 1));
    fs::last_write_time(dir / "out.raw", old);
    const auto leave = [&](const std::string& name, bool stale) {
        write_file(dir / name, Bytes(raster_bytes / 2, 4));
        if (stale) {
            fs::last_write_time(dir / name, old);
        }
    };
    leave(".out.raw." + gone + ".0", true);
    leave(".out.raw." + gone + ".1", true);
    leave(".out.raw." + gone + ".2", false);     // too fresh
    leave(".out.raw." + running + ".0", true);   // its process runs
    leave(".other.raw." + gone + ".0", true);    // another output's
    leave(".out.raw.notes", true);               // not such a name

    ASSERT_EQ(relief("dem.raw out.raw t 2").exit_status, 0);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"dem.raw", "out.raw", ".out.raw." + gone + ".2", ".out.raw." + running + ".0",
                                     ".other.raw." + gone + ".0", ".out.raw.notes"}));
}

// Listing a crowded folder costs many times the rest of a run: a run looks
// for leftovers only where the output is missing or has not changed yet in
// this minute of the clock, which any run that replaced it has.
TEST_F(ReliefRun, OnlyTheFirstRunOnAnOutputInAMinuteListsTheFolder)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    const auto listings = [&] {
        const auto calls = testing_support::file_calls_of_a_run(RELIEF_PROGRAM, dir.path(), "dem.raw out.raw t 2");
        if (calls.empty()) {
            return -2;  // the run failed
        }
        return calls.contains("getdents64") ? calls.at("getdents64") : 0;
    };
    EXPECT_GT(listings(), 0) << "a missing output";
    fs::last_write_time(dir / "out.raw", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    EXPECT_GT(listings(), 0) << "an output of the minute before";
    // The next run comes in the minute of the last replacement, unless the
    // clock has just turned; then the one after it does.
    const auto minute = [] { return std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()); };
    int counted = -1;
    for (int attempt = 0; attempt < 2 && counted != 0; ++attempt) {
        const auto before = minute();
        counted = listings();
        if (minute() != before) {
            counted = -1;
        }
    }
    EXPECT_EQ(counted, 0) << "an output replaced in this minute";
}

// Some file systems refuse to truncate another user's file even to its own
// size (FAT through FUSE): an output rewritten in place that already has
// the result's size needs no truncation.
TEST_F(ReliefRun, AnOutputOfTheRightSizeIsNotTruncated)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    write_file(dir / "out.raw", Bytes(raster_bytes, 1));
    fs::create_hard_link(dir / "out.raw", dir / "second-name.raw");
    const testing_support::Run run = testing_support::run_failing_on_path(
        "ftruncate", "EPERM", fs::canonical(dir / "out.raw"), RELIEF_PROGRAM, dir.path(), "dem.raw out.raw t 2");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "second-name.raw"), shaded(dem, relief::Light::top, 2.0F));
}

TEST_F(ReliefRun, AnswersAreBoundedAndHoldNoNulByte)
{
    const std::string long_name(4097, 'n');
    expect_failure(relief("dem.raw " + long_name + " t 1"),
                   "the output file name is longer than 4096 bytes", prompt_input + prompt_output);
    expect_failure(relief(std::string("dem.raw\0x out.raw t 1", 21)), "the input file name holds a NUL byte",
                   prompt_input);
    expect_failure(relief("dem.raw out.raw t " + std::string(5000, '1')), "the scale is longer than 4096 bytes",
                   all_prompts);
}

// On a terminal, a message after a prompt starts on a line of its own;
// script(1) gives the program one.
TEST_F(ReliefRun, AMessageAfterAPromptOnTheTerminalStartsANewLine)
{
    SKIP_UNLESS_POSIX();
    if (!fs::exists("/usr/bin/script") || testing_support::runs_under_emulator()) {
        GTEST_SKIP() << "needs script(1) and the programs run natively";
    }
    const testing_support::Run run = run_program(
        "/usr/bin/script", dir.path(), "", {"-qec", std::string(RELIEF_PROGRAM) + " </dev/null", "/dev/null"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, prompt_input + "\r\nrelief: standard input ended before the input file name\r\n");
}

TEST_F(ReliefRun, TinyScalesAreTaken)
{
    for (const std::string scale : {"1e-40", "-1e-45", "1e-50"}) {
        ASSERT_EQ(relief("dem.raw out.raw r " + scale).exit_status, 0) << scale;
        EXPECT_EQ(read_file(dir / "out.raw"), shaded(dem, relief::Light::right, 0.0F)) << scale;
    }
}

// Where no new file can be made beside the output (here: strace refuses
// every open of its directory), the output is rewritten in place.
TEST_F(ReliefRun, AnOutputWhereNoNewFileCanBeMadeIsRewrittenInPlace)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    fs::create_directory(dir / "locked");
    write_file(dir / "locked" / "out.raw", Bytes(10, 1));
    const std::uint64_t before = status_of(dir / "locked" / "out.raw").inode;
    // strace matches the folder by its whole name, so the output is named so.
    const fs::path locked = fs::canonical(dir / "locked");
    const testing_support::Run run = testing_support::run_failing_on_path(
        "openat", "EACCES", locked, RELIEF_PROGRAM, dir.path(), "dem.raw " + (locked / "out.raw").string() + " t 2");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "locked" / "out.raw"), shaded(dem, relief::Light::top, 2.0F));
    EXPECT_EQ(status_of(dir / "locked" / "out.raw").inode, before) << "rewritten in place";
    EXPECT_EQ(names_in(dir / "locked"), std::set<std::string>{"out.raw"});
}

// Only the run whose output is its input flushes to disk: the file, and
// its directory.
TEST_F(ReliefRun, OnlyARunInPlaceFlushesToDisk)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    const auto flushes = [&](const std::string& answers) {
        const auto calls = testing_support::file_calls_of_a_run(RELIEF_PROGRAM, dir.path(), answers);
        return calls.contains("fsync") ? calls.at("fsync") : 0;
    };
    EXPECT_EQ(flushes("dem.raw out.raw t 2"), 0);
    EXPECT_EQ(flushes("dem.raw dem.raw t 2"), 2);
}

// Under strace, every file call of a run in place is in turn killed, or
// failed with a full or broken disk: the DEM is always whole, old or new.
TEST_F(ReliefRun, NoKillOrDiskErrorLeavesAnInPlaceDemBroken)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    fs::create_symlink("dem.raw", dir / "link.raw");
    const Bytes result = shaded(dem, relief::Light::top, 2.0F);
    const std::set<std::string> names{"dem.raw", "link.raw"};
    for (const std::string output : {"dem.raw", "link.raw"}) {
        const auto reset = [&] { write_file(dir / "dem.raw", dem); };
        const auto check = [&](const testing_support::Injection& injection, const testing_support::Run& run) {
            SCOPED_TRACE(output + ": " + injection.describe());
            const Bytes now = read_file(dir / "dem.raw");
            EXPECT_TRUE(now == dem || now == result) << "the DEM is torn";
            ASSERT_TRUE(fs::is_symlink(dir / "link.raw"));
            if (injection.kills()) {
                for (const std::string& name : names_in(dir.path())) {
                    if (!names.contains(name)) {
                        fs::remove(dir / name);  // a temporary named just before the kill
                    }
                }
                return;
            }
            if (run.exit_status == 0) {
                EXPECT_EQ(now, result) << "a success with a wrong result";
            } else {
                EXPECT_NE(run.err, "") << "a failure without a message";
            }
            EXPECT_EQ(names_in(dir.path()), names) << "a temporary file was left behind";
        };
        EXPECT_GT(testing_support::run_under_every_injection(RELIEF_PROGRAM, dir.path(), "dem.raw " + output + " t 2\n",
                                                             reset, check),
                  60U)
            << "the undisturbed run under strace failed";
    }
}

// A missing output that a failed run made is gone again after the failure,
// whatever call failed: the probe's examination and its close among them.
TEST_F(ReliefRun, NoDiskErrorLeavesAMissingOutputBehind)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    const Bytes result = shaded(dem, relief::Light::top, 2.0F);
    const auto reset = [&] { fs::remove(dir / "out.raw"); };
    const auto check = [&](const testing_support::Injection& injection, const testing_support::Run& run) {
        SCOPED_TRACE(injection.describe());
        if (injection.kills()) {
            for (const std::string& name : names_in(dir.path())) {
                if (name != "dem.raw") {
                    fs::remove(dir / name);  // the output made, or a temporary named, just before the kill
                }
            }
            return;
        }
        if (run.exit_status == 0) {
            EXPECT_EQ(read_file(dir / "out.raw"), result) << "a success with a wrong result";
        } else {
            EXPECT_NE(run.err, "") << "a failure without a message";
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"dem.raw"}) << run.err;
        }
    };
    EXPECT_GT(testing_support::run_under_every_injection(RELIEF_PROGRAM, dir.path(), "dem.raw out.raw t 2\n", reset,
                                                         check),
              60U)
        << "the undisturbed run under strace failed";
}

// The result has taken the DEM's name when the folder flush fails: the
// message says so, so that nobody shades the DEM twice.
TEST_F(ReliefRun, AFailedFolderFlushAfterTheReplacementSaysTheFileHoldsTheResult)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    const testing_support::Run run = testing_support::run_injected({"fsync", 2, "error=EIO"}, RELIEF_PROGRAM,
                                                                   dir.path(), "dem.raw dem.raw t 2");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "relief: 'dem.raw' now holds the result, but flushing its folder to disk failed: "
                       "Input/output error\n");
    EXPECT_EQ(read_file(dir / "dem.raw"), shaded(dem, relief::Light::top, 2.0F));
}

// A file system that keeps no modes (fchmod answers ENOSYS, as FAT through
// FUSE does) is carried on with, but never so that the output ends more
// open than it was: a private output is then rewritten in place.
TEST_F(ReliefRun, AFileSystemWithoutModesNeverLeavesTheOutputMoreOpen)
{
    SKIP_UNLESS_POSIX();
    SKIP_UNLESS_FAULT_INJECTION();
    write_file(dir / "private.raw", Bytes(10, 1));
    fs::permissions(dir / "private.raw", fs::perms::owner_read | fs::perms::owner_write);
    const std::uint64_t inode = status_of(dir / "private.raw").inode;
    const testing_support::Run run = testing_support::run_injected({"fchmod", 1, "error=ENOSYS"}, RELIEF_PROGRAM,
                                                                   dir.path(), "dem.raw private.raw t 2");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "private.raw"), shaded(dem, relief::Light::top, 2.0F));
    EXPECT_EQ(status_of(dir / "private.raw").permissions, 0600U);
    EXPECT_EQ(status_of(dir / "private.raw").inode, inode) << "rewritten in place";
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dem.raw", "private.raw"}));
}

TEST_F(ReliefRun, NamesInMessagesAreEscaped)
{
    SKIP_UNLESS_POSIX();  // Windows takes no control characters in a name
    expect_failure(relief("no\x1b[2Jthere\a.raw out.raw t 1"),
                   "cannot open 'no\\x1b[2Jthere\\x07.raw': No such file or directory", prompt_input + prompt_output);
}

// A picture given as the DEM is too short for one; the message says what it is.
TEST_F(ReliefRun, AShortPictureFilePointsToTheToolThatMakesADem)
{
    const std::vector<std::pair<std::string, Bytes>> pictures = {
        {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}},
        {"TIFF", {'I', 'I', '*', 0, 8, 0, 0, 0}},
    };
    for (const auto& [format, head] : pictures) {
        Bytes picture = head;
        picture.resize(20008, 0x55);
        write_file(dir / "dem.png", picture);
        expect_failure(relief("dem.png out.raw t 1"),
                       "'dem.png' holds 20008 bytes, expected 681345 (735 x 927); it looks like a " + format +
                           " file, which raster_dem turns into a DEM",
                       prompt_input + prompt_output);
    }
}

TEST_F(ReliefRun, UnreadableInputsFailBeforeTheOutputIsTouched)
{
    fs::create_directory(dir / "folder");
    write_file(dir / "short.raw", Bytes(1000, 9));
    write_file(dir / "out.raw", Bytes{1, 2, 3});
    const std::string first_two = prompt_input + prompt_output;

    expect_failure(relief("missing.raw out.raw t 1"),
                   "cannot open 'missing.raw': No such file or directory", first_two);
    expect_failure(relief("folder out.raw t 1"), testing_support::directory_read_failure("folder"), first_two);
    expect_failure(relief("short.raw out.raw t 1"),
                   "'short.raw' holds 1000 bytes, expected 681345 (735 x 927)", first_two);
    EXPECT_EQ(read_file(dir / "out.raw"), (Bytes{1, 2, 3}));

    expect_failure(relief("missing.raw new.raw t 1"),
                   "cannot open 'missing.raw': No such file or directory", first_two);
    EXPECT_FALSE(fs::exists(dir / "new.raw"));
}

TEST_F(ReliefRun, OutputsThatCannotBeWrittenFail)
{
    SKIP_UNLESS_POSIX();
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
        {"dem.raw out.raw t 1e39", "scale '1e39' is out of range: a scale lies within -3.4e38 ... 3.4e38",
         all_prompts},
        {"dem.raw out.raw t -1e400", "scale '-1e400' is out of range: a scale lies within -3.4e38 ... 3.4e38",
         all_prompts},
        {"dem.raw out.raw t 1e3e9", "scale '1e3e9' is not a finite decimal number", all_prompts},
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

struct WarningCase {
    std::string name;
    Bytes head;              // the input's first bytes, over the DEM
    std::size_t extra_bytes;  // past one raster
    std::string side;
    std::string warning;      // the whole of standard error
};

std::string format_warning(const std::string& format)
{
    return "relief: warning: 'in.raw' looks like a " + format +
           " file, not a raw 735 x 927 raster; its bytes are read as elevations\n";
}

const std::string long_warning_start = "relief: warning: 'in.raw' holds ";

// BM followed by the file's size, little-endian.
Bytes bmp_head(std::uint32_t size)
{
    return {'B', 'M', Bytes::value_type(size), Bytes::value_type(size >> 8), Bytes::value_type(size >> 16),
            Bytes::value_type(size >> 24)};
}

const WarningCase warning_cases[] = {
    {"PlainRaster", {}, 0, "t", ""},
    {"TiffLittleEndian", {'I', 'I', '*', 0}, 0, "t", format_warning("TIFF")},
    {"TiffBigEndian", {'M', 'M', 0, '*'}, 0, "t", format_warning("TIFF")},
    {"Png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, 0, "t", format_warning("PNG")},
    {"Jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, 0, "t", format_warning("JPEG")},
    {"Gif", {'G', 'I', 'F', '8', '9', 'a'}, 0, "t", format_warning("GIF")},
    {"BmpOfItsOwnSize", bmp_head(raster_bytes), 0, "t", format_warning("BMP")},
    {"BmLettersAreNotEnough", bmp_head(12345), 0, "t", ""},
    {"Pgm", {'P', '5', '\n'}, 0, "t", format_warning("PNM")},
    {"PLettersAreNotEnough", {'P', '5', 'x'}, 0, "t", ""},
    {"LongerThanARaster", {}, 1000, "t",
     long_warning_start + "682345 bytes, more than one 735 x 927 raster; only its first 681345 bytes are read\n"},
    {"TwoRasters", {}, raster_bytes, "t",
     long_warning_start + "1362690 bytes, more than one 735 x 927 raster; only its first 681345 bytes are "
                          "read; at 2 bytes a pixel it may hold 16-bit samples\n"},
    {"FourRasters", {}, 3 * raster_bytes, "t",
     long_warning_start + "2725380 bytes, more than one 735 x 927 raster; only its first 681345 bytes are "
                          "read; at 4 bytes a pixel it may hold 32-bit samples\n"},
    {"CapitalSide", {}, 0, "T",
     "relief: warning: 'T' selects no side, so every interior pixel becomes 128; the side is t, r or b, in "
     "lower case\n"},
    {"LeftSide", {}, 0, "left",
     "relief: warning: 'left' selects no side, so every interior pixel becomes 128; the side is t, r or b, "
     "in lower case\n"},
    {"UnknownSide", {}, 0, "x",
     "relief: warning: 'x' selects no side, so every interior pixel becomes 128; the side is t, r or b, in "
     "lower case\n"},
};

class ReliefWarning : public ReliefRun, public ::testing::WithParamInterface<WarningCase> {};

// A warning is one more line on standard error; the run and every byte it
// writes stay as they were.
TEST_P(ReliefWarning, IsOneLineAndChangesNoByte)
{
    const WarningCase& c = GetParam();
    Bytes input = dem;
    std::copy(c.head.begin(), c.head.end(), input.begin());
    input.resize(raster_bytes + c.extra_bytes, 9);
    write_file(dir / "in.raw", input);

    const testing_support::Run run = relief("in.raw out.raw " + c.side + " 3");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, all_prompts);
    EXPECT_EQ(run.err, c.warning);
    const Bytes raster(input.begin(), input.begin() + raster_bytes);
    EXPECT_EQ(read_file(dir / "out.raw"), shaded(raster, relief::light_from_answer(c.side), 3.0F));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReliefWarning, ::testing::ValuesIn(warning_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
