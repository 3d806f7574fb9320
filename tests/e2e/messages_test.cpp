// Walks the table of every message (docs/messages.md): each message is made by
// a run of the program that prints it, and found there with its exit status; a
// refusal and a stop say what changed and what to do next, and a success ends
// with its line. The few that no single run can make are named below, each
// with what it takes.
#include "e2e/made_messages.h"
#include "fixture/game.h"
#include "fixture/holder.h"
#include "fixture/message_table.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace cdrm::test {

// The output comes before the errors, so a success, whose message has to end the text, passes only
// if nothing but that message's own end follows it, on either stream. Line breaks become "\n"
// because the table's texts are compared in that form. The empty third member says that the run
// did take place.
Made made_by(const ToolRun& run) {
    return {replaced(run.output + run.errors, "\r\n", "\n"), run.exit_status, {}};
}

// `why` has to be non-empty: the walk over the table tells a row that was not run by a non-empty
// `not_here`. With an empty reason it would check the empty text and the status -1 as if a program
// had made them.
Made not_on_this_platform(const std::string& why) {
    return {{}, -1, why};
}

namespace {

// The messages that a single run cannot make here, and what it would take.
const std::map<std::string, std::string> not_made_here = [] {
    // The keys are row ids and the values are for the reader. EveryRunAndEveryExceptionHasItsRow
    // checks that a key is in the table and has no scenario, so a row moves out of here once a run
    // can make it.
    std::map<std::string, std::string> rows = {
        {"note.double_click",
         "a console of its own (WindowsRelease.ProgramsAloneInTheirConsole...)"},
        {"patch.work_copy_not_made", "a tool folder the user may not write in"},
        {"patch.compressor_output_unreadable", "a compressor that leaves a file no one may read"},
        {"patch.not_measurable", "a file whose size the system cannot tell"},
        {"patch.too_many_rewrites", "an asset log of more than a million records (HostileInputs)"},
        {"patch.block_unreadable", "a block that shrinks while the patch reads it"},
        {"patch.temporary_left", "a failed write and then a failed removal in one run"},
        {"patch.append_not_cut", "a failed append and then a failed cut in one run"},
        {"patch.append_log_kept", "a failed append and then a failed removal in one run"},
        {"patch.work_copy_left", "a work copy another program holds (HeldFiles)"},
        {"inspect.drm_cut_short", "a DRM that shrinks while it is listed"},
        {"inspect.archive_cut_short", "an archive that shrinks while it is listed"},
        {"inspect.plan_cleanup", "a temporary folder that cannot be removed"},
        {"cdrm.cannot_measure", "a file whose size the system cannot tell"},
        {"cdrm.compress_failed", "a read, write or move that fails while CDRM.exe works"},
    };
    // This runs while the globals are being initialised, before main. The function lives in
    // another source file, and the order of initialisation between source files is not fixed, so
    // it cannot count on that file's dynamically initialised globals.
    add_undo_rows_not_made(rows);
    return rows;
}();

// Both kinds of slash count as separators, and the last one is kept: "out/bin/tool" with the name
// "x" gives "out/bin/x". Without a separator, npos + 1 wraps round to 0, the folder part is empty
// and the bare name comes back.
std::string beside_tests(const std::string& name) {
    const std::string path = tool_path();
    return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

std::string inspector() {
    return beside_tests(CDRM_INSPECT_FILE_NAME);
}

// A game with one archive whose DRM holds the replaced section 2, a source DRM,
// an asset, a block, a name file for the asset, and a copy of the tool with
// its compressor in a folder of its own.
struct Scene {
    // The path members below are already set when this body runs, since members are initialised
    // before it. The sections start out alike; giving the first another tag leaves section 2,
    // which the runs select with "2", as the one with the default identity. Scenarios that need a
    // broken scene change the files afterwards.
    Scene() {
        drm.sections = {Section{}, Section{}};
        drm.sections[0].tag = 1;
        // The bytes are kept as a member so that a scenario can write the same intact archive to a
        // second place.
        archive = build_archive({build_drm(drm)}, 40).bytes;
        game.write(archive, build_drm(drm), pattern(0x2000, 3), pattern(700, 4));
        write_text(name_file, "body.drm\n");
        make_directory(tools);
        // The tool and its compressor are copied side by side so that a scenario can delete,
        // overwrite or replace the compressor without touching the built one that other tests run.
        copy_file_for_test(tool_path(), tool);
        copy_file_for_test(compressor_path(), compressor);
    }
    // The order is what callers of `patch_with` count on: 0 is the game folder, 1 the source DRM,
    // 2 the section number, 3 the asset, 4 the block and 5 the archive.
    std::vector<std::string> arguments() const {
        return {game.game(), game.source, "2", game.asset, game.block, game.archive_path()};
    }
    // The patch with argument `index` (counted from 0) set to `value`.
    ToolRun patch_with(std::size_t index, const std::string& value) const {
        // A changed copy keeps the Scene as it was. The index is not checked, so it has to lie
        // between 0 and 5.
        std::vector<std::string> given = arguments();
        given[index] = value;
        return game.run(given);
    }
    // The patch through the name file by the tool copy.
    ToolRun patch_by_name() const {
        // The name file takes the asset's place at index 3. The run uses the copied tool, not the
        // built one, so that what a scenario did to the compressor beside the copy takes effect.
        std::vector<std::string> given = arguments();
        given[3] = name_file;
        return run_tool_at(tool, given, game.temp.path());
    }
    // Has to be called before `patch_by_name`. The fake takes over the compressor's file name, and
    // its orders lie next to it in behaviour.txt. The method can be const because it changes files
    // on disk and no member.
    void fake_compressor(const std::string& behaviour) const {
        copy_file_for_test(fake_compressor_path(), compressor);
        write_text(tools + "\\behaviour.txt", behaviour);
    }

    // The order of these members matters, as they are initialised from top to bottom: `name_file`
    // and `tools` take their paths from `game`, and `tool` and `compressor` build on `tools`.
    GameFolder game;
    Drm drm;
    Bytes archive;
    std::string name_file = game.mods("list.txt");
    std::string tools = game.temp.file("tool");
    // The file name is taken from the built tool, so the copy keeps whatever ending the platform
    // gives programs.
    std::string tool = tools + "\\" + tool_path().substr(tool_path().find_last_of("\\/") + 1);
    std::string compressor = tools + "\\CDRM.exe";
};

// The patch with the tool's fault points, the N-th operation that changes a
// file failing for N = 1, 2, ...: what each run said, until one ran whole.
const std::vector<Made>& faulted_patches() {
    // Kept in a static because several rows look for their message in the same series of runs. The
    // series is run at the first call and reused after that.
    static const std::vector<Made> runs = [] {
        std::vector<Made> said;
        // A new Scene for every N keeps the damage of one failed run out of the next. The bound of
        // 59 runs ends the loop even if the fault were reported every time.
        for (int n = 1; n < 60; ++n) {
            const Scene scene;
            const ToolRun run =
                run_captured(faulty_tool_path(), scene.arguments(), scene.game.temp.path(),
                             {"CDRM_FAULT=error:" + std::to_string(n)});
            // No "fault:" among the errors means that N has gone past the last operation, so the
            // run was whole and is not stored. If a patch made 12 changes, runs 1 to 12 would be
            // kept and run 13 would end the loop.
            if (run.errors.find("fault:") == std::string::npos) {
                break;
            }
            said.push_back(made_by(run));
        }
        return said;
    }();
    return runs;
}

// The first faulted patch that says `text`.
Made faulted_patch_saying(const std::string& text) {
    for (const Made& made : faulted_patches()) {
        if (holds_message(made.said, text)) {
            return made;
        }
    }
    // With no match the result has an empty text, the status -1 and an empty `not_here`. The walk
    // therefore does not skip the row but checks it against that empty text.
    return {};
}

// The reference returned points into the table, so the table has to outlive the call.
const MessageRow& row(const std::string& id) {
    for (const MessageRow& r : message_table()) {
        if (r.id == id) {
            return r;
        }
    }
    // Static, so that the reference stays valid after the return. ADD_FAILURE marks the test as
    // failed but does not stop it, so the caller goes on with an empty row.
    static const MessageRow none;
    ADD_FAILURE() << "no row " << id;
    return none;
}

Made cdrm_run(const std::vector<std::string>& arguments) {
    return made_by(run_captured(compressor_path(), arguments));
}

// The empty third argument leaves the working directory unset; it stands there so that the
// environment can be passed after it.
Made inspect_run(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) {
    return made_by(run_captured(inspector(), arguments, {}, environment));
}

// cdrm_inspect's `subcommand` on a file of `bytes`.
std::function<Made()> inspect_a_file(const std::string& subcommand, const Bytes& bytes) {
    // Both values are captured by copy, because the run happens long after this call, when a
    // temporary passed as `bytes` is gone.
    return [subcommand, bytes] {
        const TempDir dir;
        write_file(dir.file("file"), bytes);
        return inspect_run({subcommand, dir.file("file")});
    };
}

// A DRM of three sections whose file ends inside its 2nd section table.
Bytes cut_drm() {
    Drm drm;
    drm.sections.resize(3);
    drm.trailer = 0;
    Bytes cut = build_drm(drm);
    // Records are counted from 0, so index 2 is section 3. The cut falls 12 bytes into its record:
    // the four bytes at +8 remain, while the fields at +12 and +16 are lost. A patch has to ask
    // for section 3 to meet the gap.
    cut.resize(second_table_record(drm, 2) + 12);
    return cut;
}

// A patch through the name file whose compressor does what `behaviour` says.
std::function<Made()> by_name_with_fake_compressor(const std::string& behaviour) {
    return [behaviour] {
        const Scene s;
        // The fake has to be in place before the patch starts, since the patch runs whatever
        // program carries the compressor's name at that moment.
        s.fake_compressor(behaviour);
        return made_by(s.patch_by_name());
    };
}

// One plain successful patch prints several of the table's messages, so several rows share this
// function. Each of them still gets a run and a Scene of its own.
Made patched() {
    const Scene s;
    return made_by(s.game.run(s.arguments()));
}

Made three_arguments() {
    return made_by(run_tool({"a", "b", "c"}));
}

// The map is built at the first call and holds functions, not results: no program starts until the
// walk calls an entry. An id is tied to its row by its text alone, which
// EveryRunAndEveryExceptionHasItsRow checks.
const Scenarios& scenarios() {
    static const Scenarios all = [] {
        Scenarios runs = {
            {"usage.text", [] { return made_by(run_tool({})); }},
            {"usage.wrong_count", three_arguments},
            {"usage.third_argument", three_arguments},
            {"note.run_together",
             [] {
                 const Scene s;
                 // The first argument is what Windows makes of a quoted folder that ends in a
                 // backslash: the backslash and the closing quote are read as a literal quote, so
                 // the text after it runs into the same argument.
                 return made_by(run_tool({"C:\\My Game\" tiger_patch.log", "x"}, s.game.game()));
             }},
            {"patch.section_line", patched},
            {"patch.log_created", patched},
            {"patch.done", patched},
            {"patch.source_unopenable",
             [] {
                 const Scene s;
                 return made_by(s.patch_with(1, s.game.mods("missing.drm")));
             }},
            {"patch.not_regular",
             [] {
                 const Scene s;
                 return made_by(s.patch_with(1, s.game.temp.file("mods")));
             }},
            {"patch.source_too_short",
             [] {
                 const Scene s;
                 write_file(s.game.source, pattern(10, 1));
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.source_entry_missing",
             [] {
                 const Scene s;
                 // Sections 1 and 2 come before the cut, so the run has to ask for section 3,
                 // whose entry is incomplete.
                 write_file(s.game.source, cut_drm());
                 return made_by(s.patch_with(2, "3"));
             }},
            {"patch.section_not_a_number",
             [] {
                 const Scene s;
                 return made_by(s.patch_with(2, "four"));
             }},
            {"patch.invalid_section",
             [] {
                 const Scene s;
                 // The source DRM has two sections, so 9 is a well-formed number out of range,
                 // unlike "four" above.
                 return made_by(s.patch_with(2, "9"));
             }},
            {"patch.no_sections",
             [] {
                 const Scene s;
                 write_file(s.game.source, build_drm(Drm{}));
                 return made_by(s.patch_with(2, "1"));
             }},
            {"patch.unknown_archive",
             [] {
                 const Scene s;
                 return made_by(s.patch_with(5, s.game.game() + "\\bigfile.update4.000.000.tiger"));
             }},
            {"patch.game_path_too_long",
             [] {
                 const Scene s;
                 std::string root = s.game.temp.path();
                 // Each round adds 19 characters, so a shorter start ends up between 280 and 298.
                 // A temporary path of 50 characters takes 13 rounds and reaches 297.
                 while (root.size() < 280) {
                     root += "\\a long folder name";
                 }
                 // The deep folder gets its own Tools folder and a valid archive, so that the run
                 // is not refused for lacking either of them.
                 make_directory(root + "\\Tools");
                 write_file(root + "\\bigfile.update2.000.000.tiger", s.archive);
                 std::vector<std::string> given = s.arguments();
                 // The game folder and the archive have to move together. Changing one alone would
                 // put the archive outside the game folder, which is a refusal of its own.
                 given[0] = root;
                 given[5] = root + "\\bigfile.update2.000.000.tiger";
                 return made_by(s.game.run(given));
             }},
            {"patch.archive_outside_game",
             [] {
                 const Scene s;
                 // The copy has the right name and intact content, which leaves its place as the
                 // one thing wrong with it.
                 write_file(s.game.mods(s.game.archive_name), s.archive);
                 return made_by(s.patch_with(5, s.game.mods(s.game.archive_name)));
             }},
            {"patch.another_run",
             [] {
                 const Scene s;
                 // The lock is held by this process for as long as the variable lives. It has to
                 // stay in scope until the patch, a second process, has returned.
                 const platform::Result<platform::DirectoryLock> lock =
                     platform::lock_directory(s.game.tools());
                 EXPECT_TRUE(lock.ok()) << lock.status.reason();
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.no_tools",
             [] {
                 const Scene s;
                 remove_file_for_test(s.game.tools());
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.tools_not_lockable",
             [] {
                 const Scene s;
                 // The two platforms need different obstacles. On Windows a folder takes the lock
                 // file's name; elsewhere Tools itself is made impossible to open.
                 if (windows_build()) {
                     make_directory(s.game.tools() + "\\cdrm_injector.lock"); // never a lock file
                 } else {
                     // Tools as a link to itself, which no open gets through.
                     remove_file_for_test(s.game.tools());
                     make_symlink_for_test("Tools", s.game.tools());
                 }
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.archive_unopenable",
             [] {
                 const Scene s;
                 remove_file_for_test(s.game.archive_path());
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.archive_held",
             [] {
                 if (!windows_build()) {
                     return not_on_this_platform("only Windows programs hold files against others");
                 }
                 const Scene s;
                 // The holder keeps the archive open until it is destroyed. The return value is
                 // computed before the locals go, so the file is still held during the whole run.
                 Holder holder(s.game.archive_path());
                 EXPECT_TRUE(holder.holds()) << holder.state();
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.asset_unopenable",
             [] {
                 const Scene s;
                 return made_by(s.patch_with(3, s.game.mods("missing.drm")));
             }},
            {"patch.name_file_utf16",
             [] {
                 const Scene s;
                 // FF FE is the byte order mark of little-endian UTF-16. The literal is split
                 // because the "b" would otherwise be read as a further hex digit of \xFE. The
                 // length is given because the text holds zero bytes, at which a plain C string
                 // would end: 2 bytes of mark and 4 characters of 2 bytes make 10.
                 write_text(s.name_file, std::string("\xFF\xFE"
                                                     "b\0o\0d\0y\0",
                                                     10));
                 return made_by(s.patch_by_name());
             }},
            {"patch.name_file_empty",
             [] {
                 const Scene s;
                 write_text(s.name_file, "");
                 return made_by(s.patch_by_name());
             }},
            {"patch.named_asset_missing",
             [] {
                 const Scene s;
                 write_text(s.name_file, "nothing.drm\n");
                 return made_by(s.patch_by_name());
             }},
            {"patch.no_compressor",
             [] {
                 const Scene s;
                 remove_file_for_test(s.compressor);
                 return made_by(s.patch_by_name());
             }},
            {"patch.asset_in_tool_folder",
             [] {
                 const Scene s;
                 // Here the asset and its name file both lie in the folder of the tool copy, so
                 // the asset already has the place where a copy of it would go.
                 write_file(s.tools + "\\body.drm", pattern(0x2000, 3));
                 std::vector<std::string> given = s.arguments();
                 given[3] = s.tools + "\\list.txt";
                 write_text(given[3], "body.drm\n");
                 return made_by(run_tool_at(s.tool, given, s.game.temp.path()));
             }},
            {"patch.asset_unreadable",
             [] {
                 if (!windows_build()) {
                     return not_on_this_platform(
                         "root reads every file here, and nothing holds one");
                 }
                 const Scene s;
                 Holder holder(s.game.mods("body.drm"));
                 EXPECT_TRUE(holder.holds()) << holder.state();
                 return made_by(s.patch_by_name());
             }},
            {"patch.work_copy_in_the_way",
             [] {
                 const Scene s;
                 // The name file still names body.drm in the mods folder, while another file of
                 // that name, with other content, already stands beside the tool.
                 write_text(s.tools + "\\body.drm", "mine");
                 return made_by(s.patch_by_name());
             }},
            {"patch.work_copy_not_copied",
             [] {
                 // Which operation makes the work copy is not fixed here, so the faults are tried
                 // one after another until the message appears. The runs of `faulted_patches`
                 // cannot serve, as they name the asset directly and not through the name file.
                 for (int n = 1; n < 10; ++n) {
                     const Scene s;
                     const std::string faulty =
                         s.tools + "\\cdrm_injector_faults" + (windows_build() ? ".exe" : "");
                     // The faulty build is copied next to the Scene's compressor, so that it works
                     // in that folder as the normal tool copy does.
                     copy_file_for_test(faulty_tool_path(), faulty);
                     std::vector<std::string> given = s.arguments();
                     given[3] = s.name_file;
                     const Made made =
                         made_by(run_captured(faulty, given, s.game.temp.path(),
                                              {"CDRM_FAULT=error:" + std::to_string(n)}));
                     if (holds_message(made.said, row("patch.work_copy_not_copied").text)) {
                         return made;
                     }
                 }
                 return Made{};
             }},
            {"patch.compressor_not_started",
             [] {
                 const Scene s;
                 // The file exists but cannot be run, so the failure comes at the start of the
                 // program, not from a missing file as in patch.no_compressor.
                 write_text(s.compressor, "no program");
                 return made_by(s.patch_by_name());
             }},
            {"patch.compressor_crashed", by_name_with_fake_compressor("crash")},
            {"patch.compressor_failed", by_name_with_fake_compressor("wrap 3")},
            {"patch.compressor_left_no_block", by_name_with_fake_compressor("delete")},
            {"patch.compressor_left_asset", by_name_with_fake_compressor("keep")},
            {"patch.block_unopenable",
             [] {
                 const Scene s;
                 return made_by(s.patch_with(4, s.game.mods("missing.cdrm")));
             }},
            {"patch.bad_file_table",
             [] {
                 const Scene s;
                 write_file(s.game.archive_path(), pattern(10, 1));
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.archive_too_large",
             [] {
                 const Scene s;
                 // 0x7FFF0000 is 2,147,418,112 bytes, which is 65,536 short of 2 GiB. The intact
                 // front of the archive remains, so its size is what stands out.
                 resize_for_test(s.game.archive_path(), 0x7FFF0000);
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.asset_too_large",
             [] {
                 const Scene s;
                 // 0x100000000 is 4 GiB, one more than the largest value a 32-bit size can hold.
                 resize_for_test(s.game.asset, 0x100000000);
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.nothing_to_rewrite",
             [] {
                 const Scene s;
                 Drm other = s.drm;
                 // The archive still holds the default hash. With another one in the source's
                 // section 2, no section of the archive matches, so the scan finds no entry to
                 // change.
                 other.sections[1].asset_hash = 0x654321;
                 write_file(s.game.source, build_drm(other));
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.asset_empty",
             [] {
                 const Scene s;
                 write_file(s.game.asset, {});
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.asset_log_empty",
             [] {
                 const Scene s;
                 write_text(s.game.mods("2.log"),
                            "00000000 00000000 bigfile.update2.000.000.tiger");
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.asset_too_small",
             [] {
                 const Scene s;
                 write_file(s.game.asset, pattern(0x20, 1));
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.already_applied",
             [] {
                 const Scene s;
                 // The first patch has to succeed, or the second would be a first attempt and not
                 // a repeat. Both use the same Scene and the same block, so the second has nothing
                 // left to change.
                 EXPECT_EQ(s.game.run(s.arguments()).exit_status, 0);
                 return made_by(s.game.run(s.arguments()));
             }},
            {"patch.log_not_created",
             [] { return faulted_patch_saying(row("patch.log_not_created").text); }},
            {"patch.append_taken_back",
             [] { return faulted_patch_saying(row("patch.append_taken_back").text); }},
            {"patch.rewrite_failed",
             [] { return faulted_patch_saying(row("patch.rewrite_failed").text); }},
            {"patch.sync_failed",
             [] { return faulted_patch_saying(row("patch.sync_failed").text); }},
            {"inspect.usage_error", [] { return inspect_run({"drm"}); }},
            {"inspect.version", [] { return inspect_run({"--version"}); }},
            {"inspect.unreadable",
             [] {
                 const TempDir dir;
                 return inspect_run({"drm", dir.file("missing.drm")});
             }},
            {"inspect.drm_too_short", inspect_a_file("drm", pattern(10, 1))},
            {"inspect.drm_wrong_version", inspect_a_file("drm", opaque_resource(64, 1))},
            {"inspect.drm_listed",
             [] {
                 const Scene s;
                 return inspect_run({"drm", s.game.source});
             }},
            {"inspect.drm_incomplete", inspect_a_file("drm", cut_drm())},
            {"inspect.no_archive", inspect_a_file("archive", pattern(10, 1))},
            {"inspect.plan_refused",
             [] {
                 const Scene s;
                 std::vector<std::string> given = s.arguments();
                 // The section is replaced before "plan" goes in front; after the insertion it
                 // would be at index 3.
                 given[2] = "9";
                 given.insert(given.begin(), "plan");
                 return inspect_run(given);
             }},
            {"inspect.plan_no_temporary_folder",
             [] {
                 const Scene s;
                 std::vector<std::string> given = s.arguments();
                 given.insert(given.begin(), "plan");
                 const std::string missing = s.game.temp.file("no such folder");
                 // All three names are set because systems differ in which one they read: TMPDIR
                 // is usual on Unix-like systems, TMP and TEMP on Windows.
                 return inspect_run(given,
                                    {"TMPDIR=" + missing, "TMP=" + missing, "TEMP=" + missing});
             }},
            {"inspect.plan_done",
             [] {
                 const Scene s;
                 std::vector<std::string> given = s.arguments();
                 given.insert(given.begin(), "plan");
                 return inspect_run(given);
             }},
            {"cdrm.usage_error", [] { return cdrm_run({}); }},
            {"cdrm.version", [] { return cdrm_run({"--version"}); }},
            {"cdrm.cannot_compress",
             [] {
                 const TempDir dir;
                 return cdrm_run({dir.file("missing.drm")});
             }},
            {"cdrm.too_large",
             [] {
                 const TempDir dir;
                 write_file(dir.file("huge.drm"), {});
                 resize_for_test(dir.file("huge.drm"), 0x100000000);
                 return cdrm_run({dir.file("huge.drm")});
             }},
            {"cdrm.no_temporary_name",
             [] {
                 const TempDir dir;
                 write_file(dir.file("body.drm"), pattern(100, 1));
                 // This takes all ten names from body.drm.cdrm-part, without a number for i = 0,
                 // through body.drm.cdrm-part1 to body.drm.cdrm-part9. Were one left free, the
                 // program could use it and the message would not appear.
                 for (int i = 0; i < 10; ++i) {
                     write_text(dir.file("body.drm.cdrm-part" + (i == 0 ? "" : std::to_string(i))),
                                "taken");
                 }
                 return cdrm_run({dir.file("body.drm")});
             }},
            {"cdrm.unpack_unreadable",
             [] {
                 const TempDir dir;
                 return cdrm_run({"--unpack", dir.file("missing.cdrm"), dir.file("out.drm")});
             }},
            {"cdrm.unpack_in_the_way",
             [] {
                 const TempDir dir;
                 write_file(dir.file("body.cdrm"), pattern(100, 1));
                 // The same 100 bytes are turned down as no block in cdrm.not_a_block. This row
                 // therefore also depends on the output name being checked before the block's
                 // content is.
                 write_file(dir.file("out.drm"), pattern(10, 1));
                 return cdrm_run({"--unpack", dir.file("body.cdrm"), dir.file("out.drm")});
             }},
            {"cdrm.unpack_not_created",
             [] {
                 const TempDir dir;
                 write_file(dir.file("body.cdrm"), pattern(100, 1));
                 // The folder "none" does not exist, so the output file cannot be created. As
                 // above, this has to show before the content is judged.
                 return cdrm_run({"--unpack", dir.file("body.cdrm"), dir.file("none\\out.drm")});
             }},
            {"cdrm.not_a_block",
             [] {
                 const TempDir dir;
                 write_file(dir.file("body.cdrm"), pattern(100, 1));
                 return cdrm_run({"--unpack", dir.file("body.cdrm"), dir.file("out.drm")});
             }},
        };
        // The undo side adds its runs to the same map, so both tests below treat them like the
        // ones listed here.
        add_undo_scenarios(runs);
        return runs;
    }();
    return all;
}

TEST(Messages, EveryRowIsMadeAndSaysWhatChangedAndWhatToDoNext) {
    int made = 0;
    for (const MessageRow& r : message_table()) {
        SCOPED_TRACE(r.id);
        if (r.kind == "refusal" || r.kind == "stop") {
            EXPECT_TRUE(!r.changed.empty() && !r.next.empty())
                << "a " << r.kind << " that does not say what changed and what to do next";
        }
        // An empty part is found at position 0 and passes, so rows of other kinds may leave both
        // columns empty.
        for (const std::string* part : {&r.changed, &r.next}) {
            EXPECT_NE(r.text.find(*part), std::string::npos) << *part << " is not in the message";
        }
        if (not_made_here.count(r.id) != 0) {
            continue;
        }
        const auto scenario = scenarios().find(r.id);
        if (scenario == scenarios().end()) {
            // The failure is recorded and the loop goes on, so one run of the test reports every
            // row that lacks a scenario.
            ADD_FAILURE() << "no run makes this message";
            continue;
        }
        const Made run = scenario->second();
        if (!run.not_here.empty()) {
            std::printf("[ not here ] %s: %s\n", r.id.c_str(), run.not_here.c_str());
            continue;
        }
        // Counts the runs that took place, whether or not the checks below pass. Rows that this
        // platform cannot make are left out.
        ++made;
        std::size_t end = 0;
        EXPECT_TRUE(holds_message(run.said, r.text, &end)) << "it said:\n" << run.said;
        // A status of "-" in the table means that the row promises none, so any exit status is
        // accepted.
        if (r.status != "-") {
            EXPECT_EQ(std::to_string(run.exit_status), r.status) << run.said;
        }
        if (r.kind == "success") {
            // `end` is where the message stopped in the text. If it is short of the full length,
            // something was printed after the success line, perhaps on the error stream, which
            // `made_by` puts last.
            EXPECT_EQ(end, run.said.size()) << "a success ends with its line; it said:\n"
                                            << run.said;
        }
    }
    std::printf("[ figures  ] %d messages made, %zu not made by a single run here\n", made,
                not_made_here.size());
}

TEST(Messages, EveryRunAndEveryExceptionHasItsRow) {
    std::set<std::string> ids;
    for (const MessageRow& r : message_table()) {
        EXPECT_TRUE(ids.insert(r.id).second) << r.id << " is in the table twice";
    }
    // The walk above finds rows without a run; this finds the opposite, a run whose id was
    // misspelt or whose row has gone from the table.
    for (const auto& [id, run] : scenarios()) {
        EXPECT_EQ(ids.count(id), 1u) << id << " is made here, but not in the table";
    }
    for (const auto& [id, why] : not_made_here) {
        EXPECT_EQ(ids.count(id), 1u) << id << " is named here, but not in the table";
        // The walk skips an id of `not_made_here` before it looks for a scenario, so an id in both
        // places would have a run that is not carried out.
        EXPECT_EQ(scenarios().count(id), 0u) << id << " is made here after all";
    }
}

} // namespace
} // namespace cdrm::test
