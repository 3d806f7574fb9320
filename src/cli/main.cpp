/*
 * Runs the command line under a guard and keeps its status, so the double-click explanation
 * follows the work without changing the exit code.
 */
#include "cli/dispatch.h"
#include "platform/process.h"
#include "support/double_click.h"
#include "support/last_guard.h"

int main(int argc, char** argv) {
    const int status = cdrm::run_guarded(
        [&] { return cdrm::run_command_line(cdrm::platform::command_line_arguments(argc, argv)); });
    cdrm::explain_when_double_clicked(
        "cdrm_injector", "puts a replacement resource into a game's tiger archives and takes it "
                         "out again");
    return status;
}
