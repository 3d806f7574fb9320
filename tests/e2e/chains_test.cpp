// Several patches in one game over time: logs that could not be deleted, game
// repairs, leftovers of stopped runs, two archives, drives whose file systems
// cannot refuse a taken name. Whatever happened, one reversal gives back every
// archive and leaves Tools as it found it before the first patch.
#include "fixture/game.h"
#include "fixture/holder.h"
#include "fixture/sample_folder.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cdrm::test {
namespace {

namespace fs = std::filesystem;

fs::path fs_path(const std::string& path) {
    const std::string native = native_separators(path);
    return fs::path(std::u8string(native.begin(), native.end()));
}

sample::Options small_game(const std::string& archive_name = "bigfile.update2.000.000.tiger") {
    sample::Options options;
    options.entries = 20;
    options.shared_locators = 2;
    options.block_size = 2500;
    options.archive_name = archive_name;
    return options;
}

// "Uninstalling" and the other lines a reversal says of the log `index`.
std::string uninstall(int index) {
    return "Uninstalling Tools/" +
           (index == 0 ? std::string("tiger_patch.log")
                       : "tiger_patch" + std::to_string(index) + ".log") +
           "\n";
}

// What a reversal says of two logs of `archive` whose undo it finds done.
std::string both_found_undone(const std::string& archive) {
    return native_lines(uninstall(1) + archive +
                        " already has its size and values from before the patch; "
                        "Tools/tiger_patch1.log was deleted\n" +
                        uninstall(0) + archive +
                        " already has its size and values from before the patch; "
                        "Tools/tiger_patch.log was deleted\n" +
                        all_undone(archive.substr(archive.find_last_of("\\/") + 1)));
}

// How this run can make Tools read-only for the tool: natively by running the
// tool as the user nobody (root deletes in any folder); under Wine only when
// the whole test runs as such a user. Empty `why_not` when it can.
struct ReadOnlyTools {
    std::string why_not;
    bool held_logs = false;          ///< Windows: the logs are held against deletion instead
    std::vector<std::string> prefix; ///< the program and arguments that run the tool
};

ReadOnlyTools read_only_tools() {
    ReadOnlyTools way;
#ifndef _WIN32
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr || !fs::exists("/usr/bin/setpriv")) {
        way.why_not = "only root can start the tool as the user nobody here";
        return way;
    }
    way.prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
#else
    // Wine keeps no read-only folder from root or its own user: a log that
    // another program holds against deletion stops the deletion there.
    way.held_logs = true;
#endif
    return way;
}

struct Game : SampleFolder {
    Game() : SampleFolder(small_game()) {}

    std::string tools() const { return files.game + "\\Tools"; }
    std::string asset_log() const { return dir.file("mods\\4.log"); }

    // Runs `program` with `arguments` in the game folder, with Tools read-only.
    ToolRun run_read_only(const ReadOnlyTools& way, const std::string& program,
                          std::vector<std::string> arguments) const {
#ifndef _WIN32
        const passwd* nobody = ::getpwnam("nobody");
        for (const auto& entry : fs::recursive_directory_iterator(fs_path(dir.path()))) {
            EXPECT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
#endif
        fs::permissions(fs_path(tools()), fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        std::vector<std::string> command = way.prefix;
        std::string start = program;
        if (!command.empty()) {
            start = command.front();
            command.erase(command.begin());
            command.push_back(native_separators(program));
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        ToolRun run = run_captured(start, command, files.game);
        fs::permissions(fs_path(tools()), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
        return run;
    }
    ToolRun reverse_read_only(const ReadOnlyTools& way) const {
        if (!way.held_logs) {
            return run_read_only(way, tool_path(), {files.game, "tiger_patch.log"});
        }
        std::vector<std::unique_ptr<DeletionBlocker>> holds;
        for (const std::string& name : logs()) {
            holds.push_back(std::make_unique<DeletionBlocker>(tools() + "\\" + name));
            EXPECT_TRUE(holds.back()->holds()) << holds.back()->state();
        }
        return reverse();
    }
};

void expect_clean(const Game& game, const std::string& what) {
    EXPECT_EQ(read_file(game.files.archive), game.original) << what;
    EXPECT_TRUE(snapshot(game.tools()).empty()) << what;
}

// The first sequence: the same mod applied again at the same offset,
// so that a stale log's own checks would pass. Only a walk in patch order and
// a chain judged as a whole keep the newer patch safe.
TEST(Chains, AReversalThatCouldNotDeleteItsLogsIsFinishedByTheNext) {
    const ReadOnlyTools way = read_only_tools();
    if (!way.why_not.empty()) {
        GTEST_SKIP() << way.why_not;
    }
    Game game;
    ASSERT_NE(game.patch().output.find("Patching all CDRM reference"), std::string::npos);
    copy_file_for_test(game.log_path(), game.asset_log());
    ASSERT_NE(game.patch().output.find("Log file detected"), std::string::npos);
    ASSERT_EQ(game.logs(), (std::vector<std::string>{"tiger_patch.log", "tiger_patch1.log"}));

    // Asked before, the inspector does not promise what the reversal cannot do.
    if (!way.held_logs) {
        const ToolRun forecast =
            game.run_read_only(way, inspector_path(), {"logs", game.files.game});
        EXPECT_EQ(forecast.exit_status, 1) << forecast.output;
        EXPECT_NE(forecast.output.find(
                      "A reversal run now would not bring back everything the logs record: " +
                      native_separators(game.tools()) + " cannot be written ("),
                  std::string::npos)
            << forecast.output;
    }

    // The logs cannot be deleted: both patches are undone, and both logs stay,
    // the older one with the newer, so that the next reversal sees them whole.
    const ToolRun stuck = game.reverse_read_only(way);
    EXPECT_EQ(read_file(game.files.archive), game.original) << stuck.output;
    EXPECT_NE(stuck.output.find("Tools/tiger_patch1.log could not be deleted ("), std::string::npos)
        << stuck.output;
    EXPECT_NE(stuck.output.find(native_lines(
                  "Tools/tiger_patch.log was kept, as the newer Tools/tiger_patch1.log of that "
                  "archive could not be deleted; the next reversal will delete both\n")),
              std::string::npos)
        << stuck.output;
    EXPECT_EQ(game.logs().size(), 2u);

    // The next reversal knows both patches undone, and deletes both logs: the
    // newer one was emptied before the older one's deletion was tried, so that
    // a folder sync that does nothing can never leave the chain cut.
    const std::string archive = game.reversal_path();
    EXPECT_EQ(game.reverse().output,
              native_lines(uninstall(1) +
                           "Tools/tiger_patch1.log is empty, so it holds nothing to undo: a "
                           "patch that stopped before writing it, or a reversal that had undone "
                           "its patch, left it so. Tools/tiger_patch1.log was deleted\n" +
                           uninstall(0) + archive +
                           " already has its size and values from before the patch; "
                           "Tools/tiger_patch.log was deleted\n" +
                           all_undone("bigfile.update2.000.000.tiger")));
    expect_clean(game, "after the second reversal");

    // The same patch again, and its undo.
    const ToolRun again = game.patch();
    EXPECT_NE(again.output.find("tiger_patch.log was created"), std::string::npos) << again.output;
    game.reverse();
    expect_clean(game, "after the patch made again");
}

// The second sequence: a game repair puts the original archive back
// under two logs.
TEST(Chains, ARepairUnderTwoPatchesIsRecognised) {
    Game game;
    game.patch();
    copy_file_for_test(game.log_path(), game.asset_log());
    game.patch();
    write_file(game.files.archive, game.original);

    EXPECT_EQ(game.reverse().output, both_found_undone(game.reversal_path()));
    expect_clean(game, "after the repair");

    game.patch();
    game.patch();
    game.reverse();
    expect_clean(game, "after two patches made again");
}

// A repair of one archive while the other stays patched: the walk takes both
// archives' logs in patch order and judges each against its own archive.
TEST(Chains, TwoArchivesTakeTurns) {
    Game game;
    sample::Files second;
    std::string error;
    const std::string other = game.dir.file("other");
    make_directory(other);
    ASSERT_TRUE(
        sample::write_sample(other, small_game("bigfile.update1.000.000.tiger"), second, error))
        << error;
    const std::string second_archive = game.files.game + "\\bigfile.update1.000.000.tiger";
    copy_file_for_test(second.archive, second_archive);
    const Bytes second_original = read_file(second_archive);
    const auto patch_second = [&] {
        return run_tool({game.files.game, second.source_drm, "4", second.asset,
                         block_for_next_patch(second.block, game.tools()), second_archive, "1"},
                        game.dir.path());
    };

    game.patch();                                // log 0: update2
    patch_second();                              // log 1: update1
    game.patch();                                // log 2: update2
    patch_second();                              // log 3: update1
    write_file(second_archive, second_original); // a repair of update1 alone
    game.patch();                                // log 4: update2
    ASSERT_EQ(game.logs().size(), 5u);

    const ToolRun run = game.reverse();

    EXPECT_EQ(read_file(second_archive), second_original) << run.output;
    expect_clean(game, run.output);
}

// Half-made logs of stopped runs hold no undo, and a zero-byte log is a name
// reserved by a run that stopped before its log was moved there: the next
// run clears them under its lock and says so.
TEST(Chains, LeftoversOfStoppedRunsAreClearedUnderTheLock) {
    Game game;
    game.patch();
    write_text(game.tools() + "\\tiger_patch.log.partial", "half");
    write_text(game.tools() + "\\tiger_patch.log.partial3", "");
    write_text(game.tools() + "\\tiger_patch1.log", "");

    const ToolRun run = game.reverse();

    const std::string tools = native_separators(game.tools());
    EXPECT_EQ(run.output.substr(0, run.output.find(native_lines(uninstall(0)))),
              native_lines("Removed from " + tools +
                           " what stopped runs left there, none of it holding an undo: "
                           "tiger_patch.log.partial (not a whole patch log), "
                           "tiger_patch.log.partial3 (empty)\n" +
                           uninstall(1) +
                           "Tools/tiger_patch1.log is empty, so it holds nothing to undo: a "
                           "patch that stopped before writing it, or a reversal that had undone "
                           "its patch, left it so. Tools/tiger_patch1.log was deleted\n"));
    expect_clean(game, run.output);

    // A patch clears them too, and goes on.
    write_text(game.tools() + "\\tiger_patch.log.partial", "half");
    const ToolRun patch = game.patch();
    EXPECT_NE(patch.output.find(native_lines("Removed from " + tools +
                                             " what stopped runs left there, none of it "
                                             "holding an undo: tiger_patch.log.partial (not a "
                                             "whole patch log)\n")),
              std::string::npos)
        << patch.output;
    EXPECT_EQ(game.logs(), std::vector<std::string>{"tiger_patch.log"});
    game.reverse();
    expect_clean(game, "after the patch");
}

// FAT and exFAT drives have neither a move that refuses a taken name nor hard
// links: the log's name is reserved by an empty file made exclusively, and
// the finished log moved over it.
TEST(Chains, DrivesWithoutHardLinksReserveTheLogsName) {
    Game game;
    const std::string tool = game.dir.file("tool");
    make_directory(tool);
    const std::string faulty =
        tool + "\\" + faulty_tool_path().substr(faulty_tool_path().find_last_of("\\/") + 1);
    copy_file_for_test(faulty_tool_path(), faulty);
    const std::vector<std::string> fat = {"CDRM_FAULT_FILE_SYSTEM=fat"};

    const std::vector<std::string> arguments = game.patch_arguments();
    const ToolRun normal = game.patch();
    const std::string normal_log = read_text(game.log_path());
    game.reverse();
    write_text(game.tools() + "\\tiger_patch1.log", "a name taken by someone");

    const ToolRun reserved = run_captured(faulty, arguments, game.dir.path(), fat);

    EXPECT_EQ(reserved.output,
              replaced(replaced(normal.output, "tiger_patch.log", "tiger_patch2.log"),
                       native_separators(tool_path()), native_separators(faulty)));
    EXPECT_EQ(read_text(game.files.game + "\\Tools\\tiger_patch2.log"), normal_log);
    remove_file_for_test(game.tools() + "\\tiger_patch1.log");
    run_captured(faulty, game.reversal_arguments(), game.files.game, fat);
    expect_clean(game, reserved.output);
}

#ifndef _WIN32
// The same on a real exFAT file system, where this machine can mount one.
class ExfatDrive {
public:
    ExfatDrive() {
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"}) {
            for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
                if (fs::exists(std::string(folder) + tool)) {
                    programs_[tool] = std::string(folder) + tool;
                    break;
                }
            }
            if (programs_.count(tool) == 0) {
                why_not_ = std::string("there is no ") + tool + " (Debian: exfatprogs, exfat-fuse)";
                return;
            }
        }
        if (::geteuid() != 0 || !fs::exists("/dev/fuse")) {
            why_not_ = "only root can mount a file system image here";
            return;
        }
        const std::string image = native_separators(dir_.file("image"));
        write_file(image, {});
        resize_for_test(image, 64 << 20);
        if (run_captured(programs_["mkfs.exfat"], {image}).exit_status != 0) {
            why_not_ = "mkfs.exfat failed";
            return;
        }
        const ToolRun loop = run_captured(programs_["losetup"], {"-f", "--show", image});
        device_ = loop.output.substr(0, loop.output.find('\n'));
        mount_ = native_separators(dir_.file("mount"));
        make_directory(mount_);
        if (loop.exit_status != 0 ||
            run_program_for_test(programs_["mount.exfat-fuse"], {device_, mount_}) != 0) {
            why_not_ = "the exFAT image could not be mounted: " + loop.output + loop.errors;
            mount_.clear();
        }
    }
    ~ExfatDrive() {
        if (!mount_.empty()) {
            (void)run_program_for_test(programs_["fusermount"], {"-u", mount_});
        }
        if (!device_.empty()) {
            (void)run_program_for_test(programs_["losetup"], {"-d", device_});
        }
    }
    const std::string& why_not() const { return why_not_; }
    const std::string& mount() const { return mount_; }

private:
    TempDir dir_;
    std::map<std::string, std::string> programs_;
    std::string why_not_;
    std::string device_;
    std::string mount_;
};

TEST(Chains, PatchesAndReversalOnAnExfatDrive) {
    const ExfatDrive drive;
    if (!drive.why_not().empty()) {
        GTEST_SKIP() << drive.why_not();
    }
    sample::Files files;
    std::string error;
    ASSERT_TRUE(sample::write_sample(drive.mount(), small_game(), files, error)) << error;
    const Bytes original = read_file(files.archive);
    for (int p = 0; p < 2; ++p) {
        const ToolRun run = run_tool({files.game, files.source_drm, "4", files.asset,
                                      block_for_next_patch(files.block, files.game + "\\Tools"),
                                      files.archive, "1"},
                                     drive.mount());
        ASSERT_NE(run.output.find("Patching all CDRM reference"), std::string::npos) << run.output;
    }
    EXPECT_EQ(patch_logs_in(files.game + "\\Tools"),
              (std::vector<std::string>{"tiger_patch.log", "tiger_patch1.log"}));
    const ToolRun reversal = run_tool({files.game, "tiger_patch.log"}, files.game);

    EXPECT_EQ(read_file(files.archive), original) << reversal.output;
    EXPECT_TRUE(snapshot(files.game + "\\Tools").empty()) << reversal.output;
}
#endif

} // namespace
} // namespace cdrm::test
