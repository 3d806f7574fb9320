#include "cli/dispatch.h"
#include "platform/process.h"
#include "support/last_guard.h"

int main(int argc, char** argv) {
    return cdrm::run_guarded(
        [&] { return cdrm::run_command_line(cdrm::platform::command_line_arguments(argc, argv)); });
}
