// What the walk through the table of messages (docs/messages.md) shares: the
// text a run made, and the runs that make each row, by the row's id.
#pragma once

#include "fixture/run_tool.h"

#include <functional>
#include <map>
#include <string>

namespace cdrm::test {

/// What a run made: its output and errors as one text with "\n" line breaks,
/// and its exit status; or why this platform cannot make it.
struct Made {
    std::string said;
    int exit_status = -1;
    std::string not_here;
};

Made made_by(const ToolRun& run);
Made not_on_this_platform(const std::string& why);

using Scenarios = std::map<std::string, std::function<Made()>>;

/// The runs that make the rows of the undo side: the reversal, `only`,
/// `forget`, what they share, and `cdrm_inspect logs`.
void add_undo_scenarios(Scenarios& scenarios);

/// The rows of the undo side that no single run can make here, and what each takes.
void add_undo_rows_not_made(std::map<std::string, std::string>& rows);

} // namespace cdrm::test
