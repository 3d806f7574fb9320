/*
 * Runs a copy of the tool on patches whose asset argument is a .txt file that names the real
 * asset, and checks console text, archive bytes and the files left behind. SetUp() builds a
 * temporary game folder around a two-section DRM and points game.asset at the list. A ToolFolder
 * holds its own copy of the tool, and a test adds a compressor before patch() if the run needs
 * one. expect_patched() judges a run that has already ended, while expect_stop() starts the run
 * itself between two snapshots.
 */
#include "fixture/game.h"
#include "fixture/message_table.h"

#include <gtest/gtest.h>

namespace cdrm::test {
namespace {

// A path without a separator works too: find_last_of gives npos, and npos + 1 wraps to 0, so the
// whole path comes back.
std::string file_name_of(const std::string& path) {
    return path.substr(path.find_last_of("\\/") + 1);
}

// What the stand-in compressor makes of a file.
Bytes fake_block(const Bytes& asset) {
    // Four letters go in front of the unchanged asset, so the block differs from it in length as
    // well: 3000 asset bytes make a block of 3004.
    const std::string text = "FAKE" + std::string(asset.begin(), asset.end());
    return Bytes(text.begin(), text.end());
}

// A copy of the tool in a folder of its own, with a compressor beside it or not.
class ToolFolder {
public:
    // The copy keeps the tool's file name but gets no compressor. A test that needs one must call
    // fake_compressor() or real_compressor() before the run.
    ToolFolder(const TempDir& temp, const std::string& name) : folder(temp.file(name)) {
        make_directory(folder);
        tool = folder + "\\" + file_name_of(tool_path());
        seen_by_tool = native_separators(folder);
        copy_file_for_test(tool_path(), tool);
    }
    // The fake takes the compressor's place under the same file name, and behaviour.txt beside it
    // selects what it does. With "wrap" the tests expect the result of fake_block(), with "delete"
    // no block at all.
    void fake_compressor(const std::string& behaviour) const {
        copy_file_for_test(fake_compressor_path(), compressor());
        write_text(folder + "\\behaviour.txt", behaviour);
    }
    void real_compressor() const { copy_file_for_test(compressor_path(), compressor()); }
    std::string compressor() const { return folder + "\\CDRM.exe"; }
    // argument.txt appears once the fake compressor has run, so tests also use its absence as
    // proof that the compressor was not started.
    std::string received_argument() const { return read_text(folder + "\\argument.txt"); }

    std::string folder;
    std::string tool;
    std::string seen_by_tool; ///< the folder as the running tool finds itself
};

class NameFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Section 2 is the one the tests patch and keeps the default values; another tag on
        // section 1 tells the two apart.
        drm.sections = {Section{}, Section{}};
        drm.sections[0].tag = 1;
        archive = build_archive({build_drm(drm)}, 40);
        game.write(archive.bytes, build_drm(drm), asset_bytes, {});
        remove_file_for_test(game.block); // the name-file route makes its own
        // The asset itself has just been written to body.drm. Pointing game.asset at the list
        // before game.write() would send the asset's bytes into the list instead.
        game.asset = game.mods("list.txt");
        write_text(game.asset, "body.drm\r\n");
    }

    ToolRun patch(const ToolFolder& tools) const {
        // SetUp() removed the file that the block argument names, so a patch that succeeds must
        // have got its block from the compressor.
        return run_tool_at(
            tools.tool,
            {game.game(), game.source, "2", game.asset, game.block, game.archive_path()},
            game.temp.path());
    }

    // What a patch from the name file prints and writes, with `block` appended.
    void expect_patched(const ToolRun& run, const ToolFolder& tools, const Bytes& block) const {
        // The asset is compressed as a copy in the tool's folder, so the append output must name
        // that copy and not game.block.
        const std::string work_copy = native_separators(tools.seen_by_tool + "\\body.drm");
        const std::uint32_t offset = append_offset(archive.bytes.size());
        // Record positions count from the start of the DRM; adding the DRM's offset turns them
        // into archive positions. Index 1 is section 2.
        const std::size_t body = first_table_record(1) + archive.offsets[0];
        const std::size_t locator = second_table_record(drm, 1) + archive.offsets[0];
        // The body is what remains after the section's drm_offset of 0x40: 3000 - 64 = 2936, which
        // replaces the old 4096.
        const std::uint32_t new_body = static_cast<std::uint32_t>(asset_bytes.size() - 0x40);
        EXPECT_EQ(
            run.output,
            native_lines(
                " Using section number: 2\nReplacing from txt file...\n" +
                append_output(work_copy, game.log_path(), offset, block.size(),
                              game.archive_path()) +
                " Asset found in first section table: drm_offset 64, "
                "new_asset_file_size " +
                std::to_string(asset_bytes.size()) + ", asset_body_size " +
                std::to_string(new_body) + "\n" + " File offset: " + std::to_string(body) +
                ", Changing asset body size from 4096 --> " + std::to_string(new_body) + "\n" +
                "Asset hash found in 2nd section table at DRM 0, Section 2, Entry "
                "offset " +
                std::to_string(locator) + "!\n" + "--Writing 1310720 at offset " +
                std::to_string(locator + 8) + "\n" + "--Writing " + std::to_string(offset) +
                " at offset " + std::to_string(locator + 12) + "\n" + "--Writing " +
                std::to_string(block.size()) + " at offset " + std::to_string(locator + 16) + "\n" +
                patch_done(game.archive_path(), "2", game.source, game.game(), game.log_path(),
                           tools.tool)));
        // The wanted archive is built from the bytes before the patch and compared whole, so a
        // write anywhere else fails too. Bytes 8 to 19 of the locator record take the archive
        // value (0x140000, printed as 1310720), the block's offset and its size.
        Bytes expected = appended(archive.bytes, block);
        put_u32(expected, body, new_body);
        put_u32(expected, locator + 8, 0x140000);
        put_u32(expected, locator + 12, offset);
        put_u32(expected, locator + 16, static_cast<std::uint32_t>(block.size()));
        EXPECT_EQ(game.archive(), expected);
        EXPECT_EQ(tools.received_argument(), work_copy);
        EXPECT_FALSE(path_exists(work_copy)) << "the work copy is deleted after the append";
        EXPECT_EQ(read_file(game.mods("body.drm")), asset_bytes) << "the asset stays as it was";
    }

    // A run that must stop with `message` after the section line, changing nothing.
    void expect_stop(const ToolFolder& tools, const std::string& message) const {
        // The tool folders lie inside the same temporary folder, so a leftover work copy, a log or
        // an argument.txt from a started compressor would show as a difference.
        const Snapshot before = snapshot(game.temp.path());
        const ToolRun run = patch(tools);
        EXPECT_EQ(run.output, native_lines(" Using section number: 2\n" + message));
        EXPECT_EQ(snapshot(game.temp.path()), before);
    }

    GameFolder game;
    Drm drm;
    Archive archive;
    const Bytes asset_bytes = pattern(3000, 8);
};

TEST_F(NameFile, CompressesTheNamedAssetBesideTheToolAndAppendsIt) {
    for (const std::string line_end : {"", "\n", "\r\n"}) {
        // Each round starts from the unpatched archive and a free first log. Without this reset
        // the second round would patch an already grown archive and log under another index.
        game.write(archive.bytes, build_drm(drm), asset_bytes, {});
        remove_log_for_test(game.log_path());
        // This comes after game.write(), which writes to game.asset and would otherwise replace
        // the list. The second line, present when there is a line end, must not become part of the
        // name.
        write_text(game.asset, "body.drm" + line_end + (line_end.empty() ? "" : "second line"));
        // The folder is named by the length of the line end (0, 1 or 2), so no round meets files
        // from another.
        const ToolFolder tools(game.temp, std::string("tools ") + std::to_string(line_end.size()));
        tools.fake_compressor("wrap");

        const ToolRun run = patch(tools);

        expect_patched(run, tools, fake_block(asset_bytes));
    }
}

TEST_F(NameFile, WorksFromAFolderWithNonAsciiName) {
    // The name mixes two-byte and three-byte UTF-8 sequences with spaces and quotes. A hex escape
    // runs on over following hex digits, so a letter from a to f right after one would change the
    // name.
    const ToolFolder tools(game.temp, "Werkzeug d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC 'q'");
    tools.fake_compressor("wrap");
    const ToolRun run = patch(tools);
    expect_patched(run, tools, fake_block(asset_bytes));
}

TEST_F(NameFile, RealCompressorBlockUnpacksToTheAssetAndTheReversalRestoresAll) {
    const ToolFolder tools(game.temp, "tools");
    tools.real_compressor();

    const ToolRun run = patch(tools);

    ASSERT_NE(run.output.find("Replacing from txt file..."), std::string::npos) << run.output;
    const Bytes patched = game.archive();
    const std::size_t offset = append_offset(archive.bytes.size());
    const std::size_t locator = second_table_record(drm, 1) + archive.offsets[0];
    // The size is read from the patched locator because the length of a real compressed block is
    // not known beforehand. The offset is asserted before it is used to cut the block out.
    const std::size_t size = get_u32(patched, locator + 16);
    ASSERT_EQ(get_u32(patched, locator + 12), offset);
    write_file(game.temp.file("block"), Bytes(patched.begin() + static_cast<long>(offset),
                                              patched.begin() + static_cast<long>(offset + size)));
    EXPECT_EQ(run_program_for_test(compressor_path(), {"--unpack", game.temp.file("block"),
                                                       game.temp.file("unpacked")}),
              0);
    EXPECT_EQ(read_file(game.temp.file("unpacked")), asset_bytes);

    // The reversal must also take the appended bytes off again, since the comparison covers the
    // archive's length.
    game.reverse();
    EXPECT_EQ(game.archive(), archive.bytes);
}

TEST_F(NameFile, StopsBeforeAnythingIsCopiedRunOrWritten) {
    const ToolFolder tools(game.temp, "tools");
    // Both folders exist before the first snapshot. Only this one has a compressor, so the first
    // stop comes from its absence and the later ones from the name file.
    const ToolFolder with_compressor(game.temp, "tools2");
    with_compressor.fake_compressor("wrap");

    expect_stop(tools, message_text("patch.no_compressor", {{"folder", tools.seen_by_tool}}));

    write_text(game.asset, "");
    expect_stop(with_compressor, message_text("patch.name_file_empty", {{"file", game.asset}}));

    write_text(game.asset, "missing.drm\n");
    expect_stop(with_compressor,
                message_text("patch.named_asset_missing",
                             {{"asset", game.mods("missing.drm")}, {"file", game.asset}}));

    // Only the first 255 characters of a line count.
    const std::string long_name(300, 'n');
    // A file with the first 200 letters as its name does exist, so falling back to a shorter name
    // would find an asset. The message must show 255 of the 300 letters.
    write_text(game.mods(long_name.substr(0, 200)), "x");
    write_text(game.asset, long_name);
    expect_stop(with_compressor, message_text("patch.named_asset_missing",
                                              {{"asset", game.mods(long_name.substr(0, 255))},
                                               {"file", game.asset}}));
}

TEST_F(NameFile, CompressorThatLosesItsFileEndsTheRun) {
    const ToolFolder tools(game.temp, "tools");
    // A snapshot would differ here, because the compressor does run and leaves argument.txt. The
    // archive, the log and that argument are checked one by one instead.
    tools.fake_compressor("delete");
    const ToolRun run = patch(tools);
    EXPECT_EQ(run.output,
              native_lines(
                  " Using section number: 2\n" +
                  message_text("patch.compressor_left_no_block",
                               {{"path", native_separators(tools.seen_by_tool + "\\body.drm")}})));
    EXPECT_EQ(game.archive(), archive.bytes);
    EXPECT_FALSE(path_exists(game.log_path()));
    EXPECT_EQ(tools.received_argument(), native_separators(tools.seen_by_tool + "\\body.drm"));
}

TEST_F(NameFile, NameFileInTheToolFolderIsRefused) {
    const ToolFolder tools(game.temp, "tools");
    tools.fake_compressor("wrap");
    // The asset exists and the compressor is in place, so the stop can come only from the asset
    // and its work copy being the same path.
    write_file(tools.folder + "\\body.drm", asset_bytes);
    game.asset = tools.folder + "\\list.txt";
    write_text(game.asset, "body.drm");
    expect_stop(tools,
                "The asset " + tools.folder +
                    "\\body.drm lies in the tool's own folder, "
                    "where its work copy would overwrite it; move the name file and the asset "
                    "to another folder. Nothing was changed\n");
}

TEST_F(NameFile, OtherExtensionsAreOrdinaryAssets) {
    const ToolFolder tools(game.temp, "tools");
    tools.fake_compressor("wrap");
    // The extension is compared with its case: list.TXT is patched as an asset, and its text is
    // not read as a name.
    game.asset = game.mods("list.TXT");
    write_text(game.asset, "body.drm");
    // SetUp() removed the block, and an ordinary asset needs one from the user.
    write_file(game.block, pattern(100, 1));
    const ToolRun run = patch(tools);
    // Only the opening is compared, so the test does not depend on what becomes of this eight-byte
    // asset later. The second line naming game.block shows that no work copy was used.
    EXPECT_EQ(run.output.find(native_lines(" Using section number: 2\n" + game.block + "\n")), 0u)
        << run.output;
    EXPECT_FALSE(path_exists(tools.folder + "\\argument.txt"));
}

} // namespace
} // namespace cdrm::test
