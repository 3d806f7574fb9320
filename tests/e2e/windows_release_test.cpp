// What a clean Windows machine asks of the shipped programs: no DLL beyond the
// system's own, a console that shows every character they print, and programs
// that, started by a double-click, say what they are and wait for Enter, so
// that it can be read before the console closes.
#include "fixture/fixture.h"
#include "fixture/game.h"
#include "fixture/message_table.h"
#include "fixture/run_tool.h"
#include "platform/ascii.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cdrm::test {
namespace {

// Keeps everything up to and including the last separator of this test program's own path, then
// appends the name. A path without a separator gives npos + 1, which is 0, so the bare name
// remains.
std::string beside_tests(const std::string& name) {
    const std::string self = platform::executable_path();
    return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

// The DLLs a PE32+ executable names in its import and delay-import tables.
struct Imports {
    // Names as spelled in the file, ordinary imports first, then delay-loaded ones; duplicates and
    // case are kept, so comparisons must ignore case.
    std::vector<std::string> dlls;
    std::string problem; ///< empty when the tables could be read
};

// Keeps only a reference to the image, so the bytes must outlive the reader. Addresses in the
// tables are load addresses; offset_of() turns them into file offsets by means of the section
// table that imports() locates first.
class PeReader {
public:
    explicit PeReader(const Bytes& image) : image_(image) {}

    // Walks from the PE header to the data directories and then through both import tables. When a
    // problem is set, the names gathered so far may be incomplete, so callers check it first.
    Imports imports() {
        Imports result;
        const std::size_t pe = u32(0x3C);
        // The 24 bytes are the 4-byte signature and the 20-byte COFF header behind it.
        if (!fits(pe, 24) || u32(pe) != 0x00004550) {
            result.problem = "no PE signature";
            return result;
        }
        const std::size_t coff = pe + 4;
        const std::size_t sections = u16(coff + 2);
        const std::size_t optional = coff + 20;
        // The section table starts where the optional header ends, and that header's size is
        // stored in the file. Both members must be set before the first offset_of() call, which
        // otherwise finds no section.
        sections_ = optional + u16(coff + 16);
        section_count_ = sections;
        // The offsets 108 and 112 used below hold for PE32+ only; a 32-bit image has its
        // directories 16 bytes earlier.
        if (u16(optional) != 0x20B) {
            result.problem = "not a PE32+ image";
            return result;
        }
        const std::size_t directories = u32(optional + 108);
        // Data directory 1 holds the imports, 13 the delay-loaded ones.
        const struct {
            std::size_t index, entry_size, name_at;
        } tables[] = {{1, 20, 12}, {13, 32, 4}};
        for (const auto& table : tables) {
            // An image may declare fewer than 16 directories; what follows the last one is not a
            // directory and must not be read as one.
            if (table.index >= directories) {
                continue;
            }
            const std::uint32_t rva = u32(optional + 112 + 8 * table.index);
            if (rva == 0) {
                continue;
            }
            // An address outside all sections becomes the image's size, so the check below reports
            // it as a problem instead of taking it for an empty table.
            for (std::size_t entry = offset_of(rva);; entry += table.entry_size) {
                if (!fits(entry, table.entry_size)) {
                    result.problem = "an import table runs past the end of the file";
                    return result;
                }
                const std::uint32_t name = u32(entry + table.name_at);
                // Neither table stores a count; an entry without a name address ends it.
                if (name == 0) {
                    break;
                }
                const std::size_t at = offset_of(name);
                std::string dll;
                // A name that lies nowhere in the file comes out empty and is still listed, so
                // that ships_with_windows() rejects it later.
                for (std::size_t i = at; fits(i, 1) && image_[i] != 0; ++i) {
                    dll += static_cast<char>(image_[i]);
                }
                result.dlls.push_back(dll);
            }
        }
        return result;
    }

private:
    bool fits(std::size_t at, std::size_t size) const {
        // Subtracting after the first comparison avoids the overflow that at + size could have
        // with offsets taken from the file.
        return at <= image_.size() && size <= image_.size() - at;
    }
    // A read outside the image gives 0, which the callers treat as absent: no signature, no
    // directory, no section.
    std::uint32_t u32(std::size_t at) const { return fits(at, 4) ? get_u32(image_, at) : 0; }
    std::uint32_t u16(std::size_t at) const {
        return fits(at, 2) ? static_cast<std::uint32_t>(image_[at] | image_[at + 1] << 8) : 0;
    }
    // Where the byte that is loaded at `rva` lies in the file; past its end when nowhere.
    std::size_t offset_of(std::uint32_t rva) const {
        for (std::size_t i = 0; i < section_count_; ++i) {
            const std::size_t header = sections_ + 40 * i;
            // The larger of the size in memory and the size in the file counts as the section's
            // extent, since either may exceed the other.
            const std::uint32_t size = std::max(u32(header + 8), u32(header + 16));
            const std::uint32_t start = u32(header + 12);
            // The first comparison keeps the unsigned subtraction from wrapping. With start
            // 0x3000, file position 0x1800 and rva 0x3010, the result is 0x1810.
            if (rva >= start && rva - start < size) {
                return u32(header + 20) + (rva - start);
            }
        }
        return image_.size();
    }

    const Bytes& image_;
    std::size_t sections_ = 0;
    std::size_t section_count_ = 0;
};

// Names are compared whole and in lower case, except for the API sets, whose many names share one
// prefix.
bool ships_with_windows(const std::string& dll) {
    static const char* const system_dlls[] = {
        "kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll",  "advapi32.dll", "shell32.dll",
        "user32.dll",   "ole32.dll",  "shlwapi.dll",  "bcrypt.dll", "ws2_32.dll",   "version.dll",
    };
    const std::string name = platform::ascii_lowered(dll);
    if (name.rfind("api-ms-win-", 0) == 0) {
        return true;
    }
    for (const char* system_dll : system_dlls) {
        if (name == system_dll) {
            return true;
        }
    }
    return false;
}

TEST(WindowsRelease, ShippedProgramsImportOnlyTheSystemsDlls) {
    const std::string programs[] = {tool_path(), beside_tests(CDRM_INSPECT_FILE_NAME),
                                    compressor_path()};
    for (const std::string& program : programs) {
        // The image needs a name of its own because the reader refers to it while imports() runs.
        const Bytes image = read_file(program);
        const Imports imports = PeReader(image).imports();
        ASSERT_EQ(imports.problem, "") << program;
        std::string listed;
        for (const std::string& dll : imports.dlls) {
            listed += " " + dll;
        }
        // An empty list would pass the loop below without a single check; requiring kernel32.dll
        // rules that out.
        EXPECT_TRUE(std::any_of(
            imports.dlls.begin(), imports.dlls.end(),
            [](const std::string& dll) { return platform::ascii_iequals(dll, "kernel32.dll"); }))
            << program << " imports" << listed;
        for (const std::string& dll : imports.dlls) {
            EXPECT_TRUE(ships_with_windows(dll))
                << program << " needs " << dll
                << ", which a clean Windows machine does not have; it imports" << listed;
        }
    }
}

// What every program says when it has a console to itself: what it is, that it
// runs in a console, and the line that shows its usage there.
std::string double_click_words(const std::string& name, const std::string& what,
                               const std::string& program) {
    return "\n" + name + " " + what +
           ".\nIt runs in a console: open one (press the Windows key, type cmd, press Enter) "
           "and type there\n  \"" +
           program + "\" --help\nto see how it is used.\nPress Enter to close this window.\n";
}

// A double-click gives a program a console of its own, which closes when it
// ends; each program says the same words after its own, then waits for Enter.
TEST(WindowsRelease, ProgramsAloneInTheirConsoleSayWhatTheyAreAndWaitForEnter) {
    const std::string usage = "Version 1.1\n"
                              "QUILN CDRM injector: Appends new cdrm(mesh/texture) to "
                              "bigfile.updateX.000.000.tiger and patches all affected drm "
                              "sections\n"
                              " To patch an asset:  " +
                              tool_path() +
                              "  tiger_file_dir drm_file_path section_no asset_file_path "
                              "cdrm_file_path <bigfile.updateX.000.000.tiger>\n"
                              " To remove patch  :  " +
                              tool_path() + "  tiger_file_dir tiger_patch.log\n";
    const std::string inspector = beside_tests(CDRM_INSPECT_FILE_NAME);
    const std::string injector_is =
        "puts a replacement resource into a game's tiger archives and takes it out again";
    const struct Case {
        std::string program;
        std::vector<std::string> arguments; ///< none, as from Explorer, or a file dropped on it
        std::string own_words;              ///< what it says before the common words
        std::string name;
        std::string what;
        int status;
    } cases[] = {
        {tool_path(), {}, usage, "cdrm_injector", injector_is, 0},
        {tool_path(),
         {"C:\\mods\\body.drm"},
         usage + "\nThe tool was given 1 argument, and takes 2 (to undo patches), 3 (to remove or "
                 "forget one patch) or 6 or 7 (to patch); nothing was changed. Type one of the "
                 "lines above with its arguments\n",
         "cdrm_injector",
         injector_is,
         2},
        {inspector,
         {},
         message_text("inspect.usage_error", {{"problem", "A subcommand is required"}}),
         "cdrm_inspect",
         "shows what is patched in a game and what a patch would change, without changing "
         "anything",
         2},
        {compressor_path(),
         {},
         message_text("cdrm.usage_error"),
         "CDRM.exe",
         "turns a file into a compressed block (CDRM), in place",
         1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string output = dir.file("output.txt");
        std::vector<std::string> launch = {output, c.program};
        launch.insert(launch.end(), c.arguments.begin(), c.arguments.end());

        const ToolRun run = run_captured(beside_tests(CDRM_CONSOLE_LAUNCHER_FILE_NAME), launch);

        EXPECT_EQ(run.output, native_lines("waited for Enter, then ended with exit status " +
                                           std::to_string(c.status) + "\n"))
            << c.name << " " << c.arguments.size();
        EXPECT_EQ(read_text(output),
                  native_lines(c.own_words + double_click_words(c.name, c.what, c.program)))
            << c.name << " " << c.arguments.size();
    }
}

// What a console showed after a line was pasted into it.
struct Screen {
    std::string text; ///< its lines, each ended by "\n", without the blanks at their ends
    std::string exit_status;
};

// A console a person types in, in one of the code pages Windows gives consoles
// (850, as on a Western European Windows, which is no UTF-8); each line runs
// as cmd runs a pasted line, in its folder.
std::vector<Screen> in_a_console(const std::vector<std::pair<std::string, std::string>>& lines) {
    TempDir dir;
    const std::string output = dir.file("console.txt");
    std::vector<std::string> arguments = {output, "850"};
    for (const auto& [folder, line] : lines) {
        arguments.push_back(folder);
        arguments.push_back(line);
    }
    const ToolRun run = run_captured(beside_tests(CDRM_CONSOLE_CAPTURE_FILE_NAME), arguments);
    EXPECT_EQ(run.output, native_lines("ran " + std::to_string(lines.size()) + " lines\n"));
    std::vector<Screen> screens;
    const std::string text = path_exists(output) ? read_text(output) : std::string();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("> ", 0) == 0) {
            screens.emplace_back();
        } else if (line.rfind("exit status ", 0) == 0 && !screens.empty()) {
            screens.back().exit_status = line.substr(12);
        } else if (!screens.empty()) {
            screens.back().text += line + "\n";
        }
    }
    EXPECT_EQ(screens.size(), lines.size()) << text;
    screens.resize(lines.size());
    return screens;
}

// Redirected output as the console shows it: lines without CR or trailing blanks.
std::string as_on_screen(const std::string& output) {
    std::string text;
    for (const char c : output) {
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            while (!text.empty() && text.back() == ' ') {
                text.pop_back();
            }
        }
        text += c;
    }
    return text;
}

// The command a report suggests, as the console shows it.
std::string suggestion_on(const Screen& screen) {
    const std::string lead = "type in this folder: ";
    const std::size_t at = screen.text.find(lead);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + lead.size();
    return screen.text.substr(start, screen.text.find('\n', start) - start);
}

// "Ü" and "ö" in the game's and the tools' folders show as typed in a console
// whose code page is no UTF-8, redirected output holds the same text as UTF-8
// bytes, and the undo that the patch and cdrm_inspect suggest runs when its
// line is pasted into that console, in the game folder and in its Tools.
TEST(WindowsRelease, AConsoleShowsEveryCharacterAndTheSuggestedUndoRunsWherePasted) {
    TempDir temp;
    const std::string game = temp.path() + "\\Games\\Tomb \xC3\x9Cnder";
    const std::string tools = temp.path() + "\\Mod T\xC3\xB6\xC3\xB6ls";
    const std::string game_tools = game + "\\Tools";
    make_directory(game_tools);
    make_directory(tools);
    make_directory(temp.file("mods"));
    const std::string injector = tools + "\\cdrm_injector.exe";
    const std::string inspector = tools + "\\cdrm_inspect.exe";
    copy_file_for_test(tool_path(), injector);
    copy_file_for_test(beside_tests(CDRM_INSPECT_FILE_NAME), inspector);
    copy_file_for_test(compressor_path(), tools + "\\CDRM.exe");
    Drm drm;
    drm.sections = {Section{}, Section{}};
    drm.sections[0].tag = 1;
    const Bytes archive = build_archive({build_drm(drm)}, 40).bytes;
    const std::string archive_path = game + "\\bigfile.000.tiger";
    write_file(archive_path, archive);
    write_file(temp.file("mods\\src.drm"), build_drm(drm));
    write_file(temp.file("mods\\body.drm"), pattern(3000, 8));
    write_file(temp.file("mods\\body.cdrm"), pattern(700, 3));
    const std::string patch = "\"" + injector + "\" . " + temp.file("mods\\src.drm") + " 2 " +
                              temp.file("mods\\body.drm") + " " + temp.file("mods\\body.cdrm") +
                              " bigfile.000.tiger";
    const std::string logs = "\"" + inspector + "\" logs";

    const std::vector<Screen> first = in_a_console({{game, patch}, {game, logs}});
    EXPECT_EQ(first[0].exit_status, "0") << first[0].text;
    EXPECT_NE(first[0].text.find("\nLog file " + game_tools + "\\tiger_patch.log was created\n"),
              std::string::npos)
        << first[0].text;
    EXPECT_EQ(suggestion_on(first[0]), "\"" + injector + "\" . tiger_patch.log") << first[0].text;
    EXPECT_EQ(as_on_screen(run_captured(inspector, {"logs"}, game).output), first[1].text);
    const std::string undo_here = suggestion_on(first[1]);
    EXPECT_EQ(undo_here, "\"" + injector + "\" . tiger_patch.log") << first[1].text;

    const std::vector<Screen> second =
        in_a_console({{game, undo_here}, {game, patch}, {game_tools, logs}});
    EXPECT_EQ(second[0].exit_status, "0") << second[0].text;
    EXPECT_NE(second[0].text.find("truncate " + archive_path + " to " +
                                  std::to_string(archive.size()) + " bytes\n"),
              std::string::npos)
        << second[0].text;
    EXPECT_EQ(second[1].exit_status, "0") << second[1].text;
    const std::string undo_in_tools = suggestion_on(second[2]);
    EXPECT_EQ(undo_in_tools, "cd .. && \"" + injector + "\" . tiger_patch.log") << second[2].text;

    const std::string missing = tools + "\\missing.drm";
    const std::vector<Screen> third =
        in_a_console({{game_tools, undo_in_tools}, {tools, "CDRM.exe \"" + missing + "\""}});
    EXPECT_EQ(third[0].exit_status, "0") << third[0].text;
    EXPECT_EQ(read_file(archive_path), archive);
    EXPECT_TRUE(patch_logs_in(game_tools).empty());
    EXPECT_EQ(third[1].exit_status, "1") << third[1].text;
    EXPECT_EQ(third[1].text.rfind("CDRM: cannot compress " + missing + ": ", 0), 0u)
        << third[1].text;
}

} // namespace
} // namespace cdrm::test
