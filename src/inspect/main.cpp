/*
 * Runs the inspector's command line under a guard, then makes the call that explains a
 * double-click start, and hands the guarded run's status to the system.
 */
#include "inspect/command_line.h"
#include "platform/process.h"
#include "support/double_click.h"
#include "support/last_guard.h"

int main(int argc, char** argv) {
    const int status = cdrm::run_guarded([&] {
        return cdrm::inspect::run_inspect(cdrm::platform::command_line_arguments(argc, argv));
    });
    cdrm::explain_when_double_clicked(
        "cdrm_inspect", "shows what is patched in a game and what a patch would change, without "
                        "changing anything");
    return status;
}
