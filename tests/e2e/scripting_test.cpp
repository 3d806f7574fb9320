// What a mod manager or a script relies on: the exit statuses, the undo down
// to a chosen patch, and the receipts that tell an edited log or a replaced
// block before anything is written.
#include "fixture/game.h"
#include "fixture/sample_folder.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cdrm::test {
namespace {

sample::Options small_game() {
    sample::Options options;
    options.entries = 16;
    options.shared_locators = 2;
    options.block_size = 2000;
    return options;
}

std::string log_path(const SampleFolder& game, int index) {
    return game.files.game + "\\Tools\\" +
           (index == 0 ? std::string("tiger_patch.log")
                       : "tiger_patch" + std::to_string(index) + ".log");
}

ToolRun reverse_down_to(const SampleFolder& game, const std::string& log) {
    return run_tool({game.files.game, log}, game.files.game);
}

// One case per exit status, each the status a script acts on.
TEST(Scripting, ExitStatusesSayWhatHappened) {
    const struct Case {
        const char* what;
        std::function<ToolRun(SampleFolder&)> run;
        int status;
    } cases[] = {
        {"a patch made", [](SampleFolder& g) { return g.patch(); }, 0},
        {"a reversal of everything",
         [](SampleFolder& g) {
             (void)g.patch();
             return g.reverse();
         },
         0},
        {"nothing to undo", [](SampleFolder& g) { return g.reverse(); }, 0},
        {"the usage, asked for without arguments",
         [](SampleFolder& g) { return run_tool({}, g.dir.path()); }, 0},
        {"a patch refused",
         [](SampleFolder& g) {
             std::vector<std::string> arguments = g.patch_arguments();
             arguments[2] = "99";
             return run_tool(arguments, g.dir.path());
         },
         1},
        {"an undo down to a log that is not there",
         [](SampleFolder& g) {
             (void)g.patch();
             return reverse_down_to(g, "tiger_patch4.log");
         },
         1},
        {"a reversal started in another folder",
         [](SampleFolder& g) {
             return run_tool({g.files.game, "tiger_patch.log"}, g.dir.path());
         },
         1},
        {"a reversal in a folder without Tools",
         [](SampleFolder& g) {
             return run_tool({".", "tiger_patch.log"}, g.dir.path());
         },
         1},
        {"a second argument meant as a log's name that is none",
         [](SampleFolder& g) {
             (void)g.patch();
             return reverse_down_to(g, "tiger_patch1");
         },
         1},
        {"a wrong number of arguments",
         [](SampleFolder& g) {
             return run_tool({"one", "two", "three"}, g.dir.path());
         },
         2},
        {"a reversal while another run holds the game",
         [](SampleFolder& g) {
             (void)g.patch();
             platform::Result<platform::DirectoryLock> held =
                 platform::lock_directory(g.files.game + "\\Tools");
             EXPECT_TRUE(held.ok()) << held.status.reason();
             return g.reverse();
         },
         4},
        {"a reversal that keeps a log",
         [](SampleFolder& g) {
             (void)g.patch();
             Bytes archive = read_file(g.files.archive);
             archive.push_back(1); // no longer the size the patch left
             write_file(g.files.archive, archive);
             return g.reverse();
         },
         3},
    };
    for (const Case& c : cases) {
        SampleFolder game(small_game());
        const ToolRun run = c.run(game);
        EXPECT_EQ(run.exit_status, c.status) << c.what << "\n" << run.output;
    }
}

// A fault of the program itself, an exception or an abort, never leaves it as
// a crash or as one of the statuses that say what a run did.
TEST(Scripting, AnInternalErrorHasAStatusOfItsOwn) {
    for (const char* fault : {"throw:1", "abort:1"}) {
        SampleFolder game(small_game());
        ASSERT_EQ(game.patch().exit_status, 0);
        const ToolRun run = run_captured(faulty_tool_path(), game.reversal_arguments(),
                                         game.files.game, {std::string("CDRM_FAULT=") + fault});
        EXPECT_EQ(run.exit_status, 5) << fault << "\n" << run.output << run.errors;
        EXPECT_NE(run.output.find("internal error: "), std::string::npos) << fault;
    }
}

// The second argument means what the user meant: a log's name undoes down to
// that log, and any other text that looks meant as one is refused with the
// names there, changing nothing. Other text still undoes everything.
TEST(Scripting, ASecondArgumentMeantAsALogsNameMustBeOne) {
    SampleFolder game(small_game());
    ASSERT_EQ(game.patch().exit_status, 0);
    ASSERT_EQ(game.patch().exit_status, 0);
    const std::string tools = game.files.game + "\\Tools";
    const Snapshot before = snapshot(game.dir.path());
    std::vector<std::string> typos = {
        "tiger_patch1",     "tiger_patch01.log",         "tiger_patch1.log.",
        "tiger_patch0.log", "tiger_patch1.log:only",     "Tools\\tiger_patch01.log",
        "notes.log",        "tiger_patch1000000000.log",
    };
    if (!windows_build()) {
        typos.push_back("TIGER_PATCH1.LOG"); // names differ by case here
    }
    for (const std::string& typo : typos) {
        const ToolRun run = reverse_down_to(game, typo);
        EXPECT_EQ(run.exit_status, 1) << typo;
        EXPECT_EQ(run.output,
                  native_lines(typo +
                               " is not the name of a patch log; did you mean tiger_patchN.log? "
                               "Nothing was changed\nThe patch logs in " +
                               native_separators(tools) +
                               ": tiger_patch.log, tiger_patch1.log. Give one of these names, and "
                               "run again\n"))
            << typo;
        EXPECT_EQ(snapshot(game.dir.path()), before) << typo;
    }
    // A path to the log, and on Windows its name in capitals, mean that log.
    const ToolRun down_to = reverse_down_to(game, windows_build() ? "Tools\\TIGER_PATCH1.LOG"
                                                                  : "Tools/tiger_patch1.log");
    EXPECT_EQ(down_to.exit_status, 0) << down_to.output;
    EXPECT_EQ(game.logs(), std::vector<std::string>{"tiger_patch.log"});
}

// Three patches; undoing down to the middle one gives back the archive as the
// first patch left it, byte for byte, and leaves the first log alone.
TEST(Scripting, UndoDownToAChosenPatch) {
    SampleFolder game(small_game());
    ASSERT_EQ(game.patch().exit_status, 0);
    const Bytes after_first = read_file(game.files.archive);
    const Snapshot first_logs = snapshot(game.files.game + "\\Tools");
    write_file(game.files.block, pattern(3000, 5));
    ASSERT_EQ(game.patch().exit_status, 0);
    write_file(game.files.block, pattern(1000, 6));
    ASSERT_EQ(game.patch().exit_status, 0);

    const ToolRun run = reverse_down_to(game, "tiger_patch1.log");

    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output.find(native_lines("Uninstalling Tools/tiger_patch2.log\n")), 0u)
        << run.output;
    EXPECT_NE(run.output.find(native_lines("Uninstalling Tools/tiger_patch1.log\n")),
              std::string::npos);
    EXPECT_EQ(run.output.find("Uninstalling Tools/tiger_patch.log"), std::string::npos);
    EXPECT_EQ(read_file(game.files.archive), after_first);
    EXPECT_EQ(snapshot(game.files.game + "\\Tools"), first_logs);

    // "tiger_patch.log", as the usage shows it, undoes the rest.
    EXPECT_EQ(reverse_down_to(game, "tiger_patch.log").exit_status, 0);
    EXPECT_EQ(read_file(game.files.archive), game.original);
    EXPECT_TRUE(snapshot(game.files.game + "\\Tools").empty());
}

// The receipt beside a log records what the patch was; the log itself is as
// it always was.
TEST(Scripting, EveryLogHasAReceipt) {
    SampleFolder game(small_game());
    const std::vector<std::string> arguments = game.patch_arguments();
    ASSERT_EQ(game.patch().exit_status, 0);
    const std::string log = read_text(log_path(game, 0));
    const nlohmann::json receipt = nlohmann::json::parse(read_text(log_path(game, 0) + ".json"));

    EXPECT_EQ(receipt["format"], "cdrm_injector receipt/1");
    EXPECT_EQ(receipt["patch_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(receipt["tool_version"], "1.1");
    EXPECT_EQ(receipt["arguments"], nlohmann::json(arguments));
    EXPECT_EQ(receipt["resolved"].size(), 7u);
    EXPECT_EQ(receipt["archive"]["name"], "bigfile.update2.000.000.tiger");
    EXPECT_EQ(receipt["archive"]["size_before"], game.original.size());
    EXPECT_EQ(receipt["archive"]["size_after"], read_file(game.files.archive).size());
    EXPECT_EQ(receipt["block"]["offset"], append_offset(game.original.size()));
    EXPECT_EQ(receipt["block"]["size"], 2000);
    EXPECT_EQ(receipt["block"]["hash"]["algorithm"], "XXH3-128");
    EXPECT_EQ(receipt["log"]["hash"]["algorithm"], "XXH3-128");
    EXPECT_EQ(receipt["records"],
              static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')));
}

// `path`, which lies in `folder`, as given from there.
std::string relative_to(const std::string& folder, const std::string& path) {
    return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size() + 1) : path;
}

// The receipt that `cdrm_inspect logs --json` shows is all a mod manager needs
// to make a patch again once it was undone: its seven arguments, as resolved
// to full paths, give the same archive and the same log, byte for byte. The
// seventh is what makes the additional-asset pass, which changes other bytes.
TEST(Scripting, APatchIsMadeAgainFromTheReceiptThatLogsShows) {
    SampleFolder game(small_game());
    std::vector<std::string> given = game.patch_arguments();
    for (std::size_t i : {0, 1, 3, 4, 5}) {
        given[i] = relative_to(game.dir.path(), given[i]);
    }
    ASSERT_EQ(run_tool(given, game.dir.path()).exit_status, 0);
    const Bytes patched = read_file(game.files.archive);
    const std::string log = read_text(log_path(game, 0));
    const ToolRun logs = run_captured(inspector_path(), {"logs", "--json"}, game.files.game);
    ASSERT_EQ(logs.exit_status, 0) << logs.output;
    const nlohmann::json receipt = nlohmann::json::parse(logs.output)["logs"][0]["receipt"];
    EXPECT_EQ(receipt["format"], "cdrm_injector receipt/1");
    EXPECT_EQ(receipt["arguments"], nlohmann::json(given));
    EXPECT_EQ(receipt["additional"], "1");
    EXPECT_EQ(receipt["archive"], "bigfile.update2.000.000.tiger");
    EXPECT_EQ(receipt["size_before"], game.original.size());
    EXPECT_EQ(receipt["size_after"], patched.size());
    EXPECT_EQ(receipt["block_offset"], append_offset(game.original.size()));
    EXPECT_EQ(receipt["block_size"], 2000);
    EXPECT_EQ(receipt["log_hash"].get<std::string>().size(), 32u);
    EXPECT_EQ(receipt["log_matches"], true);
    const std::vector<std::string> resolved = receipt["resolved"].get<std::vector<std::string>>();
    ASSERT_EQ(resolved.size(), 7u);
    ASSERT_EQ(game.reverse().exit_status, 0);

    // Without the seventh argument the patch is another one.
    const std::vector<std::string> six(resolved.begin(), resolved.end() - 1);
    ASSERT_EQ(run_tool(six, game.files.game).exit_status, 0);
    EXPECT_NE(read_file(game.files.archive), patched);
    ASSERT_EQ(game.reverse().exit_status, 0);

    // From any folder: the paths are full.
    const ToolRun again = run_tool(resolved, game.files.game);
    ASSERT_EQ(again.exit_status, 0) << again.output;
    EXPECT_EQ(read_file(game.files.archive), patched);
    EXPECT_EQ(read_text(log_path(game, 0)), log);
}

// An edited log, or a block replaced since the patch, is caught by the
// receipt before anything is written; the log is kept.
TEST(Scripting, TheReceiptCatchesAnEditedLogAndAReplacedBlock) {
    {
        SampleFolder game(small_game());
        ASSERT_EQ(game.patch().exit_status, 0);
        // A record deleted by hand: the log still reads, but is not what was written.
        std::string log = read_text(log_path(game, 0));
        log.erase(log.rfind('\n'));
        write_text(log_path(game, 0), log);
        const Bytes patched = read_file(game.files.archive);

        const ToolRun run = game.reverse();

        EXPECT_EQ(run.exit_status, 3);
        EXPECT_EQ(run.output,
                  native_lines("Uninstalling Tools/tiger_patch.log\nTools/tiger_patch.log was "
                               "edited after the patch wrote it: its text is not the one "
                               "Tools/tiger_patch.log.json records; the log was kept and nothing "
                               "was changed\n" +
                               damaged_log_advice + kept_end("", "tiger_patch.log")));
        EXPECT_EQ(read_file(game.files.archive), patched);
    }
    {
        SampleFolder game(small_game());
        ASSERT_EQ(game.patch().exit_status, 0);
        Bytes patched = read_file(game.files.archive);
        const std::size_t block = append_offset(game.original.size());
        patched[block + 10] ^= 0xFF;
        write_file(game.files.archive, patched);

        const ToolRun run = game.reverse();

        EXPECT_EQ(run.exit_status, 3);
        EXPECT_EQ(run.output,
                  native_lines("Uninstalling Tools/tiger_patch.log\n" + game.reversal_path() +
                               " does not hold at " + hex8(static_cast<std::uint32_t>(block)) +
                               " the block that the patch of Tools/tiger_patch.log appended; the "
                               "log was kept and nothing was changed\n" +
                               block_overwritten_advice(0) + kept_end("", "tiger_patch.log")));
        EXPECT_EQ(read_file(game.files.archive), patched);
    }
    {
        // A receipt left without its log is removed under the lock.
        SampleFolder game(small_game());
        ASSERT_EQ(game.patch().exit_status, 0);
        remove_file_for_test(log_path(game, 0));
        write_file(game.files.archive, game.original);
        const ToolRun run = game.reverse();
        EXPECT_NE(run.output.find(native_lines("left there, none of it holding an undo: "
                                               "tiger_patch.log.json (a receipt whose log is "
                                               "gone)\n")),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(snapshot(game.files.game + "\\Tools").empty());
    }
}

} // namespace
} // namespace cdrm::test
