// One run at a time: a patch or a reversal holds the game folder's Tools and the
// archive it changes, and a second run stops at once, changing nothing. The
// locks belong to the process, so nothing is left in Tools to clean up.
#include "fixture/game.h"
#include "fixture/holder.h"
#include "platform/files.h"

#include <gtest/gtest.h>

namespace cdrm::test {
namespace {

Drm one_section() {
    Drm drm;
    drm.sections.resize(1);
    return drm;
}

struct LockedGame {
    GameFolder game;
    LockedGame() {
        game.write(build_archive({build_drm(one_section())}, 100).bytes, build_drm(one_section()),
                   pattern(0x100, 1), pattern(700, 2));
    }
};

// The system's words for a lock on `path` that another holds.
std::string why_held(const std::string& path) {
    platform::Result<platform::File> again =
        platform::open_regular(path, platform::Access::read_write);
    return again.ok() ? again.value->try_lock().reason() : again.status.reason();
}

const std::string busy = "Another run of the tool is working on ";

// A run that meets another one has a status of its own, 4: nothing was changed,
// and the same command goes through once the other run has finished.
TEST(Locks, ASecondRunStopsAtOnceAndChangesNothing) {
    const std::string later = "; nothing was changed. Try again once it has finished\n";
    {
        // Another run holds the game folder: both modes stop before any change.
        LockedGame locked;
        GameFolder& game = locked.game;
        ASSERT_NE(game.patch("1").output.find("Patching all CDRM reference"), std::string::npos);
        const Snapshot before = snapshot(game.temp.path());
        platform::Result<platform::DirectoryLock> lock = platform::lock_directory(game.tools());
        ASSERT_TRUE(lock.ok()) << lock.status.reason();

        const ToolRun patch = game.patch("1");
        EXPECT_EQ(patch.output, native_lines(" Using section number: 1\n" + busy +
                                             native_separators(game.game() + "/Tools") + later));
        EXPECT_EQ(patch.exit_status, 4);
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(reversal.output, native_lines(busy + native_separators(game.tools()) + later));
        EXPECT_EQ(reversal.exit_status, 4);
        // Once released, the lock leaves nothing behind (on Windows it is a file
        // that nobody else may open while it is held).
        *lock.value = platform::DirectoryLock();
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }
    {
        // Another run holds the archive, from another game folder's Tools.
        LockedGame locked;
        GameFolder& game = locked.game;
        ASSERT_NE(game.patch("1").output.find("Patching all CDRM reference"), std::string::npos);
        const platform::File archive = locked_as_by_a_run(game.archive_path());
        const Snapshot before = snapshot(game.temp.path());

        const ToolRun patch = game.patch("1");
        EXPECT_EQ(patch.output,
                  native_lines(" Using section number: 1\n" + busy + game.archive_path() + later));
        EXPECT_EQ(patch.exit_status, 4);
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(reversal.output,
                  native_lines("Uninstalling Tools/tiger_patch.log\n" + busy +
                               game.reversal_path() + " (" + why_held(game.archive_path()) +
                               "); Tools/tiger_patch.log was kept and nothing was changed. Try "
                               "again once it has finished\n" +
                               kept_end("", "tiger_patch.log")));
        EXPECT_EQ(reversal.exit_status, 4);
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }
}

// A reversal that met another run after it had changed something says so with
// status 3, as for any log it kept: running it again later finishes it.
TEST(Locks, AReversalThatChangedSomethingBeforeItMetAnotherRun) {
    LockedGame locked;
    GameFolder& game = locked.game;
    const std::string other = game.game() + "\\bigfile.000.tiger";
    write_file(other, game.archive());
    const Bytes original = game.archive();
    ASSERT_EQ(game.patch("1").exit_status, 0);
    ASSERT_EQ(game.run({game.game(), game.source, "1", game.asset, game.block, other}).exit_status,
              0);
    const Bytes patched = read_file(other);
    {
        const platform::File held = locked_as_by_a_run(other);
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(reversal.exit_status, 3) << reversal.output;
        EXPECT_NE(reversal.output.find(busy + joined_path(game.game(), "bigfile.000.tiger")),
                  std::string::npos)
            << reversal.output;
    }
    EXPECT_EQ(game.archive(), original);
    EXPECT_EQ(read_file(other), patched);
    EXPECT_EQ(game.reverse().exit_status, 0);
    EXPECT_EQ(read_file(other), original);
}

TEST(Locks, NothingIsLeftInTools) {
    LockedGame locked;
    GameFolder& game = locked.game;
    ASSERT_NE(game.patch("1").output.find("Patching all CDRM reference"), std::string::npos);
    EXPECT_EQ(snapshot(game.tools()).size(), 2u);
    EXPECT_EQ(snapshot(game.tools()).count("tiger_patch.log"), 1u);
    EXPECT_EQ(snapshot(game.tools()).count("tiger_patch.log.json"), 1u);
    game.reverse();
    EXPECT_TRUE(snapshot(game.tools()).empty());
    // The lock of a run that ended is gone: the next one gets it.
    EXPECT_TRUE(platform::lock_directory(game.tools()).ok());
}

// A lock file that a power cut left in Tools (on Windows the lock is a file that
// the system deletes when its run ends, in any way but a power cut) is taken over
// by patch and reversal alike, and gone when they end. On POSIX the lock is on
// the folder itself, and a file of that name is nobody's: it is left alone.
TEST(Locks, LeftoverLockFileIsTakenOver) {
    LockedGame locked;
    GameFolder& game = locked.game;
    const std::string leftover = game.tools() + "\\cdrm_injector.lock";
    const Bytes original = game.archive();

    write_text(leftover, "");
    EXPECT_NE(game.patch("1").output.find("Patching all CDRM reference"), std::string::npos);
    EXPECT_EQ(path_exists(leftover), !windows_build());

    write_text(leftover, "");
    const ToolRun reversal = game.reverse();
    EXPECT_EQ(reversal.output.find(native_lines("Uninstalling Tools/tiger_patch.log\n")), 0u)
        << reversal.output;
    EXPECT_EQ(game.archive(), original);
    EXPECT_EQ(path_exists(leftover), !windows_build());
}

// A lock that cannot be taken for any reason but another run stops both modes
// with the system's reason, before anything changes: no run goes on unlocked.
TEST(Locks, LockThatCannotBeTakenStopsTheRun) {
    LockedGame locked;
    GameFolder& game = locked.game;
    ASSERT_NE(game.patch("1").output.find("Patching all CDRM reference"), std::string::npos);
    const Bytes patched = game.archive();
    const std::string log = game.log();
    if (windows_build()) {
        make_directory(game.tools() + "\\cdrm_injector.lock"); // a folder, never a lock file
    } else {
        // Tools as a link to itself, which no open gets through.
        const std::string moved = game.temp.file("Tools.moved");
        platform::Status status = platform::move_without_replacing(game.tools(), moved);
        ASSERT_TRUE(status.ok()) << status.reason();
        make_symlink_for_test("Tools", game.tools());
    }
    const platform::Result<platform::DirectoryLock> probe = platform::lock_directory(game.tools());
    ASSERT_FALSE(probe.ok());
    ASSERT_NE(probe.status.problem(), platform::Problem::busy);
    ASSERT_NE(probe.status.problem(), platform::Problem::not_found);
    const std::string reason = probe.status.reason();

    EXPECT_EQ(game.patch("1").output,
              native_lines(" Using section number: 1\nCannot lock " +
                           native_separators(game.game() + "/Tools") + " against other runs (" +
                           reason +
                           "); nothing was changed\nCheck that the folder can be opened, "
                           "and run again\n"));
    EXPECT_EQ(game.reverse().output,
              native_lines("Cannot lock " + native_separators(game.tools()) +
                           " against other runs (" + reason +
                           "); nothing was changed\nCheck that the folder can be opened, and run "
                           "again\n"));
    EXPECT_EQ(game.archive(), patched);
    if (!windows_build()) {
        remove_file_for_test(game.tools());
        ASSERT_TRUE(
            platform::move_without_replacing(game.temp.file("Tools.moved"), game.tools()).ok());
    }
    EXPECT_EQ(game.log(), log);
}

// The logs are read from Tools of the folder the reversal runs in, the archives
// opened in the first argument's folder: two copies of a game must not mix.
TEST(Locks, ReversalRefusesAnotherGameFolderThanItsOwn) {
    LockedGame a;
    LockedGame b;
    ASSERT_NE(a.game.patch("1").output.find("Patching"), std::string::npos);
    ASSERT_NE(b.game.patch("1").output.find("Patching"), std::string::npos);
    const Snapshot a_before = snapshot(a.game.temp.path());
    const Snapshot b_before = snapshot(b.game.temp.path());

    const ToolRun run = run_tool({b.game.game(), "tiger_patch.log"}, a.game.game());

    EXPECT_EQ(run.output,
              native_lines("The game folder " + b.game.game() +
                           " is not the folder this run was started in (" +
                           native_separators(a.game.game()) +
                           "). The reversal reads the patch logs in Tools of the folder it is "
                           "started in and restores the archives of the game folder, so both must "
                           "be one: start it in the game folder with that folder as the first "
                           "argument. Nothing was changed\nTo run it there, type in this "
                           "folder: " +
                           change_to(b.game.game()) + typed_in_game(". tiger_patch.log") + "\n"));
    EXPECT_EQ(snapshot(a.game.temp.path()), a_before);
    EXPECT_EQ(snapshot(b.game.temp.path()), b_before);

    // The same folder by another spelling is the same folder.
    const ToolRun same = run_tool({".", "tiger_patch.log"}, a.game.game());
    EXPECT_EQ(same.output.find(native_lines("Uninstalling Tools/tiger_patch.log\n")), 0u)
        << same.output;
}

} // namespace
} // namespace cdrm::test
