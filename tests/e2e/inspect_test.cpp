/*
 * Runs the inspector program as a user would and compares its printed text or JSON, its exit
 * status and, in many tests, the folder's contents before and after with what is expected. A test
 * builds a temporary game folder, brings the archive and the logs into some state, runs the
 * inspector, and checks the result against a text whose @NAME@ placeholders `replaced` has filled
 * in. The logs tests draw on one shared chain of two patches. The plan tests run the plan first
 * and the real patch afterwards on the same folder, because the patch is the yardstick and also
 * changes the archive the plan must see. The rest covers the DRM and archive listings and the
 * command line, with status 0 for success, 1 for a problem found, 2 for bad usage or input and 4
 * for another run at work.
 */
#include "fixture/game.h"
#include "fixture/message_table.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

namespace cdrm::test {
namespace {

std::string inspect_path() {
    return inspector_path();
}

// Hands back the inspector's output, errors and exit status for comparison. Tests pass a directory
// where the result depends on the folder the inspector is started in, for instance when logs gets
// no folder argument.
ToolRun inspect(const std::vector<std::string>& arguments, const std::string& directory = {}) {
    return run_captured(inspect_path(), arguments, directory);
}

// The reversal the inspector beside the tests advises: the tool beside it, by
// its full path, since it lies outside every game folder of the tests.
std::string reversal_command() {
    // The "." is the game folder, so the command only holds when typed there. Expected texts put
    // change_to in front of it, except where the inspector was itself started in the game folder.
    return console_quoted(native_separators(tool_path())) + " . tiger_patch.log";
}

// Replaces each occurrence of `from`, left to right, and returns the changed copy. `from` must not
// be empty: an empty string matches at every position, and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. With "a" to "aa", "aba" becomes "aaba", the search resumes at 2, and the
    // result is "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The text inside a JSON string literal, as the inspector's documents escape it.
std::string json_escaped(const std::string& text) {
    std::string result;
    for (const char c : text) {
        switch (c) {
        case '"':
            result += "\\\"";
            break;
        case '\\':
            result += "\\\\";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        // Other characters pass through as they are, control characters included, so an expected
        // text given to this function should hold no control characters beyond newline, carriage
        // return and tab.
        default:
            result += c;
        }
    }
    return result;
}

// What the system says of a file that is not there, when it is opened for reading.
std::string no_such_entry(const std::string& path) {
    // Taking the reason from a real failed open keeps the expected texts in step with the wording
    // of the system the tests run on. The path must be absent when this is called, or there is no
    // failure to quote.
    return platform::open_regular(path, platform::Access::read).status.reason();
}

// The logs cases share one story: an archive of 1000 bytes, patched twice,
// each patch appending a block and rewriting the word at 100.
const Bytes original_archive = pattern(1000, 1);
// Read from the untouched archive, so that writing it back at 100 gives the state before the first
// patch. The cases that pass it to write_archive stand for an archive whose word was never
// rewritten or was already restored.
const std::uint32_t original_word = get_u32(original_archive, 100);
// The word at 100 tells the states apart: original_word before the patches, this value after the
// first one, second_word after the second. The values must differ, or a case could not show which
// patch the archive holds.
constexpr std::uint32_t first_word = 0x2fc0;
constexpr std::uint32_t second_word = 0x3000;
const Bytes block = pattern(100, 7);
// Takes the archive from 1000 to 137216 bytes, the sizes in the first row of the expected tables.
// The constants here are initialised from top to bottom, so original_archive and block must stay
// above the patches that read them.
const MadePatch first_patch = make_patch(original_archive, block, {{100, first_word}});
// Starts from the result of the first patch, so the two logs form a chain: this one runs from
// 137216 to 272384 bytes, and undoing it leads back to the state that the first log calls patched.
// The cases with two logs depend on that.
const MadePatch second_patch = make_patch(first_patch.after, block, {{100, second_word}});

// The archive as the case leaves it, with `word` at 100.
void write_archive(const GameFolder& game, Bytes bytes, std::uint32_t word) {
    // `bytes` is a copy, so the shared archives stay as they are for the next case. Setting the
    // word apart from the size lets a case build mixed states, such as the old size with the new
    // word.
    put_u32(bytes, 100, word);
    write_file(game.archive_path(), bytes);
}

// One state of a game folder and what the inspector must print for it. The setup function arranges
// the files. The expected text then comes from the table and the summary, with placeholders in
// both that the test fills in once the temporary folder is known.
struct LogsCase {
    const char* name;
    std::function<void(const GameFolder&)> setup;
    /// The table, title line first, and the command per log when there are several;
    /// "@GIVEN@" stands for the game folder as given, "@TOOL@" for the tool as
    /// the commands name it.
    std::string table;
    /// "@GAME@" stands for the game folder as shown.
    std::string summary;
    // 0 where a reversal would bring back everything or has nothing to undo, 1 where it would keep
    // a log or where there is no Tools folder.
    int exit_status = 0;
    // False makes the game folder without Tools, so such a case cannot write a log in its setup.
    bool with_tools = true;
};

// The summary of each case in which no log would be kept. @CD@ and @COMMAND@ stand side by side
// because the text that changes to the game folder brings its own separator before the command.
const std::string restores_everything =
    "A reversal run now would bring back every value and size the logs record (bytes outside the "
    "logged fields are not checked); to run it, type in this folder: @CD@@COMMAND@";

// What the summary says of the logs a reversal would keep.
const std::string said_above = ". What to do about each log it keeps is said above";

// The line below the table for a damaged log, in the tool's words.
const std::string damaged_next =
    "What to do about tiger_patch.log (damaged): put back the log as the patch wrote it, if you "
    "have a copy, and run the undo again. Without one the tool cannot undo its patch: the game's "
    "repair (verify its files) puts back the game's archives, and the log may then be moved out "
    "of Tools by hand\n";

// The command per log below the table, for a table of the first two logs.
const std::string undo_first_two = "undo down to      type in this folder\n"
                                   "tiger_patch.log   @CD@@TOOL@ . tiger_patch.log\n"
                                   "tiger_patch1.log  @CD@@TOOL@ . tiger_patch1.log\n";

// Each case gets a fresh game folder, and the comparison covers the whole output, column widths
// included. A longer state or archive name in one row therefore moves the padding of the title
// line and of the other rows as well.
TEST(InspectLogs, OneRowPerLogJudgedAsTheReversalWould) {
    const LogsCase cases[] = {
        {"applied",
         [](const GameFolder& game) {
             // Size and word are both as the first patch left them, which is the plain state a
             // reversal can undo.
             write_archive(game, first_patch.after, first_word);
             write_text(game.log_path(0), first_patch.log);
         },
         "log              archive            size before  size after  records  state    a "
         "reversal now would\n"
         "tiger_patch.log  bigfile.000.tiger         1000      137216        1  applied  restore, "
         "delete the log\n",
         restores_everything},
        {"cut but not yet restored",
         [](const GameFolder& game) {
             // The old size of 1000 bytes with the new word still at 100 is what remains when a
             // reversal has cut the archive but stopped before it restored the word. The log is
             // still needed for the word, so the expected action is still to restore.
             write_archive(game, original_archive, first_word);
             write_text(game.log_path(0), first_patch.log);
         },
         "log              archive            size before  size after  records  state          a "
         "reversal now would\n"
         "tiger_patch.log  bigfile.000.tiger         1000      137216        1  partly-undone  "
         "restore, delete the log\n",
         restores_everything},
        {"an append that was stopped",
         [](const GameFolder& game) {
             Bytes bytes = original_archive;
             // 3000 bytes lie between the size before, 1000, and the size after, 137216, and the
             // 2000 added bytes are zeros. With the word at 100 still the old one, this is an
             // append that stopped before the archive's table was touched.
             bytes.resize(3000, 0);
             write_archive(game, bytes, original_word);
             write_text(game.log_path(0), first_patch.log);
         },
         "log              archive            size before  size after  records  state        a "
         "reversal now would\n"
         "tiger_patch.log  bigfile.000.tiger         1000      137216        1  interrupted  "
         "restore, delete the log\n",
         restores_everything},
        {"undone",
         [](const GameFolder& game) {
             // Size and word are both the old ones, so nothing is left to restore and the reversal
             // would just delete the log.
             write_archive(game, original_archive, original_word);
             write_text(game.log_path(0), first_patch.log);
         },
         "log              archive            size before  size after  records  state   a reversal "
         "now would\n"
         "tiger_patch.log  bigfile.000.tiger         1000      137216        1  undone  delete the "
         "log\n",
         restores_everything},
        {"a word changed since",
         [](const GameFolder& game) {
             // The size is the one the patch gave, but the word is not the one it wrote, so the
             // fault is reported by position: 100 is 00000064 in hex. As the patch can no longer
             // be found in the archive, the output also offers the command that forgets the log.
             write_archive(game, first_patch.after, 0x12345678);
             write_text(game.log_path(0), first_patch.log);
         },
         "log              archive            size before  size after  records  state              "
         "  a reversal now would\n"
         "tiger_patch.log  bigfile.000.tiger         1000      137216        1  changed at "
         "00000064  keep the log; or forget it\n"
         "forget           type in this folder\n"
         "tiger_patch.log  @CD@@TOOL@ . tiger_patch.log forget\n"
         "tiger_patch.log records a patch that bigfile.000.tiger no longer holds, as after a game "
         "update replaced the archive: a reversal keeps it, and forgetting it moves it to "
         "@TOOLS@@SEP@forgotten without touching the archive\n",
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch.log (changed)" +
             said_above,
         1},
        {"a size the patch never gave it",
         [](const GameFolder& game) {
             Bytes bytes = first_patch.after;
             // 137216 + 2048 = 139264, the size the message names. The word at 100 is still the
             // patched one, so the archive still shows the patch, and no forget command is
             // expected, unlike in the case above.
             bytes.resize(bytes.size() + 2048, 0);
             write_archive(game, bytes, first_word);
             write_text(game.log_path(0), first_patch.log);
         },
         "log              archive            size before  size after  records  state              "
         "                                                    a reversal now would\n"
         "tiger_patch.log  bigfile.000.tiger         1000      137216        1  changed: the "
         "archive has 139264 bytes, a size the patch never gave it  keep the log\n"
         "What to do about tiger_patch.log (changed): the game's repair (verify its files) puts "
         "the archive back as it was before the patch; then run the undo again, and it deletes "
         "the log\n",
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch.log (changed)" +
             said_above,
         1},
        {"a record cut short",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             write_text(game.log_path(0), first_patch.log + "\nreplace: 00000068 0000");
         },
         "log              archive            size before  size after  records  state              "
         "                       a reversal now would\n"
         "tiger_patch.log  bigfile.000.tiger         1000      137216        -  damaged at line 3: "
         "not a complete record  keep the log\n" +
             damaged_next,
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch.log (damaged)" +
             said_above,
         1},
        {"no header",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // Without the two sizes nothing of the log can be read, so the archive name, both
             // sizes and the record count are "-". The archive itself is in order here, which
             // shows that the log's own text decides.
             write_text(game.log_path(0), "not a patch log");
         },
         "log              archive  size before  size after  records  state                        "
         "                                        a reversal now would\n"
         "tiger_patch.log  -                  -           -        -  damaged at line 1: does not "
         "begin with the two sizes of a patch log  keep the log\n" +
             damaged_next,
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch.log (damaged)" +
             said_above,
         1},
        {"no archive name",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // The header is two sizes of 8 hex digits with a space between them, 17 characters,
             // then a space and a name of 17 characters. Joining the parts before 17 and from 35
             // on drops " bigfile.000.tiger" and keeps the records, so the sizes can still be
             // shown.
             write_text(game.log_path(0),
                        first_patch.log.substr(0, 17) + first_patch.log.substr(35));
         },
         "log              archive  size before  size after  records  state                        "
         "       a reversal now would\n"
         "tiger_patch.log  -               1000      137216        -  damaged at line 1: no "
         "archive name  keep the log\n" +
             damaged_next,
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch.log (damaged)" +
             said_above,
         1},
        {"a name that is not a plain file name",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // Position 18 is the first character of the archive name, after 17 characters of
             // sizes and one space. The inserted "..\" turns the name into a path out of the game
             // folder, which must make the log damaged instead of being followed.
             write_text(game.log_path(0),
                        first_patch.log.substr(0, 18) + "..\\" + first_patch.log.substr(18));
         },
         "log              archive               size before  size after  records  state           "
         "                                                                             a reversal "
         "now would\n"
         "tiger_patch.log  ..\\bigfile.000.tiger         1000      137216        -  damaged at "
         "line 1: names the archive \"..\\bigfile.000.tiger\", which is not a plain file name  "
         "keep the log\n" +
             damaged_next,
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch.log (damaged)" +
             said_above,
         1},
        {"two patches of one word: the older one is judged after the newer one's undo",
         [](const GameFolder& game) {
             // The archive has 272384 bytes, which fits the newer log alone. The older log, with a
             // size after of 137216, still counts as applied, because it is judged against the
             // archive as the newer undo would leave it.
             write_archive(game, second_patch.after, second_word);
             write_text(game.log_path(0), first_patch.log);
             write_text(game.log_path(1), second_patch.log);
         },
         "log               archive            size before  size after  records  state    a "
         "reversal now would\n"
         "tiger_patch.log   bigfile.000.tiger         1000      137216        1  applied  restore, "
         "delete the log\n"
         "tiger_patch1.log  bigfile.000.tiger       137216      272384        1  applied  restore, "
         "delete the log\n" +
             undo_first_two,
         restores_everything},
        {"a reversal stopped after the newer log",
         [](const GameFolder& game) {
             // This is the state between the two undos: 137216 bytes and first_word. For the newer
             // log that is the state before its patch, so it is undone, while the older log is
             // still applied.
             write_archive(game, first_patch.after, first_word);
             write_text(game.log_path(0), first_patch.log);
             write_text(game.log_path(1), second_patch.log);
         },
         "log               archive            size before  size after  records  state    a "
         "reversal now would\n"
         "tiger_patch.log   bigfile.000.tiger         1000      137216        1  applied  restore, "
         "delete the log\n"
         "tiger_patch1.log  bigfile.000.tiger       137216      272384        1  undone   delete "
         "the log\n" +
             undo_first_two,
         restores_everything},
        {"both undone, by a repair or a reversal that could not delete the logs",
         [](const GameFolder& game) {
             // The archive has 1000 bytes, less than even the size before of the newer log,
             // 137216. That log must still count as undone and not as changed, because the older
             // patch, on which it builds, is undone too.
             write_archive(game, original_archive, original_word);
             write_text(game.log_path(0), first_patch.log);
             write_text(game.log_path(1), second_patch.log);
         },
         "log               archive            size before  size after  records  state   a "
         "reversal now would\n"
         "tiger_patch.log   bigfile.000.tiger         1000      137216        1  undone  delete "
         "the log\n"
         "tiger_patch1.log  bigfile.000.tiger       137216      272384        1  undone  delete "
         "the log\n" +
             undo_first_two,
         restores_everything},
        {"a log beyond a gap",
         [](const GameFolder& game) {
             write_archive(game, second_patch.after, second_word);
             write_text(game.log_path(0), first_patch.log);
             // The indices 1 and 2 are left free. A gap must not end the search for logs: the
             // missing ones share one row, and the commands below the table name just the two logs
             // that exist.
             write_text(game.log_path(3), second_patch.log);
         },
         "log                                   archive            size before  size after  "
         "records  state    a reversal now would\n"
         "tiger_patch.log                       bigfile.000.tiger         1000      137216        "
         "1  applied  restore, delete the log\n"
         "tiger_patch1.log to tiger_patch2.log  -                            -           -        "
         "-  missing  -\n"
         "tiger_patch3.log                      bigfile.000.tiger       137216      272384        "
         "1  applied  restore, delete the log\n"
         "undo down to      type in this folder\n"
         "tiger_patch.log   @CD@@TOOL@ . tiger_patch.log\n"
         "tiger_patch3.log  @CD@@TOOL@ . tiger_patch3.log\n",
         restores_everything},
        {"an archive that is not there",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             write_text(game.log_path(0), first_patch.log);
             // The log is a bare header without records, hence the count 0, and it names an
             // archive that the folder does not hold. The older log belongs to another archive, so
             // it stays applied although the newer one is blocked and kept.
             write_text(game.log_path(1),
                        hex8(1000) + " " + hex8(137216) + " bigfile.update1.000.000.tiger");
         },
         "log               archive                        size before  size after  records  "
         "state                                              a reversal now would\n"
         "tiger_patch.log   bigfile.000.tiger                     1000      137216        1  "
         "applied                                            restore, delete the log\n"
         "tiger_patch1.log  bigfile.update1.000.000.tiger         1000      137216        0  "
         "blocked: its archive cannot be opened for writing  keep the log; or forget it\n" +
             undo_first_two +
             "forget            type in this folder\n"
             "tiger_patch1.log  @CD@@TOOL@ . tiger_patch1.log forget\n"
             "tiger_patch1.log records a patch that bigfile.update1.000.000.tiger no longer "
             "holds, as after a game update replaced the archive: a reversal keeps it, and "
             "forgetting it moves it to @TOOLS@@SEP@forgotten without touching the archive\n",
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch1.log (blocked)" +
             said_above,
         1},
        {"an empty log and a half-made one",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             write_text(game.log_path(0), first_patch.log);
             write_text(game.log_path(1), "");
             // A file beside the logs with this ending is reported below the table instead of as a
             // row. Neither it nor the empty log holds an undo, so the summary still says that
             // everything would be brought back and the status stays 0.
             write_text(game.tools() + "\\tiger_patch.log.partial", "half");
         },
         "log               archive            size before  size after  records  state    a "
         "reversal now would\n"
         "tiger_patch.log   bigfile.000.tiger         1000      137216        1  applied  restore, "
         "delete the log\n"
         "tiger_patch1.log  -                            -           -        -  empty    delete "
         "the log\n" +
             undo_first_two +
             "Left by stopped runs, removed by the next patch or reversal, as none of it holds "
             "an undo: tiger_patch.log.partial (not a whole patch log)\n",
         restores_everything},
        {"no log", [](const GameFolder&) {}, "",
         "No patch log in @TOOLS@, so a reversal run has nothing to undo"},
        {"no Tools folder", [](const GameFolder&) {}, "",
         "No Tools folder in @GAME@, so no patch log can be found there, and a reversal run "
         "there would refuse; run it in the folder that holds Tools and the bigfile archives",
         1, false},
    };
    for (const LogsCase& c : cases) {
        const GameFolder game("bigfile.000.tiger", c.with_tools);
        c.setup(game);
        // Taken after the setup and compared after the run: the inspector must leave the temporary
        // folder as it found it, also where it reports a damaged or changed log.
        const Snapshot before = snapshot(game.temp.path());

        const ToolRun run = inspect({"logs", game.game()});

        const std::string tools = native_separators(game.tools());
        // An empty table means that the inspector prints no heading either, as in the cases
        // without a log or without Tools, where the summary is the whole output.
        std::string expected = c.table.empty() ? "" : "Patch logs in " + tools + ":\n" + c.table;
        expected += c.summary + "\n";
        expected = replaced(expected, "@GIVEN@", game.game());
        expected = replaced(expected, "@GAME@", native_separators(game.game()));
        // The closing @ keeps @TOOLS@ and @TOOL@ apart: neither placeholder is contained in the
        // other, so the order of these replacements does not matter.
        expected = replaced(expected, "@TOOLS@", tools);
        expected = replaced(expected, "@SEP@", windows_build() ? "\\" : "/");
        expected = replaced(expected, "@COMMAND@", reversal_command());
        expected = replaced(expected, "@TOOL@", console_quoted(native_separators(tool_path())));
        expected = replaced(expected, "@CD@", change_to(game.game()));
        expected = replaced(expected, "@MISSING@",
                            no_such_entry(game.game() + "\\bigfile.update1.000.000.tiger"));
        EXPECT_EQ(run.output, native_lines(expected)) << c.name;
        EXPECT_EQ(run.exit_status, c.exit_status) << c.name;
        EXPECT_EQ(snapshot(game.temp.path()), before) << c.name;
    }
}

// Four rows in one document, each of another kind: a size that does not match, a changed word, a
// gap and a damaged log. Together they show which fields each kind fills and which stay null.
TEST(InspectLogs, JsonHoldsTheSameFacts) {
    const GameFolder game("bigfile.000.tiger");
    // The size, 272384, is right for the newer log, so that log is judged by its word and is
    // changed at position 100. As it would be kept, the older log meets the archive at this same
    // size, not at its own 137216, and is reported as size_mismatch.
    write_archive(game, second_patch.after, 0x12345678);
    write_text(game.log_path(0), first_patch.log);
    write_text(game.log_path(1), second_patch.log);
    // Index 3 leaves 2 free, so the document must also hold a row for the missing log, with nearly
    // every field null.
    write_text(game.log_path(3), "not a patch log");

    const ToolRun run = inspect({"logs", "--json", game.game()});

    // The rows go from the oldest log to the newest, while "keeps" lists the names from the newest
    // down, the order in which a reversal takes them. "position" is set for the changed word,
    // "archive_size" for the size that does not match and "line" for the damaged log. The damaged
    // log gets no "forget" command, as it is not known to be a patch that is gone.
    const std::string expected = R"json({
  "schema": "cdrm_inspect/2",
  "game_dir": "@GAME@",
  "tools": "@TOOLS@",
  "tools_found": true,
  "tools_unwritable": null,
  "run_in_progress": false,
  "leftovers": [],
  "leftover_verdicts": [],
  "leftovers_undecided": null,
  "logs": [
    {
      "file": "tiger_patch.log",
      "index": 0,
      "last_index": 0,
      "archive": "bigfile.000.tiger",
      "archive_path": "@ARCHIVE@",
      "size_before": 1000,
      "size_after": 137216,
      "records": 1,
      "state": "changed",
      "reason": "size_mismatch",
      "position": null,
      "archive_size": 272384,
      "line": null,
      "detail": "the archive has 272384 bytes, a size the patch never gave it",
      "action": "keep",
      "stops_reversal": false,
      "receipt": null,
      "undo_down_to": [
        "@TOOL@",
        ".",
        "tiger_patch.log"
      ],
      "remove_only": null,
      "forget": [
        "@TOOL@",
        ".",
        "tiger_patch.log",
        "forget"
      ],
      "waits_for": null,
      "unused_region": null,
      "next": "After a game update the patch is gone with the old archive: to forget the log, type in this folder: @CD@@TOOLQ@ . tiger_patch.log forget. Otherwise the game's repair (verify its files) puts the archive back as it was before the patch; then run the undo again, and it deletes the log"
    },
    {
      "file": "tiger_patch1.log",
      "index": 1,
      "last_index": 1,
      "archive": "bigfile.000.tiger",
      "archive_path": "@ARCHIVE@",
      "size_before": 137216,
      "size_after": 272384,
      "records": 1,
      "state": "changed",
      "reason": "changed",
      "position": 100,
      "archive_size": null,
      "line": null,
      "detail": null,
      "action": "keep",
      "stops_reversal": false,
      "receipt": null,
      "undo_down_to": [
        "@TOOL@",
        ".",
        "tiger_patch1.log"
      ],
      "remove_only": null,
      "forget": [
        "@TOOL@",
        ".",
        "tiger_patch1.log",
        "forget"
      ],
      "waits_for": null,
      "unused_region": null,
      "next": "After a game update the patch is gone with the old archive: to forget the log, type in this folder: @CD@@TOOLQ@ . tiger_patch1.log forget. Otherwise the game's repair (verify its files) puts the archive back as it was before the patch; then run the undo again, and it deletes the log"
    },
    {
      "file": "tiger_patch2.log",
      "index": 2,
      "last_index": 2,
      "archive": null,
      "archive_path": null,
      "size_before": null,
      "size_after": null,
      "records": null,
      "state": "missing",
      "reason": null,
      "position": null,
      "archive_size": null,
      "line": null,
      "detail": null,
      "action": null,
      "stops_reversal": false,
      "receipt": null,
      "undo_down_to": null,
      "remove_only": null,
      "forget": null,
      "waits_for": null,
      "unused_region": null,
      "next": null
    },
    {
      "file": "tiger_patch3.log",
      "index": 3,
      "last_index": 3,
      "archive": null,
      "archive_path": null,
      "size_before": null,
      "size_after": null,
      "records": null,
      "state": "damaged",
      "reason": "no_header",
      "position": null,
      "archive_size": null,
      "line": 1,
      "detail": "does not begin with the two sizes of a patch log",
      "action": "keep",
      "stops_reversal": false,
      "receipt": null,
      "undo_down_to": [
        "@TOOL@",
        ".",
        "tiger_patch3.log"
      ],
      "remove_only": null,
      "forget": null,
      "waits_for": null,
      "unused_region": null,
      "next": "Put back the log as the patch wrote it, if you have a copy, and run the undo again. Without one the tool cannot undo its patch: the game's repair (verify its files) puts back the game's archives, and the log may then be moved out of Tools by hand"
    }
  ],
  "reversal": {
    "restores_every_log": false,
    "keeps": [
      "tiger_patch3.log",
      "tiger_patch1.log",
      "tiger_patch.log"
    ],
    "stops_at": null,
    "not_reached": [],
    "command": [
      "@TOOL@",
      ".",
      "tiger_patch.log"
    ],
    "run_in": "@GAME@"
  },
  "forecast": null,
  "summary": "A reversal run now would not bring back everything the logs record: it would keep tiger_patch3.log (damaged), tiger_patch1.log (changed) and tiger_patch.log (changed). What to do about each log it keeps is said above"
}
)json";
    // The paths are escaped before they go into the document, because a Windows path holds
    // backslashes, which JSON doubles. "C:\game" has to appear as "C:\\game".
    std::string filled = replaced(expected, "@GAME@", json_escaped(native_separators(game.game())));
    filled = replaced(filled, "@TOOLS@", json_escaped(native_separators(game.tools())));
    filled = replaced(filled, "@ARCHIVE@", json_escaped(native_separators(game.archive_path())));
    // In the command arrays the tool is one element, so its path stands there without console
    // quotes. The "next" texts give a line to type instead, so @TOOLQ@ is quoted for the console
    // first and then escaped for JSON. The other order would leave bare quotes inside the string.
    filled = replaced(filled, "@TOOL@", json_escaped(native_separators(tool_path())));
    filled =
        replaced(filled, "@TOOLQ@", json_escaped(console_quoted(native_separators(tool_path()))));
    filled = replaced(filled, "@CD@", json_escaped(change_to(game.game())));
    EXPECT_EQ(run.output, native_lines(filled));
    EXPECT_EQ(run.exit_status, 1);
}

// Without Tools the document keeps its shape: "tools" still names the folder that was looked for,
// "logs" is an empty list, and "command" is still there. "restores_every_log" is false although no
// log is kept, because a reversal run there would refuse.
TEST(InspectLogs, JsonOfAGameWithoutTools) {
    const GameFolder game("bigfile.000.tiger", false);
    const ToolRun run = inspect({"logs", "--json", game.game()});
    std::string expected = R"json({
  "schema": "cdrm_inspect/2",
  "game_dir": "@GAME@",
  "tools": "@TOOLS@",
  "tools_found": false,
  "tools_unwritable": null,
  "run_in_progress": false,
  "leftovers": [],
  "leftover_verdicts": [],
  "leftovers_undecided": null,
  "logs": [],
  "reversal": {
    "restores_every_log": false,
    "keeps": [],
    "stops_at": null,
    "not_reached": [],
    "command": [
      "@TOOL@",
      ".",
      "tiger_patch.log"
    ],
    "run_in": "@GAME@"
  },
  "forecast": null,
  "summary": "No Tools folder in @GAME@, so no patch log can be found there, and a reversal run there would refuse; run it in the folder that holds Tools and the bigfile archives"
}
)json";
    expected = replaced(expected, "@GAME@", json_escaped(native_separators(game.game())));
    expected = replaced(expected, "@TOOLS@", json_escaped(native_separators(game.tools())));
    expected = replaced(expected, "@TOOL@", json_escaped(native_separators(tool_path())));
    EXPECT_EQ(run.output, native_lines(expected));
    EXPECT_EQ(run.exit_status, 1);
}

// The values of every `key` in a document, in order: a string as it stands
// between its quotes, anything else as written.
std::vector<std::string> json_values(const std::string& document, const std::string& key) {
    std::vector<std::string> values;
    // The label holds the colon and one space exactly as the inspector writes them. A key name
    // quoted inside a string value does not match, since its closing quote is escaped there and a
    // backslash stands before it.
    const std::string label = "\"" + key + "\": ";
    for (std::size_t at = document.find(label); at != std::string::npos;
         at = document.find(label, at + 1)) {
        std::size_t start = at + label.size();
        // A number, true, false or null ends at the comma or at the end of the line. For a key
        // that holds a list or an object this gives no more than the opening bracket, so it serves
        // for plain values.
        std::size_t end = document.find_first_of(",\r\n", start);
        if (document[start] == '"') {
            ++start;
            // A backslash is skipped together with the character after it, so an escaped quote
            // does not end the value. For "a\"b" the steps are a, then the pair, then b, and the
            // result is a\"b, still escaped. Callers compare it with json_escaped text for that
            // reason. The string must be closed in the document, or the loop would run past its
            // end.
            for (end = start; document[end] != '"'; end += document[end] == '\\' ? 2 : 1) {
            }
        }
        values.push_back(document.substr(start, end - start));
    }
    return values;
}

// What each row's state, reason and action are, "state/reason/action" per row.
std::vector<std::string> row_codes(const std::string& document) {
    // Joins the three lists by position, which works because each log row holds each of the three
    // keys once, null included. A row for an undone log gives "undone/null/delete". If one key
    // were absent from the document, the shortest list would end the loop and the comparison with
    // the expected codes would fail.
    const std::vector<std::string> states = json_values(document, "state");
    const std::vector<std::string> reasons = json_values(document, "reason");
    const std::vector<std::string> actions = json_values(document, "action");
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < states.size() && i < reasons.size() && i < actions.size(); ++i) {
        codes.push_back(states[i] + "/" + reasons[i] + "/" + actions[i]);
    }
    return codes;
}

// Checks the machine-readable codes alone, for kinds of damage that the table test does not spell
// out. Most cases write the archive as the first patch left it and spoil one thing in the log, so
// that the code can have just that one cause.
TEST(InspectLogs, JsonGivesACodeForWhatIsWrongAndWhatTheReversalWouldDo) {
    // The header is the first line without its newline, and `records` starts with that newline.
    // header + records is thus the whole log again, and a case can change one part and keep the
    // other.
    const std::string header = first_patch.log.substr(0, first_patch.log.find('\n'));
    const std::string records = first_patch.log.substr(header.size());
    const struct Case {
        const char* name;
        std::function<void(const GameFolder&)> setup;
        // One code per log, the oldest first, as in the document.
        std::vector<std::string> codes;
    } cases[] = {
        {"applied, then one undone with its log left",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             write_text(game.log_path(0), first_patch.log);
             write_text(game.log_path(1), second_patch.log);
         },
         {"applied/null/restore_and_delete", "undone/null/delete"}},
        {"a log that is a folder",
         [](const GameFolder& game) {
             write_archive(game, original_archive, original_word);
             // A folder under the log's name exists but cannot be read as a log. It must count as
             // a damaged log that is kept, not as a missing one.
             make_directory(game.log_path(0));
         },
         {"damaged/log_unopenable/keep"}},
        {"an archive the patch never extends",
         [&](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // The first 18 characters are the two sizes and the space before the name, so the
             // name alone changes and the records stay as they were.
             write_text(game.log_path(0),
                        header.substr(0, 18) + "bigfile.update4.000.000.tiger" + records);
         },
         {"damaged/unknown_archive/keep"}},
        {"sizes the wrong way round",
         [&](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // Swaps the two sizes. header.substr(17) begins with the space before the archive
             // name, so the rest of the line stays valid.
             write_text(game.log_path(0),
                        hex8(137216) + " " + hex8(1000) + header.substr(17) + records);
         },
         {"damaged/sizes_reversed/keep"}},
        {"a size beyond what an archive may have",
         [&](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold, and the
             // code is expected to be too_large.
             write_text(game.log_path(0),
                        hex8(1000) + " " + hex8(0x80000000u) + header.substr(17) + records);
         },
         {"damaged/too_large/keep"}},
        {"sizes no append gives",
         [&](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // 2000 is larger than 1000 and within the limit, so the earlier size checks pass, but
             // an append does not end there: the shared patch takes the same 1000 bytes to 137216.
             write_text(game.log_path(0), hex8(1000) + " " + hex8(2000) + header.substr(17));
         },
         {"damaged/layout/keep"}},
        {"a control character",
         [&](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             write_text(game.log_path(0), header + "\nreplace: 00000064\x01");
         },
         {"damaged/control_character/keep"}},
        {"a field beyond the archive's old size",
         [&](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             // The position 00001000 is hex for 4096, beyond the 1000 bytes that the archive had
             // before the patch. A recorded field has to lie inside the old archive, since the
             // undo cuts off what comes after it.
             write_text(game.log_path(0), header + "\nreplace: 00001000 00000000 00000001");
         },
         {"damaged/outside/keep"}},
        {"something else where the append wrote zeros",
         [](const GameFolder& game) {
             Bytes bytes = first_patch.after;
             // The last byte lies in the part that the append filled with zeros. The size and the
             // word at 100 are right, so this case fails just on the contents of the appended
             // part. The code is not_as_left, apart from the one for a changed word.
             bytes.at(bytes.size() - 1) = 1;
             write_archive(game, bytes, first_word);
             write_text(game.log_path(0), first_patch.log);
         },
         {"changed/not_as_left/keep"}},
        {"two logs of an archive that is not there",
         [](const GameFolder& game) {
             write_archive(game, first_patch.after, first_word);
             const std::string log =
                 hex8(1000) + " " + hex8(137216) + " bigfile.update1.000.000.tiger";
             // Both logs name the same absent archive. The newer one is judged first and gets
             // archive_unopenable. The older one then gets archive_unavailable, as the archive has
             // already failed by then. The expected codes are listed with the older log first.
             write_text(game.log_path(0), log);
             write_text(game.log_path(1), log);
         },
         {"blocked/archive_unavailable/keep", "blocked/archive_unopenable/keep"}},
    };
    for (const Case& c : cases) {
        const GameFolder game("bigfile.000.tiger");
        c.setup(game);
        const ToolRun run = inspect({"logs", "--json", game.game()});
        EXPECT_EQ(row_codes(run.output), c.codes) << c.name << "\n" << run.output;
        // The expected status is read from the last code: 1 if that log would be kept, otherwise
        // 0. A new case with a kept log must therefore have one in last place, as the cases here
        // do.
        EXPECT_EQ(run.exit_status, c.codes.back().find("/keep") == std::string::npos ? 0 : 1)
            << c.name;
    }
}

// A patch or a reversal at work holds Tools, and each archive it works on.
TEST(InspectLogs, ARunAtWorkIsShown) {
    // The part of the row that both cases share. It comes out the same in both, as the widths of
    // these columns do not depend on the state column after them.
    const std::string row_start =
        "tiger_patch.log  bigfile.000.tiger         1000      137216        1  ";
    const struct Case {
        const char* name;
        // True holds the lock of the Tools folder, false the lock of the archive. The first leaves
        // the row as "applied" and changes the summary. The second blocks the row itself, and the
        // log counts as one to keep.
        bool hold_tools;
        std::string table;
        std::string summary;
    } cases[] = {
        {"in Tools", true,
         "log              archive            size before  size after  records  state    a "
         "reversal now would\n" +
             row_start + "applied  restore, delete the log\n",
         "A reversal run now would change nothing, as another run of the tool is working in "
         "@TOOLS@; what is shown may change while it works, so look again once it has finished"},
        {"on the archive", false,
         "log              archive            size before  size after  records  state           "
         "                                            a reversal now would\n" +
             row_start +
             "blocked: another run of the tool is working on its archive  keep the log\n",
         "A reversal run now would not bring back everything the logs record: it would keep "
         "tiger_patch.log (blocked). Another run of the tool is working on an archive of these "
         "logs: look again once it has finished"},
    };
    for (const Case& c : cases) {
        const GameFolder game("bigfile.000.tiger");
        write_archive(game, first_patch.after, first_word);
        write_text(game.log_path(0), first_patch.log);
        // Declared outside the branches so that the lock lasts through both runs of the inspector.
        // As they come after `game`, they are also destroyed before it, which releases the lock
        // before the folder goes away.
        platform::Result<platform::DirectoryLock> tools;
        platform::Result<platform::File> archive;
        if (c.hold_tools) {
            tools = platform::lock_directory(game.tools());
            ASSERT_TRUE(tools.ok()) << tools.status.reason();
        } else {
            archive = platform::open_regular(game.archive_path(), platform::Access::read_write);
            ASSERT_TRUE(archive.ok()) << archive.status.reason();
            // Opening the archive is not enough: the lock on it is what marks it as being worked
            // on.
            ASSERT_TRUE(archive.value->try_lock().ok());
        }

        const ToolRun text = inspect({"logs", game.game()});
        const ToolRun json = inspect({"logs", "--json", game.game()});

        const std::string shown_tools = native_separators(game.tools());
        const std::string summary = replaced(c.summary, "@TOOLS@", shown_tools);
        EXPECT_EQ(text.output,
                  native_lines("Patch logs in " + shown_tools + ":\n" + c.table + summary + "\n"))
            << c.name;
        // Status 4 stands above 0 and 1: it is expected both where the log would otherwise be fine
        // and where it is blocked, so that a script can tell "look again later" from a real
        // problem.
        EXPECT_EQ(text.exit_status, 4) << c.name;
        EXPECT_EQ(json_values(json.output, "run_in_progress"), std::vector<std::string>{"true"})
            << c.name;
        EXPECT_EQ(json_values(json.output, "restores_every_log"), std::vector<std::string>{"false"})
            << c.name;
        EXPECT_EQ(json_values(json.output, "summary"),
                  std::vector<std::string>{json_escaped(summary)})
            << c.name;
        EXPECT_EQ(json.exit_status, 4) << c.name;
    }
    // Once the run is over, nothing of it shows.
    const GameFolder game("bigfile.000.tiger");
    // The same archive and log as in the loop, this time without a lock, so the difference in
    // "run_in_progress" can come from nothing else.
    write_archive(game, first_patch.after, first_word);
    write_text(game.log_path(0), first_patch.log);
    EXPECT_EQ(json_values(inspect({"logs", "--json", game.game()}).output, "run_in_progress"),
              std::vector<std::string>{"false"});
}

// Without a folder argument the inspector takes the current folder, shows it as "." instead of its
// full path, and gives the command without a change of folder before it, as the user is already
// there.
TEST(InspectLogs, LooksInTheCurrentFolderByDefault) {
    const GameFolder game("bigfile.000.tiger");
    write_archive(game, first_patch.after, first_word);
    write_text(game.log_path(0), first_patch.log);

    const ToolRun run = inspect({"logs"}, game.game());

    const std::string here = windows_build() ? ".\\Tools" : "./Tools";
    EXPECT_EQ(run.output,
              native_lines(
                  "Patch logs in " + here +
                  ":\n"
                  "log              archive            size before  size after  records  "
                  "state    a reversal now would\n"
                  "tiger_patch.log  bigfile.000.tiger         1000      137216        1  "
                  "applied  restore, delete the log\n"
                  "A reversal run now would bring back every value and size the logs record (bytes "
                  "outside the logged fields are not checked); to run it, type in this folder: " +
                  reversal_command() + "\n"));
    EXPECT_EQ(run.exit_status, 0);
}

// The inspector installed as the package says, or otherwise, and run in the
// game folder, in its Tools, beside them, or elsewhere: the advice names the
// tool installed beside it by the path that reaches it from the game folder,
// and without a folder argument it looks at the game that the logs belong to.
TEST(InspectLogs, AdviceNamesTheInstalledToolAsReachedFromTheGameFolder) {
    // The expected tool path takes the program ending of the build, and the ending has to be added
    // before the quoting, so that it lands inside any quotes.
    const std::string exe = windows_build() ? ".exe" : "";
    const char separator = windows_build() ? '\\' : '/';
    // The cases write paths with backslashes. This turns each one into the separator that the
    // build shows, so one table serves both kinds of system.
    const auto native = [&](std::string path) {
        for (char& c : path) {
            c = c == '\\' ? separator : c;
        }
        return path;
    };
    // For the second case the inspector lies in game\Tools and is started there. It shows the game
    // folder as "..", and the advice is "cd .. && " followed by Tools\cdrm_injector, since that
    // path is read from the game folder after the change and not from Tools.
    const struct Case {
        const char* installed_in; ///< relative to the temporary folder
        const char* run_in;
        std::vector<std::string> arguments; ///< "@GAME@" stands for the game folder's full path
        std::string game_shown;             ///< "@GAME@" as above
        std::string tool_shown;             ///< "@TEMP@" stands for the temporary folder
        std::string typed_first;            ///< before the command; "@CD@": to the game folder
    } cases[] = {
        {"game\\Tools", "game", {}, ".", "Tools\\cdrm_injector", ""},
        {"game\\Tools", "game\\Tools", {}, "..", "Tools\\cdrm_injector", "cd .. && "},
        {"game\\Tools", "game\\mods", {}, "..", "Tools\\cdrm_injector", "cd .. && "},
        {"game\\Tools", "", {"@GAME@"}, "@GAME@", "Tools\\cdrm_injector", "@CD@"},
        {"game\\Tools\\cdrm_injector-1.1",
         "game",
         {},
         ".",
         "Tools\\cdrm_injector-1.1\\cdrm_injector",
         ""},
        {"game", "game", {}, ".", ".\\cdrm_injector", ""},
        {"elsewhere", "game", {"."}, ".", "@TEMP@\\elsewhere\\cdrm_injector", ""},
    };
    for (const Case& c : cases) {
        const GameFolder game("bigfile.000.tiger");
        write_archive(game, first_patch.after, first_word);
        write_text(game.log_path(0), first_patch.log);
        const std::string installed = game.temp.file(c.installed_in);
        // One case starts in this folder, which lies beside Tools, so it has to exist before the
        // run.
        make_directory(game.temp.file("game\\mods"));
        make_directory(installed);
        const std::string copy = installed + "\\" + file_name_of(inspect_path());
        // The inspector alone is copied, under its own file name. The advice names the tool beside
        // this copy although no tool lies there, so the expected path follows from where the
        // inspector is.
        copy_file_for_test(inspect_path(), copy);
        std::vector<std::string> arguments = {"logs"};
        for (const std::string& argument : c.arguments) {
            arguments.push_back(replaced(argument, "@GAME@", game.game()));
        }

        // An empty run_in stands for the temporary folder itself, one level above the game folder.
        // From there the inspector cannot find the logs on its own, so that case passes the full
        // path and the advice has to change folder first.
        const std::string run_in = *c.run_in == '\0' ? game.temp.path() : game.temp.file(c.run_in);
        const ToolRun run = run_captured(copy, arguments, run_in);

        const std::string game_shown = native(replaced(c.game_shown, "@GAME@", game.game()));
        // Just the case with the tool outside the game folder has @TEMP@ in it and thus expects a
        // full path. The others expect a path relative to the game folder, ".\cdrm_injector" when
        // the tool lies directly in it.
        const std::string tool_shown =
            native(replaced(c.tool_shown, "@TEMP@", game.temp.path())) + exe;
        const std::string typed = replaced(c.typed_first, "@CD@", change_to(game.game()));
        EXPECT_EQ(
            run.output,
            native_lines(
                "Patch logs in " + game_shown + separator +
                "Tools:\n"
                "log              archive            size before  size after  "
                "records  state    a reversal now would\n"
                "tiger_patch.log  bigfile.000.tiger         1000      137216        "
                "1  applied  restore, delete the log\n"
                "A reversal run now would bring back every value and size the logs record (bytes "
                "outside the logged fields are not checked); to run it, type in this folder: " +
                typed + console_quoted(tool_shown) + " . tiger_patch.log\n"))
            << c.installed_in << ", run in " << c.run_in;
        EXPECT_EQ(run.exit_status, 0) << c.installed_in << ", run in " << c.run_in;
    }
}

// Sets the limit of the search for the game folder. Starting in Tools or in a folder beside it
// finds the logs, but two levels down, in data\textures, the inspector stays with the current
// folder and reports no Tools in ".".
TEST(InspectLogs, WithoutLogsAboveItLooksInTheCurrentFolder) {
    const GameFolder game("bigfile.000.tiger");
    write_archive(game, first_patch.after, first_word);
    write_text(game.log_path(0), first_patch.log);
    // A folder of the game that is neither its Tools nor beside it.
    const std::string deeper = game.game() + "\\data\\textures";
    // The parent folder is made first, then the one the inspector is started in.
    make_directory(game.game() + "\\data");
    make_directory(deeper);

    const ToolRun run = inspect({"logs"}, deeper);

    EXPECT_EQ(run.output,
              native_lines("No Tools folder in ., so no patch log can be found there, and a "
                           "reversal run there would refuse; run it in the folder that holds "
                           "Tools and the bigfile archives\n"));
    EXPECT_EQ(run.exit_status, 1);
}

// Given a game's Tools folder as the game folder, it says where the game folder
// is, as the reversal does there.
TEST(InspectLogs, AToolsFolderGivenAsTheGameFolderPointsAtTheGameFolder) {
    const GameFolder game("bigfile.000.tiger");
    write_archive(game, first_patch.after, first_word);
    write_text(game.log_path(0), first_patch.log);

    // Started outside the game, so the one clue to the game folder is the argument itself. The
    // expected text still says that the given folder has no Tools, and then names its parent as
    // the place to go and the command to type there.
    const ToolRun run = inspect({"logs", game.tools()}, game.temp.path());

    const std::string tools = native_separators(game.tools());
    EXPECT_EQ(run.output,
              native_lines("No Tools folder in " + tools +
                           ", so no patch log can be found there, and a reversal run there would "
                           "refuse; " +
                           tools + " looks like the Tools folder of the game folder " +
                           native_separators(game.game()) +
                           ": to run it there, type in this folder: " + change_to(game.game()) +
                           inspector_typed_in_game() + "\n"));
    EXPECT_EQ(run.exit_status, 1);
}

// One archive holding a DRM of two sections; section 2 is the one patched.
struct PatchableGame {
    // The two sections are alike but for the tag, 1 and the default. As the archive holds the same
    // DRM as the source file, a plan for section 2 has entries to rewrite, while section 1 must
    // not be mistaken for it. The block has 700 bytes, the block size that the plan tests expect.
    PatchableGame() {
        drm.sections = {Section{}, Section{}};
        drm.sections[0].tag = 1;
        archive = build_archive({build_drm(drm)}, 40);
        game.write(archive.bytes, build_drm(drm), pattern(0x2000, 3), pattern(700, 4));
    }
    // The order matters to the tests, which change single arguments by index: 0 game folder, 1
    // source DRM, 2 section number, 3 asset or name file, 4 compressed block, 5 archive. The patch
    // takes an optional seventh after these.
    std::vector<std::string> arguments(const std::string& section = "2") const {
        return {game.game(), game.source, section, game.asset, game.block, game.archive_path()};
    }

    GameFolder game;
    // Kept so that a case can derive a slightly different DRM from it, and so that the archive's
    // first size stays known after a patch has made the file longer.
    Drm drm;
    Archive archive;
};

// plan takes the same arguments as the patch, with its own name in front. Both programs can thus
// be given one list, and "--json", where needed, is inserted right behind "plan".
std::vector<std::string> plan_arguments(std::vector<std::string> patch_arguments) {
    patch_arguments.insert(patch_arguments.begin(), "plan");
    return patch_arguments;
}

// What `plan` prints for a patch that goes through, with `log` the log's bytes.
std::string planned_output(const GameFolder& game, const std::string& log, std::size_t block_size,
                           std::size_t archive_size) {
    // `archive_size` must be the size before the patch, as the place of the block follows from it.
    const std::uint32_t offset = append_offset(archive_size);
    // Reads the archive as it is on the disk now, so this function gives the right text only after
    // the real patch has run. Called before it, the line would say that the archive grows from its
    // size to the same size.
    const auto grown = std::to_string(file_size_for_test(game.archive_path()));
    // The log goes in between the two converted parts as it is: the plan must print the very bytes
    // that the patch writes, and converting their line ends would hide a difference there.
    return native_lines("Patch log: " + native_separators(game.log_path(0)) + "\nLog text, " +
                        std::to_string(log.size()) + " bytes:\n") +
           log +
           native_lines("\nArchive " + native_separators(game.archive_path()) + ": grows from " +
                        std::to_string(archive_size) + " to " + grown + " bytes; the block of " +
                        std::to_string(block_size) + " bytes goes at " + hex8(offset) + "\n");
}

TEST(InspectPlan, ShowsTheLogThatThePatchThenWrites) {
    // Runs once with the six arguments and once with the optional seventh, as the plan has to
    // follow the patch in both forms.
    for (const std::string additional : {"", "1"}) {
        const PatchableGame p;
        std::vector<std::string> arguments = p.arguments();
        if (!additional.empty()) {
            arguments.push_back(additional);
        }
        const Snapshot before = snapshot(p.game.temp.path());

        // The plan has to come before the patch, which makes the archive longer and writes the
        // log. The snapshot between the two shows that the plan itself changed nothing.
        const ToolRun plan = inspect(plan_arguments(arguments), p.game.temp.path());
        EXPECT_EQ(snapshot(p.game.temp.path()), before) << additional;

        const ToolRun patch = p.game.run(arguments);
        // The expected text is built from the log that the patch wrote, so without one the rest of
        // the test has nothing to compare.
        ASSERT_TRUE(path_exists(p.game.log_path(0))) << patch.output;
        EXPECT_EQ(plan.output, planned_output(p.game, p.game.log(), 700, p.archive.bytes.size()))
            << additional;
        EXPECT_EQ(plan.exit_status, 0) << additional;
    }
}

// A game whose tools lie in a folder of their own, with the real compressor
// beside them, and a name file that names the asset.
struct ToolsApart {
    // Copies the inspector, the tool and the compressor into one folder, so that each finds the
    // others beside it, and then swaps the asset argument for the name file. The name in it,
    // body.drm, is looked up in the folder of the name file.
    ToolsApart() {
        make_directory(tools);
        for (const std::string& program : {inspect_path(), tool_path(), compressor_path()}) {
            copy_file_for_test(program, beside(program));
        }
        write_text(name_file, "body.drm\r\n");
        arguments[3] = name_file;
    }
    // Keeps what follows the last separator of either kind and puts it under the tools folder:
    // "build/tool" becomes tools + "\tool". A path without a separator is taken whole, since npos
    // + 1 is 0.
    std::string beside(const std::string& path) const {
        return tools + "\\" + path.substr(path.find_last_of("\\/") + 1);
    }
    // Starts the copy in the tools folder, not the inspector that the other tests use, because the
    // work copy's place follows from where the programs lie.
    ToolRun plan(bool json = false) const {
        std::vector<std::string> plan = plan_arguments(arguments);
        if (json) {
            plan.insert(plan.begin() + 1, "--json");
        }
        return run_captured(beside(inspect_path()), plan, p.game.temp.path());
    }
    ToolRun patch() const {
        return run_captured(beside(tool_path()), arguments, p.game.temp.path());
    }

    // The members below are initialised from this one, so it must stay first. The constructor's
    // body then runs with the paths and the argument list already in place.
    PatchableGame p;
    std::string tools = p.game.temp.file("tools");
    std::string name_file = p.game.mods("list.txt");
    std::vector<std::string> arguments = p.arguments();
};

// What the patch says up to its log, and from the reference patcher on: what
// the stages of a plan say.
// A patch's output without its last line, which says that it went through: a
// plan shows what the stages say before.
std::string before_the_done_line(const std::string& said) {
    // Cuts at the last "Done: ", but just where it begins a line: "x\nDone: y\n" becomes "x\n",
    // while a "Done: " in the middle of a line leaves the text whole. A refused patch has no such
    // line, and its text comes back unchanged.
    const std::size_t done = said.rfind("Done: ");
    return done != std::string::npos && (done == 0 || said[done - 1] == '\n') ? said.substr(0, done)
                                                                              : said;
}

// Cuts out the part from the log line through the line about patching the references, which a plan
// does not say. "A\n\nLog file L\n Patching all CDRM reference in file: X\nB\n" becomes "A\nB\n".
// Line ends are made plain first, so that one search serves both kinds of system.
std::string said_by_the_stages(const std::string& patch_output) {
    const std::string said = before_the_done_line(replaced(patch_output, "\r\n", "\n"));
    const std::size_t log = said.find("\nLog file ");
    const std::string last = " Patching all CDRM reference in file: ";
    const std::size_t patching = said.find(last);
    // A patch that stopped before it came to the log or to the references has no such part, so
    // what it said is returned as it is.
    if (log == std::string::npos || patching == std::string::npos) {
        return said;
    }
    // The newline found in front of "Log file " goes with the part cut out. The text after it
    // starts behind the line that names the patched file.
    return said.substr(0, log) + said.substr(said.find('\n', patching) + 1);
}

TEST(InspectPlan, NameFileWorkCopyStaysOutOfEveryFolderOfTheRun) {
    const ToolsApart apart;
    const PatchableGame& p = apart.p;
    // The temporary folder holds the game, the mods and the tools, so the snapshot covers each
    // folder in which a work copy could be left.
    const Snapshot before = snapshot(p.game.temp.path());

    const ToolRun plan = apart.plan();
    const ToolRun json = apart.plan(true);
    // Nothing in it depends on the dry run's temporary names.
    EXPECT_EQ(apart.plan(true).output, json.output);
    EXPECT_EQ(snapshot(p.game.temp.path()), before);

    const ToolRun patch = apart.patch();
    ASSERT_TRUE(path_exists(p.game.log_path(0))) << patch.output;
    const std::string size_label = "CDRM size: ";
    const std::size_t size_at = patch.output.find(size_label);
    ASSERT_NE(size_at, std::string::npos) << patch.output;
    // The real compressor decides how long the block is, so the size is read from what the patch
    // printed. stoul stops at the first character that is not a digit, so the rest of the output
    // does no harm.
    const std::size_t block_size = std::stoul(patch.output.substr(size_at + size_label.size()));
    // The plan compressed the asset on its own, before the patch did. The texts can agree only if
    // both runs gave the same block size and the same log.
    EXPECT_EQ(plan.output,
              planned_output(p.game, p.game.log(), block_size, p.archive.bytes.size()));
    EXPECT_EQ(plan.exit_status, 0);
    // The work copy is named where the patch makes it, beside the tool.
    EXPECT_EQ(json_values(json.output, "console"),
              std::vector<std::string>{json_escaped(said_by_the_stages(patch.output))});
    EXPECT_NE(patch.output.find(native_separators(apart.tools + "\\body.drm")), std::string::npos)
        << patch.output;
}

// The patch makes its work copy beside the tool, so what is there refuses it,
// and the plan says so.
TEST(InspectPlan, NameFileRefusalsOfTheToolsFolder) {
    const struct Case {
        const char* name;
        const char* code;
    } cases[] = {
        {"a file of the asset's name beside the tool", "work_copy_in_the_way"},
        {"the asset itself beside the tool", "asset_in_tool_folder"},
    };
    for (const Case& c : cases) {
        ToolsApart apart;
        const std::string beside_tool = apart.tools + "\\body.drm";
        // Ten bytes are enough: it is the name beside the tool that gets in the way, not the
        // contents.
        write_file(beside_tool, pattern(10, 9));
        std::string message =
            "Cannot make the work copy " + native_separators(beside_tool) +
            ": something of that name is already in the tool's folder (a file of yours, or one "
            "left by a run that was stopped). Move it away and run again; nothing was changed\n";
        // Moving the name file into the tools folder makes the file just written the asset itself,
        // as names are looked up beside the name file. The same ten bytes thus lead to another
        // refusal, with a message of its own.
        if (std::string(c.code) == "asset_in_tool_folder") {
            const std::string name_file = apart.tools + "\\list.txt";
            write_text(name_file, "body.drm\n");
            apart.arguments[3] = name_file;
            message = "The asset " + apart.tools +
                      "\\body.drm lies in the tool's own folder, "
                      "where its work copy would overwrite it; move the name file and the asset "
                      "to another folder. Nothing was changed\n";
        }
        const Snapshot before = snapshot(apart.p.game.temp.path());

        const ToolRun plan = apart.plan();
        const ToolRun json = apart.plan(true);
        EXPECT_EQ(snapshot(apart.p.game.temp.path()), before) << c.name;
        EXPECT_EQ(plan.output,
                  native_lines("The patch would stop, changing nothing, and say:\n" + message))
            << c.name;
        EXPECT_EQ(plan.exit_status, 1) << c.name;
        EXPECT_EQ(json_values(json.output, "code"), std::vector<std::string>{c.code}) << c.name;

        // The patch says what the plan's stages said, then the same refusal.
        const ToolRun patch = apart.patch();
        const std::string said = replaced(patch.output, "\r\n", "\n");
        // Guards the subtractions below: with an output shorter than the message the unsigned
        // difference would wrap around and substr would throw.
        ASSERT_GE(said.size(), message.size()) << c.name;
        EXPECT_EQ(said.substr(said.size() - message.size()), message) << c.name;
        EXPECT_EQ(
            json_values(json.output, "console"),
            std::vector<std::string>{json_escaped(said.substr(0, said.size() - message.size()))})
            << c.name;
        // The refusal comes before a log is made, so a refused run leaves no log that a later
        // reversal would have to judge.
        EXPECT_FALSE(path_exists(apart.p.game.log_path(0))) << c.name;
    }
}

TEST(InspectPlan, JsonHoldsTheSameFacts) {
    const PatchableGame p;
    std::vector<std::string> arguments = plan_arguments(p.arguments());
    arguments.insert(arguments.begin() + 1, "--json");
    const ToolRun plan = inspect(arguments, p.game.temp.path());
    // The plan has already run at this point. From here on the archive has its new size and the
    // log exists, and the expected values are taken from both.
    const ToolRun patch = p.game.patch("2");
    const std::string log = p.game.log();

    // The stages say on the way what the patch says, less its log and append lines.
    const std::uint32_t offset = append_offset(p.archive.bytes.size());
    const std::string said = before_the_done_line(replaced(patch.output, "\r\n", "\n"));
    const std::string appended =
        " Using section number: 2\n" +
        append_output(p.game.block, p.game.log_path(0), offset, 700, p.game.archive_path());
    // Makes sure that the part about to be replaced really stands at the start. Without this check
    // a change in the patch's text would shift the cut and show up as a puzzling difference in the
    // console field.
    ASSERT_EQ(said.substr(0, appended.size()), appended);
    // The plan says the same as the patch, except that the lines on the log and the append shrink
    // to the path of the block.
    const std::string console =
        " Using section number: 2\n" + p.game.block + "\n" + said.substr(appended.size());
    // The values are decimal: 1966080 is 0x1e0000 and 1310720 is 0x140000, the old and the new
    // archive value. The size record holds the section's new size and the locator record the place
    // and length of the new block, 700 bytes. Positions count from the start of the archive, and
    // both lie in the DRM's entries for section 2.
    const std::string expected = R"({
  "schema": "cdrm_inspect/2",
  "refused": false,
  "code": null,
  "message": null,
  "would_change": true,
  "run_in_progress": false,
  "archive": "bigfile.update2.000.000.tiger",
  "archive_path": "@ARCHIVE@",
  "log_file": "@LOG_FILE@",
  "log_text": "@LOG_TEXT@",
  "records": [
    {
      "kind": "size",
      "position": 132,
      "old_value": 4096,
      "new_value": 8128
    },
    {
      "kind": "locator",
      "position": 184,
      "old_archive_value": 1966080,
      "old_cdrm_offset": 2048,
      "old_cdrm_size": 768,
      "new_archive_value": 1310720,
      "new_cdrm_offset": 2048,
      "new_cdrm_size": 700
    }
  ],
  "size_before": @BEFORE@,
  "size_after": @AFTER@,
  "block_offset": @OFFSET@,
  "block_size": 700,
  "console": "@CONSOLE@",
  "cleanup_problem": null
}
)";
    std::string document =
        replaced(expected, "@LOG_FILE@", json_escaped(native_separators(p.game.log_path(0))));
    document = replaced(document, "@LOG_TEXT@", json_escaped(log));
    document =
        replaced(document, "@ARCHIVE@", json_escaped(native_separators(p.game.archive_path())));
    // The size before comes from the archive as it was built, the size after from the file on the
    // disk. The second is right here because the patch has already run.
    document = replaced(document, "@BEFORE@", std::to_string(p.archive.bytes.size()));
    document =
        replaced(document, "@AFTER@", std::to_string(file_size_for_test(p.game.archive_path())));
    document = replaced(document, "@OFFSET@", std::to_string(offset));
    document = replaced(document, "@CONSOLE@", json_escaped(console));
    EXPECT_EQ(plan.output, native_lines(document));
    EXPECT_EQ(plan.exit_status, 0);
}

// Who holds a lock while a case runs: nobody, another run in Tools, or one on the archive.
enum class Holder { none, tools, archive };

// Each case is a patch that must stop. The plan has to give the message as text and as JSON with
// its code, and then the real patch must end with that same message and status, with the folder
// unchanged after all three runs.
TEST(InspectPlan, RefusalsAreThePatchsOwnMessagesWithACode) {
    struct Case {
        const char* name;
        // Builds the argument list and may also prepare the folder, for example by writing a name
        // file or running a first patch. The loop calls it once, before the snapshot and before a
        // lock is taken.
        std::function<std::vector<std::string>(const PatchableGame&)> arguments;
        // Called after the plan has run, with the game as it is then. It gives the text without
        // line-end conversion, which the loop applies where it compares printed text.
        std::function<std::string(const PatchableGame&)> message;
        // More than one message can share a code: nothing_to_rewrite stands for an asset log
        // without records as well as for a section that the archive does not refer to.
        const char* code;
        bool with_tools = true;
        Holder holder = Holder::none;
    };
    const auto given = [](const PatchableGame& p) { return p.arguments(); };
    const Case cases[] = {
        {"a section the source DRM does not have",
         [](const PatchableGame& p) { return p.arguments("9"); },
         [](const PatchableGame& p) {
             return message_text("patch.invalid_section",
                                 {{"section", "9"}, {"drm", p.game.source}, {"count", "2"}});
         },
         "invalid_section"},
        {"no source DRM",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[1] = p.game.mods("missing.drm");
             return arguments;
         },
         [](const PatchableGame& p) {
             const std::string missing = p.game.mods("missing.drm");
             return message_text("patch.source_unopenable",
                                 {{"drm", missing}, {"reason", missing_file_reason(missing)}});
         },
         "source_drm_unopenable"},
        {"an archive name outside the four",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[5] = p.game.game() + "\\bigfile.update4.000.000.tiger";
             return arguments;
         },
         [](const PatchableGame& p) {
             return message_text("patch.unknown_archive",
                                 {{"archive", p.game.game() + "\\bigfile.update4.000.000.tiger"}});
         },
         "unknown_archive"},
        {"an archive outside the game folder",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[5] = p.game.mods(p.game.archive_name);
             // The copy has the same name and the same bytes as the game's archive and is still
             // refused. A log records just the file name, so a reversal would change the file in
             // the game folder and not this one.
             write_file(arguments[5], p.archive.bytes);
             return arguments;
         },
         [](const PatchableGame& p) {
             return "Cannot patch " + p.game.mods(p.game.archive_name) +
                    ": its reversal would "
                    "restore " +
                    p.game.reversal_path() +
                    ", the game folder's archive of that "
                    "name, and that is another file. Give an archive that lies in the game "
                    "folder " +
                    p.game.game() +
                    ", or as the first argument the game folder that holds it; nothing was "
                    "changed\n";
         },
         "archive_outside_game_folder"},
        {"no archive",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             // This is one of the names that the tool accepts, so the name check passes and the
             // case fails on the file that is not there. The case above with update4 fails on the
             // name itself.
             arguments[5] = p.game.game() + "\\bigfile.000.tiger";
             return arguments;
         },
         [](const PatchableGame& p) {
             const std::string path = p.game.game() + "\\bigfile.000.tiger";
             return message_text("patch.archive_unopenable",
                                 {{"archive", path}, {"reason", missing_file_reason(path)}});
         },
         "archive_unopenable"},
        {"an archive too short for its header",
         [](const PatchableGame& p) {
             // Ten bytes against the 52 that the header needs, so reading stops before a file
             // table could be looked for.
             write_file(p.game.archive_path(), pattern(10, 1));
             return p.arguments();
         },
         [](const PatchableGame& p) {
             return message_text(
                 "patch.bad_file_table",
                 {{"archive", p.game.archive_path()},
                  {"problem", "the file is too short to hold the 52-byte archive header"}});
         },
         "bad_file_table"},
        {"no compressed block",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[4] = p.game.mods("missing.cdrm");
             return arguments;
         },
         [](const PatchableGame& p) {
             const std::string missing = p.game.mods("missing.cdrm");
             return message_text("patch.block_unopenable",
                                 {{"block", missing}, {"reason", missing_file_reason(missing)}});
         },
         "block_unopenable"},
        {"no asset",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[3] = p.game.mods("missing.drm");
             return arguments;
         },
         [](const PatchableGame& p) {
             const std::string missing = p.game.mods("missing.drm");
             return message_text("patch.asset_unopenable",
                                 {{"asset", missing}, {"reason", missing_file_reason(missing)}});
         },
         "asset_unopenable"},
        {"a folder for the compressed block",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[4] = p.game.temp.file("mods");
             return arguments;
         },
         [](const PatchableGame& p) {
             const std::string folder = p.game.temp.file("mods");
             return message_text(
                 "patch.not_regular",
                 {{"path", folder},
                  {"reason",
                   platform::open_regular(folder, platform::Access::read).status.reason()}});
         },
         "not_a_regular_file"},
        {"a name file saved as UTF-16",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[3] = p.game.mods("list.txt");
             // FF FE is the byte order mark of little-endian UTF-16, followed by one letter in
             // that encoding. The name file has to be refused for this mark instead of being read
             // as a strange file name.
             write_file(arguments[3], {0xFF, 0xFE, 'b', 0});
             return arguments;
         },
         [](const PatchableGame& p) {
             return "The name file " + p.game.mods("list.txt") +
                    " is saved as UTF-16; save it as UTF-8 (or ANSI) and run again. Nothing was "
                    "changed\n";
         },
         "name_file_utf16"},
        {"a name file that names nothing",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[3] = p.game.mods("list.txt");
             // The file is not empty, but its one line is, so there is no name in it.
             write_text(arguments[3], "\n");
             return arguments;
         },
         [](const PatchableGame& p) {
             return message_text("patch.name_file_empty", {{"file", p.game.mods("list.txt")}});
         },
         "name_file_empty"},
        {"a name file that names a missing asset",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[3] = p.game.mods("list.txt");
             write_text(arguments[3], "nothing.drm\n");
             return arguments;
         },
         [](const PatchableGame& p) {
             return message_text(
                 "patch.named_asset_missing",
                 {{"asset", p.game.mods("nothing.drm")}, {"file", p.game.mods("list.txt")}});
         },
         "named_asset_missing"},
        {"no table entry refers to the section",
         [](const PatchableGame& p) {
             Drm other = p.drm;
             // The second section gets another hash, while the archive still holds the DRM with
             // the first one. Section 2 thus exists in the source, and the search through the
             // archive finds no entry for it.
             other.sections[1].asset_hash = 0x654321;
             write_file(p.game.mods("other.drm"), build_drm(other));
             std::vector<std::string> arguments = p.arguments();
             arguments[1] = p.game.mods("other.drm");
             return arguments;
         },
         [](const PatchableGame& p) {
             return message_text("patch.nothing_to_rewrite", {{"archive", p.game.archive_path()},
                                                              {"section", "2"},
                                                              {"drm", p.game.mods("other.drm")}});
         },
         "nothing_to_rewrite"},
        {"the same patch again",
         [](const PatchableGame& p) {
             // Runs the real patch while the case is being set up, so the folder already holds the
             // log and the longer archive when the snapshot is taken. The plan and the patch that
             // the loop runs are then the second attempt.
             EXPECT_EQ(p.game.run(p.arguments()).exit_status, 0);
             return p.arguments();
         },
         [](const PatchableGame& p) {
             return "Cannot patch " + p.game.archive_path() + ": " + p.game.log_path(0) +
                    " made this same patch, and section 2 of " + p.game.source +
                    " points at that very block (at " +
                    hex8(append_offset(p.archive.bytes.size())) +
                    "), so the patch would change nothing but the archive's size; nothing was "
                    "changed\nThe patch is in place: there is nothing to do. To take it out, "
                    "type in this folder: " +
                    change_to(p.game.game()) + console_quoted(native_separators(tool_path())) +
                    " . tiger_patch.log\n";
         },
         "already_applied"},
        {"an asset log without records",
         [](const PatchableGame& p) {
             // The log beside the asset carries the number of the section and has a header but no
             // records. The tool takes it as the list of places to rewrite, and an empty list
             // leaves nothing to do.
             write_text(p.game.mods("2.log"), "00000000 00000000 bigfile.000.tiger");
             return p.arguments();
         },
         [](const PatchableGame& p) {
             return message_text("patch.asset_log_empty", {{"archive", p.game.archive_path()},
                                                           {"log", p.game.mods("2.log")}});
         },
         "nothing_to_rewrite"},
        {"no Tools folder for the log", given,
         [](const PatchableGame& p) {
             return message_text("patch.no_tools", {{"log", p.game.log_path(0)},
                                                    {"reason", no_such_file()},
                                                    {"game", p.game.game()}});
         },
         "log_not_creatable", false},
        {"another run in Tools", given,
         [](const PatchableGame& p) {
             return "Another run of the tool is working on " +
                    native_separators(p.game.game() + "/Tools") +
                    "; nothing was changed. Try again once it has finished\n";
         },
         "run_in_progress", true, Holder::tools},
        {"another run on the archive", given,
         [](const PatchableGame& p) {
             return "Another run of the tool is working on " + p.game.archive_path() +
                    "; nothing was changed. Try again once it has finished\n";
         },
         "run_in_progress", true, Holder::archive},
    };
    for (const Case& c : cases) {
        const PatchableGame p;
        if (!c.with_tools) {
            // Tools holds nothing at this point, and the case without it checks that the plan
            // reports the log that could not be made.
            remove_file_for_test(p.game.tools());
        }
        // Comes before the snapshot, so that the files a case writes belong to the state that must
        // stay unchanged.
        const std::vector<std::string> arguments = c.arguments(p);
        // On Windows a held lock of Tools is a file that nobody else may read.
        const Snapshot before = snapshot(p.game.temp.path());
        // Both are declared outside the branches, so a lock lasts through the plan, the JSON run
        // and the real patch, which all have to meet the same obstacle.
        platform::Result<platform::DirectoryLock> tools;
        platform::Result<platform::File> archive;
        if (c.holder == Holder::tools) {
            tools = platform::lock_directory(p.game.tools());
            ASSERT_TRUE(tools.ok()) << tools.status.reason();
        } else if (c.holder == Holder::archive) {
            archive = platform::open_regular(p.game.archive_path(), platform::Access::read_write);
            ASSERT_TRUE(archive.ok() && archive.value->try_lock().ok()) << c.name;
        }

        const ToolRun plan = inspect(plan_arguments(arguments), p.game.temp.path());
        std::vector<std::string> json_arguments = plan_arguments(arguments);
        json_arguments.insert(json_arguments.begin() + 1, "--json");
        const ToolRun json = inspect(json_arguments, p.game.temp.path());
        const std::string message = c.message(p);
        EXPECT_EQ(plan.output,
                  native_lines("The patch would stop, changing nothing, and say:\n" + message))
            << c.name;
        // Another run's hold is a status of its own, 4, as for the patch.
        const int refused = c.holder == Holder::none ? 1 : 4;
        EXPECT_EQ(plan.exit_status, refused) << c.name;
        EXPECT_EQ(json_values(json.output, "code"), std::vector<std::string>{c.code}) << c.name;
        EXPECT_EQ(json_values(json.output, "message"),
                  std::vector<std::string>{json_escaped(message)})
            << c.name;
        EXPECT_EQ(json_values(json.output, "would_change"), std::vector<std::string>{"false"})
            << c.name;
        EXPECT_EQ(json_values(json.output, "run_in_progress"),
                  std::vector<std::string>{c.holder == Holder::none ? "false" : "true"})
            << c.name;
        EXPECT_EQ(json.exit_status, refused) << c.name;

        // The real patch gets the same arguments in the same state. It may say more than the plan
        // before it stops, so just the end of its output is compared with the message.
        const ToolRun patch = p.game.run(arguments);
        EXPECT_EQ(patch.exit_status, refused) << c.name;
        const std::string said = native_lines(message);
        ASSERT_GE(patch.output.size(), said.size()) << c.name;
        EXPECT_EQ(patch.output.substr(patch.output.size() - said.size()), said) << c.name;

        // The locks are released before the second snapshot, which has to read each file, the
        // locked ones included.
        tools = {};
        archive = {};
        EXPECT_EQ(snapshot(p.game.temp.path()), before) << c.name;
    }
}

TEST(InspectPlan, JsonOfARefusal) {
    const PatchableGame p;
    // The source DRM has two sections, so 9 is refused at the start. The archive's name and path
    // are known from the arguments and are given, while what a later stage would have found stays
    // null. "console" holds the one line said before the stop.
    std::vector<std::string> arguments = plan_arguments(p.arguments("9"));
    arguments.insert(arguments.begin() + 1, "--json");
    const ToolRun plan = inspect(arguments, p.game.temp.path());
    EXPECT_EQ(plan.output,
              native_lines(replaced(
                  replaced(R"({
  "schema": "cdrm_inspect/2",
  "refused": true,
  "code": "invalid_section",
  "message": "@MESSAGE@",
  "would_change": false,
  "run_in_progress": false,
  "archive": "bigfile.update2.000.000.tiger",
  "archive_path": "@ARCHIVE@",
  "log_file": null,
  "log_text": null,
  "records": null,
  "size_before": null,
  "size_after": null,
  "block_offset": null,
  "block_size": null,
  "console": " Using section number: 9\n",
  "cleanup_problem": null
}
)",
                           "@ARCHIVE@", json_escaped(native_separators(p.game.archive_path()))),
                  "@MESSAGE@",
                  json_escaped(
                      message_text("patch.invalid_section",
                                   {{"section", "9"}, {"drm", p.game.source}, {"count", "2"}})))));
    EXPECT_EQ(plan.exit_status, 1);
}

// A patch that would go through while another run works on a file the plan
// does not need still goes through, and the text says who is at work.
TEST(InspectPlan, ARunOnAnotherArchiveIsNoRefusal) {
    const PatchableGame p;
    const std::string other = p.game.game() + "\\bigfile.000.tiger";
    // A complete archive under another name of the game, so a refusal could not be put down to a
    // broken file.
    write_file(other, p.archive.bytes);
    platform::Result<platform::File> held =
        platform::open_regular(other, platform::Access::read_write);
    ASSERT_TRUE(held.ok() && held.value->try_lock().ok());
    // The arguments name another archive, bigfile.update2.000.000.tiger, so the lock on
    // bigfile.000.tiger does not stand in the way of this patch.
    const ToolRun plan = inspect(plan_arguments(p.arguments()), p.game.temp.path());
    EXPECT_EQ(plan.exit_status, 0) << plan.output;
    EXPECT_EQ(plan.output.find("Another run"), std::string::npos) << plan.output;
}

// Two sections whose every field differs, with gaps between the tables.
Drm two_sections() {
    Drm drm;
    // The gaps move the second table: 32 bytes of header, two records of 20 bytes, and 8 + 4 bytes
    // of gaps make 84, the 00000054 in the expected text. A reader that left the gaps out would
    // look 12 bytes too early.
    drm.gap_size_1 = 8;
    drm.gap_size_2 = 4;
    Section second;
    second.tag = 9;
    second.asset_hash = 0x777001;
    second.body_size = 0x501;
    second.drm_offset = 0x60;
    second.archive = 0x140000;
    second.cdrm_offset = 0x10800;
    second.cdrm_size = 0x101;
    // The first section keeps the default values and the second differs from it in each field, so
    // a mixed-up column or row shows. The locator word joins tag and hash: tag 9 and hash 777001
    // give 09777001.
    drm.sections = {Section{}, second};
    return drm;
}

const std::string two_sections_title =
    "section  tag  hash      body size  drm_offset  locator word  archive   cdrm_offset  "
    "cdrm_size\n";

TEST(InspectDrm, HeaderAndBothRecordsOfEachSection) {
    const TempDir dir;
    const Drm drm = two_sections();
    const std::string whole = dir.file("whole.drm");
    write_file(whole, build_drm(drm));
    Bytes cut = build_drm(drm);
    // The second table starts at 84 and its records have 24 bytes, so its second record starts at
    // 108, and the cut at 118 leaves 10 bytes of it. Section 2 then still shows the values from
    // the first table, with "-" for those from the second.
    cut.resize(second_table_record(drm, 1) + 10);
    const std::string short_one = dir.file("cut.drm");
    write_file(short_one, cut);
    const struct Case {
        std::string path;
        std::string text;
        int exit_status;
    } cases[] = {
        {whole,
         "DRM " + whole +
             ": 148 bytes, version 22, 2 sections, gaps of 8 and 4 bytes, 2nd section table at "
             "00000054\n" +
             two_sections_title +
             "      1    5  00123456       4096  00000040    05123456      001e0000  00000800     "
             "      768\n"
             "      2    9  00777001       1281  00000060    09777001      00140000  00010800     "
             "      257\n"
             "Both section tables hold all 2 sections\n",
         0},
        {short_one,
         "DRM " + short_one +
             ": 118 bytes, version 22, 2 sections, gaps of 8 and 4 bytes, 2nd section table at "
             "00000054\n" +
             two_sections_title +
             "      1    5  00123456       4096  00000040    05123456      001e0000  00000800     "
             "      768\n"
             "      2    9  00777001       1281  00000060    -             -         -            "
             "        -\n"
             "The header promises 2 sections, but the file ends after 2 records of the 1st "
             "section table and 1 of the 2nd: get a whole copy of the DRM\n",
         1},
    };
    for (const Case& c : cases) {
        const ToolRun run = inspect({"drm", c.path});
        EXPECT_EQ(run.output, native_lines(c.text)) << c.path;
        EXPECT_EQ(run.exit_status, c.exit_status) << c.path;
    }
}

TEST(InspectDrm, JsonHoldsTheSameFacts) {
    const TempDir dir;
    Drm drm = two_sections();
    // One section is left, with the same gaps: 32 + 20 + 8 + 4 = 64, the "second_table" of the
    // document. It also checks the singular in "all 1 section".
    drm.sections.resize(1);
    const std::string path = dir.file("one.drm");
    write_file(path, build_drm(drm));

    // Here the flag comes after the file, while other tests put it before the path. Both orders
    // have to work.
    const ToolRun run = inspect({"drm", path, "--json"});

    // JSON gives in decimal what the text shows in hex: the word 85079126 is 05123456, tag 5 and
    // hash 123456, and the hash 1193046 is the same 123456.
    EXPECT_EQ(run.output, native_lines(replaced(R"({
  "schema": "cdrm_inspect/2",
  "drm_path": "@PATH@",
  "file_size": 104,
  "version": 22,
  "section_count": 1,
  "gap_size_1": 8,
  "gap_size_2": 4,
  "second_table": 64,
  "sections": [
    {
      "number": 1,
      "tag": 5,
      "hash": 1193046,
      "body_size": 4096,
      "drm_offset": 64,
      "locator": {
        "word": 85079126,
        "archive_value": 1966080,
        "cdrm_offset": 2048,
        "cdrm_size": 768
      }
    }
  ],
  "complete": true,
  "summary": "Both section tables hold all 1 section"
}
)",
                                                "@PATH@", json_escaped(native_separators(path)))));
    EXPECT_EQ(run.exit_status, 0);
}

// Four entries out of offset order: 0 and 1 swapped, and 3 beyond the end.
struct ShuffledArchive {
    ShuffledArchive() {
        Drm two;
        two.sections.resize(2);
        Drm one;
        one.sections.resize(1);
        Archive archive = build_archive(
            {build_drm(two), opaque_resource(100, 3), build_drm(one), opaque_resource(50, 4)}, 40);
        // The file table starts behind the 52-byte header, its entries have 24 bytes, and the
        // offset is the field at 20 in an entry. The two writes swap the offsets of entries 0 and
        // 1, so table order and file order no longer agree.
        put_u32(archive.bytes, 52 + 20, archive.offsets[1]);
        put_u32(archive.bytes, 52 + 24 + 20, archive.offsets[0]);
        // Entry 3 now points to 0x100000, far beyond the 602 bytes of the file. The 50 bytes it
        // used to point to have no entry left, so they count towards the entry before them.
        put_u32(archive.bytes, 52 + 3 * 24 + 20, 0x100000);
        write_file(path, archive.bytes);
    }
    TempDir dir;
    std::string path = dir.file("bigfile.000.tiger");
};

// A size comes from the next higher offset, not from the next row: entry 1 starts at a0 and ends
// at 130, which gives 144, and entry 0 ends at 1a0, which gives 112. Entry 2 is the last one
// inside the file and runs to its end, 602 - 416 = 186.
TEST(InspectArchive, OneRowPerFileTableEntry) {
    const ShuffledArchive archive;
    const ToolRun run = inspect({"archive", archive.path});
    EXPECT_EQ(run.output,
              native_lines("Archive " + archive.path +
                           ": 602 bytes, 4 entries in its file table (a size runs to the next "
                           "higher offset in the table, or to the end of the file)\n"
                           "entry  offset    size  contents\n"
                           "    0  00000130   112  other\n"
                           "    1  000000a0   144  DRM with 2 sections\n"
                           "    2  000001a0   186  DRM with 1 section\n"
                           "    3  00100000     -  outside the file\n"
                           "4 entries: 2 DRMs, 1 other, 1 outside the file\n"));
    // One entry that points outside the file is enough for status 1, although the listing itself
    // is complete.
    EXPECT_EQ(run.exit_status, 1);
}

TEST(InspectArchive, JsonHoldsTheSameFacts) {
    const ShuffledArchive archive;
    const ToolRun run = inspect({"archive", "--json", archive.path});
    const std::string entry = R"(
    {
      "index": @I@,
      "offset": @OFFSET@,
      "size": @SIZE@,
      "contents": "@CONTENTS@",
      "sections": @SECTIONS@
    })";
    // Fills one entry of the list from plain text, so that null can be passed where there is no
    // number: the size of an entry outside the file, and the section count of one that is not a
    // DRM.
    const auto row = [&](const char* i, const char* offset, const char* size, const char* contents,
                         const char* sections) {
        std::string text = replaced(entry, "@I@", i);
        text = replaced(text, "@OFFSET@", offset);
        text = replaced(text, "@SIZE@", size);
        text = replaced(text, "@CONTENTS@", contents);
        return replaced(text, "@SECTIONS@", sections);
    };
    EXPECT_EQ(run.output, native_lines("{\n  \"schema\": \"cdrm_inspect/2\",\n"
                                       "  \"archive\": \"bigfile.000.tiger\",\n"
                                       "  \"archive_path\": \"" +
                                       json_escaped(native_separators(archive.path)) +
                                       "\",\n  \"file_size\": 602,\n  \"file_count\": 4,\n"
                                       "  \"entries\": [" +
                                       row("0", "304", "112", "other", "null") + "," +
                                       row("1", "160", "144", "drm", "2") + "," +
                                       row("2", "416", "186", "drm", "1") + "," +
                                       row("3", "1048576", "null", "outside", "null") +
                                       "\n  ],\n  \"drms\": 2,\n  \"others\": 1,\n"
                                       "  \"outside\": 1,\n  \"summary\": \"4 entries: 2 DRMs, "
                                       "1 other, 1 outside the file\"\n}\n"));
    EXPECT_EQ(run.exit_status, 1);
}

TEST(InspectCommandLine, BadInputIsAClearMessageAndStatusTwo) {
    const TempDir dir;
    const std::string missing = dir.file("missing.drm");
    const std::string tiny = dir.file("tiny.bin");
    write_file(tiny, pattern(10, 1));
    const std::string opaque = dir.file("opaque.bin");
    write_file(opaque, opaque_resource(64, 1));
    // Unlike the tiny file this one has a whole header, and the check that fails comes later: the
    // file table that the header announces does not fit.
    const std::string crowded = dir.file("crowded.tiger");
    Archive archive = build_archive({opaque_resource(64, 2)}, 0, 1000);
    write_file(crowded, archive.bytes);
    const std::string only_reads = "Nothing was changed: cdrm_inspect only reads. ";
    // Without a newline at the end, because the text form adds one while the JSON form carries the
    // message as it is.
    const std::string not_read = "Cannot read " + missing + " (" + no_such_entry(missing) + ")\n" +
                                 only_reads + "Check the path, and run again";
    const struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    } cases[] = {
        {{"drm", missing}, not_read + "\n"},
        {{"drm", tiny},
         tiny + " is no DRM: its 10 bytes cannot hold a DRM header of 32 bytes\n" + only_reads +
             "Give a DRM file\n"},
        {{"drm", opaque},
         opaque + " is no DRM: it begins with version 24, not 22\n" + only_reads +
             "Give a DRM file\n"},
        {{"archive", tiny},
         tiny +
             " is no readable archive: the file is too short to hold the 52-byte archive "
             "header\n" +
             only_reads + "Give one of the game's tiger archives\n"},
        {{"archive", crowded},
         crowded + " is no readable archive: its file table does not fit in the file\n" +
             only_reads + "Give one of the game's tiger archives\n"},
        {{"logs", missing},
         "Cannot read the game folder " + missing + " (" + no_such_entry(missing) + ")\n" +
             only_reads + "Check the path, and run again\n"},
    };
    // With bad input the output stays empty and the message goes to the errors, so a script that
    // reads the output does not take a message for a listing.
    for (const Case& c : cases) {
        const ToolRun run = inspect(c.arguments);
        EXPECT_EQ(run.exit_status, 2) << c.arguments[1];
        EXPECT_EQ(run.output, "") << c.arguments[1];
        EXPECT_EQ(run.errors, native_lines(c.errors)) << c.arguments[1];
    }

    // With --json the same message goes to the output as a document, with "input" as the kind of
    // error.
    const ToolRun json = inspect({"drm", "--json", missing});
    EXPECT_EQ(json.exit_status, 2);
    EXPECT_EQ(json.output, native_lines("{\n  \"schema\": \"cdrm_inspect/2\",\n"
                                        "  \"error\": \"input\",\n  \"message\": \"" +
                                        json_escaped(not_read) + "\"\n}\n"));
    // The three files written above are the whole folder: the inspector neither created the
    // missing one nor left something of its own.
    EXPECT_EQ(snapshot(dir.path()).size(), 3u);
}

TEST(InspectCommandLine, UsageErrorsAreStatusTwo) {
    // plan takes six arguments and an optional seventh, so the lists with five and with eight lie
    // just outside the allowed range. logs takes one folder at most, and drm needs a file.
    const std::vector<std::string> cases[] = {
        {},
        {"frobnicate"},
        {"logs", "one", "two"},
        {"plan", "a", "b", "c", "d", "e"},
        {"plan", "a", "b", "c", "d", "e", "f", "g", "h"},
        {"drm"},
        {"archive", "--colour"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const ToolRun run = inspect(arguments);
        const std::string shown = arguments.empty() ? "(none)" : arguments.back();
        EXPECT_EQ(run.exit_status, 2) << shown;
        EXPECT_EQ(run.output, "") << shown;
        EXPECT_NE(run.errors.find("Run with --help for more information."), std::string::npos)
            << shown << ": " << run.errors;
    }
}

// A quoted folder that ends in a backslash glues what follows onto it, and
// every subcommand says so after its own message, wherever the glued argument lands.
TEST(InspectCommandLine, ArgumentsRunTogetherByAQuoteGetAHint) {
    const TempDir dir;
    // This is what a program receives for "My Game\" mods: the backslash escapes the closing
    // quote, which becomes part of the argument together with the text behind it.
    const std::string glued = dir.file("My Game\" mods");
    const std::vector<std::string> cases[] = {
        {"logs", glued},
        {"plan", glued, "src.drm", "3", "body.drm", "body.cdrm"},
        {"plan", "game", "src.drm", "3", "body.drm", "body.cdrm", glued},
        {"drm", glued},
        {"archive", glued},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const ToolRun run = inspect(arguments, dir.path());
        // The hint counts arguments from 1 and counts the subcommand too. For {"logs", glued} that
        // is 2, and for the glued text in the last place of plan it is 7.
        const std::size_t at =
            static_cast<std::size_t>(std::find(arguments.begin(), arguments.end(), glued) -
                                     arguments.begin()) +
            1;
        // Depending on the subcommand the glued text leads to a wrong number of arguments or to a
        // path that does not exist. The test thus asks for failure in general and for the hint.
        EXPECT_NE(run.exit_status, 0) << arguments[0];
        EXPECT_TRUE(holds_message(replaced(run.errors, "\r\n", "\n"),
                                  message_text("note.run_together", {{"number", std::to_string(at)},
                                                                     {"argument", glued}})))
            << arguments[0] << ": " << run.errors;
    }
}

TEST(InspectCommandLine, UsageErrorsAreJsonWhenJsonIsAsked) {
    const struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--json"}, "A subcommand is required"},
        {{"logs", "one", "two", "--json"}, "The following argument was not expected: two"},
        {{"plan", "--json", "a", "b", "c", "d", "e"}, "archive_path is required"},
        {{"drm", "--json"}, "FILE is required"},
    };
    // With --json a usage error is a document in the output, and nothing goes to the errors. That
    // holds wherever the flag stands, and also without a subcommand.
    for (const Case& c : cases) {
        const ToolRun run = inspect(c.arguments);
        EXPECT_EQ(run.output, native_lines(std::string("{\n  \"schema\": \"cdrm_inspect/2\",\n"
                                                       "  \"error\": \"usage\",\n"
                                                       "  \"message\": \"") +
                                           c.message + "\"\n}\n"))
            << c.message;
        EXPECT_EQ(run.errors, "") << c.message;
        EXPECT_EQ(run.exit_status, 2) << c.message;
    }
    // A "--json" after "--" is an argument, not the flag.
    const ToolRun text = inspect({"plan", "--", "a", "b", "c", "d", "--json"});
    // Here "--json" is the fifth argument of plan, so the archive path is still missing. The usage
    // error then takes its text form, with an empty output.
    EXPECT_EQ(text.output, "");
    EXPECT_NE(text.errors.find("Run with --help for more information."), std::string::npos);
    EXPECT_EQ(text.exit_status, 2);
}

// Pins the whole help text, line breaks included, so a change to a subcommand's description or to
// the list of exit statuses has to be made here as well.
TEST(InspectCommandLine, HelpListsTheSubcommandsInEverySpelling) {
    const std::string help =
        "Shows what the patch logs of a game folder record and what a reversal would do with "
        "them, what a patch would do, and what a DRM or an archive holds. It only reads: nothing "
        "is created, changed or deleted.\n"
        "Exit status: 0 all is well, 1 a check found a problem, 2 a usage or I/O error, 4 "
        "another run of the tool is working on the game (look again once it has finished), 5 an "
        "internal error.\n"
        "Usage: cdrm_inspect [OPTIONS] SUBCOMMAND\n"
        "\n"
        "Options:\n"
        "  -h,--help                   Print this help message and exit\n"
        "  --version                   Display program version information and exit\n"
        "\n"
        "Subcommands:\n"
        "  logs                        Judge every patch log in GAME_DIR/Tools as the reversal "
        "would\n"
        "  plan                        Dry run of patch mode with the same arguments: the log it "
        "would write and how the archive would grow, or why it would refuse (an argument that "
        "begins with '-' goes after --)\n"
        "  drm                         Show a DRM's header and sections\n"
        "  archive                     Show a tiger archive's file table\n"
        "\n";
    for (const char* request : {"/?", "-h", "--help"}) {
        const ToolRun run = inspect({request});
        EXPECT_EQ(run.output, native_lines(help)) << request;
        EXPECT_EQ(run.errors, "") << request;
        EXPECT_EQ(run.exit_status, 0) << request;
    }
}

TEST(InspectCommandLine, VersionAndHelpOnEverySubcommand) {
    // The empty string stands for the inspector without a subcommand. It is left out of the
    // arguments below, since passing it on would be an argument of its own.
    for (const char* command : {"", "logs", "plan", "drm", "archive"}) {
        std::vector<std::string> arguments;
        if (*command != '\0') {
            arguments.push_back(command);
        }
        arguments.push_back("--version");
        const ToolRun version = inspect(arguments);
        EXPECT_EQ(version.output, native_lines("cdrm_inspect 1.1\n")) << command;
        EXPECT_EQ(version.exit_status, 0) << command;

        // Replaces the "--version" pushed above, so the request stays in last place, behind the
        // subcommand if there is one. The loop below uses the same slot again.
        arguments.back() = "--help";
        const ToolRun help = inspect(arguments);
        // The space is added just where a subcommand follows. Of the long form the usage line
        // alone is checked, and the short forms are then compared with the whole output of the
        // long one.
        const std::string usage =
            std::string("Usage: cdrm_inspect") + (*command != '\0' ? " " : "") + command;
        EXPECT_NE(help.output.find(usage), std::string::npos) << command << ": " << help.output;
        EXPECT_EQ(help.exit_status, 0) << command;
        // The short form, and the one Windows programs answer to.
        for (const char* request : {"-h", "/?"}) {
            arguments.back() = request;
            const ToolRun same = inspect(arguments);
            EXPECT_EQ(same.output, help.output) << command << " " << request;
            EXPECT_EQ(same.exit_status, 0) << command << " " << request;
        }
    }
}

} // namespace
} // namespace cdrm::test
