#include "inspect/command_line.h"
#include "platform/process.h"
#include "support/last_guard.h"

int main(int argc, char** argv) {
    return cdrm::run_guarded([&] {
        return cdrm::inspect::run_inspect(cdrm::platform::command_line_arguments(argc, argv));
    });
}
