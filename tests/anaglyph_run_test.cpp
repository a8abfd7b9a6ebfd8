// Runs the built anaglyph programs in scratch directories, as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>

#include "tests/support/fault_injection.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_file;
using testing_support::names_in;
using testing_support::ScratchDirectory;
using testing_support::write_file;

// Checks the two programs from outside, by exit status, exact output and the bytes, names and
// inodes they leave in a scratch directory. A test lays out per.out and anaglyph, runs a program
// there and compares the result with one view or with expected_anaglyph, a second implementation
// of the merge. The order on the road is init with the first view, then merge with the second view
// put in per.out. AnaglyphRun supplies the views and the run helpers; AnaglyphFaults adds runs
// disturbed by injected faults, where a clean rerun must repair what the fault left.
constexpr int side = 1024;
constexpr std::size_t raster_bytes = std::size_t(side) * side;

// The finished anaglyph, computed pixel by pixel from the two views.
Bytes expected_anaglyph(const Bytes& first, const Bytes& second)
{
    // The first view gives the high four bits and the second the low four: 0xA7 and 0x3C make
    // 0xA3. The last step moves 0 to 1 and 255 to 254, which alters low bits only, so the first
    // view's half survives and merging the same view again gives the same bytes.
    Bytes out(raster_bytes);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const std::size_t at = std::size_t(r) * side + c;
            // The second view is shifted 20 columns to the right, so column 20 takes its column 0.
            // Columns 0 to 19 have nothing that far to their left in the row and take their own
            // column instead.
            const std::size_t from = std::size_t(r) * side + (c >= 20 ? c - 20 : c);
            int byte = (first[at] >> 4) * 16 + (second[from] >> 4);
            byte = byte == 0 ? 1 : byte == 255 ? 254 : byte;
            out[at] = std::uint8_t(byte);
        }
    }
    return out;
}

std::uint64_t inode(const fs::path& path) { return testing_support::status_of(path).inode; }

class AnaglyphRun : public ::testing::Test {
protected:
    ScratchDirectory dir;
    // Not const like the other view, because SetUp overwrites its two ends.
    Bytes first = testing_support::random_bytes(raster_bytes, 100);
    const Bytes second = testing_support::random_bytes(raster_bytes, 200);

    void SetUp() override
    {
        // The bytes a text-mode stream would translate or stop at.
        const Bytes awkward = {0, 10, 13, 26, 255, 13, 10, 0x1A};
        std::copy(awkward.begin(), awkward.end(), first.begin());
        // The same eight bytes also end the raster, so a translation or an early stop at the very
        // end shows up too.
        std::copy(awkward.begin(), awkward.end(), first.end() - awkward.size());
    }

    testing_support::Run run(const std::string& program) const
    {
        return testing_support::run_program(program, dir.path(), "");
    }

    void expect_success(const testing_support::Run& run) const
    {
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }

    void expect_failure(const testing_support::Run& run, const std::string& message) const
    {
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        // The whole of standard error is compared, so a second line or a missing newline fails the
        // test as well.
        EXPECT_EQ(run.err, message + "\n");
    }
};

TEST_F(AnaglyphRun, TheWholeRoadGivesTheAnaglyph)
{
    write_file(dir / "per.out", first);
    expect_success(run(ANAGLYPH_INIT_PROGRAM));
    EXPECT_EQ(read_file(dir / "anaglyph"), first);

    write_file(dir / "per.out", second);
    expect_success(run(ANAGLYPH_MERGE_PROGRAM));
    const Bytes finished = expected_anaglyph(first, second);
    EXPECT_EQ(read_file(dir / "anaglyph"), finished);

    // The merge reads its own output here. It can be repeated because the finished bytes still
    // carry the first view's high four bits.
    expect_success(run(ANAGLYPH_MERGE_PROGRAM));
    EXPECT_EQ(read_file(dir / "anaglyph"), finished) << "merging the same view twice";
}

TEST_F(AnaglyphRun, InitCopiesOnlyTheRasterAndReplacesAnOldAnaglyph)
{
    Bytes longer = first;
    longer.insert(longer.end(), 5000, 0x77);
    write_file(dir / "per.out", longer);
    // Twice the raster's size and of another content, so a copy written over it without cutting it
    // would leave a visible tail. The second run below meets an old anaglyph of exactly the right
    // size.
    write_file(dir / "anaglyph", Bytes(2 * raster_bytes, 3));

    expect_success(run(ANAGLYPH_INIT_PROGRAM));
    EXPECT_EQ(read_file(dir / "anaglyph"), first);
    expect_success(run(ANAGLYPH_INIT_PROGRAM));
    EXPECT_EQ(read_file(dir / "anaglyph"), first);
}

TEST_F(AnaglyphRun, MergeUpdatesTheSameFileInPlace)
{
    SKIP_UNLESS_POSIX();
    Bytes anaglyph = first;
    const Bytes tail(3000, 0xAB);
    anaglyph.insert(anaglyph.end(), tail.begin(), tail.end());
    write_file(dir / "anaglyph", anaglyph);
    // The second name is made before the merge: had the program put a new file in place, this name
    // would still show the old bytes.
    fs::create_hard_link(dir / "anaglyph", dir / "linked");
    const std::uint64_t before = inode(dir / "anaglyph");
    write_file(dir / "per.out", second);

    expect_success(run(ANAGLYPH_MERGE_PROGRAM));
    Bytes expected = expected_anaglyph(first, second);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(read_file(dir / "anaglyph"), expected) << "bytes past the raster stay";
    EXPECT_EQ(inode(dir / "anaglyph"), before);
    EXPECT_EQ(read_file(dir / "linked"), expected);
}

TEST_F(AnaglyphRun, InitFailsBeforeAnOldAnaglyphIsTouched)
{
    const Bytes old = second;
    write_file(dir / "anaglyph", old);

    expect_failure(run(ANAGLYPH_INIT_PROGRAM),
                   "anaglyph_init: cannot open 'per.out': No such file or directory");
    // One byte short of 1024 x 1024, the nearest size that must be refused.
    write_file(dir / "per.out", Bytes(raster_bytes - 1, 5));
    expect_failure(run(ANAGLYPH_INIT_PROGRAM),
                   "anaglyph_init: 'per.out' holds 1048575 bytes, expected 1048576 (1024 x 1024)");
    fs::remove(dir / "per.out");
    // A directory under the view's name exists, so this is a different failure from the missing
    // file above; the helper supplies the system's wording for it.
    fs::create_directory(dir / "per.out");
    expect_failure(run(ANAGLYPH_INIT_PROGRAM), "anaglyph_init: " + testing_support::directory_read_failure("per.out"));

    EXPECT_EQ(read_file(dir / "anaglyph"), old);
}

TEST_F(AnaglyphRun, InitFailsWhenTheAnaglyphCannotBeWritten)
{
    SKIP_UNLESS_POSIX();
    write_file(dir / "per.out", first);
    fs::create_directory(dir / "anaglyph");
    expect_failure(run(ANAGLYPH_INIT_PROGRAM), "anaglyph_init: cannot create 'anaglyph': Is a directory");

    fs::remove(dir / "anaglyph");
    // On Linux /dev/full can be opened but fails each write for lack of space, which reaches the
    // write error without filling a disk.
    fs::create_symlink("/dev/full", dir / "anaglyph");
    expect_failure(run(ANAGLYPH_INIT_PROGRAM),
                   "anaglyph_init: cannot write 'anaglyph': No space left on device");
}

TEST_F(AnaglyphRun, MergeFailsBeforeTheAnaglyphChanges)
{
    // The view is complete, so only the missing anaglyph can be the reason for the failure. The
    // steps below likewise break one file at a time.
    write_file(dir / "per.out", second);
    expect_failure(run(ANAGLYPH_MERGE_PROGRAM), "anaglyph_merge: cannot open 'anaglyph': No such file or "
                                                "directory; anaglyph_init makes it from the first view");
    EXPECT_FALSE(fs::exists(dir / "anaglyph")) << "a merge never creates the anaglyph";

    const Bytes short_anaglyph(raster_bytes / 2, 0x42);
    write_file(dir / "anaglyph", short_anaglyph);
    expect_failure(run(ANAGLYPH_MERGE_PROGRAM),
                   "anaglyph_merge: 'anaglyph' holds 524288 bytes, expected 1048576 (1024 x 1024)");
    EXPECT_EQ(read_file(dir / "anaglyph"), short_anaglyph);

    write_file(dir / "anaglyph", first);
    write_file(dir / "per.out", Bytes(100, 1));
    expect_failure(run(ANAGLYPH_MERGE_PROGRAM),
                   "anaglyph_merge: 'per.out' holds 100 bytes, expected 1048576 (1024 x 1024)");
    fs::remove(dir / "per.out");
    expect_failure(run(ANAGLYPH_MERGE_PROGRAM),
                   "anaglyph_merge: cannot open 'per.out': No such file or directory");
    EXPECT_EQ(read_file(dir / "anaglyph"), first);
}

TEST_F(AnaglyphRun, InitRefusesAnAnaglyphThatIsTheViewItself)
{
    SKIP_UNLESS_POSIX();
    write_file(dir / "per.out", first);
    fs::create_symlink("per.out", dir / "anaglyph");
    const std::string message = "anaglyph_init: 'anaglyph' is the same file as 'per.out' (a link): "
                                "copying the view onto itself would destroy it";
    expect_failure(run(ANAGLYPH_INIT_PROGRAM), message);
    // Removing a symbolic link leaves its target, so per.out is still there for the hard link.
    fs::remove(dir / "anaglyph");
    fs::create_hard_link(dir / "per.out", dir / "anaglyph");
    expect_failure(run(ANAGLYPH_INIT_PROGRAM), message);
    EXPECT_EQ(read_file(dir / "per.out"), first);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"anaglyph", "per.out"}));
}

TEST_F(AnaglyphRun, MergeRefusesOneFileUnderTwoNames)
{
    SKIP_UNLESS_POSIX();
    const std::string message = "anaglyph_merge: 'anaglyph' is the same file as 'per.out' (a link): "
                                "merging the view into itself would destroy it";
    // Both names are cleared first because the round before left them linked: writing through an
    // old link would change the other name too. Removing a name that does not exist is no error.
    const auto link = [&](const char* kind, const char* existing, const char* name) {
        for (const char* stale : {"per.out", "anaglyph"}) {
            fs::remove(dir / stale);
        }
        write_file(dir / existing, first);
        if (std::string(kind) == "hard") {
            fs::create_hard_link(dir / existing, dir / name);
        } else {
            // The target is a bare name, which the system resolves from the link's own directory.
            fs::create_symlink(existing, dir / name);
        }
    };
    // A hard link makes two equal names, so one direction is enough; a symbolic link is tried from
    // either side.
    for (const auto& [kind, existing, name] : {std::tuple{"hard", "per.out", "anaglyph"},
                                              std::tuple{"symbolic", "per.out", "anaglyph"},
                                              std::tuple{"symbolic", "anaglyph", "per.out"}}) {
        SCOPED_TRACE(std::string(kind) + " link " + name + " -> " + existing);
        link(kind, existing, name);
        expect_failure(run(ANAGLYPH_MERGE_PROGRAM), message);
        EXPECT_EQ(read_file(dir / existing), first);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"anaglyph", "per.out"}));
    }
}

TEST_F(AnaglyphRun, InitPutsANewFileInPlaceOfTheOldAnaglyph)
{
    SKIP_UNLESS_POSIX();
    write_file(dir / "per.out", first);
    write_file(dir / "anaglyph", second);
    // Owner-only permissions differ from what a new file usually gets, so finding them afterwards
    // shows that they were carried over to the replacement.
    fs::permissions(dir / "anaglyph", fs::perms::owner_read | fs::perms::owner_write);
    const std::uint64_t before = inode(dir / "anaglyph");
    expect_success(run(ANAGLYPH_INIT_PROGRAM));
    EXPECT_EQ(read_file(dir / "anaglyph"), first);
    // Init gives the name a new inode, where a merge must keep the old one.
    EXPECT_NE(inode(dir / "anaglyph"), before);
    EXPECT_EQ(fs::status(dir / "anaglyph").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"anaglyph", "per.out"}));
}

TEST_F(AnaglyphRun, InitFollowsADanglingLinkToItsTarget)
{
    SKIP_UNLESS_POSIX();
    write_file(dir / "per.out", first);
    fs::create_directory(dir / "pictures");
    // The directory exists but stereo.raw does not. The link must outlive the run and the raster
    // must appear at its target, not in place of the link.
    fs::create_symlink("pictures/stereo.raw", dir / "anaglyph");
    expect_success(run(ANAGLYPH_INIT_PROGRAM));
    EXPECT_TRUE(fs::is_symlink(dir / "anaglyph"));
    EXPECT_EQ(read_file(dir / "pictures" / "stereo.raw"), first);
}

TEST_F(AnaglyphRun, MergeRefusesAnAnaglyphThatIsNotARegularFile)
{
    SKIP_UNLESS_POSIX();
    write_file(dir / "per.out", second);
    // Opening or reading a fifo with nobody at the other end can wait forever, hence the time
    // limit below.
    ASSERT_TRUE(testing_support::make_fifo(dir / "anaglyph"));
    const auto start = std::chrono::steady_clock::now();
    expect_failure(run(ANAGLYPH_MERGE_PROGRAM), "anaglyph_merge: 'anaglyph' is not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Under strace, every file call of a run is in turn killed, or failed with a
// full or broken disk. No run that says it succeeded is wrong, the view is
// never touched, and one more undisturbed run gives the exact anaglyph.
class AnaglyphFaults : public AnaglyphRun {
protected:
    void SetUp() override
    {
        // The base class must run first, since it puts the awkward bytes into the first view. A
        // skip raised in SetUp keeps the test body from running, so the tests need no such check
        // themselves.
        AnaglyphRun::SetUp();
        SKIP_UNLESS_POSIX();
        SKIP_UNLESS_FAULT_INJECTION();
    }

    // `view` goes into per.out, `old` is the anaglyph each disturbed run starts from and `result`
    // the exact one it should end with. per.out is written once and not restored between faults,
    // so damage to it would show in the next check.
    void expect_every_fault_repaired(const std::string& program, const Bytes& view, const Bytes& old,
                                     const Bytes& result)
    {
        write_file(dir / "per.out", view);
        const std::set<std::string> names{"anaglyph", "per.out"};
        const auto reset = [&] { write_file(dir / "anaglyph", old); };
        const auto check = [&](const testing_support::Injection& injection, const testing_support::Run& faulty) {
            SCOPED_TRACE(injection.describe());
            // A killed run can neither report nor tidy up, so it is judged only by the untouched
            // view and by the rerun.
            if (!injection.kills()) {
                if (faulty.exit_status == 0) {
                    EXPECT_EQ(read_file(dir / "anaglyph"), result) << "a success with a wrong result";
                } else {
                    EXPECT_NE(faulty.err, "") << "a failure without a message";
                }
                EXPECT_EQ(names_in(dir.path()), names) << "a temporary file was left behind";
            }
            EXPECT_EQ(read_file(dir / "per.out"), view);
            // The rerun starts from whatever the fault left, with no reset between. For a merge
            // that may be a partly merged raster, which comes out right because merged bytes can
            // be merged again.
            ASSERT_EQ(run(program).exit_status, 0);
            EXPECT_EQ(read_file(dir / "anaglyph"), result);
            // Leftovers must go before the next fault, or its check of the names would blame the
            // wrong run.
            for (const std::string& name : names_in(dir.path())) {
                if (!names.contains(name)) {
                    fs::remove(dir / name);  // a temporary named just before a kill
                }
            }
        };
        // The lower bound keeps a sweep that tried few or no faults from passing.
        EXPECT_GT(testing_support::run_under_every_injection(program, dir.path(), "", reset, check), 30U)
            << "the undisturbed run under strace failed";
    }
};

TEST_F(AnaglyphFaults, InitAfterAnyKillOrDiskError)
{
    // The old anaglyph is the other view, so one left unreplaced cannot pass for the copy.
    expect_every_fault_repaired(ANAGLYPH_INIT_PROGRAM, first, second, first);
}

// An anaglyph that did not exist before a failed run does not exist after it.
TEST_F(AnaglyphFaults, InitLeavesNoAnaglyphWhereThereWasNone)
{
    write_file(dir / "per.out", first);
    const auto reset = [&] { fs::remove(dir / "anaglyph"); };
    const auto check = [&](const testing_support::Injection& injection, const testing_support::Run& faulty) {
        SCOPED_TRACE(injection.describe());
        // After a kill an anaglyph or a temporary may remain, so everything but the view is
        // deleted and nothing is asserted.
        if (injection.kills()) {
            for (const std::string& name : names_in(dir.path())) {
                if (name != "per.out") {
                    fs::remove(dir / name);  // a temporary named just before the kill
                }
            }
        } else if (faulty.exit_status == 0) {
            EXPECT_EQ(read_file(dir / "anaglyph"), first) << "a success with a wrong result";
        } else {
            EXPECT_NE(faulty.err, "") << "a failure without a message";
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"per.out"}) << faulty.err;
        }
    };
    EXPECT_GT(testing_support::run_under_every_injection(ANAGLYPH_INIT_PROGRAM, dir.path(), "", reset, check), 30U)
        << "the undisturbed run under strace failed";
}

TEST_F(AnaglyphFaults, MergeAfterAnyKillOrDiskError)
{
    // Starts from the first view's bytes, just as init leaves them.
    expect_every_fault_repaired(ANAGLYPH_MERGE_PROGRAM, second, first, expected_anaglyph(first, second));
}

}  // namespace
