// Removing one patch and keeping the newer ones (`tiger_patchN.log only`), and
// forgetting the log of a patch that a game update replaced (`... forget`):
// what each leaves, every refusal leaving the game folder byte for byte as it
// was, the walks that later undo a removed patch, and what cdrm_inspect
// forecasts for each command, against what the command then does.
#include "fixture/game.h"
#include "fixture/sample_archives.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace cdrm::test {
namespace {

using Json = nlohmann::json;

std::string log_name(int index) {
    return index == 0 ? std::string("tiger_patch.log")
                      : "tiger_patch" + std::to_string(index) + ".log";
}

// A sample game with up to two archives, each with patches of several
// sections; a patch is (archive, section).
struct Game : SampleArchives {
    explicit Game(std::size_t count = 1) : SampleArchives(small_game(), count) {}

    void patch_all(const std::vector<std::pair<std::size_t, const char*>>& patches) {
        for (const auto& [k, section] : patches) {
            const ToolRun run = patch(k, section);
            ASSERT_EQ(run.exit_status, 0) << run.output;
        }
    }
    ToolRun tool(const std::vector<std::string>& arguments) const {
        return run_tool(arguments, game());
    }
    ToolRun only(int index) const { return tool({game(), log_name(index), "only"}); }
    ToolRun forget(int index) const { return tool({game(), log_name(index), "forget"}); }
    std::string log(int index) const { return read_text(tools() + "\\" + log_name(index)); }
    Json receipt(int index) const {
        return Json::parse(read_text(tools() + "\\" + log_name(index) + ".json"));
    }
    Json inspect(std::vector<std::string> options = {}) const {
        options.insert(options.begin(), {"logs", "--json", game()});
        const ToolRun run = run_captured(inspector_path(), options, game());
        Json document = Json::parse(run.output, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << run.output << run.errors;
        document["exit_status"] = run.exit_status;
        return document;
    }
    Json row(const Json& document, int index) const {
        for (const Json& each : document["logs"]) {
            if (each["index"] == index) {
                return each;
            }
        }
        return Json();
    }
};

// The inspector's forecast of `option` for log `index` says what the tool then
// does: it goes through exactly when the tool ends with status 0.
void expect_forecast_holds(const char* option, int index, const ToolRun& run,
                           const Json& forecast) {
    EXPECT_EQ(forecast["forecast"]["goes_through"].get<bool>(), run.exit_status == 0)
        << option << " " << index << "\n"
        << forecast["forecast"].dump(2) << "\n"
        << run.output;
    EXPECT_EQ(forecast["exit_status"].get<int>(), run.exit_status == 0 ? 0 : 1) << option;
}

// Runs `only` on log `index`, with the inspector's forecast before it.
ToolRun only_as_forecast(const Game& game, int index) {
    const Json forecast = game.inspect({"--only", log_name(index)});
    const Json offered = game.row(game.inspect(), index)["remove_only"];
    const ToolRun run = game.only(index);
    expect_forecast_holds("--only", index, run, forecast);
    // Offered exactly where it goes through, and has something to do.
    const bool did_something =
        run.exit_status == 0 && run.output.find("was removed alone already") == std::string::npos;
    EXPECT_EQ(!offered.is_null(), did_something) << index << "\n" << run.output;
    return run;
}

struct RemovalCase {
    const char* name;
    std::size_t archives;
    std::vector<std::pair<std::size_t, const char*>> patches;
    int removed;           ///< the log removed
    std::vector<int> kept; ///< the newer logs of its archive, which stay
};

// The middle, the oldest and the newest of three patches of one archive, and
// of patches over two archives: a removed patch's log stays as it was, its
// receipt records the removal, and only its fields change back; the newest of
// an archive is simply undone. A second run changes nothing, and one reversal
// brings every original back.
TEST(Removal, MiddleOldestAndNewestOnOneArchiveAndAcrossTwo) {
    const RemovalCase cases[] = {
        {"the middle of three", 1, {{0, "4"}, {0, "2"}, {0, "1"}}, 1, {2}},
        {"the oldest of three", 1, {{0, "4"}, {0, "2"}, {0, "1"}}, 0, {1, 2}},
        {"the newest of three", 1, {{0, "4"}, {0, "2"}, {0, "1"}}, 2, {}},
        {"the oldest of one archive, a patch of another between",
         2,
         {{0, "4"}, {1, "4"}, {0, "2"}},
         0,
         {2}},
        {"the newest of one archive below a newer patch of another",
         2,
         {{0, "4"}, {1, "4"}, {0, "2"}},
         1,
         {}},
    };
    for (const RemovalCase& c : cases) {
        Game game(c.archives);
        game.patch_all(c.patches);
        const std::size_t k = c.patches[static_cast<std::size_t>(c.removed)].first;
        const std::string archive = game.archives[k].files.archive;
        const Bytes before = read_file(archive);
        const std::string removed_log = game.log(c.removed);

        const ToolRun run = only_as_forecast(game, c.removed);

        EXPECT_EQ(run.exit_status, 0) << c.name << "\n" << run.output;
        if (c.kept.empty()) {
            EXPECT_FALSE(path_exists(game.tools() + "\\" + log_name(c.removed))) << c.name;
            EXPECT_NE(run.output.find("Uninstalling Tools/" + log_name(c.removed)),
                      std::string::npos)
                << run.output;
        } else {
            EXPECT_EQ(game.log(c.removed), removed_log) << c.name;
            EXPECT_EQ(read_file(archive), with_old_values(before, removed_log)) << c.name;
            const Json removal = game.receipt(c.removed)["removal"];
            EXPECT_EQ(removal["archive_size"].get<std::int64_t>(),
                      static_cast<std::int64_t>(before.size()))
                << c.name;
            std::vector<std::string> newer;
            for (const int index : c.kept) {
                newer.push_back(log_name(index));
            }
            EXPECT_EQ(removal["newer_logs"].get<std::vector<std::string>>(), newer) << c.name;
            const Json row = game.row(game.inspect(), c.removed);
            EXPECT_EQ(row["state"], "removed") << c.name;
            EXPECT_EQ(row["waits_for"].get<std::vector<std::string>>(), newer) << c.name;
            EXPECT_EQ(row["unused_region"]["offset"].get<std::int64_t>(),
                      std::stoll(removed_log.substr(0, 8), nullptr, 16))
                << c.name;
            // Again: nothing is left to do, and nothing changes.
            const Snapshot removed = snapshot(game.dir.path());
            const ToolRun again = game.only(c.removed);
            EXPECT_EQ(again.exit_status, 0) << again.output;
            EXPECT_NE(again.output.find("was removed alone already"), std::string::npos)
                << again.output;
            EXPECT_EQ(snapshot(game.dir.path()), removed) << c.name;
        }
        const ToolRun reversal = game.reverse();
        EXPECT_EQ(reversal.exit_status, 0) << c.name << "\n" << reversal.output;
        EXPECT_EQ(game.differences_from_original(), "") << c.name << "\n" << reversal.output;
    }
}

// A removal, then the undo down to the newer log: the removed patch is the
// newest of its archive then, and is undone with it; the older stays.
TEST(Removal, UndoDownToANewerLogUndoesTheRemovedOneBelowIt) {
    Game game;
    game.patch_all({{0, "4"}});
    const Bytes first = read_file(game.archives[0].files.archive);
    const std::string first_log = game.log(0);
    game.patch_all({{0, "2"}, {0, "1"}});
    ASSERT_EQ(game.only(1).exit_status, 0);

    const Json forecast = game.inspect({"--down-to", log_name(2)});
    const ToolRun undo = game.tool({game.game(), log_name(2)});

    EXPECT_EQ(undo.exit_status, 0) << undo.output;
    expect_forecast_holds("--down-to", 2, undo, forecast);
    EXPECT_NE(undo.output.find("Tools/tiger_patch1.log was removed alone earlier"),
              std::string::npos)
        << undo.output;
    std::vector<std::string> undone;
    for (const Json& action : forecast["forecast"]["actions"]) {
        undone.push_back(action["file"]);
    }
    EXPECT_EQ(undone, (std::vector<std::string>{log_name(2), log_name(1)}));
    EXPECT_EQ(read_file(game.archives[0].files.archive), first);
    EXPECT_EQ(game.tools_entries(),
              (std::vector<std::string>{"tiger_patch.log", "tiger_patch.log.json"}));
    EXPECT_EQ(game.log(0), first_log);
    EXPECT_EQ(game.reverse().exit_status, 0);
    EXPECT_EQ(game.differences_from_original(), "");
}

// A patch made over a removed one may rewrite the fields the removal gave
// back; the removed patch stays removed, and one reversal undoes all.
TEST(Removal, APatchOverARemovedOne) {
    Game game;
    game.patch_all({{0, "4"}, {0, "2"}});
    ASSERT_EQ(game.only(0).exit_status, 0);
    game.patch_all({{0, "4"}});

    const Json logs = game.inspect();
    EXPECT_EQ(game.row(logs, 0)["state"], "removed");
    EXPECT_EQ(game.row(logs, 0)["waits_for"], Json::array({log_name(1), log_name(2)}));
    EXPECT_EQ(logs["exit_status"], 0) << logs.dump(2);
    const ToolRun again = only_as_forecast(game, 0);
    EXPECT_EQ(again.exit_status, 0) << again.output;
    // The middle one goes too: nothing newer covers what it covers.
    EXPECT_EQ(only_as_forecast(game, 1).exit_status, 0);
    EXPECT_EQ(game.reverse().exit_status, 0);
    EXPECT_EQ(game.differences_from_original(), "");
}

// A removed patch waits for the newer patches of its archive: where a reversal
// keeps one of them, it keeps the removed one too, and says what it waits for.
TEST(Removal, ARemovedPatchWaitsForANewerOneThatIsKept) {
    Game game;
    game.patch_all({{0, "4"}, {0, "2"}});
    ASSERT_EQ(game.only(0).exit_status, 0);
    // Someone changes a field of the newer patch.
    const std::string newer = game.log(1);
    const std::uint32_t position = static_cast<std::uint32_t>(
        std::stoul(newer.substr(newer.find("replace: ") + 9, 8), nullptr, 16));
    Bytes bytes = read_file(game.archives[0].files.archive);
    put_u32(bytes, position, 0x4242);
    write_file(game.archives[0].files.archive, bytes);

    const Json logs = game.inspect();
    EXPECT_EQ(game.row(logs, 0)["state"], "removed");
    EXPECT_EQ(game.row(logs, 0)["reason"], "waits_for_newer");
    EXPECT_EQ(game.row(logs, 0)["action"], "keep");
    const ToolRun text = run_captured(inspector_path(), {"logs", game.game()}, game.game());
    EXPECT_NE(text.output.find("removed: waits for tiger_patch1.log"), std::string::npos)
        << text.output;
    const Snapshot before = snapshot(game.dir.path());
    const ToolRun reversal = game.reverse();
    EXPECT_EQ(reversal.exit_status, 3) << reversal.output;
    EXPECT_NE(reversal.output.find("Tools/tiger_patch.log was removed alone earlier, and its "
                                   "block waits for the newer patches of"),
              std::string::npos)
        << reversal.output;
    EXPECT_EQ(snapshot(game.dir.path()), before);
}

// A walk over two archives ends with one line: what it undid and what is left,
// then, once everything is undone, every archive it restored.
TEST(Removal, AnUndoEndsWithWhatItUndidAndWhatIsLeft) {
    Game game(2);
    game.patch_all({{0, "4"}, {1, "4"}, {0, "2"}});
    const auto last_line = [](const std::string& output) {
        const std::size_t end = output.find_last_not_of("\r\n");
        const std::size_t start = output.find_last_of('\n', end);
        return output.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
    };
    const ToolRun down_to = game.tool({game.game(), "tiger_patch1.log"});
    EXPECT_EQ(down_to.exit_status, 0) << down_to.output;
    EXPECT_EQ(last_line(down_to.output) + "\n",
              some_left("tiger_patch1.log and tiger_patch2.log", "tiger_patch.log"));
    const ToolRun rest = game.reverse();
    EXPECT_EQ(rest.exit_status, 0) << rest.output;
    EXPECT_EQ(last_line(rest.output) + "\n",
              all_undone(file_name_of(game.archives[0].files.archive)));
    EXPECT_EQ(game.differences_from_original(), "");

    // All three at once: both archives are named.
    game.patch_all({{0, "4"}, {1, "4"}, {0, "2"}});
    const ToolRun all = game.reverse();
    EXPECT_EQ(all.exit_status, 0) << all.output;
    std::vector<std::string> names = {file_name_of(game.archives[0].files.archive),
                                      file_name_of(game.archives[1].files.archive)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(last_line(all.output) + "\n", all_undone(names[0] + " and " + names[1]));
    EXPECT_EQ(game.differences_from_original(), "");
}

// The text of a forecast: what the command would do to each log, and its last
// line, with the command as it is typed in the game folder.
TEST(Removal, TheForecastInText) {
    Game game;
    game.patch_all({{0, "4"}, {0, "2"}});
    const ToolRun through = run_captured(
        inspector_path(), {"logs", game.game(), "--only", "tiger_patch.log"}, game.game());
    EXPECT_EQ(through.exit_status, 0) << through.output;
    EXPECT_NE(through.output.find("the command now would"), std::string::npos) << through.output;
    EXPECT_NE(through.output.find("write its old values back, keep the log as removed"),
              std::string::npos)
        << through.output;
    EXPECT_NE(through.output.find("Typed now in this folder, " +
                                  typed_in_game(". tiger_patch.log only") + " would go through: "),
              std::string::npos)
        << through.output;
    // From Tools, what to type begins by going up to the game folder.
    const ToolRun from_tools =
        run_captured(inspector_path(), {"logs", "..", "--only", "tiger_patch.log"}, game.tools());
    const std::string typed = "cd .. && " + typed_in_game(". tiger_patch.log only");
    EXPECT_NE(from_tools.output.find(native_lines("remove alone     type in this folder\n"
                                                  "tiger_patch.log  " +
                                                  typed + "\n")),
              std::string::npos)
        << from_tools.output;
    EXPECT_NE(from_tools.output.find("Typed now in this folder, " + typed + " would go through: "),
              std::string::npos)
        << from_tools.output;
    game.patch_all({{0, "4"}});
    const ToolRun refused = run_captured(
        inspector_path(), {"logs", game.game(), "--only", "tiger_patch.log"}, game.game());
    EXPECT_EQ(refused.exit_status, 1) << refused.output;
    EXPECT_NE(refused.output.find(" . tiger_patch.log only would be refused "
                                  "(newer_covers_its_bytes): the newer "),
              std::string::npos)
        << refused.output;
}

// A third argument other than "only" or "forget" is a usage error; case is not.
TEST(Removal, TheThirdArgumentIsOnlyOrForget) {
    Game game;
    game.patch_all({{0, "4"}, {0, "2"}});
    const Snapshot before = snapshot(game.dir.path());
    for (const char* third : {"onlyx", "all", ""}) {
        const ToolRun run = game.tool({game.game(), "tiger_patch.log", third});
        EXPECT_EQ(run.exit_status, 2) << third;
        EXPECT_NE(run.output.find("A third argument after the log's name is only or forget"),
                  std::string::npos)
            << run.output;
    }
    EXPECT_EQ(snapshot(game.dir.path()), before);
    EXPECT_EQ(game.tool({game.game(), "tiger_patch.log", "ONLY"}).exit_status, 0);
    EXPECT_TRUE(game.receipt(0).contains("removal"));
}

// A game made of the fixture builder's DRMs, for the refusals that need a
// layout the sample generator does not make: two patches, each with a DRM
// and a section of its own.
struct LaidOut {
    GameFolder folder{"bigfile.000.tiger"};
    std::string first_source = folder.mods("first.drm");
    std::string second_source = folder.mods("second.drm");
    std::string first_section = "1";
    std::string second_section = "1";
    bool first_pass = false; ///< the additional-asset pass for the first patch

    ToolRun patch(const std::string& source, const std::string& section, bool pass) const {
        std::vector<std::string> arguments{folder.game(), source,       section,
                                           folder.asset,  folder.block, folder.archive_path()};
        if (pass) {
            arguments.push_back("1");
        }
        return folder.run(arguments);
    }
    void patch_both() const {
        ASSERT_EQ(patch(first_source, first_section, first_pass).exit_status, 0);
        ASSERT_EQ(patch(second_source, second_section, false).exit_status, 0);
    }
};

Section section_of(std::uint32_t tag, std::uint32_t hash, std::uint32_t offset) {
    Section s;
    s.tag = tag;
    s.asset_hash = hash;
    s.cdrm_offset = offset;
    return s;
}

// The newer patch rewrites a DRM that lies inside the older one's block (the
// file table already named that place).
void newer_writes_in_the_block(LaidOut& game) {
    Drm first;
    first.sections = {section_of(5, 0x123456, 0x800)};
    Drm second;
    second.sections = {section_of(7, 0x654321, 0x1000)};
    Archive archive = build_archive({build_drm(first), opaque_resource(64, 3)});
    put_u32(archive.bytes, 52 + 24 + 20, append_offset(archive.bytes.size()));
    game.folder.write(archive.bytes, build_drm(first), pattern(3000, 1), build_drm(second));
    write_file(game.second_source, build_drm(second));
    write_file(game.first_source, build_drm(first));
}

// The newer patch retargets a locator that pointed where the older one appended.
void newer_points_into_the_block(LaidOut& game) {
    Drm first;
    first.sections = {section_of(5, 0x123456, 0x800)};
    Drm second;
    second.sections = {section_of(7, 0x654321, 0)};
    std::size_t size = build_archive({build_drm(first), build_drm(second)}).bytes.size();
    second.sections[0].cdrm_offset = append_offset(size);
    const Archive archive = build_archive({build_drm(first), build_drm(second)});
    game.folder.write(archive.bytes, build_drm(first), pattern(3000, 1), pattern(900, 2));
    write_file(game.first_source, build_drm(first));
    write_file(game.second_source, build_drm(second));
}

// Two sections that used one old block: the newer patch retargets the other.
void newer_shares_the_old_block(LaidOut& game) {
    Drm drm;
    drm.sections = {section_of(5, 0x123456, 0x100000), section_of(7, 0x654321, 0x100000)};
    const Archive archive = build_archive({build_drm(drm)});
    game.folder.write(archive.bytes, build_drm(drm), pattern(3000, 1), pattern(900, 2));
    write_file(game.first_source, build_drm(drm));
    write_file(game.second_source, build_drm(drm));
    game.second_section = "2";
}

struct Refusal {
    const char* name;
    std::function<void(Game&)> sample; ///< on the sample game, or
    std::function<void(LaidOut&)> laid_out;
    std::string arguments; ///< the log's name and the third argument
    const char* code;      ///< the forecast's refusal code
    const char* words;     ///< in the tool's message
};

void two_patches(Game& game) {
    game.patch_all({{0, "4"}, {0, "2"}});
}

// Every refusal of a removal is decided before anything is written: the game
// folder stays byte for byte as it was, the status is 1, the message names what
// stands in the way and what to do, and the inspector's forecast said so.
TEST(Removal, RefusalsLeaveTheFolderByteIdentical) {
    const Refusal cases[] = {
        {"a newer patch of the same fields",
         [](Game& g) {
             g.patch_all({{0, "4"}, {0, "4"}});
         },
         {},
         "tiger_patch.log",
         "newer_covers_its_bytes",
         "rewrote a byte that Tools/tiger_patch.log covers"},
        {"a newer patch inside the older one's block",
         {},
         newer_writes_in_the_block,
         "tiger_patch.log",
         "newer_writes_in_its_region",
         "inside what Tools/tiger_patch.log "
         "appended"},
        {"a newer locator that pointed into the older block",
         {},
         newer_points_into_the_block,
         "tiger_patch.log",
         "newer_points_into_its_region",
         "that pointed into what"},
        {"a newer patch of another section of the same old block",
         {},
         newer_shares_the_old_block,
         "tiger_patch.log",
         "newer_shares_its_old_block",
         "from the block at 00100000"},
        {"a newer log that cannot be read whole",
         [](Game& g) {
             two_patches(g);
             write_text(g.tools() + "\\tiger_patch1.log", g.log(1) + "\nnot a record");
         },
         {},
         "tiger_patch.log",
         "newer_log_unreadable",
         "cannot be read whole"},
        {"its own fields changed since",
         [](Game& g) {
             two_patches(g);
             const std::string log = g.log(0);
             Bytes bytes = read_file(g.archives[0].files.archive);
             const std::uint32_t position = static_cast<std::uint32_t>(
                 std::stoul(log.substr(log.find("replace: ") + 9, 8), nullptr, 16));
             put_u32(bytes, position, 0x7777);
             write_file(g.archives[0].files.archive, bytes);
         },
         {},
         "tiger_patch.log",
         "not_applied",
         "so its patch is not there to remove"},
        {"no receipt to record the removal in",
         [](Game& g) {
             two_patches(g);
             remove_file_for_test(g.tools() + "\\tiger_patch.log.json");
         },
         {},
         "tiger_patch.log",
         "no_receipt",
         "has no receipt"},
        {"no such log", two_patches, {}, "tiger_patch7.log", "no_such_log", "There is no"},
        {"no log's name",
         two_patches,
         {},
         "tiger_patch01.log",
         "not_a_log_name",
         "is not the name of a patch log"},
    };
    for (const Refusal& c : cases) {
        Game sample;
        LaidOut laid_out;
        std::string game_dir = sample.game();
        if (c.sample) {
            c.sample(sample);
        } else {
            c.laid_out(laid_out);
            laid_out.patch_both();
            game_dir = laid_out.folder.game();
        }
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << c.name;
        const std::string top = c.sample ? sample.dir.path() : laid_out.folder.temp.path();
        const Snapshot before = snapshot(top);
        const ToolRun forecast = run_captured(
            inspector_path(), {"logs", "--json", game_dir, "--only", c.arguments}, game_dir);
        const ToolRun run = run_tool({game_dir, c.arguments, "only"}, game_dir);

        EXPECT_EQ(run.exit_status, 1) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.words), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("othing was changed"), std::string::npos) << run.output;
        if (std::string(c.code).rfind("newer_", 0) == 0) {
            EXPECT_NE(run.output.find("undo down to it with"), std::string::npos) << run.output;
        }
        EXPECT_EQ(snapshot(top), before) << c.name;
        const Json document = Json::parse(forecast.output, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << forecast.output;
        EXPECT_EQ(forecast.exit_status, 1) << c.name;
        EXPECT_FALSE(document["forecast"]["goes_through"].get<bool>()) << c.name;
        EXPECT_EQ(document["forecast"]["refusal"]["code"], c.code) << c.name;
    }
}

// A game update replaced the archive after a patch: the log records what is no
// longer there. Forgetting moves it and its receipt to Tools/forgotten and
// touches nothing else; a log whose patch is (partly) there is refused, and the
// folder stays as it was. The inspector offers `forget` exactly where it goes through.
struct ForgetCase {
    const char* name;
    std::function<void(Game&)> after_patch;
    bool allowed;
    const char* code; ///< for a refusal
};

// The update's archive holds what the original did, and more behind it.
void replaced_by_an_update(Game& game) {
    Bytes update = game.archives[0].original;
    update.resize(update.size() + 5000, 0x11);
    write_file(game.archives[0].files.archive, update);
    game.archives[0].original = update;
}

void patched_values_back(Game& game, Bytes bytes) {
    write_file(game.archives[0].files.archive, with_old_values(bytes, game.log(0)));
}

TEST(Forget, EachAllowedAndRefusedState) {
    const ForgetCase cases[] = {
        {"an archive a game update replaced", replaced_by_an_update, true, ""},
        {"an archive that is gone",
         [](Game& g) {
             remove_file_for_test(g.archives[0].files.archive);
             g.archives[0].original = {};
         },
         true, ""},
        {"an update, then a new patch over it",
         [](Game& g) {
             replaced_by_an_update(g);
             g.patch_all({{0, "4"}});
         },
         true, ""},
        {"applied", [](Game&) {}, false, "still_applied"},
        {"partly undone",
         [](Game& g) {
             Bytes bytes = read_file(g.archives[0].files.archive);
             const std::string log = g.log(0);
             const std::uint32_t position = static_cast<std::uint32_t>(
                 std::stoul(log.substr(log.find("replace: ") + 9, 8), nullptr, 16));
             put_u32(bytes, position,
                     static_cast<std::uint32_t>(
                         std::stoul(log.substr(log.find("replace: ") + 18, 8), nullptr, 16)));
             write_file(g.archives[0].files.archive, bytes);
         },
         false, "still_applied"},
        {"interrupted",
         [](Game& g) {
             Bytes bytes = read_file(g.archives[0].files.archive);
             bytes.resize(append_offset(g.archives[0].original.size()) + 100);
             write_file(g.archives[0].files.archive, bytes);
         },
         false, "still_applied"},
        {"undone, its log left",
         [](Game& g) { write_file(g.archives[0].files.archive, g.archives[0].original); }, false,
         "undone"},
        {"its values still there in a grown archive",
         [](Game& g) {
             Bytes bytes = read_file(g.archives[0].files.archive);
             bytes.resize(bytes.size() + 4096, 0x22);
             write_file(g.archives[0].files.archive, bytes);
             g.archives[0].original = {};
         },
         false, "values_present"},
        {"its block still there",
         [](Game& g) {
             Bytes bytes = read_file(g.archives[0].files.archive);
             bytes.resize(bytes.size() + 2048, 0);
             patched_values_back(g, bytes);
             g.archives[0].original = {};
         },
         false, "block_present"},
        {"a damaged log",
         [](Game& g) {
             write_text(g.tools() + "\\tiger_patch.log", g.log(0) + "\nnot a record");
             g.archives[0].original = {};
         },
         false, "log_damaged"},
        {"a file where Tools/forgotten goes",
         [](Game& g) {
             replaced_by_an_update(g);
             write_text(g.tools() + "\\forgotten", "mine");
         },
         false, "forgotten_unusable"},
        {"a link where Tools/forgotten goes",
         [](Game& g) {
             replaced_by_an_update(g);
             make_directory(g.dir.file("elsewhere"));
             const std::string why_not =
                 make_folder_link_for_test(g.dir.file("elsewhere"), g.tools() + "\\forgotten");
             ASSERT_EQ(why_not, "");
         },
         false, "forgotten_unusable"},
    };
    for (const ForgetCase& c : cases) {
        Game game;
        game.patch_all({{0, "4"}});
        const std::string log = game.log(0);
        const std::string receipt = read_text(game.tools() + "\\tiger_patch.log.json");
        c.after_patch(game);
        const Snapshot before = snapshot(game.dir.path());
        const Json offered = game.row(game.inspect(), 0)["forget"];
        const Json forecast = game.inspect({"--forget", "tiger_patch.log"});

        const ToolRun run = game.forget(0);

        if (!c.allowed) {
            EXPECT_EQ(run.exit_status, 1) << c.name << "\n" << run.output;
            EXPECT_NE(run.output.find("Nothing was changed"), std::string::npos) << run.output;
            EXPECT_EQ(snapshot(game.dir.path()), before) << c.name;
            EXPECT_TRUE(offered.is_null()) << c.name;
            EXPECT_EQ(forecast["forecast"]["refusal"]["code"], c.code) << c.name;
            expect_forecast_holds("--forget", 0, run, forecast);
            continue;
        }
        EXPECT_EQ(run.exit_status, 0) << c.name << "\n" << run.output;
        EXPECT_FALSE(offered.is_null()) << c.name;
        expect_forecast_holds("--forget", 0, run, forecast);
        std::vector<std::string> forgotten = entries_in(game.tools() + "\\forgotten");
        ASSERT_EQ(forgotten.size(), 2u) << c.name;
        // "2027-01-02T20-43-32Z_tiger_patch.log" and its receipt.
        EXPECT_EQ(forgotten[0].substr(20), "_tiger_patch.log") << forgotten[0];
        EXPECT_EQ(forgotten[1], forgotten[0] + ".json");
        EXPECT_EQ(read_text(game.tools() + "\\forgotten\\" + forgotten[0]), log);
        EXPECT_EQ(read_text(game.tools() + "\\forgotten\\" + forgotten[1]), receipt);
        // Nothing else changed: the archive least of all.
        const auto moved = [](const std::string& path) {
            const auto ends = [&path](const std::string& end) {
                return path.size() > end.size() && path.substr(path.size() - end.size()) == end;
            };
            return ends("tiger_patch.log") || ends("tiger_patch.log.json");
        };
        Snapshot expected = before;
        std::erase_if(expected, [&](const auto& entry) { return moved(entry.first); });
        Snapshot after = snapshot(game.dir.path());
        std::erase_if(after, [&](const auto& entry) { return moved(entry.first); });
        EXPECT_EQ(after, expected) << c.name;
        // Forgotten already: the same command says where the log went.
        const ToolRun again = game.forget(0);
        EXPECT_EQ(again.exit_status, 0) << again.output;
        EXPECT_NE(again.output.find("it was forgotten, and lies in"), std::string::npos)
            << again.output;
        // One reversal now undoes what is left, and changes no archive that it
        // has no log of.
        EXPECT_EQ(game.reverse().exit_status, 0) << c.name;
        if (!game.archives[0].original.empty()) {
            EXPECT_EQ(read_file(game.archives[0].files.archive), game.archives[0].original)
                << c.name;
        }
    }
}

// The names in Tools/forgotten carry the time of the forget; one that is taken
// (the same second, a user's file) is never replaced.
TEST(Forget, ATakenNameIsNeverReplaced) {
    Game game;
    game.patch_all({{0, "4"}});
    replaced_by_an_update(game);
    make_directory(game.tools() + "\\forgotten");
    std::vector<std::string> taken;
    for (std::time_t t = std::time(nullptr) - 1; t < std::time(nullptr) + 6; ++t) {
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", std::gmtime(&t));
        taken.push_back(std::string(stamp) + "_tiger_patch.log");
        write_text(game.tools() + "\\forgotten\\" + taken.back(), "mine");
    }
    const ToolRun run = game.forget(0);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    for (const std::string& name : taken) {
        EXPECT_EQ(read_text(game.tools() + "\\forgotten\\" + name), "mine") << name;
    }
    const std::vector<std::string> names = entries_in(game.tools() + "\\forgotten");
    EXPECT_EQ(names.size(), taken.size() + 2);
    const bool second = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find("_2_tiger_patch.log") != std::string::npos;
    });
    EXPECT_TRUE(second) << run.output;
}

} // namespace
} // namespace cdrm::test
