#include "fixture/game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace cdrm::test {
namespace {

// For the reliability report: how many bad inputs a test tried.
void report_cases(int cases) {
    std::printf("[ figures  ] bad inputs: %s: %d tried\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), cases);
}

Drm three_sections() {
    Drm drm;
    drm.sections.resize(3);
    drm.sections[0].tag = 1;
    drm.sections[2].tag = 2;
    return drm;
}

// Bad source DRMs: each run stops with its message and changes no file.
TEST(BadInputs, SourceDrmsThatDoNotHoldTheirOwnTables) {
    struct Case {
        const char* name;
        std::function<Bytes()> source;
        const char* section;
        std::string message; // after the source path
    };
    const std::string whole =
        "Give a whole DRM as the source, the second argument, and run again\n";
    const Case cases[] = {
        {"ten bytes", [] { return pattern(10, 1); }, "1",
         " is too short to hold a DRM header of 32 bytes; nothing was changed\n" + whole},
        {"gap sizes that wrap around 32 bits",
         [] {
             Bytes drm = build_drm(three_sections());
             put_u32(drm, 4, 0xFFFFFFFF);
             put_u32(drm, 8, 0xFFFFFFFF);
             return drm;
         },
         "1",
         " is too short to hold entry 1 of its 2nd section table; nothing was changed\n" + whole},
        {"a section count whose tables run past the end",
         [] {
             Bytes drm = build_drm(three_sections());
             put_u32(drm, 24, 0xFFFFFFFF);
             return drm;
         },
         "5",
         " is too short to hold entry 5 of its 2nd section table; nothing was changed\n" + whole},
    };
    for (const Case& c : cases) {
        GameFolder game;
        game.write(build_archive({build_drm(three_sections())}).bytes, c.source(), pattern(100, 2),
                   pattern(100, 3));
        const Snapshot before = snapshot(game.temp.path());
        const ToolRun run = game.patch(c.section, "1");
        const std::string shown = std::string(c.name) == "ten bytes"
                                      ? ""
                                      : std::string(" Using section number: ") + c.section + "\n";
        EXPECT_EQ(run.exit_status, 1) << c.name;
        EXPECT_EQ(run.output, native_lines(shown + "Source DRM " + game.source + c.message))
            << c.name;
        EXPECT_EQ(snapshot(game.temp.path()), before) << c.name;
    }
    report_cases(3);
}

// Entries whose resource lies past the end, or whose DRM header the end cuts
// through, are passed over; the DRM after them is patched as usual.
TEST(BadInputs, EntriesPastTheEndArePassedOver) {
    GameFolder game;
    const Drm drm = three_sections();
    // The tail keeps the new block's offset away from the old one (0x800).
    Archive archive =
        build_archive({opaque_resource(16, 1), build_drm(drm), opaque_resource(16, 2)}, 3000);
    const std::size_t end = archive.bytes.size();
    put_u32(archive.bytes, 52 + 20, 0xFFFFFFF0);                               // far past the end
    put_u32(archive.bytes, 52 + 48 + 20, static_cast<std::uint32_t>(end - 8)); // cut by the end
    put_u32(archive.bytes, end - 8, 22);
    const Bytes block = pattern(10, 1);
    game.write(archive.bytes, build_drm(drm), pattern(0x100, 1), block);

    const ToolRun run = game.patch("2");

    const std::size_t body = archive.offsets[1] + first_table_record(1);
    const std::size_t locator = archive.offsets[1] + second_table_record(drm, 1);
    const std::uint32_t offset = append_offset(end);
    EXPECT_NE(run.output.find(" File offset: " + std::to_string(body)), std::string::npos)
        << run.output;
    Bytes expected = appended(archive.bytes, block);
    put_u32(expected, body, 0x100 - 0x40);
    put_u32(expected, locator + 8, 0x140000);
    put_u32(expected, locator + 12, offset);
    put_u32(expected, locator + 16, 10);
    const Bytes now = game.archive();
    ASSERT_EQ(now.size(), expected.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        ASSERT_EQ(now[i], expected[i]) << "byte " << i << "\n" << run.output;
    }
    report_cases(2);
}

// Logs that hold junk: nothing is written from a line that is not a whole record.
TEST(BadInputs, LogsWithJunk) {
    GameFolder game{"bigfile.000.tiger"};
    const Bytes original = pattern(1000, 1);
    Bytes patched = appended(original, pattern(100, 2));
    put_u32(patched, 16, 0x5555);
    const std::string sizes = hex8(1000) + " " + hex8(static_cast<std::uint32_t>(patched.size()));

    std::string junk_lines = "\x01\x02\x7f\xfe binary";
    junk_lines += '\0';
    junk_lines += "zero";
    const std::string log = sizes + " bigfile.000.tiger\n" + std::string(300, '7') + "\n" +
                            junk_lines + "\nreplace: 123456789 1 2\n" + "replace: " + hex8(16) +
                            " " + hex8(get_u32(original, 16)) + " 00005555";
    write_file(game.archive_path(), patched);
    write_text(game.log_path(), log);

    const Snapshot junk_before = snapshot(game.temp.path());
    const ToolRun run = game.reverse();

    // The first line that is no whole record stops the log's undo before any write.
    EXPECT_EQ(run.output, native_lines("Uninstalling Tools/tiger_patch.log\nLine 2 of "
                                       "Tools/tiger_patch.log is not a complete record; the log "
                                       "was kept and nothing was changed\n" +
                                       damaged_log_advice + kept_end("", "tiger_patch.log")));
    EXPECT_EQ(snapshot(game.temp.path()), junk_before);

    // A control character is never in a line the tool writes.
    write_text(game.log_path(), sizes + " bigfile.000.tiger\n" + junk_lines);
    EXPECT_EQ(game.reverse().output,
              native_lines("Uninstalling Tools/tiger_patch.log\nLine 2 of Tools/tiger_patch.log "
                           "holds a control character, which no patch writes; the log was kept "
                           "and nothing was changed\n" +
                           damaged_log_advice + kept_end("", "tiger_patch.log")));

    // A log that is junk from its first byte is kept, and nothing changes.
    write_file(game.archive_path(), patched);
    write_text(game.log_path(), junk_lines + "\n" + sizes);
    const Snapshot before = snapshot(game.temp.path());
    EXPECT_EQ(game.reverse().output,
              native_lines("Uninstalling Tools/tiger_patch.log\nLine 1 of Tools/tiger_patch.log "
                           "holds a control character, which no patch writes; the log was kept "
                           "and nothing was changed\n" +
                           damaged_log_advice + kept_end("", "tiger_patch.log")));
    EXPECT_EQ(snapshot(game.temp.path()), before);
    report_cases(4);
}

// Folder names with blanks and letters beyond ASCII, on both platforms.
TEST(BadInputs, PathsWithBlanksAndNonAsciiLetters) {
    for (const std::string folder :
         {"Spiel \xC3\x96rdner \xC3\xBC", "jeu d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC"}) {
        GameFolder game;
        const std::string root = game.temp.file(folder);
        make_directory(root + "\\Tools");
        const std::string archive_path = root + "\\bigfile.update2.000.000.tiger";
        const Drm drm = three_sections();
        const Archive archive = build_archive({build_drm(drm)}, 30);
        write_file(archive_path, archive.bytes);
        game.write(build_archive({}).bytes, build_drm(drm), pattern(0x90, 1), pattern(20, 2));

        const ToolRun run =
            game.run({root, game.source, "2", game.asset, game.block, archive_path});

        EXPECT_NE(run.output.find(native_lines("\nLog file " + root +
                                               native_separators("/Tools/tiger_patch.log") +
                                               " was created\n")),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("Asset hash found"), std::string::npos) << run.output;
        const ToolRun reversal = run_tool({root, "tiger_patch.log"}, root);
        EXPECT_NE(
            reversal.output.find("truncate " + joined_path(root, "bigfile.update2.000.000.tiger")),
            std::string::npos)
            << reversal.output;
        EXPECT_EQ(read_file(archive_path), archive.bytes) << folder;
    }
    report_cases(2);
}

// A game folder whose path is longer than 260 characters: the reversal could not
// open its archive, so patch mode refuses it before anything changes, and a
// reversal refuses to build an archive path it cannot hold.
TEST(BadInputs, PathsLongerThan260Characters) {
    GameFolder game;
    std::string root = game.temp.path();
    while (root.size() < 280) {
        root += "\\a long folder name";
    }
    make_directory(root + "\\Tools");
    const std::string archive_path = root + "\\bigfile.update2.000.000.tiger";
    const Archive archive = build_archive({build_drm(three_sections())});
    write_file(archive_path, archive.bytes);
    game.write(build_archive({}).bytes, build_drm(three_sections()), pattern(0x90, 1),
               pattern(20, 2));
    // Windows lists no folder of such a path, so only what lies around it is compared.
    const Snapshot before = snapshot(game.temp.file("mods"));

    const ToolRun run = game.run({root, game.source, "2", game.asset, game.block, archive_path});
    EXPECT_EQ(run.output,
              native_lines(" Using section number: 2\nCannot patch with the game folder " + root +
                           ": its reversal would open the archive as " +
                           joined_path(root, "bigfile.update2.000.000.tiger") +
                           ", which is longer than 259 characters, so it could not be "
                           "undone. Move the game to a shorter path; nothing was "
                           "changed\n"));
    EXPECT_EQ(snapshot(game.temp.file("mods")), before);
    EXPECT_EQ(read_file(archive_path), archive.bytes);
    EXPECT_FALSE(path_exists(root + "\\Tools\\tiger_patch.log"));

    // Windows starts no program in a folder of such a path, so only the native
    // build can run a reversal there.
    if (!windows_build()) {
        const std::string log = "00000100 00021000 bigfile.update2.000.000.tiger";
        write_text(root + "\\Tools\\tiger_patch.log", log);
        const ToolRun reversal = run_tool({root, "tiger_patch.log"}, root);
        EXPECT_EQ(reversal.output,
                  "Uninstalling Tools/tiger_patch.log\nThe archive path " +
                      joined_path(root, "bigfile.update2.000.000.tiger") +
                      " is longer than 259 characters; Tools/tiger_patch.log was kept and "
                      "nothing was changed\nMove the game to a shorter path, and run the undo "
                      "there\n" +
                      kept_end("", "tiger_patch.log"));
        EXPECT_EQ(read_text(root + "\\Tools\\tiger_patch.log"), log);
    }
    report_cases(2);
}

} // namespace
} // namespace cdrm::test
