/*
 * Checks that patch mode refuses bad arguments with the right message, exit status 1 and no
 * changed file. SetUp() lays out a complete set of inputs, and each test spoils one of them and
 * passes it to expect_stop(), which runs the tool between two snapshots. The expected texts also
 * fix the order of the checks: a missing source or a section that is no number stops the run
 * before the line " Using section number" is printed, while a bad archive name or a missing asset
 * stops it after that line.
 */
#include "fixture/fixture.h"
#include "fixture/run_tool.h"

#include <gtest/gtest.h>

namespace cdrm::test {
namespace {

// A game folder with one archive holding one DRM of four sections, a source DRM
// for it, an asset and a compressed block.
class PatchDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // The game folder needs its Tools folder, or patch mode would stop for want of a place for
        // the log.
        make_directory(dir.file("game\\Tools"));
        Drm drm;
        drm.sections.resize(4);
        write_file(archive, build_archive({build_drm(drm)}).bytes);
        write_file(source, build_drm(drm));
        write_file(asset, pattern(0x2000, 1));
        write_file(block, pattern(700, 2));
    }

    // Runs patch mode with `section` and `archive_path`, and checks that it
    // printed `expected` and changed no file.
    void expect_stop(const std::string& section, const std::string& archive_path,
                     const std::string& expected, const std::string& source_path = {},
                     const std::string& asset_path = {}) {
        // An empty source_path or asset_path selects the fixture's own file, so neither can be
        // tested as an empty argument through this helper.
        const Snapshot before = snapshot(dir.path());
        const ToolRun run =
            run_tool({dir.file("game"), source_path.empty() ? source : source_path, section,
                      asset_path.empty() ? asset : asset_path, block, archive_path},
                     dir.path());
        EXPECT_EQ(run.exit_status, 1); // refused, nothing changed
        EXPECT_EQ(run.output, native_lines(expected)) << "section " << section;
        EXPECT_EQ(snapshot(dir.path()), before) << "section " << section;
    }

    // dir must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TempDir dir;
    const std::string archive = dir.file("game\\bigfile.update2.000.000.tiger");
    const std::string source = dir.file("src.drm");
    const std::string asset = dir.file("body.drm");
    const std::string block = dir.file("body.cdrm");
};

TEST_F(PatchDriver, MissingSourceDrm) {
    const std::string missing = dir.file("missing.drm");
    expect_stop("1", archive,
                "Cannot open file " + missing + "\n" + missing + ": " +
                    missing_file_reason(missing) +
                    "; nothing was changed\nCheck the source DRM, the second argument, and run "
                    "again\n",
                missing);
}

TEST_F(PatchDriver, SectionNumbersOutOfRange) {
    // The range is 1 to 4, so 0 and 5 are its nearest misses. 4294967295 must be held at the
    // largest int, 2147483647; cut to 32 bits it would show as -1.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"}, {"-1", "-1"}, {"+0", "0"}, {"5", "5"}, {"4294967295", "2147483647"},
    };
    for (const auto& [text, shown] : cases) {
        expect_stop(text, archive,
                    std::string(" Using section number: ") + shown +
                        "\n invalid section number: " + shown + "\nThe source DRM " + source +
                        " has sections 1 to 4; nothing was changed\nGive one of those numbers as "
                        "the third argument, and run again\n");
    }
}

// atoi reads "four" as 0 and "3rd" as 3: a section that is no number is
// refused before anything is said of the section it would be.
TEST_F(PatchDriver, SectionsThatAreNoNumberAreRefusedFirst) {
    // "3rd" is the telling case: read by atoi it would be section 3, which this DRM has, and the
    // patch would go ahead.
    for (const char* text : {"four", "abc", "", "3rd", "0x2", "-"}) {
        expect_stop(text, archive,
                    std::string("The section ") + text +
                        " is not a number; nothing was changed\nGive the section's number, "
                        "counted from 1, as the third argument, and run again\n");
    }
}

TEST_F(PatchDriver, ArchiveNamesOutsideTheFourAreRefused) {
    // The first path has an accepted name as its folder only, and the last has one followed by
    // more text, so the file name must match as a whole. None of these files exists, yet the
    // message is about the name: it is checked before the archive is opened.
    const std::string refused[] = {
        dir.file("bigfile.000.tiger/bigfile.tiger"),
        dir.file("game\\bigfile.update4.000.000.tiger"),
        dir.file("game\\bigfile.000.tiger.bak"),
    };
    for (const std::string& path : refused) {
        expect_stop("2", path,
                    " Using section number: 2\nCannot patch drm for " + path +
                        ": can only patch drm from one of the following file:\n"
                        "\tbigfile.000.tiger\n\tbigfile.update1.000.000.tiger\n"
                        "\tbigfile.update2.000.000.tiger\n\tbigfile.update3.000.000.tiger\n"
                        "Nothing was changed. Give one of these archives, in the game folder, as "
                        "the sixth argument\n");
    }
}

TEST_F(PatchDriver, MissingAsset) {
    // Section 4 is the last of the source, so this also shows that the upper end of the range is
    // accepted. The space in the name must survive the passing of arguments.
    const std::string missing = dir.file("missing body.drm");
    expect_stop("4", archive,
                " Using section number: 4\nCannot open DRM " + missing + "\n" + missing + ": " +
                    missing_file_reason(missing) +
                    "; nothing was changed\nCheck the asset, the fourth argument (or the name on "
                    "the name file's first line), and run again\n",
                {}, missing);
}

TEST_F(PatchDriver, SourceDrmTooShort) {
    const std::string tiny = dir.file("tiny.drm");
    // Ten bytes cannot hold the 32-byte header. The stop comes before the section line, as the
    // section count is not known yet.
    write_file(tiny, pattern(10, 4));
    expect_stop("1", archive,
                "Source DRM " + tiny +
                    " is too short to hold a DRM header of 32 bytes; nothing was changed\nGive a "
                    "whole DRM as the source, the second argument, and run again\n",
                tiny);

    // A header that promises three sections, and a file that ends inside the 2nd table.
    Drm drm;
    drm.sections.resize(3);
    drm.trailer = 0;
    Bytes cut = build_drm(drm);
    // Index 2 is entry 3. Keeping 12 of its bytes leaves the archive value at 8 readable but cuts
    // off the block's offset at 12 and size at 16. Section 3 is within the header's count, so the
    // range check passes and the table check has to catch it.
    cut.resize(second_table_record(drm, 2) + 12);
    const std::string short_table = dir.file("short.drm");
    write_file(short_table, cut);
    expect_stop("3", archive,
                " Using section number: 3\nSource DRM " + short_table +
                    " is too short to hold entry 3 of its 2nd section table; nothing was "
                    "changed\nGive a whole DRM as the source, the second argument, and run again\n",
                short_table);
}

} // namespace
} // namespace cdrm::test
