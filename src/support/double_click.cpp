#include "support/double_click.h"

#include "platform/console.h"
#include "platform/process.h"

#include <cstdio>

namespace cdrm {

void explain_when_double_clicked(const std::string& name, const std::string& what) {
    if (!platform::alone_in_console()) {
        return;
    }
    std::string text = "\n";
    text.append(name).append(" ").append(what);
    text.append(".\nIt runs in a console: open one (press the Windows key, type cmd, press "
                "Enter) and type there\n  ");
    // A full path in quotes runs wherever the console is, blanks and all.
    text.append("\"").append(platform::executable_path()).append("\" --help");
    text.append("\nto see how it is used.\nPress Enter to close this window.\n");
    platform::write_standard(platform::StandardStream::output, text);
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

} // namespace cdrm
