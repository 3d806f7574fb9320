// Hostile conditions end to end: names taken by links, FIFOs and folders, files
// that cannot be read or are held by another program, users without rights, a
// file system that fills up, broken compressors and name files from editors.
// Every run either goes round the obstacle or stops with a message that names
// it, never hangs, and never empties, replaces or writes through what it finds.
#include "fixture/game.h"
#include "fixture/holder.h"
#include "fixture/message_table.h"
#include "platform/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cdrm::test {
namespace {

namespace fs = std::filesystem;

// For the reliability report: how many hostile inputs a test tried.
void report_cases(int cases) {
    // current_test_info() is null outside a running test, so this must be called from a test body
    // or from something that body calls.
    std::printf("[ figures  ] bad inputs: %s: %d tried\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), cases);
}

// A case this platform cannot make, said once so that the report shows it.
void pass_over(const std::string& name, const std::string& why) {
    std::printf("[ not here ] %s: %s\n", name.c_str(), why.c_str());
}

// The tests join paths with backslashes, which POSIX would take as part of a file name, so the
// separators are converted first. The char8_t string then tells std::filesystem that the bytes are
// UTF-8; a plain char string would be read in the platform's narrow encoding.
fs::path native_fs_path(const std::string& utf8) {
    const std::string portable = native_separators(utf8);
    return fs::path(std::u8string(portable.begin(), portable.end()));
}

std::string file_name_of(const std::string& path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes
    // back whole; "mods\list.txt" gives "list.txt".
    return path.substr(path.find_last_of("\\/") + 1);
}

// Works on its own copy of the path, so the caller's string keeps its backslashes.
std::string with_slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Every entry's name, special files and links included, which snapshot() passes over.
std::set<std::string> names_in(const std::string& folder) {
    // A set, because directory_iterator promises no order and the callers compare two listings for
    // equality. It lists one level, without "." and "..".
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(native_fs_path(folder))) {
        const std::u8string name = entry.path().filename().u8string();
        // Copies the UTF-8 units one by one into a plain string, so names compare equal to the
        // tests' own literals on both platforms.
        names.emplace(name.begin(), name.end());
    }
    return names;
}

// The file inside is the witness: still_there checks read it back, which shows that the folder was
// neither emptied nor replaced by something of the same name.
void make_folder_with_a_file(const std::string& path) {
    make_directory(path);
    write_text(path + "\\inside.txt", "the folder's own file");
}

#ifndef _WIN32
const char* const timeout_program = "/usr/bin/timeout";
const char* const setpriv_program = "/usr/bin/setpriv";

// ASSERT_EQ leaves this helper, not the test that called it: after a failed mkfifo the case goes
// on, with the failure recorded. The same holds for the other void helpers here.
void make_fifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(native_separators(path).c_str(), 0600), 0) << path;
}

bool is_fifo(const std::string& path) {
    struct stat info {};
    // lstat looks at the entry itself, so a link to a FIFO does not count and a missing path gives
    // false. Nothing is opened, since opening a FIFO without a peer would block.
    return ::lstat(native_separators(path).c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

void set_mode(const std::string& path, mode_t mode) {
    ASSERT_EQ(::chmod(native_separators(path).c_str(), mode), 0) << path;
}

// Why this run cannot run the tool as an unprivileged user; empty when it can.
std::string no_unprivileged_runs() {
    // Changing to another user and giving files away both need root, so this is asked before
    // anything else is looked for.
    if (::geteuid() != 0) {
        return "only root can start the tool as the user nobody";
    }
    // The user is looked up here because give_to_nobody() and the setpriv command of run_bounded()
    // both rely on that account.
    if (!platform::entry_exists(setpriv_program) || ::getpwnam("nobody") == nullptr) {
        return "there is no setpriv or no user nobody";
    }
    return {};
}

// Gives the folder and everything in it to nobody, so that only the mode bits
// a case sets stand in that user's way.
void give_to_nobody(const std::string& folder) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path root = native_fs_path(folder);
    // The root is changed on its own, since the recursive iterator yields what lies below a folder
    // but not the folder itself.
    ASSERT_EQ(::lchown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lchown changes a link rather than its target. With chown a dangling link would fail
        // here, and a link that leads out of the tree would give away a file elsewhere.
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0)
            << entry.path();
    }
}
#endif

// The user a run of the tool has: the one running the tests, or nobody by way of setpriv. Fixture
// files are still made and checked by the test's own user.
enum class User { me, nobody };

void set_read_only(const std::string& path, bool read_only) {
    using fs::perms;
    // fs::permissions replaces the whole mode by default, so this sets 0444 or 0644 whatever the
    // mode was before. Undoing it therefore gives 0644, not the earlier mode.
    fs::permissions(native_fs_path(path),
                    read_only ? perms::owner_read | perms::group_read | perms::others_read
                              : perms::owner_read | perms::owner_write | perms::group_read |
                                    perms::others_read);
}

// Why a read-only archive cannot be shown here; empty when it can. The native
// build runs the tool as nobody, since root writes any file. Wine lets root
// write a read-only file too, so there the whole test must run as another user.
std::string no_read_only_archives() {
#ifndef _WIN32
    return no_unprivileged_runs();
#else
    // Asks the system instead of assuming: a probe file is made read-only and opened for reading
    // and writing through the same platform layer whose reasons the tests expect. A refusal means
    // the case can be shown here, and the answer is the empty string.
    const TempDir dir;
    write_text(dir.file("probe"), "probe");
    set_read_only(dir.file("probe"), true);
    const bool refused =
        !platform::open_regular(dir.file("probe"), platform::Access::read_write).ok();
    // Done before `dir` is destroyed, since Windows refuses to delete a file that has the
    // read-only attribute.
    set_read_only(dir.file("probe"), false);
    return refused ? ""
                   : "Wine lets root write a read-only file; the test "
                     "HostileInputs.ReadOnlyArchiveAsNobody runs this case as nobody";
#endif
}

// Runs a program the way the tests run the tool, bounded on POSIX by `timeout`,
// so that an open that waits (on a FIFO, say) fails the case instead of
// hanging the test; the Windows build relies on ctest's timeout.
ToolRun run_bounded(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& working_directory, User user = User::me) {
#ifdef _WIN32
    // There is no change of user in this branch. A case that asks for nobody must fail here, or it
    // would pass with the rights of the user running the tests.
    EXPECT_EQ(user, User::me);
    return run_captured(program, arguments, working_directory);
#else
    // The first argument of `timeout` is its limit in seconds. The finished command reads: timeout
    // 20, then setpriv with its options if the user changes, then the tool and its arguments.
    std::vector<std::string> command{"20"};
    if (user == User::nobody) {
        // Clearing the supplementary groups matters as much as the user id: root's groups would
        // otherwise stay with the process and could open files that the mode bits are meant to
        // refuse. setpriv stands inside `timeout`, so the limit covers it too.
        command.insert(command.end(),
                       {setpriv_program, "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    command.push_back(native_separators(program)); // an argument now, which no one converts
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_captured(timeout_program, command, working_directory);
#endif
}

// What the platform layer says of a path it cannot open, as the tool reports it.
std::string open_failure(const std::string& path) {
    // Opens the path for reading just to learn the refusal, so the text follows the system's
    // wording. It must be called while the obstacle is in place.
    return platform::open_regular(path, platform::Access::read).status.reason();
}

// The game of every case: one DRM in the archive whose section 2 (tag 5, hash
// 0x123456) is replaced. Small, since every run under Wine is slow.
struct Game {
    // `with_tools` false leaves the game folder without Tools, for the cases that test its absence
    // or put something else under that name.
    explicit Game(bool with_tools = true) : folder("bigfile.update2.000.000.tiger", with_tools) {
        // Section numbers on the command line count from 1 and these indexes from 0: the "2"
        // passed to the tool is sections[1], which keeps its defaults. The other section gets a
        // tag of its own, so that the two differ.
        drm.sections = {Section{}, Section{}};
        drm.sections[0].tag = 1;
        archive = build_archive({build_drm(drm)}, 40);
        // Runs in the constructor's body, after the members declared below, asset and block among
        // them, have been initialised. The source DRM written here equals the one inside the
        // archive.
        folder.write(archive.bytes, build_drm(drm), asset, block);
    }

    // Position in the archive file of section 2's record in the first table: where the DRM starts
    // plus where the record lies within it. This is the word that holds the asset's body size.
    std::size_t body() const { return archive.offsets[0] + first_table_record(1); }
    // Position of section 2's record in the second table. The three words a patch rewrites lie at
    // 8, 12 and 16 bytes from here: archive, offset and size.
    std::size_t locator() const { return archive.offsets[0] + second_table_record(drm, 1); }
    // Worked out from the size of the unpatched archive, so it stays the same after a patch has
    // made the file on disk longer.
    std::uint32_t offset() const { return append_offset(archive.bytes.size()); }
    // The body size is the asset's size less 0x40 bytes: 3000 - 64 = 2936, the number expected in
    // the output, in the archive and in the log.
    std::uint32_t new_body() const { return static_cast<std::uint32_t>(asset.size() - 0x40); }

    // The order is the tool's: game folder, source DRM, section number, asset or name file, block,
    // archive. The archive must stay last, since ArchiveOutsideTheGameFolderIsRefused replaces it
    // through back().
    std::vector<std::string> arguments(const std::string& asset_argument) const {
        return {folder.game(),  folder.source, "2",
                asset_argument, folder.block,  folder.archive_path()};
    }
    ToolRun patch(User user = User::me) const {
        return run_bounded(tool_path(), arguments(folder.asset), folder.temp.path(), user);
    }
    ToolRun reverse(User user = User::me) const {
        // Unlike a patch, the reversal runs with the game folder as its working directory, and is
        // given that folder and the name of the first log.
        return run_bounded(tool_path(), {folder.game(), "tiger_patch.log"}, folder.game(), user);
    }
    // cdrm_inspect's dry run of `patch`, which must foresee the patch's refusal.
    ToolRun plan(User user = User::me) const {
        // The same arguments as the patch behind the word "plan", so that the dry run and the real
        // run judge the same files.
        std::vector<std::string> planned = arguments(folder.asset);
        planned.insert(planned.begin(), "plan");
        return run_bounded(inspector_path(), planned, folder.temp.path(), user);
    }

    // What a patch prints when it appends a block of `size` bytes, printed as
    // `block_path`: `before_block` comes after the section line, `replay`
    // before the scan's lines.
    std::string patch_output(const std::string& block_path, std::size_t size, int log_index = 0,
                             const std::string& before_block = {},
                             const std::string& replay = {}) const {
        // The numbers come from the fixture's own positions, not from reading the result, so a
        // wrong position shows in the text as well as in the bytes. The printed 1310720 is
        // 0x140000, the word patched() expects at l + 8. With the defaults the replay text is
        // empty and the scan's lines follow the append directly.
        const std::size_t l = locator();
        return native_lines(
            " Using section number: 2\n" + before_block +
            append_output(block_path, folder.log_path(log_index), offset(), size,
                          folder.archive_path()) +
            replay + " Asset found in first section table: drm_offset 64, new_asset_file_size " +
            std::to_string(asset.size()) + ", asset_body_size " + std::to_string(new_body()) +
            "\n File offset: " + std::to_string(body()) +
            ", Changing asset body size from 4096 --> " + std::to_string(new_body()) +
            "\nAsset hash found in 2nd section table at DRM 0, Section 2, Entry offset " +
            std::to_string(l) + "!\n--Writing 1310720 at offset " + std::to_string(l + 8) +
            "\n--Writing " + std::to_string(offset()) + " at offset " + std::to_string(l + 12) +
            "\n--Writing " + std::to_string(size) + " at offset " + std::to_string(l + 16) + "\n" +
            folder.patch_done("2", log_index, tool));
    }
    // The expected archive is the old bytes with the block appended and four words rewritten: the
    // body size in the first table, then archive, offset and size in the second. Comparing whole
    // files with this also catches a stray write anywhere else.
    Bytes patched(const Bytes& appended_block) const {
        Bytes expected = appended(archive.bytes, appended_block);
        put_u32(expected, body(), new_body());
        put_u32(expected, locator() + 8, 0x140000);
        put_u32(expected, locator() + 12, offset());
        put_u32(expected, locator() + 16, static_cast<std::uint32_t>(appended_block.size()));
        return expected;
    }
    std::string log_text(const Bytes& appended_block) const {
        // The first line holds the size before, the size after and the archive's name. The size
        // line then gives position, old and new value; the locator line gives position, the old
        // archive, offset and size, then the new offset and size. The old values are what
        // reversal_output() expects to be put back.
        return native_lines(
            hex8(static_cast<std::uint32_t>(archive.bytes.size())) + " " +
            hex8(static_cast<std::uint32_t>(patched(appended_block).size())) + " " +
            folder.archive_name + "\n" +
            size_line(static_cast<std::uint32_t>(body()), 0x1000, new_body()) + "\n" +
            locator_line(static_cast<std::uint32_t>(locator() + 8), 0x1e0000, 0x800, 0x300,
                         offset(), static_cast<std::uint32_t>(appended_block.size())));
    }
    // What the reversal prints when it undoes that patch from log `index`.
    std::string reversal_output(int index, const Bytes& appended_block) const {
        // The patch read backwards: the new values stand left of each arrow and the old ones
        // right, so the size goes from 2936 back to 0x1000. The last line cuts the file to its
        // size before the patch, which drops the block and its padding.
        return native_lines(
            "Uninstalling Tools/" + file_name_of(folder.log_path(index)) +
            "\nRestore entry located at " + hex8(static_cast<std::uint32_t>(body())) + ": size " +
            hex8(new_body()) + " -> 00001000\nRestore entry located at " +
            hex8(static_cast<std::uint32_t>(locator() + 8)) + ": archive -> 001e0000 , offset " +
            hex8(offset()) + " -> 00000800 , size " +
            hex8(static_cast<std::uint32_t>(appended_block.size())) + " -> 00000300\ntruncate " +
            folder.reversal_path() + " to " + std::to_string(archive.bytes.size()) + " bytes\n");
    }
    // The game folder and the mods, without the tool's folder.
    Snapshot files() const {
        Snapshot all = snapshot(folder.game());
        for (auto& [name, bytes] : snapshot(folder.temp.file("mods"))) {
            // The prefix keeps a file in mods from taking the key of a file in the game folder.
            // The bytes can be moved because the inner snapshot is a temporary that lives just as
            // long as the loop.
            all["mods/" + name] = std::move(bytes);
        }
        return all;
    }

    // Declared first, so that it exists before the other members and before anything a derived
    // fixture builds from it, such as NameFileGame's name_file and tools.
    GameFolder folder;
    std::string tool = tool_path(); ///< the tool that runs the patch, for its last line
    Drm drm;
    Archive archive;
    // 3000 bytes against the 4096 (0x1000) that the archive records for this section, so a patch
    // has to change the body size.
    const Bytes asset = pattern(3000, 8);
    const Bytes block = pattern(700, 3);
};

// A copy of the tool in a folder of its own with the stand-in compressor, for
// the name-file route, whose work copy lands there.
struct ToolCopy {
    ToolCopy(const TempDir& temp, const std::string& behaviour)
        : folder(temp.file("tools")), tool(folder + "\\" + file_name_of(tool_path())),
          compressor(folder + "\\CDRM.exe") {
        // The folder must exist before the two copies. Both go into the same folder: the tool is
        // expected to name the CDRM.exe that lies beside it.
        make_directory(folder);
        copy_file_for_test(tool_path(), tool);
        copy_file_for_test(fake_compressor_path(), compressor);
        write_text(folder + "\\behaviour.txt", behaviour);
    }
    // A path in the folder as the running tool spells it.
    std::string seen(const std::string& name) const {
        // Messages print native separators while the tests join with backslashes, so an expected
        // path must pass through here before it is compared with output.
        return native_separators(folder + "\\" + name);
    }
    bool compressor_ran() const { return path_exists(folder + "\\argument.txt"); }

    // Declared before `tool` and `compressor`, whose initialisers use it; members are initialised
    // in this order, whatever the order in the constructor.
    std::string folder;
    std::string tool;
    std::string compressor;
};

// A game whose asset argument is a name file, mods/list.txt, naming mods/body.drm.
struct NameFileGame : Game {
    // Game is built first and writes its usual files. The members follow, and the body then turns
    // the result into the name-file route.
    explicit NameFileGame(const std::string& behaviour = "wrap", bool with_tools = true)
        : Game(with_tools), tools(folder.temp, behaviour) {
        remove_file_for_test(folder.block); // the name-file route makes its own
        write_text(name_file, "body.drm\r\n");
        // patch_output() names this tool in its last line, and here it is the copy that runs, not
        // the one at tool_path().
        tool = tools.tool;
    }
    // The name file may be given absolute or relative; a relative one is resolved against
    // `working_directory`, which is why the caller chooses both.
    ToolRun patch_from(const std::string& asset_argument,
                       const std::string& working_directory) const {
        return run_bounded(tools.tool, arguments(asset_argument), working_directory);
    }
    // Hides Game::patch(), which would run the tool at tool_path() with the asset itself. A call
    // through a Game reference would still reach that one.
    ToolRun patch() const { return patch_from(name_file, folder.temp.path()); }
    Bytes fake_block() const {
        const std::string text = "FAKE" + std::string(asset.begin(), asset.end());
        return Bytes(text.begin(), text.end());
    }

    std::string name_file = folder.mods("list.txt");
    ToolCopy tools;
};

// ---------------------------------------------------------------------------

struct Obstacle {
    std::string name;
    std::string not_here; ///< why this platform cannot make it; empty when it can
    User user = User::me;
    // Puts the obstacle at `path`. The holder belongs to the test's loop and is passed in, because
    // a hold made inside the function would end when it returned.
    std::function<void(const std::string& path, std::optional<Holder>& holder)> make;
    // Asked after `make`, and while a hold lasts, since one of these functions opens the path to
    // learn the system's words.
    std::function<std::string(const std::string& path)> reason;
    // Run after the patch, the reversal and the release of a hold, to show that the obstacle
    // outlived them unchanged.
    std::function<void(const std::string& path)> still_there;
};

#ifndef _WIN32
// A constant instead of a macro, so that both sides of each `posix ? a : b` below are compiled on
// either platform.
constexpr bool posix = true;
#else
constexpr bool posix = false;
#endif

// An existing patch log that cannot be read is never emptied, replaced or
// followed: the patch takes the next free name, the reversal says why it cannot
// open it and keeps it.
TEST(HostileInputs, PatchLogsThatCannotBeReadAreKeptAndPassedOver) {
    const std::vector<Obstacle> obstacles = {
        {"a dangling link",
         posix ? "" : "Wine makes no Windows links (CreateSymbolicLinkW does nothing)", User::me,
         [](const std::string& path, std::optional<Holder>&) {
             // The target is relative, so it is looked up in the link's own folder, where no
             // gone.log exists. The entry's name is taken although opening it finds no file.
             make_symlink_for_test("gone.log", path);
         },
         [](const std::string&) { return no_such_file(); },
         [](const std::string& path) {
             // read_symlink returns the link's own text without following it, and fails on
             // anything but a link, so a log that replaced the link would show.
             EXPECT_EQ(fs::read_symlink(native_fs_path(path)), fs::path("gone.log"));
         }},
        {"a FIFO", posix ? "" : "Windows file systems have no FIFOs", User::me,
         [](const std::string& path, std::optional<Holder>&) {
#ifndef _WIN32
             make_fifo(path);
#else
             (void)path;
#endif
         },
         [](const std::string&) { return std::string("it is a FIFO"); },
         [](const std::string& path) {
#ifndef _WIN32
             EXPECT_TRUE(is_fifo(path));
#else
             (void)path;
#endif
         }},
        {"a folder", "", User::me,
         [](const std::string& path, std::optional<Holder>&) { make_folder_with_a_file(path); },
         [](const std::string&) { return std::string("it is a directory"); },
         [](const std::string& path) {
             EXPECT_EQ(read_text(path + "\\inside.txt"), "the folder's own file");
         }},
#ifndef _WIN32
        {"a file its user may not read", no_unprivileged_runs(), User::nobody,
         [](const std::string& path, std::optional<Holder>&) {
             // The text has the form of a log's first line: size before, size after, archive name.
             // A tool that did read it would find something that looks like a log, so passing it
             // over has to come from the failed open.
             write_text(path, "00000010 00001000 bigfile.update2.000.000.tiger");
             // Mode 0 shuts out the owner too, so giving the file to nobody afterwards does not
             // open it to that user.
             set_mode(path, 0);
         },
         [](const std::string&) { return std::string("Permission denied"); },
         [](const std::string& path) {
             // The test itself runs as root here, which reads a file of mode 0, so the check needs
             // no change of mode.
             EXPECT_EQ(read_text(path), "00000010 00001000 bigfile.update2.000.000.tiger");
         }},
#else
        {"a file its user may not read", "Windows has no mode bits; a held file stands for it",
         User::me, nullptr, nullptr, nullptr},
#endif
        {"a file another program holds", posix ? "a lock on POSIX stops no reader" : "", User::me,
         [](const std::string& path, std::optional<Holder>& holder) {
             write_text(path, "00000010 00001000 bigfile.update2.000.000.tiger");
             // The file must be written before it is held. The hold then lasts through the patch
             // and the reversal, until the loop releases it.
             holder.emplace(path);
             ASSERT_TRUE(holder->holds()) << holder->state();
         },
         [](const std::string& path) { return open_failure(path); },
         [](const std::string& path) {
             EXPECT_EQ(read_text(path), "00000010 00001000 bigfile.update2.000.000.tiger");
         }},
    };
    int tried = 0;
    for (const Obstacle& obstacle : obstacles) {
        // Checked before the game is built and before `make` is called, because an obstacle that
        // cannot be made here may have null functions.
        if (!obstacle.not_here.empty()) {
            pass_over(obstacle.name, obstacle.not_here);
            continue;
        }
        ++tried;
        SCOPED_TRACE(obstacle.name);
        Game game;
        const std::string log_0 = game.folder.log_path(0);
        std::optional<Holder> holder;
        // Taken before the first run, so tiger_patch.log is occupied when the patch looks for a
        // name for its own log.
        obstacle.make(log_0, holder);
#ifndef _WIN32
        if (obstacle.user == User::nobody) {
            // After `make`, so that the obstacle, which root has just created, changes hands with
            // the rest.
            give_to_nobody(game.folder.temp.path());
        }
#endif
        const std::string reason = obstacle.reason(log_0);

        const ToolRun patch = game.patch(obstacle.user);
        // The 1 is the log's index: with tiger_patch.log taken, the patch is expected to print and
        // write tiger_patch1.log. Everything else equals a patch with no obstacle.
        EXPECT_EQ(patch.output, game.patch_output(game.folder.block, game.block.size(), 1));
        EXPECT_EQ(game.folder.archive(), game.patched(game.block));
        EXPECT_EQ(game.folder.log(1), game.log_text(game.block));

        const ToolRun reversal = game.reverse(obstacle.user);
        // The newest log goes first: log 1 is undone completely, then the reversal meets the
        // obstacle and says why it stays. The advice differs with the cause: a held file asks for
        // the other program to be closed, anything else for the file to be checked.
        EXPECT_EQ(reversal.output,
                  game.reversal_output(1, game.block) +
                      native_lines("Uninstalling Tools/tiger_patch.log\nCannot open "
                                   "Tools/tiger_patch.log\nTools/tiger_patch.log: " +
                                   reason + "; it was kept and nothing was changed\n" +
                                   (holder ? "Another program has it open: close it and run the "
                                             "undo again\n"
                                           : "Check that it can be read, and run the undo "
                                             "again\n") +
                                   kept_end("tiger_patch1.log", "tiger_patch.log")));
        // Log 1 alone describes the whole patch, so the archive is back to its first bytes even
        // though the other log could not be opened.
        EXPECT_EQ(game.folder.archive(), game.archive.bytes);
        // Comparing the whole listing shows three things at once: the undone log 1 is gone, the
        // obstacle is still there, and no lock or temporary file stayed behind.
        EXPECT_EQ(names_in(game.folder.tools()), std::set<std::string>{"tiger_patch.log"});
        // Released before still_there, which reads the file; on Windows the hold would stop that
        // read as well.
        if (holder) {
            holder->release();
        }
        obstacle.still_there(log_0);
    }
    report_cases(tried);
}

// ---------------------------------------------------------------------------

// The work copy is made only where no entry has its name, and never through a
// link: whatever is in the way stays as it was, and so does all else.
TEST(HostileInputs, WorkCopyIsMadeOnlyWhereNothingHasItsName) {
    // In the first two cases the asset itself carries the name of a file that the tool's folder
    // already has, so their `make` does nothing. The others keep body.drm and put an obstacle
    // under that name.
    struct Case {
        std::string name;
        std::string not_here;
        std::string asset_name;
        std::function<void(const NameFileGame&)> make; ///< puts the obstacle in the tool's folder
        std::function<void(const NameFileGame&)> still_there;
    };
    const std::string tool_name = file_name_of(tool_path());
    const Case cases[] = {
        {"the compressor's own name", "", "CDRM.exe", [](const NameFileGame&) {},
         [](const NameFileGame& g) {
             EXPECT_EQ(read_file(g.tools.compressor), read_file(fake_compressor_path()));
         }},
        {"the tool's own name", "", tool_name, [](const NameFileGame&) {},
         [](const NameFileGame& g) { EXPECT_EQ(read_file(g.tools.tool), read_file(tool_path())); }},
        {"a file of the user's", "", "body.drm",
         [](const NameFileGame& g) { write_text(g.tools.folder + "\\body.drm", "the user's"); },
         [](const NameFileGame& g) {
             EXPECT_EQ(read_text(g.tools.folder + "\\body.drm"), "the user's");
         }},
        {"a folder", "", "body.drm",
         [](const NameFileGame& g) { make_folder_with_a_file(g.tools.folder + "\\body.drm"); },
         [](const NameFileGame& g) {
             EXPECT_EQ(read_text(g.tools.folder + "\\body.drm\\inside.txt"),
                       "the folder's own file");
         }},
        {"a link to a file elsewhere", posix ? "" : "Wine makes no Windows links", "body.drm",
         [](const NameFileGame& g) {
             // The victim lies outside the tool's folder: a work copy written through the link
             // would overwrite it, which the read-back below would show.
             write_text(g.folder.temp.file("victim.txt"), "the victim");
             make_symlink_for_test(g.folder.temp.file("victim.txt"), g.tools.folder + "\\body.drm");
         },
         [](const NameFileGame& g) {
             EXPECT_EQ(read_text(g.folder.temp.file("victim.txt")), "the victim");
             EXPECT_EQ(fs::read_symlink(native_fs_path(g.tools.folder + "\\body.drm")),
                       native_fs_path(g.folder.temp.file("victim.txt")));
         }},
        {"a dangling link", posix ? "" : "Wine makes no Windows links", "body.drm",
         [](const NameFileGame& g) {
             // The target does not exist. Creating a file through such a link would make
             // planted.drm outside the tool's folder, so its absence is checked after the run.
             make_symlink_for_test(g.folder.temp.file("planted.drm"),
                                   g.tools.folder + "\\body.drm");
         },
         [](const NameFileGame& g) {
             EXPECT_FALSE(path_exists(g.folder.temp.file("planted.drm")))
                 << "nothing was made through the link";
             EXPECT_EQ(fs::read_symlink(native_fs_path(g.tools.folder + "\\body.drm")),
                       native_fs_path(g.folder.temp.file("planted.drm")));
         }},
        {"a link to the asset itself", posix ? "" : "Wine makes no Windows links", "body.drm",
         [](const NameFileGame& g) {
             // Here both ends of the copy are the same file: opening the link for writing would
             // empty the asset before it was read. The snapshot compared after the run includes
             // the asset.
             make_symlink_for_test(g.folder.asset, g.tools.folder + "\\body.drm");
         },
         [](const NameFileGame& g) {
             EXPECT_EQ(fs::read_symlink(native_fs_path(g.tools.folder + "\\body.drm")),
                       native_fs_path(g.folder.asset));
         }},
        {"a FIFO", posix ? "" : "Windows file systems have no FIFOs", "body.drm",
         [](const NameFileGame& g) {
#ifndef _WIN32
             make_fifo(g.tools.folder + "\\body.drm");
#else
             (void)g;
#endif
         },
         [](const NameFileGame& g) {
#ifndef _WIN32
             EXPECT_TRUE(is_fifo(g.tools.folder + "\\body.drm"));
#else
             (void)g;
#endif
         }},
    };
    int tried = 0;
    for (const Case& c : cases) {
        if (!c.not_here.empty()) {
            pass_over(c.name, c.not_here);
            continue;
        }
        ++tried;
        SCOPED_TRACE(c.name);
        NameFileGame game;
        // Written under the case's own name, and the name file is rewritten to match, since the
        // name of the work copy follows the name of the asset.
        write_file(game.folder.mods(c.asset_name), game.asset);
        write_text(game.name_file, c.asset_name + "\r\n");
        c.make(game);
        // Two views are needed: the snapshot holds the files' contents but skips links and FIFOs,
        // and the listing holds every name but no contents. Both are taken after `make`, so the
        // obstacle counts as part of the state to keep.
        const Snapshot before = snapshot(game.folder.temp.path());
        const std::set<std::string> names = names_in(game.tools.folder);

        const ToolRun run = game.patch();

        EXPECT_EQ(run.output,
                  native_lines(" Using section number: 2\nCannot make the work copy " +
                               game.tools.seen(c.asset_name) +
                               ": something of that name is already in the tool's folder (a file "
                               "of yours, or one left by a run that was stopped). Move it away "
                               "and run again; nothing was changed\n"));
        EXPECT_FALSE(game.tools.compressor_ran());
        EXPECT_EQ(snapshot(game.folder.temp.path()), before);
        EXPECT_EQ(names_in(game.tools.folder), names);
        // The game's Tools stays empty, so neither a log nor a lock file was left by the refused
        // run.
        EXPECT_TRUE(names_in(game.folder.tools()).empty());
        c.still_there(game);
    }
    report_cases(tried);
}

// A work copy this run made is removed whatever stops the run after it.
TEST(HostileInputs, WorkCopyIsRemovedWhenTheRunStopsAfterMakingIt) {
    struct Case {
        std::string name;
        std::string behaviour;
        std::function<void(const NameFileGame&)> make;
        std::function<std::string(const NameFileGame&)> message; ///< after the section line
    };
    // The two runs stop at different points. A 30-byte archive cannot hold the 52-byte header,
    // which is reported after the block was made and named; the failing compressor ends the run
    // before any block is accepted.
    const Case cases[] = {
        {"the archive is too short for its header", "wrap",
         [](const NameFileGame& g) { write_file(g.folder.archive_path(), pattern(30, 1)); },
         [](const NameFileGame& g) {
             return "Replacing from txt file...\n" + g.tools.seen("body.drm") + "\n" +
                    message_text(
                        "patch.bad_file_table",
                        {{"archive", g.folder.archive_path()},
                         {"problem", "the file is too short to hold the 52-byte archive header"}});
         }},
        {"the compressor ends with a status other than 0", "wrap 1", [](const NameFileGame&) {},
         [](const NameFileGame& g) {
             return message_text("patch.compressor_failed",
                                 {{"compressor", g.tools.seen("CDRM.exe")},
                                  {"status", "1"},
                                  {"path", g.tools.seen("body.drm")}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NameFileGame game(c.behaviour);
        c.make(game);
        const Snapshot before = game.files();
        std::set<std::string> names = names_in(game.tools.folder);

        const ToolRun run = game.patch();

        EXPECT_EQ(run.output, native_lines(" Using section number: 2\n" + c.message(game)));
        EXPECT_FALSE(path_exists(game.tools.seen("body.drm")));
        names.insert("argument.txt"); // the stand-in compressor's record of its argument
        // Equality also shows that the compressor did run in both cases: without its argument.txt
        // the sets would differ, and a work copy left behind would be one name too many.
        EXPECT_EQ(names_in(game.tools.folder), names);
        EXPECT_EQ(game.files(), before);
    }
    report_cases(static_cast<int>(std::size(cases)));
}

// What cannot be opened or locked stops the run before the work copy is made
// and the compressor runs.
TEST(HostileInputs, ArchiveOrToolsThatCannotBeUsedStopBeforeTheCompressor) {
    struct Case {
        std::string name;
        // Passed to the fixture, because Tools has to be absent from the start for the first case.
        bool with_tools;
        std::function<void(const NameFileGame&)> make;
        std::function<std::string(const NameFileGame&)> message; ///< after the section line
    };
    const Case cases[] = {
        {"the game folder has no Tools", false, [](const NameFileGame&) {},
         [](const NameFileGame& g) {
             return message_text("patch.no_tools", {{"log", g.folder.log_path()},
                                                    {"reason", no_such_file()},
                                                    {"game", g.folder.game()}});
         }},
        {"the archive is missing", true,
         [](const NameFileGame& g) { remove_file_for_test(g.folder.archive_path()); },
         [](const NameFileGame& g) {
             // Used twice: as the path the message names and as the path whose "missing" text is
             // asked for.
             const std::string archive = g.folder.archive_path();
             return message_text("patch.archive_unopenable",
                                 {{"archive", archive}, {"reason", missing_file_reason(archive)}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NameFileGame game("wrap", c.with_tools);
        c.make(game);
        const Snapshot before = snapshot(game.folder.temp.path());

        const ToolRun run = game.patch();

        EXPECT_EQ(run.output, native_lines(" Using section number: 2\n" + c.message(game)));
        EXPECT_FALSE(game.tools.compressor_ran());
        // Covers the whole temporary folder, the tool's folder included, so a work copy left
        // beside the tool would show as well as a change to the game.
        EXPECT_EQ(snapshot(game.folder.temp.path()), before);
    }
    report_cases(static_cast<int>(std::size(cases)));
}

// ---------------------------------------------------------------------------

// A compressor that cannot start, crashes, ends with a status other than 0 or
// leaves its file as it was stops the run before anything changes: whatever it
// left, the raw asset included, is never appended.
TEST(HostileInputs, CompressorFailuresChangeNothing) {
    struct Case {
        std::string name;
        std::string not_here;
        std::function<void(const ToolCopy&)> make;
        std::function<std::string(const ToolCopy&)> message; ///< after the section line
    };
    // Returns a function that makes the message later, once a case's own ToolCopy exists. It
    // captures the reason by value, because it outlives this call and a reference would dangle.
    const auto not_started = [](const std::string& posix_reason) {
        return [posix_reason](const ToolCopy& tools) {
            // Under Wine the reason is the system's own text, whatever its wording.
            const std::string reason =
                posix ? posix_reason : platform::run_program(tools.compressor, {"x"}).reason;
            return message_text("patch.compressor_not_started",
                                {{"compressor", tools.seen("CDRM.exe")}, {"reason", reason}});
        };
    };
    const auto abnormal = [](const std::string& reason) {
        return [reason](const ToolCopy& tools) {
            return message_text("patch.compressor_crashed", {{"compressor", tools.seen("CDRM.exe")},
                                                             {"reason", reason},
                                                             {"path", tools.seen("body.drm")}});
        };
    };
    const auto left_as_it_was = [](const ToolCopy& tools) {
        return message_text("patch.compressor_left_asset", {{"compressor", tools.seen("CDRM.exe")},
                                                            {"path", tools.seen("body.drm")}});
    };
    // The status is expected to decide before the file does: "keep 7" leaves the asset as it was
    // and "wrap 3" compresses it, yet both must report the status, and neither file may be
    // appended.
    const auto failed = [](int status) {
        return [status](const ToolCopy& tools) {
            return message_text("patch.compressor_failed", {{"compressor", tools.seen("CDRM.exe")},
                                                            {"status", std::to_string(status)},
                                                            {"path", tools.seen("body.drm")}});
        };
    };
    const auto behaving = [](const std::string& behaviour) {
        return [behaviour](const ToolCopy& tools) {
            write_text(tools.folder + "\\behaviour.txt", behaviour);
        };
    };
    const Case cases[] = {
        {"a text file", "",
         [](const ToolCopy& tools) { write_text(tools.compressor, "not a program\n"); },
         not_started("Permission denied")},
        {"a text file that may be run", posix ? "" : "Windows has no permission to run",
         [](const ToolCopy& tools) {
             write_text(tools.compressor, "not a program\n");
             // With the right to run it, the text file passes the permission check and fails one
             // step later, when the system finds no program format in it. That is why the expected
             // reason changes from "Permission denied" to "Exec format error".
             fs::permissions(native_fs_path(tools.compressor), fs::perms::owner_all);
         },
         not_started("Exec format error")},
        {"a folder", "",
         [](const ToolCopy& tools) {
             // The program has to go first, since a folder cannot be made under a name that is
             // taken.
             remove_file_for_test(tools.compressor);
             make_folder_with_a_file(tools.compressor);
         },
         not_started("Permission denied")},
        {"a crash", "",
         [](const ToolCopy& tools) { write_text(tools.folder + "\\behaviour.txt", "crash"); },
         abnormal(posix ? "Segmentation fault" : "exception 0xC0000005")},
        {"an abort", posix ? "" : "abort() on Windows is an ordinary exit with status 3",
         [](const ToolCopy& tools) { write_text(tools.folder + "\\behaviour.txt", "abort"); },
         abnormal("Aborted")},
        {"the file left as it was", "", behaving("keep"), left_as_it_was},
        {"the file left as it was, exit status 7", "", behaving("keep 7"), failed(7)},
        {"the file compressed, exit status 3", "", behaving("wrap 3"), failed(3)},
        {"the file compressed, exit status 255", "", behaving("wrap 255"), failed(255)},
        {"the file removed, exit status 1", "", behaving("delete 1"), failed(1)},
    };
    int tried = 0;
    for (const Case& c : cases) {
        if (!c.not_here.empty()) {
            pass_over(c.name, c.not_here);
            continue;
        }
        ++tried;
        SCOPED_TRACE(c.name);
        NameFileGame game;
        c.make(game.tools);
        const Snapshot before = game.files();

        const ToolRun run = game.patch();

        EXPECT_EQ(run.output, native_lines(" Using section number: 2\n" + c.message(game.tools)));
        EXPECT_EQ(game.files(), before) << "archive, Tools and mods as they were";
        EXPECT_FALSE(path_exists(game.tools.folder + "\\body.drm")) << "no work copy is left";
    }
    report_cases(tried);
}

// ---------------------------------------------------------------------------

enum class Kind { fifo, folder };

const char* kind_name(Kind kind) {
    return kind == Kind::fifo ? "a FIFO" : "a folder";
}

// These words must match what the tool prints after the path, as the expected messages are built
// from them.
std::string kind_reason(Kind kind) {
    return kind == Kind::fifo ? "it is a FIFO" : "it is a directory";
}

// Puts a FIFO or a folder where a file of the run belongs.
void put_special(Kind kind, const std::string& path) {
    // Roles such as the asset or the archive already have their regular file, and neither mkfifo
    // nor making a folder replaces an existing entry.
    if (path_exists(path)) {
        remove_file_for_test(path);
    }
    if (kind == Kind::folder) {
        make_folder_with_a_file(path);
        return;
    }
#ifndef _WIN32
    // Not compiled on Windows, where kinds_here() never offers a FIFO.
    make_fifo(path);
#endif
}

std::vector<Kind> kinds_here() {
    if (posix) {
        return {Kind::fifo, Kind::folder};
    }
    // Printed once for each call; the loops below evaluate their range a single time, so each test
    // says it once.
    pass_over("FIFOs", "Windows file systems have no FIFOs");
    return {Kind::folder};
}

// Inputs that are no regular file never make a run wait, and stop it with a
// message naming the path before anything changes.
TEST(HostileInputs, InputsThatAreNotRegularFilesStopBeforeAnyChange) {
    struct Role {
        std::string name;
        // A function instead of a path, because each round has a game in a new temporary folder.
        std::function<std::string(const NameFileGame&)> path;
        bool name_file_route;
        std::function<std::string(const NameFileGame&)> before; ///< the output before the refusal
    };
    const auto after_section = [](const NameFileGame&) {
        return std::string(" Using section number: 2\n");
    };
    // `before` shows how far a run gets. The source DRM is refused before the section line, the
    // asset and the name file right after it, and the block and the archive once the block's path
    // has been printed.
    const Role roles[] = {
        {"the source DRM", [](const NameFileGame& g) { return g.folder.source; }, false,
         [](const NameFileGame&) { return std::string(); }},
        {"the asset", [](const NameFileGame& g) { return g.folder.asset; }, false, after_section},
        {"the name file", [](const NameFileGame& g) { return g.name_file; }, true, after_section},
        {"the asset a name file names", [](const NameFileGame& g) { return g.folder.asset; }, true,
         after_section},
        {"the block", [](const NameFileGame& g) { return g.folder.block; }, false,
         [](const NameFileGame& g) {
             return " Using section number: 2\n" + g.folder.block + "\n";
         }},
        {"the archive", [](const NameFileGame& g) { return g.folder.archive_path(); }, false,
         [](const NameFileGame& g) {
             return " Using section number: 2\n" + g.folder.block + "\n";
         }},
    };
    int tried = 0;
    for (const Kind kind : kinds_here()) {
        for (const Role& role : roles) {
            ++tried;
            SCOPED_TRACE(std::string(kind_name(kind)) + " as " + role.name);
            NameFileGame game;
            // NameFileGame removed the block, so without this a run that takes a ready block would
            // stop at the missing file instead of at the special one.
            write_file(game.folder.block, game.block); // for the routes without a name file
            const std::string path = role.path(game);
            put_special(kind, path);
            // The FIFO or folder is already in place. A FIFO does not appear in the snapshot, but
            // the files around it do, and they must not change.
            const Snapshot before = snapshot(game.folder.temp.path());

            const ToolRun run = role.name_file_route
                                    ? game.patch_from(game.name_file, game.folder.temp.path())
                                    : run_bounded(tool_path(), game.arguments(game.folder.asset),
                                                  game.folder.temp.path());

            EXPECT_EQ(run.output,
                      native_lines(role.before(game) +
                                   message_text("patch.not_regular",
                                                {{"path", path}, {"reason", kind_reason(kind)}})));
            EXPECT_EQ(snapshot(game.folder.temp.path()), before);
            EXPECT_TRUE(names_in(game.folder.tools()).empty());
            EXPECT_FALSE(game.tools.compressor_ran());
        }
    }
    report_cases(tried);
}

// An asset log that is no regular file cannot be replayed: the run says so and
// finds the entries by the scan.
TEST(HostileInputs, AssetLogThatIsNotARegularFileFallsBackToTheScan) {
    int tried = 0;
    for (const Kind kind : kinds_here()) {
        ++tried;
        SCOPED_TRACE(kind_name(kind));
        Game game;
        // The asset log lies beside the asset in mods and is named for the section number, here 2.
        const std::string asset_log = game.folder.mods("2.log");
        put_special(kind, asset_log);

        const ToolRun run = game.patch();

        // The extra text goes into the `replay` place, between the append and the scan's lines. It
        // has no newline at its end because patch_output() continues on the same line with " Asset
        // found".
        EXPECT_EQ(run.output, game.patch_output(game.folder.block, game.block.size(), 0, {},
                                                "\n Log file detected!\n" + asset_log +
                                                    "\n Error!\n Log file cannot be read\n\n\n"
                                                    "Scanning for entries..."));
        // Archive and log equal those of a run without any asset log, so the unreadable one cost
        // nothing but the message.
        EXPECT_EQ(game.folder.archive(), game.patched(game.block));
        EXPECT_EQ(game.folder.log(), game.log_text(game.block));
    }
    report_cases(tried);
}

// ---------------------------------------------------------------------------

// A name file's folder ends at its last slash as well as at a backslash: the
// asset is the one beside the name file, not one of that name in the working
// directory.
TEST(HostileInputs, NameFilePathsWithOnlySlashesFindTheAssetBesideTheNameFile) {
    const std::pair<const char*, bool> cases[] = {
        {"an absolute path", true}, {"a path relative to the working directory", false}};
    for (const auto& [name, absolute] : cases) {
        SCOPED_TRACE(name);
        NameFileGame game;
        // Same name and same 3000 bytes as the right asset, but other contents. Taking the wrong
        // one would leave the sizes in the output alone and show in the archive's bytes.
        write_file(game.folder.temp.file("body.drm"), pattern(3000, 99)); // the decoy
        // The relative path is resolved from the temporary folder, the working directory, which is
        // also where the decoy lies.
        const std::string name_file = absolute ? with_slashes(game.name_file) : "mods/list.txt";
        // Guards the test itself: with a backslash left in the path, the slash would no longer be
        // what ends the folder.
        ASSERT_EQ(name_file.find('\\'), std::string::npos);

        const ToolRun run = game.patch_from(name_file, game.folder.temp.path());

        const std::string work_copy = game.tools.seen("body.drm");
        EXPECT_EQ(run.output, game.patch_output(work_copy, game.fake_block().size(), 0,
                                                "Replacing from txt file...\n"));
        EXPECT_EQ(game.folder.archive(), game.patched(game.fake_block()));
        EXPECT_EQ(read_text(game.tools.folder + "\\argument.txt"), work_copy);
        EXPECT_EQ(read_file(game.folder.temp.file("body.drm")), pattern(3000, 99));
    }
    report_cases(static_cast<int>(std::size(cases)));
}

// The reversal restores the game folder's archive of the logged name, so an
// archive from anywhere else is refused before anything changes.
TEST(HostileInputs, ArchiveOutsideTheGameFolderIsRefused) {
    // The first member does double duty: it names the case and is the word the message ends its
    // finding with, "and that is another file" or "and that is missing".
    const std::pair<const char*, bool> cases[] = {{"another file", true}, {"missing", false}};
    for (const auto& [what, game_has_one] : cases) {
        SCOPED_TRACE(what);
        Game game;
        const std::string elsewhere = game.folder.temp.file("elsewhere");
        make_directory(elsewhere);
        const std::string archive = elsewhere + "\\" + game.folder.archive_name;
        // Same name and same bytes as the game's archive, so nothing but the folder it lies in can
        // be the reason for the refusal.
        write_file(archive, game.archive.bytes);
        if (!game_has_one) {
            remove_file_for_test(game.folder.archive_path());
        }
        const Snapshot before = snapshot(game.folder.temp.path());
        std::vector<std::string> arguments = game.arguments(game.folder.asset);
        // The archive is the last argument that arguments() builds.
        arguments.back() = archive;

        const ToolRun run = run_bounded(tool_path(), arguments, game.folder.temp.path());

        EXPECT_EQ(run.output,
                  native_lines(" Using section number: 2\nCannot patch " + archive +
                               ": its reversal would restore " + game.folder.reversal_path() +
                               ", the game folder's archive of that name, and that is " + what +
                               ". Give an archive that lies in the game folder " +
                               game.folder.game() +
                               ", or as the first argument the game folder that holds it; nothing "
                               "was changed\n"));
        EXPECT_EQ(snapshot(game.folder.temp.path()), before);
    }
    report_cases(static_cast<int>(std::size(cases)));
}

// Name files as Notepad saves them.
TEST(HostileInputs, NameFilesSavedByNotepad) {
    // Gives each character two bytes after the byte-order mark, which is right for ASCII alone.
    // "body.drm\r\n" has 10 characters and becomes 2 + 20 = 22 bytes; 'b' is 'b', 0 in
    // little-endian order and 0, 'b' in big-endian.
    const auto utf16 = [](const std::string& text, bool little_endian) {
        std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : text) {
            // The braces make a string of exactly these two characters; parentheses would choose
            // the constructor that takes a count and a character.
            bytes += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
        }
        return bytes;
    };
    {
        SCOPED_TRACE("UTF-8 with a byte-order mark");
        NameFileGame game;
        // The literal is split because a hex escape takes every hex digit that follows it: joined,
        // the 'b' of "body" would become part of \xBF.
        write_text(game.name_file, "\xEF\xBB\xBF"
                                   "body.drm\r\n");
        const ToolRun run = game.patch();
        const std::string work_copy = game.tools.seen("body.drm");
        // The work copy is called body.drm without the mark's three bytes, so the mark was not
        // taken as part of the asset's name.
        EXPECT_EQ(run.output, game.patch_output(work_copy, game.fake_block().size(), 0,
                                                "Replacing from txt file...\n"));
        EXPECT_EQ(game.folder.archive(), game.patched(game.fake_block()));
    }
    for (const bool little_endian : {true, false}) {
        SCOPED_TRACE(little_endian ? "UTF-16 LE" : "UTF-16 BE");
        NameFileGame game;
        write_text(game.name_file, utf16("body.drm\r\n", little_endian));
        const Snapshot before = snapshot(game.folder.temp.path());
        const ToolRun run = game.patch();
        EXPECT_EQ(run.output,
                  native_lines(" Using section number: 2\nThe name file " + game.name_file +
                               " is saved as UTF-16; save it as UTF-8 (or ANSI) and "
                               "run again. Nothing was changed\n"));
        EXPECT_EQ(snapshot(game.folder.temp.path()), before);
        EXPECT_FALSE(game.tools.compressor_ran());
    }
    // One UTF-8 file and two UTF-16 files.
    report_cases(3);
}

// ---------------------------------------------------------------------------

// A reversal where there is no Tools folder is in the wrong folder: it is
// refused, and says where the game folder is likely to be. A Tools without
// logs is a game with nothing to undo.
TEST(HostileInputs, ReversalWithoutToolsIsRefusedWithWhereToRunIt) {
    const char* const elsewhere =
        "run it in the folder that holds Tools and the bigfile archives\n";
    const struct {
        const char* name;
        bool with_tools;
        bool tools_is_a_file;
        bool in_tools;
    } cases[] = {{"no Tools", false, false, false},
                 {"Tools is a file", false, true, false},
                 {"run inside Tools", true, false, true},
                 {"Tools without logs", true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tools must be absent for the case that puts a file of that name in its place.
        Game game(c.with_tools);
        if (c.tools_is_a_file) {
            write_text(game.folder.tools(), "not a folder");
        }
        const Snapshot before = snapshot(game.folder.temp.path());
        const std::string here = c.in_tools ? game.folder.tools() : game.folder.game();
        // The game folder is given as ".", so the message has to work out the full path from the
        // working directory, which is what `shown` expects.
        const ToolRun run = run_bounded(tool_path(), {".", "tiger_patch.log"}, here, User::me);
        const std::string shown = native_separators(here);
        // True for one case alone, a Tools folder without logs: nothing to undo is a success with
        // status 0. The other three cases are refused with status 1.
        if (c.with_tools && !c.in_tools) {
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.output, native_lines("No patch log was found in " +
                                               native_separators(game.folder.tools()) +
                                               ", so there is nothing to undo\n"));
        } else {
            EXPECT_EQ(run.exit_status, 1);
            // Run inside Tools, the message recognises the folder and gives the command that goes
            // one level up; the other two cases get the general advice.
            EXPECT_EQ(run.output,
                      native_lines("There is no Tools folder in " + shown +
                                   ", so no patch log can be found there and nothing was "
                                   "changed; " +
                                   (c.in_tools ? shown +
                                                     " looks like the Tools folder of the game "
                                                     "folder " +
                                                     native_separators(game.folder.game()) +
                                                     ": to run it there, type in this folder: "
                                                     "cd .. && " +
                                                     typed_in_game(". tiger_patch.log") + "\n"
                                               : std::string(elsewhere))));
        }
        EXPECT_EQ(snapshot(game.folder.temp.path()), before);
    }
    report_cases(static_cast<int>(std::size(cases)));
}

// "Log file could not be created" is followed by the log's path and the system's
// reason. A Tools that is no folder cannot be locked either, so that run stops
// before it opens the block.
TEST(HostileInputs, LogThatCannotBeCreatedSaysWhy) {
    struct Case {
        std::string name;
        std::string not_here;
        User user;
        std::function<void(const Game&)> make;
        std::string posix_reason;
        // Tells whether the run gets as far as printing the block's path, and with that which of
        // the two messages it ends with.
        bool block_opened;
    };
    const Case cases[] = {
        {"Tools is a file", "", User::me,
         [](const Game& g) { write_text(g.folder.tools(), "not a folder"); }, "Not a directory",
         false},
#ifndef _WIN32
        {"Tools may not be written by its user", no_unprivileged_runs(), User::nobody,
         [](const Game& g) {
             // Everything goes to nobody first, and Tools then goes back to root: in the other
             // order the first call would take it again. With mode 0755 nobody can enter and list
             // Tools but cannot create a file in it.
             give_to_nobody(g.folder.temp.path());
             ASSERT_EQ(::lchown(native_separators(g.folder.tools()).c_str(), 0, 0), 0);
             set_mode(g.folder.tools(), 0755);
         },
         "Permission denied", true},
#endif
    };
    int tried = 0;
    for (const Case& c : cases) {
        if (!c.not_here.empty()) {
            pass_over(c.name, c.not_here);
            continue;
        }
        ++tried;
        SCOPED_TRACE(c.name);
        Game game(false);
        if (c.user == User::nobody) {
            // Made for this case alone, since the other one needs the name free for its file.
            make_directory(game.folder.tools());
        }
        c.make(game);
        const Snapshot before = snapshot(game.folder.temp.path());
        // Lists the game folder's names next to the snapshot, so an entry that snapshot() passes
        // over would still be noticed.
        const std::set<std::string> names = names_in(game.folder.game());
        // Under Wine the reason is the system's own text, whatever its wording.
        const std::string reason =
            posix ? c.posix_reason
                  : platform::create_new(game.folder.tools() + "\\tiger_patch.log.partial")
                        .status.reason();

        // Without a folder Tools there is nothing to lock: the run stops before the block.
        const std::string refusal = message_text(
            c.block_opened ? "patch.log_not_created" : "patch.no_tools",
            {{"log", game.folder.log_path()}, {"reason", reason}, {"game", game.folder.game()}});
        // Run before the patch, on the same untouched files: the dry run must foresee the refusal
        // in the same words, and itself change nothing.
        const ToolRun dry = game.plan(c.user);
        EXPECT_EQ(dry.exit_status, 1);
        EXPECT_EQ(dry.output,
                  native_lines("The patch would stop, changing nothing, and say:\n" + refusal));

        const ToolRun run = game.patch(c.user);

        // The dry run printed the bare refusal. The patch prints the section line first, and the
        // block's path too if it got that far.
        EXPECT_EQ(run.output,
                  native_lines(" Using section number: 2\n" +
                               (c.block_opened ? game.folder.block + "\n" : std::string()) +
                               refusal));
        EXPECT_EQ(snapshot(game.folder.temp.path()), before);
        EXPECT_EQ(names_in(game.folder.game()), names);
    }
    report_cases(tried);
}

#ifndef _WIN32
// A tmpfs of a few pages mounted on a folder, unmounted at destruction.
class SmallFileSystem {
public:
    // The mount hides whatever the folder held, so a user of this class has to fill the folder
    // again afterwards.
    SmallFileSystem(const std::string& folder, const std::string& size)
        : folder_(native_separators(folder)) {
        // Without root, mount is not even tried. A failed mount leaves mounted_ false as well, and
        // the test can then skip itself.
        mounted_ = ::geteuid() == 0 &&
                   run_program_for_test(
                       "/bin/mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder_}) == 0;
    }
    // Unmounts only what was mounted here. The object must go before the temporary folder under it
    // is removed, since a mount point cannot be deleted.
    ~SmallFileSystem() {
        if (mounted_) {
            EXPECT_EQ(run_program_for_test("/bin/umount", {folder_}), 0);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};
#endif

// An archive that cannot take the block is cut back and its log removed: the
// run changed nothing, and its message blames the archive, not the log.
TEST(HostileInputs, AppendThatDoesNotFitIsTakenBack) {
#ifdef _WIN32
    report_cases(0);
    GTEST_SKIP() << "Wine cannot make a small full file system; the native build tests this";
#else
    // The file system has 64 KiB. A block of 200 KiB (204800 bytes) is larger than all of it, so
    // writing the block fails; one of 20 KiB (20480 bytes) has room, and the failure comes with
    // the zeros that follow.
    const std::pair<const char*, std::size_t> cases[] = {
        {"the block does not fit", 200 * 1024},
        {"the block fits, the zeros after it do not", 20 * 1024},
    };
    int tried = 0;
    for (const auto& [name, block_size] : cases) {
        SCOPED_TRACE(name);
        Game game;
        // Declared after `game`, so it is destroyed first and the folder is unmounted before the
        // game's temporary folder is cleaned up.
        const SmallFileSystem small(game.folder.game(), "64k");
        if (!small.mounted()) {
            report_cases(tried);
            GTEST_SKIP() << "a tmpfs cannot be mounted here (it needs root)";
        }
        ++tried;
        // The Tools and the archive that Game wrote now lie hidden under the mount, so both are
        // made again on the small file system, this time with the case's block.
        make_directory(game.folder.tools());
        const Bytes block = pattern(block_size, 5);
        game.folder.write(game.archive.bytes, build_drm(game.drm), game.asset, block);

        const ToolRun run = game.patch();

        const std::string log = game.folder.log_path();
        // The lines up to the CDRM size are expected as usual, since the disk fills up after they
        // are printed. The closing message then gives the system's reason and the size the archive
        // was cut back to.
        EXPECT_EQ(
            run.output,
            native_lines(" Using section number: 2\n" + game.folder.block + "\n\nLog file " + log +
                         " was created\n\n\n-Append cdrm to file offset " +
                         std::to_string(game.offset()) +
                         "\n-Adjusted offset for section entry: " + std::to_string(game.offset()) +
                         ", CDRM size: " + std::to_string(block_size) + "\n" +
                         message_text("patch.append_taken_back",
                                      {{"archive", game.folder.archive_path()},
                                       {"reason", "No space left on device"},
                                       {"size", std::to_string(game.archive.bytes.size())},
                                       {"log", log}})));
        EXPECT_EQ(run.output.find("Log file could not"), std::string::npos);
        // Checked byte for byte: the archive has its old length again, and none of its tables was
        // rewritten before the append failed.
        EXPECT_EQ(game.folder.archive(), game.archive.bytes);
        EXPECT_TRUE(names_in(game.folder.tools()).empty());
    }
    report_cases(tried);
#endif
}

// ---------------------------------------------------------------------------

// An archive another program holds, or that its user may not write: patch and
// reversal stop before any change, and once it is free the reversal restores it.
TEST(HostileInputs, ArchivesThatAreHeldOrReadOnly) {
    struct Case {
        std::string name;
        std::string not_here;
        // Also decides how the case is set up and which advice the reversal gives: check the
        // archive's rights, or close the other program.
        bool read_only; ///< else held by another program
        User user;
        std::function<std::string(const Game&)> patch_message;    ///< after the section line
        std::function<std::string(const Game&)> reversal_message; ///< after "Uninstalling"
    };
    // What the system says to the tool's open, as the tool's user.
    const auto refusal = [](const Game& g, bool read_only) -> std::string {
        // The test runs as root, so its own attempt to open the archive would succeed. The reason
        // that nobody gets is taken from the error code instead.
        if (posix && read_only) {
            return std::strerror(EACCES);
        }
        // Otherwise the test meets the same refusal as the tool, so it tries the open itself. This
        // has to happen while the hold or the read-only mode is in place.
        return platform::open_regular(g.folder.archive_path(), platform::Access::read_write)
            .status.reason();
    };
    // Returns the message as a function, because the reason can be learnt only after the case has
    // set up its obstacle. `refusal` is captured by value, as the returned function outlives this
    // call.
    const auto cannot_open = [refusal](bool read_only) {
        return [refusal, read_only](const Game& g) {
            return g.folder.block + "\n" +
                   message_text(
                       read_only || posix ? "patch.archive_unopenable" : "patch.archive_held",
                       {{"archive", g.folder.archive_path()}, {"reason", refusal(g, read_only)}});
        };
    };
    const auto cannot_open_for_reversal = [refusal](bool read_only) {
        return [refusal, read_only](const Game& g) {
            const std::string archive = g.folder.reversal_path();
            // After the reason come two things: that the log was kept, which is what lets the undo
            // be run again, and the advice that fits the cause.
            return "Cannot open " + archive + " for patch reversal\n" + archive + ": " +
                   refusal(g, read_only) +
                   "; Tools/tiger_patch.log was kept and nothing was changed\n" +
                   (read_only ? "Check that the archive can be written (not read-only, on a drive "
                                "that can be written), and run the undo again\n"
                              : "Another program, often the game, has it open: close it and run "
                                "again\n");
        };
    };
    // On POSIX the holder's lock is met as the lock of another run, so those messages speak of
    // one. The lambdas are wrapped in std::function because the two sides of the conditional are
    // different closure types and need one common type.
    const Case cases[] = {
        {"held by another program", "", false, User::me,
         posix ? std::function<std::string(const Game&)>([](const Game& g) {
             return "Another run of the tool is working on " + g.folder.archive_path() +
                    "; nothing was changed. Try again once it has finished\n";
         })
               : cannot_open(false),
         posix ? std::function<std::string(const Game&)>([](const Game& g) {
             return "Another run of the tool is working on " + g.folder.reversal_path() +
                    " (Resource temporarily unavailable); Tools/tiger_patch.log was kept and "
                    "nothing was changed. Try again once it has finished\n";
         })
               : cannot_open_for_reversal(false)},
        {"read-only, for a user without rights", no_read_only_archives(), true,
         posix ? User::nobody : User::me, cannot_open(true), cannot_open_for_reversal(true)},
    };
    int tried = 0;
    for (const Case& c : cases) {
        if (!c.not_here.empty()) {
            pass_over(c.name, c.not_here);
            continue;
        }
        ++tried;
        SCOPED_TRACE(c.name);
        Game game;
        // The patch runs undisturbed and as the test's own user, so that there is a log to reverse
        // later. If it fails, the rest of the case would mean nothing, hence ASSERT.
        ASSERT_EQ(game.patch().output, game.patch_output(game.folder.block, game.block.size()));
        const Snapshot patched = snapshot(game.folder.temp.path());
        std::optional<Holder> holder;
        if (c.read_only) {
#ifndef _WIN32
            give_to_nobody(game.folder.temp.path());
#endif
            // After the change of owner, nobody owns the archive, and its read-only mode is what
            // stands in the way. The log and the folder stay writable to that user.
            set_read_only(game.folder.archive_path(), true);
        } else {
            holder.emplace(game.folder.archive_path());
            ASSERT_TRUE(holder->holds()) << holder->state();
        }

        // The dry run tries the archive as the patch will, and says what the patch will.
        std::string stop = c.patch_message(game);
        // The dry run does not print the block's path, so that line is cut from the expected text:
        // the path and its newline, size() + 1 characters. The message about another run has no
        // such line and stays whole.
        if (stop.compare(0, game.folder.block.size(), game.folder.block) == 0) {
            stop.erase(0, game.folder.block.size() + 1);
        }
        const ToolRun dry = game.plan(c.user);
        // On POSIX another program's lock on the archive is what a run's lock is.
        const bool another_run = stop.rfind("Another run of the tool", 0) == 0;
        // The dry run tells a passing obstacle from a lasting one by its status: 4 when another
        // run is at work, 1 when the patch would be refused.
        EXPECT_EQ(dry.exit_status, another_run ? 4 : 1);
        EXPECT_EQ(dry.output,
                  native_lines("The patch would stop, changing nothing, and say:\n" + stop));
        // The message is made anew here, with the obstacle still in place, because on Windows its
        // reason comes from trying the archive.
        EXPECT_EQ(game.patch(c.user).output,
                  native_lines(" Using section number: 2\n" + c.patch_message(game)));
        EXPECT_EQ(game.reverse(c.user).output,
                  native_lines("Uninstalling Tools/tiger_patch.log\n" + c.reversal_message(game) +
                               kept_end("", "tiger_patch.log")));

        // The hold ends before the snapshot below, which has to read the archive.
        if (holder) {
            holder->release();
        }
        if (c.read_only) {
            set_read_only(game.folder.archive_path(), false);
        }
        // The dry run, the refused patch and the refused reversal together left the files as the
        // first patch made them.
        EXPECT_EQ(snapshot(game.folder.temp.path()), patched);
        // The same user now succeeds with the log that was kept, which shows that the refusal did
        // not use it up.
        EXPECT_EQ(game.reverse(c.user).output,
                  game.reversal_output(0, game.block) +
                      native_lines(all_undone(game.folder.archive_name)));
        EXPECT_EQ(game.folder.archive(), game.archive.bytes);
    }
    report_cases(tried);
}

// Runs the tool, where the native build can, under a limit of 256 MiB of address
// space: memory must not follow the counts read from the files. Sanitizers
// reserve far more than that, and Windows has no such limit.
ToolRun run_with_bounded_memory(const GameFolder& game, const std::vector<std::string>& arguments) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    // __SANITIZE_ADDRESS__ is what GCC defines under AddressSanitizer, whose shadow memory would
    // not fit in the limit.
    const bool limit = false;
#else
    const bool limit = !windows_build() && path_exists("/usr/bin/prlimit");
#endif
    if (!limit) {
        return game.run(arguments);
    }
    // 268435456 is 256 x 1024 x 1024. prlimit sets the limit and then becomes the tool, so the
    // arguments after the tool's path are the tool's own.
    std::vector<std::string> limited{"--as=268435456", tool_path()};
    limited.insert(limited.end(), arguments.begin(), arguments.end());
    return run_captured("/usr/bin/prlimit", limited, game.temp.path());
}

// Counts that span an archive of nearly 2 GiB (sparse, so it costs no disk) are
// read a slice at a time: a file table that fills the archive, a 2nd section
// table of 0x02e8ba2e records in the additional-asset pass, an asset log of
// more records than a patch holds. Each run ends with its own message.
TEST(HostileInputs, CountsThatSpanTheFilesEndWithTheirMessage) {
    // 2^31 - 2^20 = 2146435072 bytes, 1 MiB below 2 GiB, which leaves room for the small block
    // within 31 bits. The 64-bit type matters: 2^31 does not fit in a 32-bit signed integer.
    constexpr std::int64_t size = (std::int64_t{1} << 31) - (std::int64_t{1} << 20);
    Drm drm;
    drm.sections.resize(1);
    // 4096 bytes, so the expected body size is 4096 - 64 = 4032.
    const Bytes asset = pattern(0x1000, 1);
    const Bytes block = pattern(100, 2);
    const auto refusal = [](const GameFolder& game, const std::string& id) {
        return native_lines(
            " Using section number: 1\n" + game.block + "\n" +
            message_text(
                id, {{"archive", game.archive_path()}, {"section", "1"}, {"drm", game.source}}));
    };
    int tried = 0;
    {
        SCOPED_TRACE("a file table that fills the archive");
        GameFolder game;
        Bytes header = build_archive({}).bytes;
        // The word at offset 12 is the number of records in the file table. (2146435072 - 52) / 24
        // rounds down to 89434792, so the last record ends 12 bytes before the end of the file:
        // the count is as large as it can be and still fit.
        put_u32(header, 12, static_cast<std::uint32_t>((size - 52) / 24));
        game.write(header, build_drm(drm), asset, block);
        // Grows the small file without writing to it. The added part reads as zeros, so the
        // table's records are all zero and nothing in them matches the asset.
        resize_for_test(game.archive_path(), size);

        const ToolRun run = run_with_bounded_memory(
            game, {game.game(), game.source, "1", game.asset, game.block, game.archive_path()});

        EXPECT_EQ(run.output, refusal(game, "patch.nothing_to_rewrite"));
        EXPECT_EQ(file_size_for_test(game.archive_path()), size);
        EXPECT_TRUE(patch_logs_in(game.tools()).empty());
        ++tried;
    }
    {
        SCOPED_TRACE("a 2nd section table of 0x02e8ba2e records in the additional-asset pass");
        GameFolder game;
        // A DRM of 32 bytes whose word at offset 24 claims 0x02e8ba2e, or 48806446, records. Kept
        // in memory at even 8 bytes each, they would pass the 256 MiB limit.
        Bytes huge(32, 0);
        put_u32(huge, 0, 22);
        put_u32(huge, 24, 0x02e8ba2e);
        // The ordinary DRM comes first and holds the entry to patch; the one with the huge count
        // is there for the additional-asset pass to read.
        const Archive archive = build_archive({build_drm(drm), huge});
        game.write(archive.bytes, build_drm(drm), asset, block);
        resize_for_test(game.archive_path(), size);

        // The "1" after the archive asks for the additional-asset pass, which the other runs here
        // leave out.
        const ToolRun run =
            run_with_bounded_memory(game, {game.game(), game.source, "1", game.asset, game.block,
                                           game.archive_path(), "1"});

        // Taken from the grown size, not from archive.bytes, because the block goes to the end of
        // the file as it lies on disk.
        const std::uint32_t offset = append_offset(static_cast<std::size_t>(size));
        const std::size_t body = archive.offsets[0] + first_table_record(0);
        const std::size_t locator = archive.offsets[0] + second_table_record(drm, 0);
        EXPECT_EQ(
            run.output,
            native_lines(" Using section number: 1\n" +
                         append_output(game.block, game.log_path(), offset, block.size(),
                                       game.archive_path()) +
                         " Asset found in first section table: drm_offset 64, new_asset_file_size "
                         "4096, asset_body_size 4032\n File offset: " +
                         std::to_string(body) +
                         ", Changing asset body size from 4096 --> 4032\nAsset hash found in 2nd "
                         "section table at DRM 0, Section 1, Entry offset " +
                         std::to_string(locator) + "!\n--Writing 1310720 at offset " +
                         std::to_string(locator + 8) + "\n--Writing " + std::to_string(offset) +
                         " at offset " + std::to_string(locator + 12) +
                         "\n--Writing 100 at offset " + std::to_string(locator + 16) +
                         "\n Looking for additional assets...\n" + game.patch_done("1")));
        // Just the two rewrites of the ordinary DRM are logged: the pass over the huge table ran
        // to its end and found nothing to add.
        EXPECT_EQ(
            game.log(),
            native_lines(hex8(static_cast<std::uint32_t>(size)) + " " +
                         hex8(static_cast<std::uint32_t>(file_size_for_test(game.archive_path()))) +
                         " " + game.archive_name + "\n" +
                         size_line(static_cast<std::uint32_t>(body), 0x1000, 4032) + "\n" +
                         locator_line(static_cast<std::uint32_t>(locator + 8), 0x1e0000, 0x800,
                                      0x300, offset, 100)));
        game.reverse();
        // The size shows that the reversal cut off the block; reading back nearly 2 GiB to compare
        // the contents is avoided.
        EXPECT_EQ(file_size_for_test(game.archive_path()), size);
        EXPECT_TRUE(patch_logs_in(game.tools()).empty());
        ++tried;
    }
    {
        SCOPED_TRACE("an asset log of more records than a patch holds");
        GameFolder game;
        const Archive archive = build_archive({build_drm(drm)});
        game.write(archive.bytes, build_drm(drm), asset, block);
        const std::string record =
            "\n" +
            size_line(static_cast<std::uint32_t>(archive.offsets[0] + first_table_record(0)), 0, 0);
        std::string log = "00000000 00000000 bigfile.update2.000.000.tiger";
        // Reserves the final length up front, so that about a million appends do not reallocate
        // and copy the growing string.
        log.reserve(log.size() + record.size() * ((std::size_t{1} << 20) + 1));
        // The bound is inclusive: i runs from 0 to 2^20, which writes 1048577 records, the same
        // 2^20 + 1 as in the reserve above.
        for (std::size_t i = 0; i <= std::size_t{1} << 20; ++i) {
            log += record;
        }
        // Named for section 1 and put beside the asset, where the patch looks for an asset log to
        // replay.
        write_text(game.mods("1.log"), log);
        const Snapshot before = snapshot(game.temp.path());

        const ToolRun run = run_with_bounded_memory(
            game, {game.game(), game.source, "1", game.asset, game.block, game.archive_path()});

        EXPECT_EQ(run.output, refusal(game, "patch.too_many_rewrites"));
        // The refusal comes before the append, so the archive has no block to take back and no
        // patch log was left.
        EXPECT_EQ(snapshot(game.temp.path()), before);
        ++tried;
    }
    report_cases(tried);
}

} // namespace
} // namespace cdrm::test
