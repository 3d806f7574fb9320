#include "fixture/game.h"
#include "platform/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <functional>

namespace cdrm::test {
namespace {

std::string inspect_path() {
    const std::string self = platform::executable_path();
    return self.substr(0, self.find_last_of("\\/") + 1) + CDRM_INSPECT_FILE_NAME;
}

ToolRun inspect(const std::vector<std::string>& arguments, const std::string& directory = {}) {
    return run_captured(inspect_path(), arguments, directory);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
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
        default:
            result += c;
        }
    }
    return result;
}

// What the system says of a file that is not there, when it is opened for reading.
std::string no_such_entry(const std::string& path) {
    return platform::open_regular(path, platform::Access::read).status.reason();
}

std::string header_line(std::uint32_t before, std::uint32_t after, const std::string& name) {
    return hex8(before) + " " + hex8(after) + " " + name;
}

// The logs cases share one story: an archive of 1000 bytes, patched to 4096 and
// then to 8192 bytes, each patch rewriting the word at 100.
const Bytes original_archive = pattern(1000, 1);
const std::uint32_t original_word = get_u32(original_archive, 100);
constexpr std::uint32_t first_word = 0x2fc0;
constexpr std::uint32_t second_word = 0x3000;

std::string first_patch() {
    return header_line(1000, 4096, "bigfile.000.tiger") + "\n" +
           size_line(100, original_word, first_word);
}
std::string second_patch() {
    return header_line(4096, 8192, "bigfile.000.tiger") + "\n" +
           size_line(100, first_word, second_word);
}

// The original archive grown to `size` bytes, with `word` at 100.
void write_archive(const GameFolder& game, std::size_t size, std::uint32_t word) {
    Bytes bytes = original_archive;
    bytes.resize(size, 0xAB);
    put_u32(bytes, 100, word);
    write_file(game.archive_path(), bytes);
}

struct LogsCase {
    const char* name;
    std::function<void(const GameFolder&)> setup;
    /// The table, title line first; "@GIVEN@" stands for the game folder as given.
    std::string table;
    /// "@GAME@" stands for the game folder as shown.
    std::string summary;
    int exit_status = 0;
    bool with_tools = true;
};

const std::string restores_everything =
    "A reversal run now would restore everything: in @GAME@, run cdrm_injector . tiger_patch.log";

TEST(InspectLogs, OneRowPerLogJudgedAsTheReversalWould) {
    const LogsCase cases[] = {
        {"applied",
         [](const GameFolder& game) {
             write_archive(game, 4096, first_word);
             write_text(game.log_path(0), first_patch());
         },
         "log              archive            size before  size after  records  state\n"
         "tiger_patch.log  bigfile.000.tiger         1000        4096        1  applied\n",
         restores_everything},
        {"cut but not yet restored",
         [](const GameFolder& game) {
             write_archive(game, 1000, first_word);
             write_text(game.log_path(0), first_patch());
         },
         "log              archive            size before  size after  records  state\n"
         "tiger_patch.log  bigfile.000.tiger         1000        4096        1  partly-undone\n",
         restores_everything},
        {"undone",
         [](const GameFolder& game) {
             write_archive(game, 1000, original_word);
             write_text(game.log_path(0), first_patch());
         },
         "log              archive            size before  size after  records  state\n"
         "tiger_patch.log  bigfile.000.tiger         1000        4096        1  undone\n",
         restores_everything},
        {"a word changed since",
         [](const GameFolder& game) {
             write_archive(game, 4096, 0x12345678);
             write_text(game.log_path(0), first_patch());
         },
         "log              archive            size before  size after  records  state\n"
         "tiger_patch.log  bigfile.000.tiger         1000        4096        1  changed at "
         "00000064\n",
         "A reversal run now would not restore everything: it would keep tiger_patch.log "
         "(changed)",
         1},
        {"a size outside the log's two",
         [](const GameFolder& game) {
             write_archive(game, 5000, first_word);
             write_text(game.log_path(0), first_patch());
         },
         "log              archive            size before  size after  records  state\n"
         "tiger_patch.log  bigfile.000.tiger         1000        4096        1  changed: the "
         "archive has 5000 bytes, outside the log's two sizes\n",
         "A reversal run now would not restore everything: it would keep tiger_patch.log "
         "(changed)",
         1},
        {"a record cut short",
         [](const GameFolder& game) {
             write_archive(game, 4096, first_word);
             write_text(game.log_path(0), first_patch() + "\nreplace: 00000068 0000");
         },
         "log              archive            size before  size after  records  state\n"
         "tiger_patch.log  bigfile.000.tiger         1000        4096        -  damaged at line "
         "3: not a complete record\n",
         "A reversal run now would not restore everything: it would keep tiger_patch.log "
         "(damaged)",
         1},
        {"no header",
         [](const GameFolder& game) {
             write_archive(game, 4096, first_word);
             write_text(game.log_path(0), "not a patch log");
         },
         "log              archive  size before  size after  records  state\n"
         "tiger_patch.log  -                  -           -        -  damaged at line 1: does "
         "not begin with the two sizes of a patch log\n",
         "A reversal run now would not restore everything: it would keep tiger_patch.log "
         "(damaged)",
         1},
        {"a name that is not a plain file name",
         [](const GameFolder& game) {
             write_archive(game, 4096, first_word);
             write_text(game.log_path(0), header_line(1000, 4096, "..\\bigfile.000.tiger"));
         },
         "log              archive               size before  size after  records  state\n"
         "tiger_patch.log  ..\\bigfile.000.tiger         1000        4096        0  damaged at "
         "line 1: names the archive \"..\\bigfile.000.tiger\", which is not a plain file name\n",
         "A reversal run now would not restore everything: it would keep tiger_patch.log "
         "(damaged)",
         1},
        {"two patches of one word: the older one is judged after the newer one's undo",
         [](const GameFolder& game) {
             write_archive(game, 8192, second_word);
             write_text(game.log_path(0), first_patch());
             write_text(game.log_path(1), second_patch());
         },
         "log               archive            size before  size after  records  state\n"
         "tiger_patch.log   bigfile.000.tiger         1000        4096        1  applied\n"
         "tiger_patch1.log  bigfile.000.tiger         4096        8192        1  applied\n",
         restores_everything},
        {"a reversal stopped after the newer log",
         [](const GameFolder& game) {
             write_archive(game, 4096, first_word);
             write_text(game.log_path(0), first_patch());
             write_text(game.log_path(1), second_patch());
         },
         "log               archive            size before  size after  records  state\n"
         "tiger_patch.log   bigfile.000.tiger         1000        4096        1  applied\n"
         "tiger_patch1.log  bigfile.000.tiger         4096        8192        1  undone\n",
         restores_everything},
        {"a log beyond a gap",
         [](const GameFolder& game) {
             write_archive(game, 4096, first_word);
             write_text(game.log_path(0), first_patch());
             write_text(game.log_path(2), second_patch());
         },
         "log               archive            size before  size after  records  state\n"
         "tiger_patch.log   bigfile.000.tiger         1000        4096        1  applied\n"
         "tiger_patch2.log  bigfile.000.tiger         4096        8192        1  unreachable: "
         "tiger_patch1.log is missing\n",
         "A reversal run now would not restore everything: it would not look for "
         "tiger_patch2.log, beyond the missing tiger_patch1.log",
         1},
        {"an archive that is not there ends the walk",
         [](const GameFolder& game) {
             write_archive(game, 4096, first_word);
             write_text(game.log_path(0), first_patch());
             write_text(game.log_path(1), header_line(4096, 8192, "bigfile.update1.000.000.tiger"));
         },
         "log               archive                        size before  size after  records  "
         "state\n"
         "tiger_patch.log   bigfile.000.tiger                     1000        4096        1  "
         "applied\n"
         "tiger_patch1.log  bigfile.update1.000.000.tiger         4096        8192        0  "
         "damaged: its archive @GIVEN@\\bigfile.update1.000.000.tiger cannot be opened "
         "(@MISSING@); the reversal stops here\n",
         "A reversal run now would not restore everything: it would keep tiger_patch1.log "
         "(damaged); it would stop at tiger_patch1.log and not reach tiger_patch.log",
         1},
        {"no log", [](const GameFolder&) {}, "",
         "No patch log in @TOOLS@, so a reversal run has nothing to undo"},
        {"no Tools folder", [](const GameFolder&) {}, "",
         "No Tools folder in @GAME@, so there is no patch log and a reversal run has nothing to "
         "undo",
         0, false},
    };
    for (const LogsCase& c : cases) {
        const GameFolder game("bigfile.000.tiger", c.with_tools);
        c.setup(game);
        const Snapshot before = snapshot(game.temp.path());

        const ToolRun run = inspect({"logs", game.game()});

        const std::string tools = native_separators(game.tools());
        std::string expected = c.table.empty() ? "" : "Patch logs in " + tools + ":\n" + c.table;
        expected += c.summary + "\n";
        expected = replaced(expected, "@GIVEN@", game.game());
        expected = replaced(expected, "@GAME@", native_separators(game.game()));
        expected = replaced(expected, "@TOOLS@", tools);
        expected = replaced(expected, "@MISSING@",
                            no_such_entry(game.game() + "\\bigfile.update1.000.000.tiger"));
        EXPECT_EQ(run.output, native_lines(expected)) << c.name;
        EXPECT_EQ(run.exit_status, c.exit_status) << c.name;
        EXPECT_EQ(snapshot(game.temp.path()), before) << c.name;
    }
}

TEST(InspectLogs, JsonHoldsTheSameFacts) {
    const GameFolder game("bigfile.000.tiger");
    write_archive(game, 8192, 0x12345678);
    write_text(game.log_path(0), first_patch());
    write_text(game.log_path(1), second_patch());
    write_text(game.log_path(3), "not a patch log");

    const ToolRun run = inspect({"logs", "--json", game.game()});

    const std::string expected = R"json({
  "game_dir": "@GAME@",
  "tools": "@TOOLS@",
  "tools_found": true,
  "logs": [
    {
      "file": "tiger_patch.log",
      "index": 0,
      "archive": "bigfile.000.tiger",
      "size_before": 1000,
      "size_after": 4096,
      "records": 1,
      "state": "changed",
      "position": null,
      "archive_size": 8192,
      "line": null,
      "detail": "the archive has 8192 bytes, outside the log's two sizes",
      "stops_reversal": false
    },
    {
      "file": "tiger_patch1.log",
      "index": 1,
      "archive": "bigfile.000.tiger",
      "size_before": 4096,
      "size_after": 8192,
      "records": 1,
      "state": "changed",
      "position": 100,
      "archive_size": null,
      "line": null,
      "detail": null,
      "stops_reversal": false
    },
    {
      "file": "tiger_patch3.log",
      "index": 3,
      "archive": null,
      "size_before": null,
      "size_after": null,
      "records": null,
      "state": "unreachable",
      "position": null,
      "archive_size": null,
      "line": null,
      "detail": "tiger_patch2.log is missing",
      "stops_reversal": false
    }
  ],
  "reversal": {
    "restores_everything": false,
    "keeps": [
      "tiger_patch1.log (changed)",
      "tiger_patch.log (changed)"
    ],
    "stops_at": null,
    "not_reached": [],
    "unreachable": [
      "tiger_patch3.log"
    ],
    "command": "cdrm_injector . tiger_patch.log",
    "run_in": "@GAME@"
  },
  "summary": "A reversal run now would not restore everything: it would keep tiger_patch1.log (changed) and tiger_patch.log (changed); it would not look for tiger_patch3.log, beyond the missing tiger_patch2.log"
}
)json";
    EXPECT_EQ(run.output,
              native_lines(replaced(
                  replaced(expected, "@GAME@", json_escaped(native_separators(game.game()))),
                  "@TOOLS@", json_escaped(native_separators(game.tools())))));
    EXPECT_EQ(run.exit_status, 1);
}

TEST(InspectLogs, LooksInTheCurrentFolderByDefault) {
    const GameFolder game("bigfile.000.tiger");
    write_archive(game, 4096, first_word);
    write_text(game.log_path(0), first_patch());

    const ToolRun run = inspect({"logs"}, game.game());

    const std::string here = windows_build() ? ".\\Tools" : "./Tools";
    EXPECT_EQ(run.output,
              native_lines("Patch logs in " + here +
                           ":\n"
                           "log              archive            size before  size after  records  "
                           "state\n"
                           "tiger_patch.log  bigfile.000.tiger         1000        4096        1  "
                           "applied\n"
                           "A reversal run now would restore everything: in ., run cdrm_injector . "
                           "tiger_patch.log\n"));
    EXPECT_EQ(run.exit_status, 0);
}

// One archive holding a DRM of two sections; section 2 is the one patched.
struct PatchableGame {
    PatchableGame() {
        drm.sections = {Section{}, Section{}};
        drm.sections[0].tag = 1;
        archive = build_archive({build_drm(drm)}, 40);
        game.write(archive.bytes, build_drm(drm), pattern(0x2000, 3), pattern(700, 4));
    }
    std::vector<std::string> arguments(const std::string& section = "2") const {
        return {game.game(), game.source, section, game.asset, game.block, game.archive_path()};
    }

    GameFolder game;
    Drm drm;
    Archive archive;
};

std::vector<std::string> plan_arguments(std::vector<std::string> patch_arguments) {
    patch_arguments.insert(patch_arguments.begin(), "plan");
    return patch_arguments;
}

// What `plan` prints for a patch that goes through, with `log` the log's bytes.
std::string planned_output(const GameFolder& game, const std::string& log, std::size_t block_size,
                           std::size_t archive_size) {
    const std::uint32_t offset = append_offset(archive_size);
    const auto grown = std::to_string(file_size_for_test(game.archive_path()));
    return native_lines("Patch log: " + game.log_path(0) + "\nLog text, " +
                        std::to_string(log.size()) + " bytes:\n") +
           log +
           native_lines("\nArchive " + game.archive_path() + ": grows from " +
                        std::to_string(archive_size) + " to " + grown + " bytes; the block of " +
                        std::to_string(block_size) + " bytes goes at " + hex8(offset) + "\n");
}

TEST(InspectPlan, ShowsTheLogThatThePatchThenWrites) {
    for (const std::string additional : {"", "1"}) {
        const PatchableGame p;
        std::vector<std::string> arguments = p.arguments();
        if (!additional.empty()) {
            arguments.push_back(additional);
        }
        const Snapshot before = snapshot(p.game.temp.path());

        const ToolRun plan = inspect(plan_arguments(arguments), p.game.temp.path());
        EXPECT_EQ(snapshot(p.game.temp.path()), before) << additional;

        const ToolRun patch = p.game.run(arguments);
        ASSERT_TRUE(path_exists(p.game.log_path(0))) << patch.output;
        EXPECT_EQ(plan.output, planned_output(p.game, p.game.log(), 700, p.archive.bytes.size()))
            << additional;
        EXPECT_EQ(plan.exit_status, 0) << additional;
    }
}

TEST(InspectPlan, NameFileWorkCopyStaysOutOfEveryFolderOfTheRun) {
    const PatchableGame p;
    // The tools in a folder of their own, with the real compressor beside them.
    const std::string tools = p.game.temp.file("tools");
    make_directory(tools);
    const auto beside = [&](const std::string& path) {
        return tools + "\\" + path.substr(path.find_last_of("\\/") + 1);
    };
    for (const std::string& program : {inspect_path(), tool_path(), compressor_path()}) {
        copy_file_for_test(program, beside(program));
    }
    const std::string name_file = p.game.mods("list.txt");
    write_text(name_file, "body.drm\r\n");
    std::vector<std::string> arguments = p.arguments();
    arguments[3] = name_file;
    const Snapshot before = snapshot(p.game.temp.path());

    const ToolRun plan =
        run_captured(beside(inspect_path()), plan_arguments(arguments), p.game.temp.path());
    EXPECT_EQ(snapshot(p.game.temp.path()), before);

    const ToolRun patch = run_captured(beside(tool_path()), arguments, p.game.temp.path());
    ASSERT_TRUE(path_exists(p.game.log_path(0))) << patch.output;
    const std::string size_label = "CDRM size: ";
    const std::size_t size_at = patch.output.find(size_label);
    ASSERT_NE(size_at, std::string::npos) << patch.output;
    const std::size_t block_size = std::stoul(patch.output.substr(size_at + size_label.size()));
    EXPECT_EQ(plan.output,
              planned_output(p.game, p.game.log(), block_size, p.archive.bytes.size()));
    EXPECT_EQ(plan.exit_status, 0);
}

TEST(InspectPlan, JsonHoldsTheSameFacts) {
    const PatchableGame p;
    std::vector<std::string> arguments = plan_arguments(p.arguments());
    arguments.insert(arguments.begin() + 1, "--json");
    const ToolRun plan = inspect(arguments, p.game.temp.path());
    const ToolRun patch = p.game.patch("2");
    const std::string log = p.game.log();

    // The stages say on the way what the patch says, less its log and append lines.
    const std::uint32_t offset = append_offset(p.archive.bytes.size());
    const std::string said = replaced(patch.output, "\r\n", "\n");
    const std::string appended =
        " Using section number: 2\n" +
        append_output(p.game.block, p.game.log_path(0), offset, 700, p.game.archive_path());
    ASSERT_EQ(said.substr(0, appended.size()), appended);
    const std::string console =
        " Using section number: 2\n" + p.game.block + "\n" + said.substr(appended.size());
    const std::string expected = R"({
  "refused": false,
  "message": null,
  "log_file": "@LOG_FILE@",
  "log_text": "@LOG_TEXT@",
  "archive": "@ARCHIVE@",
  "size_before": @BEFORE@,
  "size_after": @AFTER@,
  "block_offset": @OFFSET@,
  "block_size": 700,
  "console": "@CONSOLE@",
  "cleanup_problem": null
}
)";
    std::string document = replaced(expected, "@LOG_FILE@", json_escaped(p.game.log_path(0)));
    document = replaced(document, "@LOG_TEXT@", json_escaped(log));
    document = replaced(document, "@ARCHIVE@", json_escaped(p.game.archive_path()));
    document = replaced(document, "@BEFORE@", std::to_string(p.archive.bytes.size()));
    document =
        replaced(document, "@AFTER@", std::to_string(file_size_for_test(p.game.archive_path())));
    document = replaced(document, "@OFFSET@", std::to_string(offset));
    document = replaced(document, "@CONSOLE@", json_escaped(console));
    EXPECT_EQ(plan.output, native_lines(document));
    EXPECT_EQ(plan.exit_status, 0);
}

TEST(InspectPlan, RefusalsAreThePatchsOwnMessages) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const PatchableGame&)> arguments;
        std::function<std::string(const PatchableGame&)> message;
        bool with_tools = true;
    };
    const Case cases[] = {
        {"a section the source DRM does not have",
         [](const PatchableGame& p) { return p.arguments("9"); },
         [](const PatchableGame&) { return std::string(" invalid section number: 9\n"); }},
        {"an archive name outside the four",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[5] = p.game.game() + "\\bigfile.update4.000.000.tiger";
             return arguments;
         },
         [](const PatchableGame& p) {
             return "Cannot patch drm for " + p.game.game() +
                    "\\bigfile.update4.000.000.tiger: can only patch drm from one of the "
                    "following file:\n\tbigfile.000.tiger\n\tbigfile.update1.000.000.tiger\n"
                    "\tbigfile.update2.000.000.tiger\n\tbigfile.update3.000.000.tiger\n";
         }},
        {"no compressed block",
         [](const PatchableGame& p) {
             std::vector<std::string> arguments = p.arguments();
             arguments[4] = p.game.mods("missing.cdrm");
             return arguments;
         },
         [](const PatchableGame& p) {
             return "Cannot open compressed DRM " + p.game.mods("missing.cdrm") + "\n";
         }},
        {"no table entry refers to the section",
         [](const PatchableGame& p) {
             Drm other = p.drm;
             other.sections[1].asset_hash = 0x654321;
             write_file(p.game.mods("other.drm"), build_drm(other));
             std::vector<std::string> arguments = p.arguments();
             arguments[1] = p.game.mods("other.drm");
             return arguments;
         },
         [](const PatchableGame& p) {
             return "Cannot patch " + p.game.archive_path() +
                    ": no table entry of the archive refers to section 2 of " +
                    p.game.mods("other.drm") +
                    ", so nothing would point at the block; nothing was changed\n";
         }},
        {"an asset log without records",
         [](const PatchableGame& p) {
             write_text(p.game.mods("2.log"), "00000000 00000000 bigfile.000.tiger");
             return p.arguments();
         },
         [](const PatchableGame& p) {
             return "Cannot patch " + p.game.archive_path() + ": the asset log " +
                    p.game.mods("2.log") +
                    " holds no record after its first line, so nothing would point at the block; "
                    "nothing was changed\n";
         }},
        {"no Tools folder for the log", [](const PatchableGame& p) { return p.arguments(); },
         [](const PatchableGame& p) {
             return "\nLog file could not be created\n" + p.game.log_path(0) + ": " +
                    no_such_file() + "\n";
         },
         false},
    };
    for (const Case& c : cases) {
        const PatchableGame p;
        if (!c.with_tools) {
            remove_file_for_test(p.game.tools());
        }
        const std::vector<std::string> arguments = c.arguments(p);
        const Snapshot before = snapshot(p.game.temp.path());

        const ToolRun plan = inspect(plan_arguments(arguments), p.game.temp.path());
        EXPECT_EQ(snapshot(p.game.temp.path()), before) << c.name;
        const std::string message = c.message(p);
        EXPECT_EQ(plan.output,
                  native_lines("The patch would stop, changing nothing, and say:\n" + message))
            << c.name;
        EXPECT_EQ(plan.exit_status, 1) << c.name;

        const ToolRun patch = p.game.run(arguments);
        const std::string said = native_lines(message);
        ASSERT_GE(patch.output.size(), said.size()) << c.name;
        EXPECT_EQ(patch.output.substr(patch.output.size() - said.size()), said) << c.name;
    }
}

// Two sections whose every field differs, with gaps between the tables.
Drm two_sections() {
    Drm drm;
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
             "section table and 1 of the 2nd\n",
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
    drm.sections.resize(1);
    const std::string path = dir.file("one.drm");
    write_file(path, build_drm(drm));

    const ToolRun run = inspect({"drm", path, "--json"});

    EXPECT_EQ(run.output, native_lines(replaced(R"({
  "path": "@PATH@",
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
        "archive": 1966080,
        "cdrm_offset": 2048,
        "cdrm_size": 768
      }
    }
  ],
  "complete": true,
  "summary": "Both section tables hold all 1 section"
}
)",
                                                "@PATH@", json_escaped(path))));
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
        put_u32(archive.bytes, 52 + 20, archive.offsets[1]);
        put_u32(archive.bytes, 52 + 24 + 20, archive.offsets[0]);
        put_u32(archive.bytes, 52 + 3 * 24 + 20, 0x100000);
        write_file(path, archive.bytes);
    }
    TempDir dir;
    std::string path = dir.file("bigfile.000.tiger");
};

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
    const auto row = [&](const char* i, const char* offset, const char* size, const char* contents,
                         const char* sections) {
        std::string text = replaced(entry, "@I@", i);
        text = replaced(text, "@OFFSET@", offset);
        text = replaced(text, "@SIZE@", size);
        text = replaced(text, "@CONTENTS@", contents);
        return replaced(text, "@SECTIONS@", sections);
    };
    EXPECT_EQ(run.output, native_lines("{\n  \"path\": \"" + json_escaped(archive.path) +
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
    const std::string crowded = dir.file("crowded.tiger");
    Archive archive = build_archive({opaque_resource(64, 2)}, 0, 1000);
    write_file(crowded, archive.bytes);
    const struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    } cases[] = {
        {{"drm", missing}, "Cannot read " + missing + " (" + no_such_entry(missing) + ")\n"},
        {{"drm", tiny}, tiny + " is no DRM: its 10 bytes cannot hold a DRM header of 32 bytes\n"},
        {{"drm", opaque}, opaque + " is no DRM: it begins with version 24, not 22\n"},
        {{"archive", tiny},
         tiny + " is no readable archive: the file is too short to hold the 52-byte archive "
                "header\n"},
        {{"archive", crowded},
         crowded + " is no readable archive: its file table does not fit in the file\n"},
        {{"logs", missing},
         "Cannot read the game folder " + missing + " (" + no_such_entry(missing) + ")\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = inspect(c.arguments);
        EXPECT_EQ(run.exit_status, 2) << c.arguments[1];
        EXPECT_EQ(run.output, "") << c.arguments[1];
        EXPECT_EQ(run.errors, native_lines(c.errors)) << c.arguments[1];
    }

    const ToolRun json = inspect({"drm", "--json", missing});
    EXPECT_EQ(json.exit_status, 2);
    EXPECT_EQ(json.output, native_lines("{\n  \"error\": \"" +
                                        json_escaped("Cannot read " + missing + " (" +
                                                     no_such_entry(missing) + ")") +
                                        "\"\n}\n"));
    EXPECT_EQ(snapshot(dir.path()).size(), 3u);
}

TEST(InspectCommandLine, UsageErrorsAreStatusTwo) {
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

TEST(InspectCommandLine, VersionAndHelpOnEverySubcommand) {
    for (const char* command : {"", "logs", "plan", "drm", "archive"}) {
        std::vector<std::string> arguments;
        if (*command != '\0') {
            arguments.push_back(command);
        }
        arguments.push_back("--version");
        const ToolRun version = inspect(arguments);
        EXPECT_EQ(version.output, native_lines("cdrm_inspect 1.1\n")) << command;
        EXPECT_EQ(version.exit_status, 0) << command;

        arguments.back() = "--help";
        const ToolRun help = inspect(arguments);
        const std::string usage =
            std::string("Usage: cdrm_inspect") + (*command != '\0' ? " " : "") + command;
        EXPECT_NE(help.output.find(usage), std::string::npos) << command << ": " << help.output;
        EXPECT_EQ(help.exit_status, 0) << command;
    }
}

} // namespace
} // namespace cdrm::test
