// The programs run as another user on files of other users, in the folders
// where users share files: every output keeps its owner, group and mode,
// and is replaced by a new file only where that keeps them. Runs as root,
// which makes the users' files and starts the programs as those users.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/testing_support.hpp"
#include "relief/shading.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;  // the scratch folders, runs and files of every test

constexpr unsigned me = 12345;
constexpr unsigned them = 23456;
constexpr unsigned shared_group = 34567;

struct UserCase {
    const char* name;
    Owner folder_owner;
    unsigned folder_mode;
    Owner file_owner;
    unsigned file_mode;
    User user;
    bool new_file;  // replaced by a new file, rather than rewritten in place
};

const User plain_user{me, me, {}};
const User group_member{me, me, {shared_group}};

const UserCase user_cases[] = {
    {"TheirWorldWritableFile", {0, 0}, 0777, {them, them}, 0666, plain_user, false},
    {"TheirFileInAStickyFolder", {0, 0}, 01777, {them, them}, 0666, plain_user, false},
    {"TheirFileInASharedGroupFolder", {them, shared_group}, 02775, {them, shared_group}, 0664, group_member, false},
    {"MyFileOfTheSharedGroup", {them, shared_group}, 02775, {me, shared_group}, 0664, group_member, true},
    {"MyFileOfAGroupIAmNotIn", {0, 0}, 0777, {me, them}, 0644, plain_user, false},
    {"MyPrivateFile", {me, me}, 0755, {me, me}, 0600, plain_user, true},
    // Writing clears the set-id bits of a file rewritten in place; its owner
    // sets them again.
    {"MySetUserIdFileOfAGroupIAmNotIn", {0, 0}, 0777, {me, them}, 04755, plain_user, false},
    {"MySetIdFile", {me, me}, 0755, {me, me}, 06750, plain_user, true},
};

class OtherUsers : public ::testing::TestWithParam<UserCase> {
protected:
    ScratchDirectory dir;
    fs::path folder = dir / "folder";

    void SetUp() override
    {
        SKIP_UNLESS_POSIX();
        if (const char* missing = testing_support::only_root()) {
            GTEST_SKIP() << missing;
        }
        const UserCase& c = GetParam();
        fs::permissions(dir.path(), fs::perms(0755));
        fs::create_directory(dir / "programs");
        fs::create_directory(folder);
        testing_support::set_owner(folder, c.folder_owner);
        fs::permissions(folder, fs::perms(c.folder_mode));
    }

    // A copy of `program` that the other user can reach: the build folder
    // may lie in a folder that only its owner may enter.
    std::string reachable(const std::string& program) const
    {
        const fs::path copy = dir / "programs" / fs::path(program).filename();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
        return copy.string();
    }

    // Puts `old` in the folder as the case's file, runs, and checks that the
    // file holds `result` with its owner, group and mode, and no litter.
    template <class Run>
    void expect_kept(const std::string& name, const Bytes& old, const Bytes& result, Run run)
    {
        const UserCase& c = GetParam();
        const fs::path file = folder / name;
        write_file(file, old);
        testing_support::set_owner(file, c.file_owner);
        fs::permissions(file, fs::perms(c.file_mode));
        const auto names = testing_support::names_in(folder);
        const std::uint64_t inode = testing_support::status_of(file).inode;

        const testing_support::Run done = run();
        EXPECT_EQ(done.exit_status, 0) << done.err;
        EXPECT_EQ(done.err, "");
        EXPECT_EQ(read_file(file), result);
        EXPECT_EQ(testing_support::owner_of(file), c.file_owner);
        EXPECT_EQ(testing_support::status_of(file).permissions, c.file_mode);
        EXPECT_EQ(testing_support::status_of(file).inode != inode, c.new_file);
        EXPECT_EQ(testing_support::names_in(folder), names);
    }
};

TEST_P(OtherUsers, ReliefKeepsTheOutputsOwnerGroupAndMode)
{
    const Bytes dem = testing_support::random_bytes(735 * 927, 5);
    write_file(dir / "dem.raw", dem);
    Bytes result = dem;
    relief::shade_relief(result, 735, 927, relief::Light::top, 2.0F);
    expect_kept("out.raw", Bytes(1000, 1), result, [&] {
        return testing_support::run_program_as(GetParam().user, reachable(RELIEF_PROGRAM), dir.path(),
                                               "dem.raw folder/out.raw t 2");
    });
}

TEST_P(OtherUsers, AnaglyphInitKeepsTheAnaglyphsOwnerGroupAndMode)
{
    const Bytes view = testing_support::random_bytes(1024 * 1024, 6);
    write_file(folder / "per.out", view);
    expect_kept("anaglyph", Bytes(2000, 2), view, [&] {
        return testing_support::run_program_as(GetParam().user, reachable(ANAGLYPH_INIT_PROGRAM), folder, "");
    });
}

INSTANTIATE_TEST_SUITE_P(Files, OtherUsers, ::testing::ValuesIn(user_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
