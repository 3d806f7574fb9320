// What every run that works on the logs of a game does first (the reversal, a
// removal, a forget), in the game folder it was started in: it checks that the
// first argument is that folder, locks Tools, lists it, judges what stopped
// runs left there, and reads the log argument. Each refusal is printed here,
// with what to do next.
#pragma once

#include "patchlog/files_on_disk.h"
#include "patchlog/leftovers.h"
#include "patchlog/log_folder.h"
#include "platform/files.h"
#include "support/outcome.h"

#include <memory>
#include <optional>
#include <string>

namespace cdrm {

/// The name of the folder the logs lie in, as the run's messages start.
inline constexpr const char* tools_folder = "Tools";

struct ToolsRun {
    platform::DirectoryLock lock;
    std::string game;        ///< the game folder as a full path
    std::string tools_place; ///< Tools as the messages show it, as a full path
    std::unique_ptr<FilesOnDisk> files;
    LeftoverPlan leftovers; ///< what stopped runs left, judged
    LogFolder logs;         ///< the logs once the leftovers are tidied
};

/// Starts a run in `tiger_file_dir`; nothing, with the refusal printed and its
/// status in `status`, when it cannot. `after_game` are the run's arguments
/// after the game folder, for the command a refusal says to type.
std::optional<ToolsRun> begin_tools_run(const std::string& tiger_file_dir,
                                        const std::vector<std::string>& after_game,
                                        RunStatus& status);

/// The log that a removal or a forget names: the text after the last separator
/// must be a log's exact name, and that log must be in Tools. Nothing, with the
/// refusal printed, when it is not.
std::optional<int> named_log(const ToolsRun& run, const std::string& log_argument,
                             const char* what_for);

/// Carries out the judgement of the leftovers and lists the logs again where
/// that moved any; false, with the message printed and its status in
/// `status`, when it stopped.
[[nodiscard]] bool tidy_tools(ToolsRun& run, RunStatus& status);

/// What the reversal's walk would find over the logs of `archive_name` down
/// to `index`, the newer ones undone in views, with nothing written: the
/// archive is opened and locked as the run's own (`archive` is set once it is).
std::vector<WalkStep> judge_down_to(ToolsRun& run, const std::string& archive_name, int index,
                                    ArchiveOnDisk*& archive);

/// The logs there, for a message that says which names there are.
std::string logs_present(const std::string& tools_place, const LogFolder& folder);

/// `argument` as a console takes it back: in double quotes when it holds a
/// blank or other character a shell splits at.
std::string console_argument(const std::string& argument);

} // namespace cdrm
