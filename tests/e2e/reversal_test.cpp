/*
 * Runs the patch reversal against a game folder and checks what it prints, what the archive holds
 * afterwards and which logs are left. Tests first write the archive, then stack patches on it with
 * `patch()`, write logs by hand or run the real patcher, and at last call `game.reverse()`. The
 * reversal walks the logs from the highest index down to 0, and a log it refuses stays in place
 * while the walk goes on. The small string builders compose the expected output, so their wording
 * and argument order must follow the tool's messages exactly.
 */
#include "fixture/game.h"

#include <gtest/gtest.h>

namespace cdrm::test {
namespace {

// Index 0 carries no number: 0 gives "tiger_patch.log", 1 gives "tiger_patch1.log". The name comes
// without its folder, which is the form `kept_end` is given, while `uninstall` puts "Tools/" in
// front.
std::string log_name(int index) {
    return index == 0 ? std::string("tiger_patch.log")
                      : "tiger_patch" + std::to_string(index) + ".log";
}

// Logs as the reversal reads them: relative to the game folder it runs in.
std::string uninstall(int index) {
    // Expected before anything else about a log, whether that log is then undone or refused.
    return "Uninstalling Tools/" + log_name(index) + "\n";
}

// Takes the patched value before the old one, since the undo reports what it replaces first.
// `size_line`, which builds the log record, takes them the other way round, old before new, so
// swapping the two helpers' arguments is an easy mistake. Position 100 is printed as 00000064.
std::string restore_size(std::uint32_t position, std::uint32_t patched, std::uint32_t old) {
    return "Restore entry located at " + hex8(position) + ": size " + hex8(patched) + " -> " +
           hex8(old) + "\n";
}

// A locator is three 32-bit fields in a row: archive at `position`, offset at +4 and size at +8.
// Offset and size are reported as new -> old, but the archive field only with the value it gets
// back, so there is no parameter for the patched archive.
std::string restore_locator(std::uint32_t position, std::uint32_t old_archive,
                            std::uint32_t new_offset, std::uint32_t old_offset,
                            std::uint32_t new_size, std::uint32_t old_size) {
    return "Restore entry located at " + hex8(position) + ": archive -> " + hex8(old_archive) +
           " , offset " + hex8(new_offset) + " -> " + hex8(old_offset) + " , size " +
           hex8(new_size) + " -> " + hex8(old_size) + "\n";
}

// GoogleTest constructs a new fixture object for each test, so `game` and `original` are never
// carried from one test to the next. The fixture does not write the archive itself: a test has to
// do so before it calls `patch()`, which reads the archive from disk.
class Reversal : public ::testing::Test {
protected:
    // The size is the archive's length before the patch being undone, the first size in that log's
    // header. For the oldest log here that is 3000, for a newer one the length the patch before it
    // left.
    std::string truncate(std::size_t size, const GameFolder& folder) const {
        return "truncate " + folder.reversal_path() + " to " + std::to_string(size) + " bytes\n";
    }
    std::string truncate(std::size_t size) const { return truncate(size, game); }

    // Makes a patch of the archive as it is, records its log under `index`
    // and leaves the archive patched.
    MadePatch patch(int index, const std::vector<Rewrite>& rewrites, std::size_t block = 700,
                    const std::string& name = "bigfile.000.tiger") {
        // Reading the archive back from disk is what makes calls stack: a second call records the
        // first call's values as its old ones. Calls must therefore run from oldest to newest,
        // with rising indices, or the walk would undo them in the wrong order.
        const MadePatch made = make_patch(game.archive(), pattern(block, 9), rewrites, name);
        write_file(game.archive_path(), made.after);
        write_text(game.log_path(index), native_lines(made.log));
        return made;
    }

    GameFolder game{"bigfile.000.tiger"};
    // Many expected values rest on this length. 3000 is no multiple of 0x1000, so an append writes
    // zeros from 3000 to 4095 and puts its block at 0x1000, the offset the locator tests expect.
    // Another length would change that, the cut messages and the boundary cases further down.
    const Bytes original = pattern(3000, 1);
};

// The plain case: one log with both kinds of record. It fixes the full output, the order of the
// restore lines, which is that of the log, and the removal of the log once its archive is back.
TEST_F(Reversal, RestoresEveryRecordAndCutsTheArchive) {
    write_file(game.archive_path(), original);
    // A body size at 100 and a locator at 200, which is pointed at the appended 700-byte block.
    patch(0, {{100, 0x2fc0}, {200, 0, true}});

    const ToolRun run = game.reverse();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output,
              native_lines(uninstall(0) + restore_size(100, 0x2fc0, get_u32(original, 100)) +
                           restore_locator(200, get_u32(original, 200), 0x1000,
                                           get_u32(original, 204), 700, get_u32(original, 208)) +
                           truncate(3000) + all_undone("bigfile.000.tiger")));
    EXPECT_EQ(game.archive(), original);
    // Covers more than the log: the reversal must leave no file of its own in the folder either.
    EXPECT_TRUE(snapshot(game.tools()).empty());
}

TEST_F(Reversal, UndoesLogsNewestFirst) {
    // Three patches of one archive, each rewriting the same body size.
    write_file(game.archive_path(), original);
    // Field 100 goes from its original value to 0x1111, 0x2222 and 0x3333, and each log knows only
    // its own step. Undoing log 0 first would meet 0x3333, which that log never wrote, so only
    // newest first leads back to the original.
    patch(0, {{100, 0x1111}, {200, 0, true}});
    const Bytes after_first = game.archive();
    patch(1, {{100, 0x2222}, {200, 0, true}}, 900);
    const Bytes after_second = game.archive();
    // Moves the locator at 300 instead of 200, so one locator is restored by two logs and another
    // by a single one. The block sizes 700, 900 and 100 differ as well.
    patch(2, {{100, 0x3333}, {300, 0, true}}, 100);

    const ToolRun run = game.reverse();

    const std::string restores = run.output;
    // Position 0 means the output begins with the newest log.
    EXPECT_EQ(run.output.find(native_lines(uninstall(2))), 0u) << run.output;
    // Each search text joins the cut of one log to the start of the next, so a match also shows
    // that a log is finished before the older one is begun.
    EXPECT_LT(run.output.find(native_lines(truncate(after_second.size()) + uninstall(1))),
              run.output.find(native_lines(truncate(after_first.size()) + uninstall(0))));
    EXPECT_NE(run.output.find(native_lines(truncate(3000))), std::string::npos);
    EXPECT_EQ(game.archive(), original);
    EXPECT_TRUE(snapshot(game.tools()).empty());
}

// A log deleted by hand leaves a gap: every log there is still reached, newest
// first, and each one's own checks decide whether it can be undone.
TEST_F(Reversal, ReachesEveryLogAcrossGaps) {
    write_file(game.archive_path(), original);
    patch(0, {{100, 0x1111}});
    const Bytes after_first = game.archive();
    patch(1, {{100, 0x2222}});
    const Bytes after_second = game.archive();
    patch(2, {{100, 0x3333}});

    // Without the oldest log: the newer ones are undone, and the gap is named.
    remove_file_for_test(game.log_path(0));
    // Logs 2 and 1 lead back to the state after the first patch, with 0x1111 still at 100. No log
    // is left that could take it further, so the run ends as fully undone although the archive is
    // not the original.
    ToolRun run = game.reverse();
    EXPECT_EQ(run.output,
              native_lines(uninstall(2) + restore_size(100, 0x3333, 0x2222) +
                           truncate(after_second.size()) + uninstall(1) +
                           restore_size(100, 0x2222, 0x1111) + truncate(after_first.size()) +
                           "There is no Tools/tiger_patch.log: the walk goes on with the older "
                           "logs, each checked against its archive\n" +
                           all_undone("bigfile.000.tiger")));
    EXPECT_EQ(game.archive(), after_first);
    EXPECT_TRUE(snapshot(game.tools()).empty());

    // Without a log in the middle: the one below it finds its archive still
    // patched by the missing one, and is kept.
    write_file(game.archive_path(), original);
    // The same rewrites on the same bytes give the same archives as in the first half, so
    // `after_first` and `after_second` still hold. The index decides only the name of the log.
    patch(0, {{100, 0x1111}});
    patch(1, {{100, 0x2222}});
    // Skips 2 and 3, and log 1 is removed next, so the gap is reported as one range from 1 to 3.
    patch(4, {{100, 0x3333}});
    remove_file_for_test(game.log_path(1));
    run = game.reverse();
    // Log 4 restores 0x2222 and cuts to the size after the second patch. Log 0 expects the size
    // after the first, so it is refused before any field is looked at.
    EXPECT_EQ(run.output,
              native_lines(uninstall(4) + restore_size(100, 0x3333, 0x2222) +
                           truncate(after_second.size()) +
                           "There are no Tools/tiger_patch1.log to Tools/tiger_patch3.log: the "
                           "walk goes on with the older logs, each checked against its archive\n" +
                           uninstall(0) + game.reversal_path() +
                           " file size does not match log file record, abort!\n" +
                           size_mismatch_advice(static_cast<std::int64_t>(after_second.size()),
                                                "Tools/tiger_patch.log", 3000,
                                                static_cast<std::uint32_t>(after_first.size()), 0) +
                           kept_end("tiger_patch4.log", "tiger_patch.log")));
    EXPECT_EQ(game.archive(), after_second);
    EXPECT_EQ(patch_logs_in(game.tools()), std::vector<std::string>{"tiger_patch.log"});
}

TEST_F(Reversal, SizeMismatchKeepsArchiveAndLogAndGoesOn) {
    write_file(game.archive_path(), original);
    patch(0, {{100, 0x1111}});
    // Neither size in this header is the archive's, so the log is turned down on size alone.
    const std::string stale =
        log_header(0x800000, 0x800000 + 0x22800, "bigfile.000.tiger") + "\n" + size_line(4, 1, 2);
    write_text(game.log_path(1), stale);
    // Taken before the undo: log 1 is tried first, so the advice quotes the size while the archive
    // is still patched.
    const auto patched = static_cast<std::int64_t>(game.archive().size());

    const ToolRun run = game.reverse();

    // Log 0 belongs to the same archive and is undone all the same, because a size mismatch in a
    // newer log does not hold back the older ones.
    EXPECT_EQ(run.output,
              native_lines(uninstall(1) + game.reversal_path() +
                           " file size does not match log file record, abort!\n" +
                           size_mismatch_advice(patched, "Tools/tiger_patch1.log", 0x800000,
                                                0x800000 + 0x22800, 1) +
                           uninstall(0) + restore_size(100, 0x1111, get_u32(original, 100)) +
                           truncate(3000) + kept_end("tiger_patch.log", "tiger_patch1.log")));
    EXPECT_EQ(game.archive(), original);
    EXPECT_EQ(read_text(game.log_path(1)), stale);
    EXPECT_FALSE(path_exists(game.log_path(0)));
}

TEST_F(Reversal, ArchiveThatCannotBeOpenedKeepsItsLogsAndTheWalkGoesOn) {
    write_file(game.archive_path(), original);
    patch(0, {{100, 0x1111}});
    const std::string other =
        log_header(3000, 0x23000, "bigfile.update1.000.000.tiger") + "\n" + size_line(100, 1, 2);
    write_text(game.log_path(1), other);
    // Two logs of one absent archive. Log 2 is tried first and reports the failed opening; log 1
    // is then kept without a reason of its own, as a newer log of that archive still stands. Log 0
    // names another archive and is undone.
    write_text(game.log_path(2), other);

    const ToolRun run = game.reverse();

    const std::string missing = joined_path(game.game(), "bigfile.update1.000.000.tiger");
    EXPECT_EQ(run.output,
              native_lines(uninstall(2) + "Cannot open " + missing + " for patch reversal\n" +
                           missing + ": " + missing_file_reason(missing) +
                           "; Tools/tiger_patch2.log was kept and nothing was changed\nPut the "
                           "archive back in the game folder (the game's repair does), and run the "
                           "undo again; if the game has no such archive any more, forget the log: "
                           "type in this folder: " +
                           typed_in_game(". tiger_patch2.log forget") + "\n" + uninstall(1) +
                           "Tools/tiger_patch1.log was kept and nothing was changed: " + missing +
                           " could not be worked on for a newer log\nOnce what kept the newer "
                           "log of that archive is seen to, run the undo again\n" +
                           uninstall(0) + restore_size(100, 0x1111, get_u32(original, 100)) +
                           truncate(3000) +
                           kept_end("tiger_patch.log", "tiger_patch1.log and tiger_patch2.log")));
    EXPECT_EQ(game.archive(), original);
    // The inner parentheses are needed: the preprocessor would otherwise take the comma between
    // the two names as one separating macro arguments.
    EXPECT_EQ(patch_logs_in(game.tools()),
              (std::vector<std::string>{"tiger_patch1.log", "tiger_patch2.log"}));
}

// Nothing is guessed: a log that does not say which archive it belongs to, or
// says something no patch writes, is kept, and nothing is changed for it.
TEST_F(Reversal, UnusableLogsAreKeptAndTheWalkGoesOn) {
    // For messages whose subject is the log itself; `log_kept` ends those that speak of one line
    // in it.
    const std::string kept = "; it was kept and nothing was changed\n";
    const std::string log_kept = "; the log was kept and nothing was changed\n";
    const std::string name = "bigfile.000.tiger";
    const struct Case {
        std::string log;
        std::string message;
    } cases[] = {
        {"not a patch log",
         "Tools/tiger_patch1.log does not begin with the two sizes of a patch log" + kept},
        {"00000bb8 00023000",
         "Tools/tiger_patch1.log names no archive on its first line, so it cannot be told which "
         "archive it belongs to" +
             kept},
        {"00000bb8 00023000 bigfile.update4.000.000.tiger",
         "Tools/tiger_patch1.log names the archive \"bigfile.update4.000.000.tiger\", which is "
         "none of the four archives a patch extends" +
             kept},
        {log_header(0, 0x23000, "..\\bigfile.000.tiger"),
         "Tools/tiger_patch1.log names the archive \"..\\bigfile.000.tiger\", which is not a "
         "plain file name" +
             kept},
        {log_header(0, 0x23000, "c:/windows/bigfile.000.tiger"),
         "Tools/tiger_patch1.log names the archive \"c:/windows/bigfile.000.tiger\", which is "
         "not a plain file name" +
             kept},
        {log_header(3000, 0x23000, name) + std::string(1, '\0'),
         "Line 1 of Tools/tiger_patch1.log holds a control character, which no patch writes" +
             log_kept},
        {log_header(3000, 0x23000, name) + "\n" + size_line(100, 1, 2) + "\t",
         "Line 2 of Tools/tiger_patch1.log holds a control character, which no patch writes" +
             log_kept},
        // An append never makes these sizes: edited, or not a patch log at all.
        {log_header(0, 0x7fffffff, name),
         "Tools/tiger_patch1.log says the archive grew from 0 to 2147483647 bytes, which no "
         "append does" +
             kept},
        {log_header(3000, 0x23000, name) + "\n" + locator_line(200, 1, 2, 3, 0x800, 5000),
         "Line 2 of Tools/tiger_patch1.log points at a block that an append to an archive of "
         "3000 bytes growing to 143360 bytes does not put there" +
             log_kept},
        {log_header(3000, 0x23000, name) + "\n" + locator_line(200, 1, 2, 3, 0x1000, 5000) + "\n" +
             locator_line(300, 1, 2, 3, 0x1000, 6000),
         "Line 3 of Tools/tiger_patch1.log points at a block that an append to an archive of "
         "3000 bytes growing to 143360 bytes does not put there" +
             log_kept},
    };
    // Every round puts a valid log 0 under the bad log 1, which shows both that the bad log
    // changes nothing and that it does not stop the walk.
    for (const Case& c : cases) {
        write_file(game.archive_path(), original);
        patch(0, {{100, 0x1111}});
        write_text(game.log_path(1), c.log);

        const ToolRun run = game.reverse();

        EXPECT_EQ(run.output,
                  native_lines(uninstall(1) + c.message + damaged_log_advice + uninstall(0) +
                               restore_size(100, 0x1111, get_u32(original, 100)) + truncate(3000) +
                               kept_end("tiger_patch.log", "tiger_patch1.log")))
            << c.log;
        EXPECT_EQ(read_text(game.log_path(1)), c.log);
        EXPECT_EQ(game.archive(), original);
        remove_file_for_test(game.log_path(1));
    }
}

// Before anything is written, the log is checked against itself and against
// the archive: every byte it covers must hold the old value of the first record
// that covers it or the new value of one of them, and the archive must still
// end with the zeros the append wrote. Each byte gets back its first old value.
TEST_F(Reversal, ChecksTheWholeLogBeforeWriting) {
    const std::string name = "bigfile.000.tiger";
    const std::string kept = "; the log was kept and nothing was changed\n";
    const Bytes& o = original;
    const Bytes block = pattern(700, 9);
    // A locator at 100 whose size field a later body size overlaps by two bytes.
    const MadePatch overlapping = make_patch(o, block, {{100, 0, true}, {110, 0xBEEF}});
    // One body size rewritten twice, as a log-guided re-patch that met a
    // mismatch and then the scan may do.
    const MadePatch twice = make_patch(o, block, {{40, 0x77}, {40, 0x99}});
    Bytes between = twice.after; // stopped between the two rewrites
    put_u32(between, 40, 0x77);
    // What the locator's rewrite left under the body size it overlaps.
    const std::uint32_t under = get_u32(make_patch(o, block, {{100, 0, true}}).after, 110);
    Bytes overlap_between = overlapping.after; // stopped before the overlapping body size
    put_u32(overlap_between, 110, under);
    Bytes foreign = twice.after;
    // One less than 0x99, and neither 0x77 nor the original value, so no record accounts for it.
    put_u32(foreign, 40, 0x98);
    Bytes tail_changed = twice.after;
    // Five bytes before the end lies in the zeros that follow the block.
    tail_changed[tail_changed.size() - 5] = 1;
    Bytes stopped_append = o;
    // The file ends at 4396, short of the second size in the log. Field 40 still holds its
    // original value, which is accepted as the old value of its first record.
    stopped_append.resize(0x1000 + 300, 0); // the block only partly written
    std::copy(block.begin(), block.begin() + 300, stopped_append.begin() + 0x1000);
    Bytes stopped_in_fill = stopped_append;
    // 3500 is 0xdac, between the old end at 3000 and the block at 4096, and is the position the
    // message names.
    stopped_in_fill[3500] = 7; // not the zeros the append writes before its block
    // The lines follow the log's order, yet field 40 must end with its original value. Carrying
    // them out one after the other would leave 0x77 there.
    const std::string restore_twice =
        restore_size(40, 0x77, get_u32(o, 40)) + restore_size(40, 0x99, 0x77) + truncate(3000);

    struct Case {
        const char* what;
        Bytes archive;
        std::string log;
        std::string output; ///< after the "Uninstalling" line
        bool undone;        ///< else the log and the archive stay as they were
    };
    const Case cases[] = {
        {"a field rewritten twice", twice.after, twice.log, restore_twice, true},
        {"stopped between the two rewrites", between, twice.log, restore_twice, true},
        {"fields that overlap by two bytes", overlapping.after, overlapping.log,
         restore_locator(100, get_u32(o, 100), 0x1000, get_u32(o, 104), 700, get_u32(o, 108)) +
             restore_size(110, 0xBEEF, under) + truncate(3000),
         true},
        {"stopped between the overlapping rewrites", overlap_between, overlapping.log,
         restore_locator(100, get_u32(o, 100), 0x1000, get_u32(o, 104), 700, get_u32(o, 108)) +
             restore_size(110, 0xBEEF, under) + truncate(3000),
         true},
        {"an append that was stopped", stopped_append, twice.log, restore_twice, true},
        {"a stopped append over bytes it never writes", stopped_in_fill, twice.log,
         game.reversal_path() +
             " does not end as the patch that Tools/tiger_patch.log records left it: at "
             "00000dac, where the append wrote zeros, it holds something else" +
             kept + behind_the_end_advice(0),
         false},
        {"a tail that is not the append's zero fill", tail_changed, twice.log,
         game.reversal_path() +
             " does not end as the patch that Tools/tiger_patch.log records left it: at " +
             hex8(static_cast<std::uint32_t>(tail_changed.size() - 5)) +
             ", where the append wrote zeros, it holds something else" + kept +
             behind_the_end_advice(0),
         false},
        {"a line that is no whole record", twice.after, twice.log + "\nreplace: 28 1",
         "Line 4 of Tools/tiger_patch.log is not a complete record" + kept + damaged_log_advice,
         false},
        {"sizes the wrong way round", twice.after, log_header(0xFFFFFFFF, 4096, name),
         "Tools/tiger_patch.log says the archive had 4294967295 bytes before the patch and 4096 "
         "after it, which no patch does; it was kept and nothing was changed\n" +
             damaged_log_advice,
         false},
        {"a record past the original size", twice.after, twice.log + "\n" + size_line(2997, 1, 2),
         "Line 4 of Tools/tiger_patch.log names a field outside the 3000 bytes the archive had "
         "before the patch" +
             kept + damaged_log_advice,
         false},
        {"a field that holds neither value", foreign, twice.log,
         game.reversal_path() +
             " does not match Tools/tiger_patch.log at 00000028: it holds "
             "neither the value the patch wrote there nor the one from before" +
             kept + written_there_advice(0),
         false},
        // The first size edited to 0: taken at its word, the cut would empty the archive.
        {"a first size edited to nothing", twice.after,
         log_header(0, twice.after.size(), name) + twice.log.substr(twice.log.find('\n')),
         "Line 2 of Tools/tiger_patch.log names a field outside the 0 bytes the archive had "
         "before the patch" +
             kept + damaged_log_advice,
         false},
        {"a first size edited below the archive's end", twice.after,
         log_header(100, twice.after.size(), name) + "\n" + size_line(40, get_u32(o, 40), 0x77) +
             "\n" + size_line(40, 0x77, 0x99),
         game.reversal_path() +
             " does not end as the patch that Tools/tiger_patch.log records left it: at "
             "00000064, where the append wrote zeros, it holds something else" +
             kept + behind_the_end_advice(0),
         false},
    };
    // Archive and log are both written anew each round, so what a refused case leaves behind
    // cannot reach the next.
    for (const Case& c : cases) {
        write_file(game.archive_path(), c.archive);
        write_text(game.log_path(), native_lines(c.log));

        const ToolRun run = game.reverse();

        EXPECT_EQ(run.output,
                  native_lines(uninstall(0) + c.output +
                               (c.undone ? all_undone(name) : kept_end("", "tiger_patch.log"))))
            << c.what;
        // For a refused case the archive must equal its input byte for byte, which shows that the
        // checks come before the first write, even when only a late record is bad.
        EXPECT_EQ(game.archive(), c.undone ? o : c.archive) << c.what;
        EXPECT_EQ(path_exists(game.log_path()), !c.undone) << c.what;
    }

    // An untouched archive beside a log whose sizes span it: no record says the
    // archive is the log's, so it is not taken for a stopped append.
    write_file(game.archive_path(), o);
    // A header without records: 3000 lies between 0 and 0x7f800 (522240), just as the length of a
    // stopped append would.
    const std::string spanning = log_header(0, 0x7f800, name);
    write_text(game.log_path(), spanning);
    EXPECT_EQ(game.reverse().output,
              native_lines(uninstall(0) + game.reversal_path() +
                           " file size does not match log file record, abort!\n" +
                           size_mismatch_advice(3000, "Tools/tiger_patch.log", 0, 0x7f800, 0) +
                           kept_end("", "tiger_patch.log")));
    EXPECT_EQ(game.archive(), o);
    EXPECT_EQ(read_text(game.log_path()), spanning);

    // A reversal that stopped after its cut left the log: it is known as done.
    write_file(game.archive_path(), o);
    // The archive has its 3000 bytes and field 40 its first old value, so there is nothing to
    // write: no restore or cut line is expected, only the removal of the log.
    write_text(game.log_path(), twice.log);
    EXPECT_EQ(game.reverse().output,
              native_lines(uninstall(0) + game.reversal_path() +
                           " already has its size and values from before the patch; "
                           "Tools/tiger_patch.log was deleted\n" +
                           all_undone(name)));
    EXPECT_EQ(game.archive(), o);
    EXPECT_FALSE(path_exists(game.log_path()));
}

TEST_F(Reversal, UndoesRealPatchesBackToTheOriginalBytes) {
    // Two patches of one archive, the second with the additional-asset pass.
    Drm drm;
    // From here the logs come from the patcher itself, not from `make_patch`, so this test ties
    // the format the patcher writes to the one the reversal reads.
    drm.sections.resize(3);
    drm.sections[2].cdrm_offset = 0x800;
    Drm second = drm;
    second.sections[0].tag = 3;
    second.sections[0].asset_hash = 0x1;
    second.sections[1].cdrm_offset = 0x800;
    const Archive archive = build_archive({build_drm(drm), build_drm(second)}, 555);
    game.write(archive.bytes, build_drm(drm), pattern(0x300, 3), pattern(4000, 4));
    // An assertion that ends the test, because a run that patched nothing would leave the archive
    // as it was and let the comparison at the end pass without proving anything.
    ASSERT_NE(game.patch("1").output.find("Asset hash found"), std::string::npos);
    // The second patch gets contents of its own, 9000 bytes long.
    write_file(game.block, pattern(9000, 5));
    ASSERT_NE(game.patch("3", "1").output.find("Same asset"), std::string::npos);
    // The second run must have taken the next free index instead of replacing the first log, or
    // the first patch could not be undone.
    ASSERT_TRUE(path_exists(game.log_path(1)));

    const ToolRun run = game.reverse();

    EXPECT_EQ(run.output.find(native_lines(uninstall(1))), 0u) << run.output;
    EXPECT_EQ(game.archive(), archive.bytes);
    EXPECT_TRUE(snapshot(game.tools()).empty());
}

} // namespace
} // namespace cdrm::test
