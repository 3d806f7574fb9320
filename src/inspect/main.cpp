/*
 * Passes the process's arguments to `run_inspect`, whose result becomes the exit code.
 */
#include "inspect/command_line.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    return cdrm::inspect::run_inspect(cdrm::platform::command_line_arguments(argc, argv));
}
