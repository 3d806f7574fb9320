// What lies in Tools beside the logs, and whose it is: a half-made log that
// holds the only undo (a drive whose folder sync does nothing lost its move),
// files of users and other programs with the tool's kind of names, logs of
// another copy of the game through a shared or copied Tools, receipts that are
// not what a receipt is. The tool trusts and removes only what it can prove
// it made, and cdrm_inspect says what a run will do with each.
#include "fixture/game.h"
#include "fixture/sample_archives.h"
#include "fixture/sample_folder.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"

namespace cdrm::test {
namespace {

struct Game : SampleFolder {
    Game() : SampleFolder(small_game()) {}

    std::string tools() const { return files.game + "\\Tools"; }
    std::string in_tools(const std::string& name) const { return tools() + "\\" + name; }
    std::string tools_shown() const { return native_separators(tools()); }
    ToolRun inspect(bool json = false) const {
        std::vector<std::string> arguments{"logs", files.game};
        if (json) {
            arguments.push_back("--json");
        }
        return run_captured(inspector_path(), arguments, files.game);
    }
    void expect_restored(const std::string& what) const {
        EXPECT_EQ(read_file(files.archive), original) << what;
        EXPECT_TRUE(entries_in(tools()).empty()) << what;
    }
};

// That `run` said `text` somewhere in its output.
void expect_said(const ToolRun& run, const std::string& text) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

// "Tools/" as the inspector spells it, below the game folder as given.
std::string join_path_shown(const std::string& game) {
    return game + (windows_build() ? "\\" : "/") + "Tools" + (windows_build() ? "\\" : "/");
}

bool is_link(const std::string& path) {
    return platform::entry_kind(path) == platform::EntryKind::link;
}

// The receipt's text with the value of `key` replaced by `value`.
std::string with_value(std::string text, const std::string& key, const std::string& value) {
    const std::size_t at = text.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key;
    const std::size_t from = at + key.size() + 4;
    const std::size_t to = text.find_first_of(",\n", from);
    return text.replace(from, to - from, value);
}

const std::string whole_log_held =
    " held the whole log of a patch that bigfile.update2.000.000.tiger shows applied: a power "
    "cut kept the patch and lost the move that names its log. It was moved to ";

// The state a power cut leaves on a drive whose folder sync does nothing: the
// archive patched, the log and its receipt whole under their temporary names
// or moved, the names reserved for them empty or gone.
TEST(ToolsFolder, ALogWhoseMoveWasLostIsRecoveredNotDeleted) {
    const struct {
        const char* name;
        bool empty_log;
        bool receipt_moved;
        bool empty_receipt;
    } states[] = {
        {"the log's move lost over its reservation", true, true, false},
        {"both moves lost over their reservations", true, false, true},
        {"both moves and both reservations lost", false, false, false},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        for (const bool patch_first : {false, true}) {
            Game game;
            ASSERT_EQ(game.patch().exit_status, 0);
            const std::string log = game.in_tools("tiger_patch.log");
            rename_for_test(log, game.in_tools("tiger_patch.log.partial"));
            if (!state.receipt_moved) {
                rename_for_test(log + ".json", game.in_tools("tiger_patch.log.json.partial"));
            }
            if (state.empty_log) {
                write_text(log, "");
            }
            if (state.empty_receipt) {
                write_text(log + ".json", "");
            }
            const std::string recovered = native_lines(
                game.tools_shown() + native_separators("\\tiger_patch.log.partial") +
                whole_log_held + game.tools_shown() + native_separators("\\tiger_patch.log") +
                ", with its receipt, and the run goes on with it\n");

            const ToolRun forecast = game.inspect();
            EXPECT_EQ(forecast.exit_status, 0) << forecast.output;
            expect_said(forecast, "Moved into place by the next patch or reversal, as it "
                                  "holds an undo: ");
            expect_said(forecast, "tiger_patch.log.partial as tiger_patch.log (the whole "
                                  "log of a patch that bigfile.update2.000.000.tiger "
                                  "shows applied");
            expect_said(forecast, "A reversal run now would bring back every value");

            if (patch_first) {
                // A patch recovers the log first and numbers its own above it.
                const ToolRun patch = game.patch();
                EXPECT_EQ(patch.exit_status, 0) << patch.output;
                expect_said(patch, recovered);
                EXPECT_EQ(game.logs(),
                          (std::vector<std::string>{"tiger_patch.log", "tiger_patch1.log"}));
            }
            const ToolRun reversal = game.reverse();
            EXPECT_EQ(reversal.exit_status, 0) << reversal.output;
            if (!patch_first) {
                EXPECT_EQ(reversal.output.substr(0, recovered.size()), recovered);
            }
            game.expect_restored(reversal.output);
        }
    }
}

// Names the tool never makes, a receipt that is not one of this game folder's,
// and links or folders with a leftover's name are someone else's: no run
// deletes them, and cdrm_inspect lists them as not the tool's.
TEST(ToolsFolder, FilesNamedLikeTheToolsOwnAreLeftAlone) {
    Game game;
    Game other;
    ASSERT_EQ(other.patch().exit_status, 0);
    ASSERT_EQ(game.patch().exit_status, 0);
    std::vector<std::pair<std::string, std::string>> foreign = {
        {"tiger_patch5.log.json", "{\"format\": \"something else\"}"},
        {"tiger_patch6.log.json", "not JSON at all"},
        {"tiger_patch7.log.json", read_text(other.in_tools("tiger_patch.log.json"))},
        {"tiger_patch.log.partial100", "00001000 0002"},
        {"tiger_patch.log.json.partial007", "{}"},
        {"tiger_patch01.log", "a user's notes"},
    };
    if (windows_build()) {
        // Windows matches names without case: this is the receipt name of log 8.
        foreign.push_back({"Tiger_Patch8.log.json", "{}"});
    }
    for (const auto& [name, text] : foreign) {
        write_text(game.in_tools(name), text);
    }
    make_directory(game.in_tools("tiger_patch.log.partial2"));
    const std::string target = game.dir.file("a user's file");
    write_text(target, "kept");
    const bool links = !windows_build();
    if (links) {
        make_symlink_for_test(target, game.in_tools("tiger_patch.log.partial"));
        make_symlink_for_test(target, game.in_tools("tiger_patch9.log.json"));
    }
    const auto expect_all_there = [&](const std::string& what) {
        for (const auto& [name, text] : foreign) {
            EXPECT_EQ(read_text(game.in_tools(name)), text) << name << " after " << what;
        }
        EXPECT_TRUE(path_exists(game.in_tools("tiger_patch.log.partial2"))) << what;
        EXPECT_EQ(read_text(target), "kept") << what;
        if (links) {
            EXPECT_TRUE(is_link(game.in_tools("tiger_patch.log.partial")));
            EXPECT_TRUE(is_link(game.in_tools("tiger_patch9.log.json")));
        }
    };

    const ToolRun forecast = game.inspect();
    EXPECT_EQ(forecast.exit_status, 0) << forecast.output;
    expect_said(forecast, "Not the tool's, left alone: tiger_patch.log.json.partial007 "
                          "(a name the tool never makes)");
    for (const char* listed :
         {"tiger_patch5.log.json (not a receipt of this tool: it is not a receipt of this tool's "
          "format)",
          "tiger_patch6.log.json (not a receipt of this tool: it is no JSON document)",
          "tiger_patch7.log.json (the receipt of a patch made in the game folder ",
          "tiger_patch.log.partial100 (a name the tool never makes)",
          "tiger_patch.log.partial2 (a link, folder or special file, which the tool never makes)",
          "tiger_patch01.log (a name the tool never makes)"}) {
        EXPECT_NE(forecast.output.find(listed), std::string::npos) << listed << forecast.output;
    }

    const ToolRun reversal = game.reverse();
    EXPECT_EQ(reversal.exit_status, 0) << reversal.output;
    EXPECT_EQ(read_file(game.files.archive), game.original) << reversal.output;
    EXPECT_EQ(reversal.output.find("Removed from"), std::string::npos) << reversal.output;
    expect_all_there("the reversal");

    const ToolRun patch = game.patch();
    EXPECT_EQ(patch.exit_status, 0) << patch.output;
    EXPECT_EQ(game.logs(), (std::vector<std::string>{"tiger_patch.log", "tiger_patch01.log"}));
    game.reverse();
    EXPECT_EQ(read_file(game.files.archive), game.original);
    expect_all_there("a patch and its reversal");
}

// An empty log is a name a stopped patch reserved, unless it is a link: the
// tool makes none, so what it leads to is someone else's and stays.
TEST(ToolsFolder, AnEmptyLogThatIsALinkIsKept) {
    if (windows_build()) {
        GTEST_SKIP() << "Wine makes no links, and the tests make folder links alone there";
    }
    Game game;
    const std::string target = game.dir.file("empty");
    write_text(target, "");
    make_symlink_for_test(target, game.in_tools("tiger_patch.log"));
    const ToolRun reversal = game.reverse();
    EXPECT_EQ(reversal.exit_status, 3);
    EXPECT_EQ(reversal.output,
              native_lines("Uninstalling Tools/tiger_patch.log\nTools/tiger_patch.log is empty, "
                           "and it is a link, which the tool never makes; it was kept and nothing "
                           "was changed\nMove the link out of Tools, and run the undo again\n" +
                           kept_end("", "tiger_patch.log")));
    EXPECT_TRUE(is_link(game.in_tools("tiger_patch.log")));
    expect_said(
        run_captured(inspector_path(), {"logs", game.files.game, "--json"}, game.files.game),
        "\"reason\": \"not_a_file\"");
}

// Two copies of a game whose Tools is one folder, through a link, or whose
// Tools holds a log copied from the other: a log that looks undone here may be
// the other copy's only undo. Its receipt names that folder; the log is kept.
TEST(ToolsFolder, AnotherGameFoldersLogIsNeverDeletedAsUndone) {
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "Tools shared through a link" : "a log copied from the other");
        Game game;
        const std::string copy = game.dir.file("copy");
        copy_folder_for_test(game.files.game, copy);
        remove_folder_for_test(copy + "\\Tools");
        ASSERT_EQ(game.patch().exit_status, 0);
        if (linked) {
            const std::string why_not = make_folder_link_for_test(game.tools(), copy + "\\Tools");
            if (!why_not.empty()) {
                GTEST_SKIP() << why_not;
            }
        } else {
            make_directory(copy + "\\Tools");
            copy_file_for_test(game.in_tools("tiger_patch.log"), copy + "\\Tools\\tiger_patch.log");
            copy_file_for_test(game.in_tools("tiger_patch.log.json"),
                               copy + "\\Tools\\tiger_patch.log.json");
        }
        // The paths as the patch resolved them and the reversal builds them.
        const std::string kept = native_lines(
            "Uninstalling Tools/tiger_patch.log\n" +
            joined_path(copy, "bigfile.update2.000.000.tiger") +
            " already has its size and values from before the patch of Tools/tiger_patch.log, "
            "but Tools/tiger_patch.log.json says that patch was made in the game folder " +
            game.files.game +
            ", whose undo the log may be; the log was kept and nothing was changed. Run the "
            "reversal in " +
            game.files.game +
            "; if that is this game folder under an earlier name, or is gone, delete "
            "Tools/tiger_patch.log and Tools/tiger_patch.log.json by hand\n" +
            kept_end("", "tiger_patch.log"));
        if (!linked) {
            // The other folder's own log is gone: the copy may be its only undo.
            remove_log_for_test(game.in_tools("tiger_patch.log"));
        }

        const ToolRun forecast = run_captured(inspector_path(), {"logs", copy, "--json"}, copy);
        EXPECT_EQ(forecast.exit_status, 1);
        expect_said(forecast, "\"reason\": \"other_folder\"");
        const ToolRun in_copy = run_tool({copy, "tiger_patch.log"}, copy);
        EXPECT_EQ(in_copy.exit_status, 3);
        EXPECT_EQ(in_copy.output, kept);
        EXPECT_TRUE(path_exists(copy + "\\Tools\\tiger_patch.log"));

        if (linked) {
            // In its own folder the log is undone as ever.
            EXPECT_EQ(game.reverse().exit_status, 0);
            game.expect_restored("the reversal in the log's own folder");
        }
    }
}

// A game folder that was moved or renamed still undoes its patches: a log
// that is applied here is undone whatever folder its receipt names.
TEST(ToolsFolder, AMovedGameFolderStillUndoes) {
    Game game;
    ASSERT_EQ(game.patch().exit_status, 0);
    const std::string moved = game.dir.file("moved");
    rename_for_test(game.files.game, moved);
    const ToolRun reversal = run_tool({moved, "tiger_patch.log"}, moved);
    EXPECT_EQ(reversal.exit_status, 0) << reversal.output;
    EXPECT_EQ(read_file(moved + "\\bigfile.update2.000.000.tiger"), game.original);
    EXPECT_TRUE(entries_in(moved + "\\Tools").empty()) << reversal.output;
}

// A receipt whose fields are of the wrong type or out of range is named with
// the field, and its log kept: nothing aborts, and the JSON report is whole.
TEST(ToolsFolder, AReceiptOfTheWrongShapeKeepsItsLogAndStopsNothing) {
    const struct {
        const char* name;
        const char* key;
        const char* value;
        const char* why;
    } cases[] = {
        {"a format that is a number", "format", "1", "it is not a receipt of this tool's format"},
        {"a negative size", "size_before", "-2048",
         "its field \"archive.size_before\" is not a whole number from 0 to 4294967295"},
        {"an offset beyond 32 bits", "offset", "5e9",
         "its field \"block.offset\" is not a whole number from 0 to 4294967295"},
        {"a size of a fraction", "size", "1.5",
         "its field \"block.size\" is not a whole number from 0 to 4294967295"},
        {"a list of numbers", "arguments", "[1,",
         "its field \"arguments\" is not a list of 7 texts"},
        {"a hash of another kind", "algorithm", "\"MD5\"",
         "its field \"block.hash.algorithm\" is not XXH3-128"},
        {"a patch id that is no text", "patch_id", "null", "its field \"patch_id\" is not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        ASSERT_EQ(game.patch().exit_status, 0);
        const std::string receipt = game.in_tools("tiger_patch.log.json");
        write_text(receipt, with_value(read_text(receipt), c.key, c.value));
        const Bytes patched = read_file(game.files.archive);

        const ToolRun forecast = game.inspect(true);
        EXPECT_EQ(forecast.exit_status, 1) << forecast.output;
        EXPECT_EQ(forecast.output.substr(0, 1), "{") << forecast.output;
        expect_said(forecast, "\"reason\": \"receipt_unreadable\"");
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(reversal.exit_status, 3);
        EXPECT_EQ(reversal.output,
                  native_lines("Uninstalling Tools/tiger_patch.log\nTools/tiger_patch.log.json "
                               "cannot be read as the receipt of Tools/tiger_patch.log (" +
                               std::string(c.why) +
                               "); the log was kept and nothing was changed\n" +
                               unreadable_receipt_advice + kept_end("", "tiger_patch.log")));
        EXPECT_EQ(read_file(game.files.archive), patched);
    }
}

// A power cut that kept the archive's new size but lost the block's pages
// leaves zeros where the block was: cutting them destroys nothing, and the
// logged old values give back the original whatever the block holds.
TEST(ToolsFolder, ABlockLostToZerosIsCutAsTheReceiptsWouldBe) {
    Game game;
    ASSERT_EQ(game.patch().exit_status, 0);
    Bytes archive = read_file(game.files.archive);
    const std::size_t block = append_offset(game.original.size());
    std::fill(archive.begin() + static_cast<std::ptrdiff_t>(block),
              archive.begin() + static_cast<std::ptrdiff_t>(block + small_game().block_size), 0);
    write_file(game.files.archive, archive);

    const ToolRun forecast = game.inspect();
    EXPECT_EQ(forecast.exit_status, 0) << forecast.output;
    const ToolRun reversal = game.reverse();
    EXPECT_EQ(reversal.exit_status, 0) << reversal.output;
    game.expect_restored(reversal.output);
}

// The patch takes the index above every log; past the last index the reversal
// and cdrm_inspect read it refuses, and changes nothing.
TEST(ToolsFolder, NoPatchTakesAnIndexBeyondWhatTheReversalReads) {
    Game game;
    write_text(game.in_tools("tiger_patch999999999.log"), "00001000 00002000 bigfile.000.tiger");
    const std::string refusal =
        "Cannot patch: the next patch log in " + game.tools_shown() +
        " would be tiger_patch1000000000.log, beyond tiger_patch999999999.log, the last that the "
        "reversal and cdrm_inspect read; nothing was changed. Undo the patches there, or move "
        "the logs with the highest numbers out of it, then patch again\n";

    std::vector<std::string> planned{"plan", "--json"};
    const std::vector<std::string> arguments = game.patch_arguments();
    planned.insert(planned.end(), arguments.begin(), arguments.end());
    // Taken once the test has made the block the patch is given.
    const Snapshot before = snapshot(game.dir.path());
    const ToolRun dry = run_captured(inspector_path(), planned, game.dir.path());
    EXPECT_EQ(dry.exit_status, 1) << dry.output;
    expect_said(dry, "\"code\": \"log_index_exhausted\"");
    const ToolRun patch = game.patch();
    EXPECT_EQ(patch.exit_status, 1);
    EXPECT_EQ(patch.output, native_lines(" Using section number: 4\n" + refusal));
    EXPECT_EQ(snapshot(game.dir.path()), before);

    // The reversal reads the log of that index.
    const ToolRun reversal = game.reverse();
    expect_said(reversal, "Uninstalling Tools/tiger_patch999999999.log");
}

// cdrm_inspect judges receipts as the reversal does, and says so in the
// reversal's words: an edited log, a replaced block, an unreadable receipt.
TEST(ToolsFolder, TheInspectorGivesTheReversalsVerdictOnReceipts) {
    const struct {
        const char* name;
        std::function<void(const Game&)> make;
        const char* state;
        const char* reason;
    } cases[] = {
        {"an edited log",
         [](const Game& g) {
             std::string log = read_text(g.in_tools("tiger_patch.log"));
             write_text(g.in_tools("tiger_patch.log"), log.erase(log.rfind('\n')));
         },
         "damaged", "log_edited"},
        {"a replaced block",
         [](const Game& g) {
             Bytes archive = read_file(g.files.archive);
             archive[append_offset(g.original.size()) + 10] ^= 0xFF;
             write_file(g.files.archive, archive);
         },
         "changed", "block_replaced"},
        {"an unreadable receipt",
         [](const Game& g) { write_text(g.in_tools("tiger_patch.log.json"), "{\"format\": 1}"); },
         "damaged", "receipt_unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        ASSERT_EQ(game.patch().exit_status, 0);
        c.make(game);
        const ToolRun json = game.inspect(true);
        const ToolRun text = game.inspect();
        const ToolRun reversal = game.reverse();

        EXPECT_EQ(json.exit_status, 1);
        EXPECT_EQ(text.exit_status, 1);
        EXPECT_EQ(reversal.exit_status, 3);
        expect_said(json, native_lines(std::string("\"state\": \"") + c.state +
                                       "\",\n      \"reason\": \"" + c.reason + "\""));
        // The reversal's words, with the logs named as the inspector names them.
        const std::string said = reversal.output.substr(reversal.output.find('\n') + 1);
        std::string words = said.substr(0, said.find("; the log was kept and nothing was changed"));
        words = replaced(words, "Tools/", join_path_shown(game.files.game));
        expect_said(text, "  " + std::string(c.state));
        EXPECT_NE(text.output.find(": " + words + "  keep the log"), std::string::npos)
            << words << "\n"
            << text.output;
        expect_said(text, "it would keep tiger_patch.log (" + std::string(c.state) + ")");
    }
}

} // namespace
} // namespace cdrm::test
