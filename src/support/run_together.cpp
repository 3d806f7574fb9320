#include "support/run_together.h"

#include "support/text.h"

namespace cdrm {

bool looks_run_together(const std::string& argument) {
    return (!argument.empty() && argument.back() == '"') ||
           argument.find("\" ") != std::string::npos;
}

std::string run_together_hint(const std::vector<std::string>& arguments, int first_number) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (looks_run_together(arguments[i])) {
            return formatted(
                "\nArgument %d arrived as: %s\n"
                "A quoted folder must not end in a backslash: in \"D:\\My Game\\\" the \\\" is "
                "read as a quote, and the arguments after it are glued onto the folder. Write "
                "\"D:\\My Game\" instead.\n",
                first_number + static_cast<int>(i), arguments[i].c_str());
        }
    }
    return {};
}

} // namespace cdrm
