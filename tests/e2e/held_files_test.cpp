// Other programs that hold the tool's files, as resident scanners, sync clients
// and games do on Windows: a brief hold is waited out and the run ends as it
// would have without it; a longer one stops the run with a message, and whatever
// the timing, the compressor's failure is never taken for a compressed block.
#include "fixture/holder.h"
#include "fixture/message_table.h"
#include "fixture/small_game.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace cdrm::test {
namespace {

const char* const windows_only =
    "a hold that stops opens, moves and deletions is a Windows condition";

// What a patch that appends the real compressor's block prints and leaves, from
// a twin game that no other program disturbs.
struct Twin {
    explicit Twin(bool tool_in_tools = false) : game(tool_in_tools) {
        patch = game.patch();
        EXPECT_NE(patch.output.find("Patching all CDRM reference"), std::string::npos)
            << patch.output << patch.errors;
        patched = game.folder.archive();
        log = game.folder.log();
        reversal = game.reverse();
        EXPECT_EQ(game.folder.archive(), game.archive.bytes) << reversal.output;
    }
    SmallGame game;
    ToolRun patch;
    ToolRun reversal;
    Bytes patched;
    std::string log;
};

std::string stopped_by_status(const SmallGame& game, int status) {
    return native_lines(
        " Using section number: 2\n" +
        message_text("patch.compressor_failed", {{"compressor", native_separators(game.compressor)},
                                                 {"status", std::to_string(status)},
                                                 {"path", game.work_copy()}}));
}

// A scanner in Tools, where the tool, its compressor, the work copy, the
// compressor's block, the temporary log, the lock and the logs all are: every
// patch and reversal ends exactly as its twin's, and leaves nothing behind.
TEST(HeldFiles, ScannerInToolsIsWaitedOut) {
    if (!windows_build()) {
        GTEST_SKIP() << windows_only;
    }
    const Twin twin(true);
    const unsigned trials = 5;
    int holds = 0;
    for (unsigned trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        SmallGame game(true);
        const Snapshot before = game.files();
        Scanner scanner(game.folder.tools(), 1000 + trial);
        ASSERT_TRUE(scanner.watching()) << scanner.state();

        const ToolRun patch = game.patch();
        EXPECT_EQ(game.generic(patch.output), twin.game.generic(twin.patch.output)) << patch.errors;
        EXPECT_EQ(game.folder.archive(), twin.patched);
        EXPECT_EQ(game.folder.log(), twin.log);
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(game.generic(reversal.output), twin.game.generic(twin.reversal.output))
            << reversal.errors;

        const std::string held = scanner.stop();
        holds += std::atoi(held.c_str());
        EXPECT_EQ(game.files(), before) << "held by the scanner:\n" << held;
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    std::printf("[ figures  ] scanner in Tools: %u patches and reversals, %d files held for 50 to "
                "300 ms, each waited out\n",
                trials, holds);
    EXPECT_GE(holds, static_cast<int>(trials)) << "the scanner must have held files";
}

// Held from the moment the tool closed it until the compressor ended, the work
// copy cannot be compressed: CDRM.exe fails, and the run stops with nothing
// appended, no log, and the work copy removed once it is free.
TEST(HeldFiles, WorkCopyHeldWhileTheCompressorRunsStopsTheRun) {
    if (!windows_build()) {
        GTEST_SKIP() << windows_only;
    }
    SmallGame game;
    const Snapshot before = game.files();
    LateHolder holder(game.work_copy(), game.compressor);

    const ToolRun run = game.patch();

    EXPECT_EQ(holder.finish(), 0) << "the hold lasted while CDRM.exe ran";
    EXPECT_EQ(run.output, stopped_by_status(game, 1));
    EXPECT_NE(run.errors.find("CDRM: cannot compress " + game.work_copy()), std::string::npos)
        << run.errors;
    EXPECT_EQ(game.files(), before);
}

// Held for the whole run, the work copy also outlasts the tool's own attempts to
// remove it: the message names it and says what to do, and it still holds the
// uncompressed asset, which nothing appended.
TEST(HeldFiles, WorkCopyHeldForTheWholeRunIsNamed) {
    if (!windows_build()) {
        GTEST_SKIP() << windows_only;
    }
    SmallGame game;
    const Snapshot before = game.files();
    LateHolder holder(game.work_copy(), game.tool);

    const ToolRun run = game.patch();

    EXPECT_EQ(holder.finish(), 0);
    const std::string stop = stopped_by_status(game, 1);
    ASSERT_EQ(run.output.substr(0, stop.size()), stop) << run.output;
    const std::string note = run.output.substr(stop.size());
    EXPECT_EQ(note.find("The work copy " + game.work_copy() + " could not be removed ("), 0u)
        << note;
    EXPECT_NE(
        note.find(native_lines("). Delete it by hand before the next patch from a name file\n")),
        std::string::npos)
        << note;
    EXPECT_EQ(read_file(game.work_copy()), game.asset);
    remove_file_for_test(game.work_copy());
    EXPECT_EQ(game.files(), before);
}

// Held for a moment from its making on, whatever the moment, the work copy
// either becomes the block the twin appends, or the run stops changing nothing.
TEST(HeldFiles, WorkCopyHeldForAMomentIsNeverAppendedRaw) {
    if (!windows_build()) {
        GTEST_SKIP() << windows_only;
    }
    const Twin twin;
    int patched = 0;
    int stopped = 0;
    for (const int moment : {50, 1000, 3000}) {
        SCOPED_TRACE("held for " + std::to_string(moment) + " ms");
        SmallGame game;
        const Snapshot before = game.files();
        LateHolder holder(game.work_copy(), std::to_string(moment));

        const ToolRun run = game.patch();

        EXPECT_EQ(holder.finish(), 0);
        if (game.folder.archive() == game.archive.bytes) {
            ++stopped;
            EXPECT_EQ(run.output, stopped_by_status(game, 1));
            EXPECT_EQ(game.files(), before);
        } else {
            ++patched;
            EXPECT_EQ(game.generic(run.output), twin.game.generic(twin.patch.output));
            EXPECT_EQ(game.folder.archive(), twin.patched);
            EXPECT_FALSE(path_exists(game.work_copy()));
        }
    }
    std::printf("[ figures  ] work copy held for a moment: %d runs patched, %d stopped, none "
                "appended the raw asset\n",
                patched, stopped);
}

// The newest log, held for a moment when the reversal comes to it, is waited
// out: the reversal undoes both patches, as its twin does.
TEST(HeldFiles, HeldNewestLogIsWaitedOutByTheReversal) {
    const auto patch_twice = [](const SmallGame& game) {
        for (int i = 0; i < 2; ++i) {
            if (i == 1) {
                write_file(game.folder.block, pattern(700, 4)); // the second mod's own block
            }
            const ToolRun patch = game.patch(game.folder.asset);
            ASSERT_NE(patch.output.find("Patching all CDRM reference"), std::string::npos)
                << patch.output;
        }
    };
    SmallGame twin;
    patch_twice(twin);
    const ToolRun twin_reversal = twin.reverse();
    ASSERT_EQ(twin.folder.archive(), twin.archive.bytes) << twin_reversal.output;

    SmallGame game;
    patch_twice(game);
    Holder holder(game.folder.log_path(1));
    ASSERT_TRUE(holder.holds()) << holder.state();
    const std::string out = game.folder.temp.file("reversal.out");
    platform::StartedProgram reversal =
        platform::start_program(game.tool, {game.folder.game(), "tiger_patch.log"},
                                {game.folder.game(), out, out + ".err", {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    holder.release();
    ASSERT_EQ(reversal.wait().kind, platform::ProgramOutcome::Kind::exited);

    EXPECT_EQ(game.generic(read_text(out)), twin.generic(twin_reversal.output))
        << read_text(out + ".err");
    EXPECT_EQ(game.folder.archive(), game.archive.bytes);
    EXPECT_TRUE(patch_logs_in(game.folder.tools()).empty());
}

} // namespace
} // namespace cdrm::test
