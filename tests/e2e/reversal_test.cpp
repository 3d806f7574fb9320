#include "fixture/game.h"

#include <gtest/gtest.h>

namespace cdrm::test {
namespace {

// Logs as the reversal reads them: relative to the game folder it runs in.
std::string uninstall(int index) {
    return "Uninstalling Tools/" +
           (index == 0 ? std::string("tiger_patch.log")
                       : "tiger_patch" + std::to_string(index) + ".log") +
           "\n";
}

std::string restore_size(std::uint32_t position, std::uint32_t patched, std::uint32_t old) {
    return "Restore entry located at " + hex8(position) + ": size " + hex8(patched) + " -> " +
           hex8(old) + "\n";
}

std::string header(std::size_t original, std::size_t patched, const std::string& name) {
    return hex8(static_cast<std::uint32_t>(original)) + " " +
           hex8(static_cast<std::uint32_t>(patched)) + " " + name;
}

class Reversal : public ::testing::Test {
protected:
    // An archive of `patched` bytes whose first `original` bytes are the original.
    void write_patched_archive(std::size_t original, std::size_t patched) {
        original_bytes = pattern(original, 1);
        Bytes bytes = original_bytes;
        bytes.resize(patched, 0xAB);
        write_file(game.archive_path(), bytes);
    }
    std::string truncate(std::size_t size) const {
        return "truncate " + game.archive_path() + " to " + std::to_string(size) + " bytes\n";
    }

    GameFolder game{"bigfile.000.tiger"};
    Bytes original_bytes;
};

TEST_F(Reversal, WithoutTheFirstLogNothingHappens) {
    write_patched_archive(100, 4096);
    write_text(game.log_path(1), header(100, 4096, "bigfile.000.tiger"));
    const Snapshot before = snapshot(game.temp.path());
    const ToolRun run = game.reverse();
    EXPECT_EQ(run.output,
              native_lines("No patch log was found in " + native_separators(game.tools()) +
                           ", so there is nothing to undo\n"));
    EXPECT_EQ(snapshot(game.temp.path()), before);
}

TEST_F(Reversal, RestoresEveryRecordAndCutsTheArchive) {
    write_patched_archive(3000, 8192);
    Bytes patched = read_file(game.archive_path());
    put_u32(patched, 100, 0x2fc0);
    put_u32(patched, 200, 0x140000);
    put_u32(patched, 204, 0x1000);
    put_u32(patched, 208, 0x2ae);
    write_file(game.archive_path(), patched);
    write_text(
        game.log_path(0),
        native_lines(header(3000, 8192, "BIGFILE.000.TIGER") + "\n" +
                     size_line(100, get_u32(original_bytes, 100), 0x2fc0) + "\n" +
                     locator_line(200, get_u32(original_bytes, 200), get_u32(original_bytes, 204),
                                  get_u32(original_bytes, 208), 0x1000, 0x2ae)));

    const ToolRun run = game.reverse();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output,
              native_lines(uninstall(0) + restore_size(100, 0x2fc0, get_u32(original_bytes, 100)) +
                           "Restore entry located at 000000c8: archive -> " +
                           hex8(get_u32(original_bytes, 200)) + " , offset 00001000 -> " +
                           hex8(get_u32(original_bytes, 204)) + " , size 000002ae -> " +
                           hex8(get_u32(original_bytes, 208)) + "\n" + truncate(3000)));
    EXPECT_EQ(game.archive(), original_bytes);
    EXPECT_FALSE(path_exists(game.log_path(0)));
}

TEST_F(Reversal, UndoesLogsNewestFirst) {
    // Three patches of one archive: 1000 -> 4096 -> 8192 -> 12288 bytes.
    write_patched_archive(1000, 12288);
    write_text(game.log_path(0), header(1000, 4096, "bigfile.000.tiger"));
    write_text(game.log_path(1), header(4096, 8192, "bigfile.000.tiger"));
    write_text(game.log_path(2), header(8192, 12288, "bigfile.000.tiger"));

    const ToolRun run = game.reverse();

    EXPECT_EQ(run.output, native_lines(uninstall(2) + truncate(8192) + uninstall(1) +
                                       truncate(4096) + uninstall(0) + truncate(1000)));
    EXPECT_EQ(game.archive(), original_bytes);
    EXPECT_TRUE(snapshot(game.tools()).empty());
}

TEST_F(Reversal, SizeMismatchKeepsArchiveAndLogAndGoesOn) {
    write_patched_archive(1000, 4096);
    write_text(game.log_path(0), header(1000, 4096, "bigfile.000.tiger"));
    write_text(game.log_path(1),
               header(5000, 9999, "bigfile.000.tiger") + "\n" + size_line(4, 1, 2));

    const ToolRun run = game.reverse();

    EXPECT_EQ(run.output, native_lines(uninstall(1) + game.archive_path() +
                                       " file size does not match log file record, abort!" +
                                       uninstall(0) + truncate(1000)));
    EXPECT_EQ(game.archive(), original_bytes);
    EXPECT_TRUE(path_exists(game.log_path(1)));
    EXPECT_FALSE(path_exists(game.log_path(0)));
}

TEST_F(Reversal, ArchiveThatCannotBeOpenedEndsTheWalk) {
    write_patched_archive(1000, 4096);
    write_text(game.log_path(0), header(1000, 4096, "bigfile.000.tiger"));
    write_text(game.log_path(1), header(4096, 8192, "bigfile.update1.000.000.tiger"));
    const Snapshot before = snapshot(game.temp.path());

    const ToolRun run = game.reverse();

    EXPECT_EQ(run.output, native_lines(uninstall(1) + "Cannot open " + game.game() +
                                       "\\bigfile.update1.000.000.tiger for patch reversal\n"));
    EXPECT_EQ(snapshot(game.temp.path()), before);
}

TEST_F(Reversal, HeaderWithoutANameMeansUpdate3) {
    GameFolder update3{"bigfile.update3.000.000.tiger"};
    write_file(update3.archive_path(), pattern(4096, 2));
    write_text(update3.log_path(0), "00000010 00001000");
    const ToolRun run = update3.reverse();
    EXPECT_EQ(run.output,
              native_lines(uninstall(0) + "truncate " + update3.archive_path() + " to 16 bytes\n"));
    EXPECT_EQ(update3.archive(), pattern(16, 2));
}

TEST_F(Reversal, UnusableLogsAreKeptAndTheWalkGoesOn) {
    write_patched_archive(1000, 4096);
    write_text(game.log_path(0), header(1000, 4096, "bigfile.000.tiger"));
    const struct Case {
        std::string log;
        std::string message;
    } cases[] = {
        {"not a patch log", "Tools/tiger_patch1.log does not begin with the two sizes of a patch "
                            "log; it was kept and nothing was changed\n"},
        {header(0, 4096, "..\\bigfile.000.tiger"),
         "Tools/tiger_patch1.log names the archive \"..\\bigfile.000.tiger\", which is not a "
         "plain file name; it was kept and nothing was changed\n"},
        {header(0, 4096, "../../bigfile.000.tiger"),
         "Tools/tiger_patch1.log names the archive \"../../bigfile.000.tiger\", which is not a "
         "plain file name; it was kept and nothing was changed\n"},
        {header(0, 4096, "c:/windows/bigfile.000.tiger"),
         "Tools/tiger_patch1.log names the archive \"c:/windows/bigfile.000.tiger\", which is "
         "not a plain file name; it was kept and nothing was changed\n"},
    };
    for (const Case& c : cases) {
        write_text(game.log_path(1), c.log);
        write_patched_archive(1000, 4096);
        write_text(game.log_path(0), header(1000, 4096, "bigfile.000.tiger"));

        const ToolRun run = game.reverse();

        EXPECT_EQ(run.output,
                  native_lines(uninstall(1) + c.message + uninstall(0) + truncate(1000)))
            << c.log;
        EXPECT_EQ(read_text(game.log_path(1)), c.log);
        EXPECT_EQ(game.archive(), original_bytes);
    }
}

TEST_F(Reversal, OverlongArchivePathIsRefused) {
    write_patched_archive(1000, 4096);
    const std::string name = std::string(300, 'x') + ".tiger";
    write_text(game.log_path(0), header(1000, 4096, name));
    const Snapshot before = snapshot(game.temp.path());
    const ToolRun run = game.reverse();
    EXPECT_EQ(run.output,
              native_lines(uninstall(0) + "The archive path " + game.game() + "\\" + name +
                           " is longer than 259 characters; "
                           "Tools/tiger_patch.log was kept and nothing was changed\n"));
    EXPECT_EQ(snapshot(game.temp.path()), before);
}

// Before anything is written, every byte the log covers is checked: it must hold
// what the patch left there or, after a reversal that stopped, its old value.
// Each byte gets back the old value of the first record that covers it.
TEST_F(Reversal, ChecksTheWholeLogBeforeWriting) {
    write_patched_archive(1000, 4096);
    const Bytes& o = original_bytes;
    const std::string name = "bigfile.000.tiger";
    const std::string kept = "; the log was kept and nothing was changed\n";
    // A locator at 100 whose size field the next record's body size overlaps by
    // two bytes: the second record's old value holds bytes the first one wrote.
    Bytes overlapped = read_file(game.archive_path());
    put_u32(overlapped, 100, 0x1e0000);
    put_u32(overlapped, 104, 0x2000);
    put_u32(overlapped, 108, 0x1234);
    const std::uint32_t between = get_u32(overlapped, 110);
    put_u32(overlapped, 110, 0xBEEF);
    Bytes repatched = read_file(game.archive_path());
    put_u32(repatched, 40, 0x99);
    Bytes foreign = repatched;
    put_u32(foreign, 40, 0x98);
    Bytes restored = o;

    struct Case {
        const char* what;
        Bytes archive;
        std::string log;
        std::string output; ///< after the "Uninstalling" line
        bool undone;        ///< else the log and the archive stay as they were
    };
    const Case cases[] = {
        {"a field rewritten twice", repatched,
         header(1000, 4096, name) + "\n" + size_line(40, get_u32(o, 40), 0x77) + "\n" +
             size_line(40, 0x77, 0x99),
         restore_size(40, 0x77, get_u32(o, 40)) + restore_size(40, 0x99, 0x77) + truncate(1000),
         true},
        {"fields that overlap by two bytes", overlapped,
         header(1000, 4096, name) + "\n" +
             locator_line(100, get_u32(o, 100), get_u32(o, 104), get_u32(o, 108), 0x2000, 0x1234) +
             "\n" + size_line(110, between, 0xBEEF),
         "Restore entry located at 00000064: archive -> " + hex8(get_u32(o, 100)) +
             " , offset 00002000 -> " + hex8(get_u32(o, 104)) + " , size 00001234 -> " +
             hex8(get_u32(o, 108)) + "\n" + restore_size(110, 0xBEEF, between) + truncate(1000),
         true},
        {"an append that was stopped", Bytes(o.begin(), o.end()), header(1000, 4096, name),
         truncate(1000), true},
        {"a line that is no whole record", repatched,
         header(1000, 4096, name) + "\n" + size_line(40, get_u32(o, 40), 0x99) + "\nreplace: 28 1",
         "Line 3 of Tools/tiger_patch.log is not a complete record" + kept, false},
        {"sizes the wrong way round", repatched, header(0xFFFFFFFF, 4096, name),
         "Tools/tiger_patch.log says the archive had 4294967295 bytes before the patch and 4096 "
         "after it, which no patch does; it was kept and nothing was changed\n",
         false},
        {"a record past the patched size", repatched,
         header(1000, 4096, name) + "\n" + size_line(40, get_u32(o, 40), 0x99) + "\n" +
             size_line(4093, 1, 2),
         "Line 3 of Tools/tiger_patch.log names a field outside the 4096 bytes the archive had "
         "after the patch" +
             kept,
         false},
        {"a field that holds neither value", foreign,
         header(1000, 4096, name) + "\n" + size_line(40, get_u32(o, 40), 0x99),
         game.archive_path() +
             " does not match Tools/tiger_patch.log at 00000028: it holds "
             "neither the value the patch wrote there nor the one from before" +
             kept,
         false},
    };
    for (const Case& c : cases) {
        Bytes archive = c.archive;
        if (std::string(c.what) == "an append that was stopped") {
            archive.resize(2500, 0);
        }
        write_file(game.archive_path(), archive);
        write_text(game.log_path(), native_lines(c.log));

        const ToolRun run = game.reverse();

        EXPECT_EQ(run.output, native_lines(uninstall(0) + c.output)) << c.what;
        EXPECT_EQ(game.archive(), c.undone ? o : archive) << c.what;
        EXPECT_EQ(path_exists(game.log_path()), !c.undone) << c.what;
    }

    // A reversal that stopped after its cut left the log: it is known as done.
    write_file(game.archive_path(), restored);
    write_text(game.log_path(),
               header(1000, 4096, name) + "\n" + size_line(40, get_u32(o, 40), 0x99));
    EXPECT_EQ(game.reverse().output,
              native_lines(uninstall(0) + game.archive_path() +
                           " already has its size and values from before the patch; "
                           "Tools/tiger_patch.log was deleted\n"));
    EXPECT_EQ(game.archive(), o);
    EXPECT_FALSE(path_exists(game.log_path()));
}

TEST_F(Reversal, UndoesRealPatchesBackToTheOriginalBytes) {
    // Two patches of one archive, the second with the additional-asset pass.
    Drm drm;
    drm.sections.resize(3);
    drm.sections[2].cdrm_offset = 0x800;
    Drm second = drm;
    second.sections[0].tag = 3;
    second.sections[0].asset_hash = 0x1;
    second.sections[1].cdrm_offset = 0x800;
    const Archive archive = build_archive({build_drm(drm), build_drm(second)}, 555);
    game.write(archive.bytes, build_drm(drm), pattern(0x300, 3), pattern(4000, 4));
    ASSERT_NE(game.patch("1").output.find("Asset hash found"), std::string::npos);
    write_file(game.block, pattern(9000, 5));
    ASSERT_NE(game.patch("3", "1").output.find("Same asset"), std::string::npos);
    ASSERT_TRUE(path_exists(game.log_path(1)));

    const ToolRun run = game.reverse();

    EXPECT_EQ(run.output.find(native_lines(uninstall(1))), 0u) << run.output;
    EXPECT_EQ(game.archive(), archive.bytes);
    EXPECT_TRUE(snapshot(game.tools()).empty());
}

} // namespace
} // namespace cdrm::test
