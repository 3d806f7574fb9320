// Stands in for CDRM.exe in tests. It writes the argument it received to
// "argument.txt" beside itself, then does what "behaviour.txt" there says:
// "wrap" puts "FAKE" before the file's bytes, "delete" removes the file, and
// anything else leaves it alone.
#include "platform/files.h"
#include "platform/process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::string& path) {
    cdrm::platform::Result<cdrm::platform::File> file =
        cdrm::platform::open_regular(path, cdrm::platform::Access::read);
    if (!file.ok()) {
        return {};
    }
    const cdrm::platform::Result<std::int64_t> size = file.value->size();
    std::string text(size.ok() ? static_cast<std::size_t>(*size.value) : 0, '\0');
    if (!file.value->read_exact(0, text.data(), text.size()).ok()) {
        return {};
    }
    return text;
}

void write_all(const std::string& path, const std::string& text) {
    if (cdrm::platform::entry_exists(path)) {
        (void)cdrm::platform::remove_file(path);
    }
    cdrm::platform::Result<cdrm::platform::File> file = cdrm::platform::create_new(path);
    if (file.ok()) {
        (void)file.value->write_all(0, text.data(), text.size());
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = cdrm::platform::command_line_arguments(argc, argv);
    const std::string self = cdrm::platform::executable_path();
    const std::string folder = self.substr(0, self.find_last_of("\\/") + 1);
    std::string received;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        received += (i > 1 ? "\n" : "") + arguments[i];
    }
    write_all(folder + "argument.txt", received);
    if (arguments.size() != 2) {
        return 2;
    }
    const std::string behaviour = read_all(folder + "behaviour.txt");
    if (behaviour == "wrap") {
        write_all(arguments[1], "FAKE" + read_all(arguments[1]));
    } else if (behaviour == "delete") {
        (void)cdrm::platform::remove_file(arguments[1]);
    }
    return 7; // the tool must not care
}
