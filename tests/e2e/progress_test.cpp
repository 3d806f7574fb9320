// The progress line of a long scan: on a console once the scan has run for a
// second, never in output that goes to a file, and standard output the same
// with it and without it. The console is a pseudo-terminal that script(1)
// makes; a stall of one read (the fault points' "stall") makes the scan last
// longer than a second, as a disk that spins up does.
#include "fixture/sample_archives.h"
#include "fixture/sample_folder.h"
#include "platform/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include "platform/windows/utf16.h"

#include <windows.h>
#endif

namespace cdrm::test {
namespace {

const char* const script = "/usr/bin/script";
const char* const stall = "CDRM_FAULT=stall:4:1500";

std::string program_path(const char* name) {
    const std::string self = platform::executable_path();
    return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

std::string quoted(const std::string& text) {
    std::string result(1, '\'');
    result += text;
    result += '\'';
    return result;
}

// A folder for what the shell writes, seen by both sides: on Wine under Z:.
class ShellFolder {
public:
    ShellFolder() {
        static int counter = 0;
        unix_ = "/tmp/cdrm_progress_" + std::to_string(platform::current_directory().size()) + "_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
                std::to_string(counter++);
        here_ = unix_;
        if (windows_build()) {
            here_ = replaced(unix_, "/", "\\");
            here_.insert(0, "Z:");
        }
        make_directory(here_);
    }
    ~ShellFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(here_), ignored);
    }
    ShellFolder(const ShellFolder&) = delete;
    ShellFolder& operator=(const ShellFolder&) = delete;

    std::string unix_file(const std::string& name) const { return unix_ + "/" + name; }
    std::string file(const std::string& name) const {
        return here_ + (windows_build() ? "\\" : "/") + name;
    }

private:
    std::string unix_;
    std::string here_;
};

struct ConsoleRun {
    std::string console; ///< what reached the console, as script kept it
    std::string output;  ///< standard output, from its file
    std::string errors;  ///< standard error, when it went to a file
};

// Runs the program with standard output in a file and standard error on a
// console, or in a file too.
ConsoleRun run_on_console(const std::string& program, const std::vector<std::string>& arguments,
                          bool errors_to_file, bool stalled) {
    const ShellFolder folder;
    std::string command = stalled ? stall : "CDRM_FAULT=";
    // Under Wine a command prompt shares the console, as where a user types
    // the command: a program alone in its console takes itself for one
    // started by a double-click, and waits for Enter.
    command += windows_build() ? " wine cmd /c " : " ";
    command += quoted(program);
    for (const std::string& argument : arguments) {
        command += ' ';
        command += quoted(argument);
    }
    command += " >";
    command += quoted(folder.unix_file("out"));
    if (errors_to_file) {
        command += " 2>";
        command += quoted(folder.unix_file("err"));
    }
    command += "; echo done >";
    command += quoted(folder.unix_file("done"));
#ifdef _WIN32
    // Wine starts a Unix program but does not wait for it: script's last words
    // in its file show that it ended.
    std::wstring line = platform::widen(std::string(script) + " -qec \"" + command + "\" \"" +
                                        folder.unix_file("console") + "\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    const auto ended = [&folder] {
        return path_exists(folder.file("console")) &&
               read_text(folder.file("console")).find("Script done") != std::string::npos;
    };
    for (int poll = 0; poll < 1200 && !ended(); ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
#else
    (void)run_captured(script, {"-qec", command, folder.unix_file("console")});
#endif
    EXPECT_TRUE(path_exists(folder.file("done"))) << command;
    ConsoleRun run;
    run.console = path_exists(folder.file("console")) ? read_text(folder.file("console")) : "";
    run.output = path_exists(folder.file("out")) ? read_text(folder.file("out")) : "";
    run.errors = path_exists(folder.file("err")) ? read_text(folder.file("err")) : "";
    return run;
}

// Enough entries that a scan looks at its clock a few times.
sample::Options enough_entries() {
    sample::Options options = small_game();
    options.entries = 4000;
    return options;
}

struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> (*arguments)(const SampleFolder& game);
};

std::vector<std::string> patch(const SampleFolder& game) {
    return game.patch_arguments();
}
std::vector<std::string> plan(const SampleFolder& game) {
    std::vector<std::string> arguments = game.patch_arguments();
    arguments.insert(arguments.begin(), "plan");
    return arguments;
}
std::vector<std::string> listing(const SampleFolder& game) {
    return {"archive", game.files.archive};
}

class ScanProgress : public ::testing::TestWithParam<Case> {};

TEST_P(ScanProgress, ShownOnAConsoleAfterASecondAndNowhereElse) {
    if (!path_exists(windows_build() ? "Z:\\usr\\bin\\script" : script)) {
        GTEST_SKIP() << "script(1), which makes the console, is not installed";
    }
    const Case& c = GetParam();
    const SampleFolder game(enough_entries());
    const std::string program = program_path(c.program);
    const std::string shown = "Scanning the archive: ";
    const std::string of = " of 4000 entries";

    const bool patches = c.arguments == patch;
    const ConsoleRun quick = run_on_console(program, c.arguments(game), false, false);
    if (patches) {
        (void)game.reverse();
    }
    EXPECT_EQ(quick.console.find(of), std::string::npos) << quick.console;

    const ConsoleRun slow = run_on_console(program, c.arguments(game), false, true);
    EXPECT_NE(slow.console.find(shown), std::string::npos) << slow.console;
    EXPECT_NE(slow.console.find(of), std::string::npos) << slow.console;
    if (patches) {
        (void)game.reverse();
    }

    const ConsoleRun redirected = run_on_console(program, c.arguments(game), true, true);
    EXPECT_EQ(redirected.errors, "");
    EXPECT_EQ(redirected.console.find(of), std::string::npos) << redirected.console;
    EXPECT_EQ(slow.output, redirected.output);
    EXPECT_EQ(quick.output, redirected.output);
    if (patches) {
        (void)game.reverse();
        EXPECT_EQ(read_file(game.files.archive), game.original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, ScanProgress,
    ::testing::Values(Case{"Patch", CDRM_FAULTY_TOOL_FILE_NAME, patch},
                      Case{"Plan", CDRM_FAULTY_INSPECT_FILE_NAME, plan},
                      Case{"ArchiveListing", CDRM_FAULTY_INSPECT_FILE_NAME, listing}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
} // namespace cdrm::test
