#include "platform/native_files.h"

#include <unistd.h>

namespace cdrm::platform::native {

bool is_console(bool errors) {
    return ::isatty(errors ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

bool write_console(bool, std::string_view) {
    return false; // a terminal here takes the UTF-8 bytes themselves
}

} // namespace cdrm::platform::native
