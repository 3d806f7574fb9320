// One folder, however it is spelled: the game folder is made a full path before
// any path is built from it, an archive's name starts after its last separator of
// either kind, the work copy takes the asset's file name only, and a name file
// saved as "ANSI" names the asset it shows in the editor.
#include "fixture/small_game.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows/utf16.h"

#include <windows.h>
#endif

namespace cdrm::test {
namespace {

const std::string patching = "Patching all CDRM reference";

// The archive a patch with the plain asset leaves, from a twin game.
struct PlainTwin {
    PlainTwin() {
        const ToolRun patch = game.patch(game.folder.asset);
        EXPECT_NE(patch.output.find(patching), std::string::npos) << patch.output;
        patched = game.folder.archive();
        log = game.folder.log();
    }
    SmallGame game;
    Bytes patched;
    std::string log;
};

void expect_reversal_restores(const SmallGame& game, const std::string& game_argument = {}) {
    const ToolRun reversal = game.reverse(game_argument);
    EXPECT_NE(reversal.output.find("truncate "), std::string::npos) << reversal.output;
    EXPECT_EQ(game.folder.archive(), game.archive.bytes) << reversal.output;
    EXPECT_TRUE(patch_logs_in(game.folder.tools()).empty()) << reversal.output;
}

TEST(PathSpellings, ArchiveNameStartsAfterTheLastSeparatorOfEitherKind) {
    const PlainTwin twin;
    SmallGame game;
    std::vector<std::string> arguments = game.patch_arguments(game.folder.asset);
    arguments.back() = game.folder.game() + "/" + game.folder.archive_name;

    const ToolRun run = game.run(arguments, game.folder.temp.path());

    EXPECT_NE(run.output.find(
                  native_lines(" Patching all CDRM reference in file: " + arguments.back() + "\n")),
              std::string::npos)
        << run.output;
    EXPECT_EQ(game.folder.archive(), twin.patched);
    EXPECT_EQ(game.folder.log(), twin.log);
    expect_reversal_restores(game);
}

// The paths the tool joins itself use the system's separator alone, with no
// "." of the user's left in them: a log and an archive of the game folder ".".
TEST(PathSpellings, PathsTheToolJoinsUseTheSystemsSeparator) {
    SmallGame game;
    std::vector<std::string> arguments = game.patch_arguments(game.folder.asset, ".");
    arguments.back() = game.folder.archive_name;
    const std::string joined = native_separators(game.folder.game() + "\\");

    const ToolRun patch = game.run(arguments, game.folder.game());
    const ToolRun reversal = game.run({".", "tiger_patch.log"}, game.folder.game());

    EXPECT_NE(patch.output.find(native_lines("\nLog file " + joined +
                                             native_separators("Tools\\tiger_patch.log") +
                                             " was created\n")),
              std::string::npos)
        << patch.output;
    EXPECT_NE(
        reversal.output.find(native_lines("truncate " + joined + game.folder.archive_name + " to " +
                                          std::to_string(game.archive.bytes.size()) + " bytes\n")),
        std::string::npos)
        << reversal.output;
    EXPECT_EQ(game.folder.archive(), game.archive.bytes);
}

// A relative game folder means the folder it names from where the run starts:
// the log is made there and printed as a full path, while a message that names
// the game folder itself keeps the user's spelling.
TEST(PathSpellings, RelativeGameFolderIsMadeFull) {
    const PlainTwin twin;
    SmallGame game;
    const std::string full = native_separators(game.folder.temp.path() + "\\game");
    {
        SCOPED_TRACE("a patch");
        const ToolRun run =
            game.run(game.patch_arguments(game.folder.asset, "game"), game.folder.temp.path());
        EXPECT_NE(run.output.find(native_lines("\nLog file " + full +
                                               native_separators("\\Tools\\tiger_patch.log") +
                                               " was created\n")),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(game.folder.archive(), twin.patched);
        expect_reversal_restores(game, ".");
    }
    {
        SCOPED_TRACE("an archive from elsewhere");
        const std::string elsewhere = game.folder.temp.file("mods\\" + game.folder.archive_name);
        write_file(elsewhere, game.archive.bytes);
        std::vector<std::string> arguments = game.patch_arguments(game.folder.asset, "game");
        arguments.back() = elsewhere;
        const Snapshot before = snapshot(game.folder.temp.path());

        const ToolRun run = game.run(arguments, game.folder.temp.path());

        const std::string reversal_archive = joined_path(full, game.folder.archive_name);
        EXPECT_EQ(run.output, native_lines(" Using section number: 2\nCannot patch " + elsewhere +
                                           ": its reversal would restore " + reversal_archive +
                                           ", the game folder's archive of that name, and that "
                                           "is another file. Give an archive that lies in the "
                                           "game folder " +
                                           full +
                                           ", or as the first argument the game folder that "
                                           "holds it; nothing was changed\n"));
        EXPECT_EQ(snapshot(game.folder.temp.path()), before);
    }
}

// The work copy is the tool's folder and the asset's file name, wherever the
// name file's line leads to the asset; nothing is made beside the asset.
TEST(PathSpellings, WorkCopyTakesTheAssetsFileNameOnly) {
    struct Case {
        const char* name_file;
        const char* line;
        const char* asset; ///< where the line leads
    };
    const Case cases[] = {
        {"mods\\sub\\list.txt", "..\\assets\\body.drm", "mods\\assets\\body.drm"},
        {"mods\\a\\b\\list.txt", "../../elsewhere/body.drm", "mods\\elsewhere\\body.drm"},
    };
    SmallGame reference; // the same asset, compressed by the same CDRM.exe
    const ToolRun compressed = reference.patch();
    ASSERT_NE(compressed.output.find(patching), std::string::npos) << compressed.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SmallGame game;
        const std::string name_file = game.folder.temp.file(c.name_file);
        const std::string asset = game.folder.temp.file(c.asset);
        make_directory(name_file.substr(0, name_file.find_last_of('\\')));
        make_directory(asset.substr(0, asset.find_last_of('\\')));
        write_file(asset, game.asset);
        write_text(name_file, std::string(c.line) + "\r\n");
        const Snapshot mods = snapshot(game.folder.temp.file("mods"));

        const ToolRun run = game.patch(name_file);

        EXPECT_NE(
            run.output.find(native_lines("Replacing from txt file...\n" + game.work_copy() + "\n")),
            std::string::npos)
            << run.output;
        EXPECT_EQ(game.folder.archive(), reference.folder.archive());
        EXPECT_EQ(snapshot(game.folder.temp.file("mods")), mods) << "nothing beside the asset";
        EXPECT_FALSE(path_exists(game.work_copy()));
    }
}

#ifdef _WIN32
// A game folder spelled "\\?\C:\...", which takes backslashes only.
TEST(PathSpellings, ExtendedLengthGameFolder) {
    const PlainTwin twin;
    SmallGame game;
    const std::string extended = "\\\\?\\" + game.folder.game();
    const std::vector<std::string> arguments = game.patch_arguments({}, extended);

    const ToolRun run = game.run(arguments, game.folder.temp.path());

    EXPECT_NE(run.output.find("\r\nLog file " + extended + "\\Tools\\tiger_patch.log was created"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(patching), std::string::npos) << run.output;
    EXPECT_FALSE(path_exists(game.work_copy()));
    expect_reversal_restores(game, extended);
}

// Wine keeps its drive letters as links in the prefix's dosdevices folder; one
// made for the test is a second drive letter for the same files.
class DriveLetter {
public:
    explicit DriveLetter(const std::string& folder) {
        wchar_t prefix[1024] = {};
        if (unix_path_for_test(folder).empty() ||
            GetEnvironmentVariableW(L"WINECONFIGDIR", prefix, std::size(prefix)) == 0) {
            why_not_ = "this is no Wine, whose drive letters a test can make";
            return;
        }
        // WINECONFIGDIR is an NT path, \??\Z:\...; its DOS form starts after \??\.
        const std::string target = unix_path_for_test(folder);
        const std::string devices =
            unix_path_for_test(platform::narrow(prefix + 4, std::wcslen(prefix + 4))) +
            "/dosdevices/";
        // Wine neither waits for a Unix program nor tells its exit status, so the
        // drive itself shows when the link is there. A letter in use is never
        // touched, and only one is tried, so that no link is made in vain.
        char letter = 'y';
        while (letter >= 'm' && (GetLogicalDrives() >> (letter - 'a') & 1u) != 0) {
            --letter;
        }
        if (letter >= 'm') {
            unix_command_for_test("/bin/ln -s \"" + target + "\" \"" + devices + letter + ":\"");
            for (int poll = 0; poll < 150 && letter_ == 0; ++poll) {
                const platform::Result<bool> same =
                    platform::same_entry(std::string(1, letter) + ":\\", folder);
                if (same.ok() && *same.value) {
                    letter_ = letter;
                    link_ = devices + letter + ":";
                }
                Sleep(20);
            }
        }
        if (letter_ == 0) {
            why_not_ = "no drive letter from M: to Y: could be made for the test's folder";
        }
    }
    ~DriveLetter() {
        if (letter_ != 0) {
            unix_command_for_test("/bin/rm \"" + link_ + "\"");
            for (int poll = 0; poll < 150 && (GetLogicalDrives() >> (letter_ - 'a') & 1u) != 0;
                 ++poll) {
                Sleep(20);
            }
        }
    }
    DriveLetter(const DriveLetter&) = delete;
    DriveLetter& operator=(const DriveLetter&) = delete;

    const std::string& why_not() const { return why_not_; }
    /// "Y:" for the drive letter made.
    std::string drive() const { return std::string(1, static_cast<char>(letter_ - 32)) + ":"; }

private:
    char letter_ = 0;
    std::string link_;
    std::string why_not_;
};

// "Y:" alone is the current folder of drive Y, here the game folder: the patch
// logs there and the reversal restores the game's archive, not one of that name
// at the drive's root.
TEST(PathSpellings, DriveRelativeGameFolder) {
    const PlainTwin twin;
    SmallGame game;
    const DriveLetter drive(game.folder.temp.path());
    if (!drive.why_not().empty()) {
        GTEST_SKIP() << drive.why_not();
    }
    const std::string y = drive.drive();
    const std::string root_archive = game.folder.temp.file(game.folder.archive_name);
    write_file(root_archive, game.archive.bytes); // at the root of Y:, the same name
    const std::string archive = y + "\\game\\" + game.folder.archive_name;
    const std::vector<std::string> arguments{
        y, y + "\\mods\\src.drm", "2", y + "\\mods\\body.drm", y + "\\mods\\body.cdrm", archive};

    const ToolRun patch = game.run(arguments, y + "\\game");

    EXPECT_NE(patch.output.find("\r\nLog file " + y + "\\game\\Tools\\tiger_patch.log was created"),
              std::string::npos)
        << patch.output;
    EXPECT_EQ(game.folder.archive(), twin.patched);
    EXPECT_EQ(game.folder.log(), twin.log);

    const ToolRun reversal = game.run({y, "tiger_patch.log"}, y + "\\game");

    EXPECT_NE(reversal.output.find("truncate " + archive + " to "), std::string::npos)
        << reversal.output;
    EXPECT_EQ(game.folder.archive(), game.archive.bytes);
    EXPECT_TRUE(patch_logs_in(game.folder.tools()).empty());
    EXPECT_EQ(read_file(root_archive), game.archive.bytes);
}

// Notepad's "ANSI" is the system's code page; a line that is no UTF-8 is read in it.
TEST(PathSpellings, AnsiNameFile) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the case is written in code page 1252, and this system's is " << GetACP();
    }
    SmallGame reference;
    ASSERT_NE(reference.patch().output.find(patching), std::string::npos);
    SmallGame game;
    write_file(game.folder.mods("caf\xC3\xA9.drm"), game.asset);
    write_text(game.name_file, "caf\xE9.drm\r\n");

    const ToolRun run = game.patch();

    const std::string work_copy = native_separators(game.tool_folder + "\\caf\xC3\xA9.drm");
    EXPECT_NE(run.output.find("Replacing from txt file...\r\n" + work_copy + "\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(game.folder.archive(), reference.folder.archive());
    EXPECT_FALSE(path_exists(work_copy));
}
#endif

} // namespace
} // namespace cdrm::test
