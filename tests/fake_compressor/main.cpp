// Stands in for CDRM.exe in tests. It writes the argument it received to
// "argument.txt" beside itself, then does what "behaviour.txt" there says:
// "wrap" puts "FAKE" before the file's bytes, "delete" removes the file, and
// anything else leaves it alone.
#include "platform/files.h"
#include "platform/process.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::string& path) {
    std::string text;
    std::FILE* file = cdrm::platform::open_file(path, "rb");
    if (file != nullptr) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
    }
    return text;
}

void write_all(const std::string& path, const std::string& text) {
    std::FILE* file = cdrm::platform::open_file(path, "wb");
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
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
        cdrm::platform::remove_file(arguments[1]);
    }
    return 7; // the tool must not care
}
