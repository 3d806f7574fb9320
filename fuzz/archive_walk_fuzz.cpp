// The archive walk (header, file table, DRM headers and both section tables) and
// the rewrites of both passes, on arbitrary archive bytes. The patcher may only
// overwrite fields in place: the archive never changes its size, and every byte
// it changed has its old value in the patch log.
#include "fuzz_support.h"
#include "inject/archive_number.h"
#include "inject/reference_patcher.h"
#include "patchlog/log_format.h"
#include "support/file.h"

#include <cstdlib>
#include <vector>

namespace {

// Parameters from the first bytes, so the fuzzer can steer them too.
struct Parameters {
    std::uint32_t section_count = 3;
    std::int32_t section_number = 2;
    std::uint32_t asset_size = 0x1000;
};

Parameters parameters_from(const std::uint8_t* data, std::size_t size) {
    Parameters p;
    if (size >= 3) {
        p.section_count = 1u + data[0] % 8u;
        p.section_number = 1 + static_cast<std::int32_t>(data[1] % p.section_count);
        p.asset_size = data[2] == 0 ? 0u : 0x40u * data[2];
    }
    return p;
}

std::vector<unsigned char> contents(std::FILE* file) {
    std::vector<unsigned char> bytes;
    std::rewind(file);
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        bytes.push_back(static_cast<unsigned char>(c));
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    const Parameters p = parameters_from(data, size);
    const std::size_t skip = size >= 3 ? 3 : 0;
    std::FILE* archive = cdrm::fuzz::input_file(data + skip, size - skip);
    std::FILE* log = std::tmpfile();
    if (archive == nullptr || log == nullptr) {
        return 0;
    }
    cdrm::set_archive_number(0x20);
    cdrm::patch_cdrm_references(archive, log, 0x05123456, 0x7FFF0000, 0x1234, p.asset_size,
                                p.section_number, true, p.section_count,
                                cdrm::fuzz::scratch_path("no_such_asset_log"));
    const std::vector<unsigned char> after = contents(archive);
    if (after.size() != size - skip) {
        std::abort();
    }
    // Every changed byte is covered by a record whose old value it was.
    std::vector<int> logged(after.size(), -1);
    std::rewind(log);
    std::string first;
    cdrm::read_log_line(log, first);
    for (;;) {
        const cdrm::LogRecord record = cdrm::read_log_record(log);
        if (record.kind == cdrm::LogRecord::Kind::end) {
            break;
        }
        std::vector<std::pair<std::uint64_t, std::uint32_t>> fields;
        if (record.kind == cdrm::LogRecord::Kind::size) {
            fields = {{record.size.position, record.size.old_value}};
        } else if (record.kind == cdrm::LogRecord::Kind::locator) {
            const auto& l = record.locator;
            fields = {{l.position, l.old_archive},
                      {std::uint64_t{l.position} + 4, l.old_cdrm_offset},
                      {std::uint64_t{l.position} + 8, l.old_cdrm_size}};
        } else {
            std::abort(); // the patcher writes only complete records
        }
        for (const auto& [position, value] : fields) {
            for (unsigned b = 0; b < 4; ++b) {
                if (position + b < logged.size() && logged[position + b] < 0) {
                    logged[position + b] = static_cast<int>((value >> (8 * b)) & 0xFF);
                }
            }
        }
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != data[skip + i] && logged[i] != data[skip + i]) {
            std::abort();
        }
    }
    std::fclose(archive);
    std::fclose(log);
    return 0;
}
