#include "fuzz_support.h"

#include "patchlog/log_format.h"

#include <cstdlib>
#include <utility>
#include <vector>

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

void check_undoable(const std::uint8_t* before, std::size_t size, std::FILE* archive,
                    std::FILE* patch_log) {
    std::vector<unsigned char> after;
    std::rewind(archive);
    for (int c = std::fgetc(archive); c != EOF; c = std::fgetc(archive)) {
        after.push_back(static_cast<unsigned char>(c));
    }
    if (after.size() != size) {
        std::abort();
    }
    std::vector<int> logged(size, -1); // the old byte from the first covering record
    std::rewind(patch_log);
    std::string header;
    read_log_line(patch_log, header);
    for (;;) {
        const LogRecord record = read_log_record(patch_log);
        if (record.kind == LogRecord::Kind::end) {
            break;
        }
        std::vector<std::pair<std::uint64_t, std::uint32_t>> fields;
        if (record.kind == LogRecord::Kind::size) {
            fields = {{record.size.position, record.size.old_value}};
        } else if (record.kind == LogRecord::Kind::locator) {
            const LocatorRecord& l = record.locator;
            fields = {{l.position, l.old_archive},
                      {std::uint64_t{l.position} + 4, l.old_cdrm_offset},
                      {std::uint64_t{l.position} + 8, l.old_cdrm_size}};
        } else {
            std::abort(); // the patcher writes only whole records
        }
        for (const auto& [position, value] : fields) {
            for (unsigned b = 0; b < 4; ++b) {
                if (position + b < logged.size() && logged[position + b] < 0) {
                    logged[position + b] = static_cast<int>((value >> (8 * b)) & 0xFF);
                }
            }
        }
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (after[i] != before[i] && logged[i] != before[i]) {
            std::abort();
        }
    }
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
