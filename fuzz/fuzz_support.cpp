#include "fuzz_support.h"

#include <filesystem>
#include <random>

namespace cdrm::fuzz {

void silence_output() {
    static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)done;
}

std::string scratch_path(const std::string& name) {
    static const std::string tag = std::to_string(std::random_device{}());
    return (std::filesystem::temp_directory_path() / ("cdrm_fuzz_" + tag + "_" + name)).string();
}

bool write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

std::FILE* input_file(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::tmpfile();
    if (file != nullptr && size > 0) {
        std::fwrite(data, 1, size, file);
    }
    if (file != nullptr) {
        std::rewind(file);
    }
    return file;
}

} // namespace cdrm::fuzz
