// A patch made in memory over arbitrary archive bytes, whose log is then
// edited (bytes changed, put in or taken out, the log cut short, lines doubled,
// dropped or swapped) and walked by the reversal against the patched archive.
// The reversal either keeps the log and leaves the archive exactly as it was,
// or deletes it and gives back the original archive: exactly, but where the
// edited log itself says another old value than the patch recorded, covers
// another byte, or names another first size. Such a log is believed only where
// the archive cannot tell; a first size that cuts into the original archive
// cuts only zeros while the log still says where its block went.
//
// Input: one byte N, N edits of four bytes (kind, position low and high,
// value), then the archive-walk target's input (three steering bytes and the
// archive).
#include "fuzz_support.h"

#include <cstdlib>
#include <map>

namespace {

using cdrm::fuzz::Bytes;

const std::string archive_name = "bigfile.update2.000.000.tiger";

struct Edit {
    std::uint8_t kind;
    std::size_t position;
    char value;
};

std::size_t line_start(const std::string& text, std::size_t at) {
    const std::size_t found = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    return found == std::string::npos ? 0 : found + 1;
}

std::size_t line_end(const std::string& text, std::size_t at) {
    const std::size_t found = text.find('\n', at);
    return found == std::string::npos ? text.size() : found + 1;
}

std::string edited(std::string log, const std::vector<Edit>& edits) {
    for (const Edit& edit : edits) {
        const std::size_t at = edit.position % (log.size() + 1);
        const std::size_t start = line_start(log, at);
        const std::size_t end = line_end(log, at);
        switch (edit.kind % 7) {
        case 0:
            if (at < log.size()) {
                log[at] = edit.value;
            }
            break;
        case 1:
            log.insert(log.begin() + static_cast<std::ptrdiff_t>(at), edit.value);
            break;
        case 2:
            if (at < log.size()) {
                log.erase(at, 1);
            }
            break;
        case 3:
            log.resize(at);
            break;
        case 4: {
            std::string line = log.substr(start, end - start);
            if (!line.empty() && line.back() != '\n') {
                line.insert(line.begin(), '\n');
            }
            log += line;
            break;
        }
        case 5:
            log.erase(start, end - start);
            break;
        case 6: {
            const std::size_t next_end = line_end(log, end);
            const std::string first = log.substr(start, end - start);
            const std::string second = log.substr(end, next_end - end);
            if (!first.empty() && first.back() == '\n' && !second.empty() &&
                second.back() == '\n') {
                log.replace(start, next_end - start, second + first);
            }
            break;
        }
        }
    }
    return log;
}

// What a log says of each byte it covers: the old value of the first record
// that covers it.
struct Claims {
    cdrm::LogSummary summary;
    std::map<std::int64_t, unsigned char> old_values;
};

Claims claims_of(const std::string& log) {
    const cdrm::MemoryBytes text(reinterpret_cast<const unsigned char*>(log.data()), log.size());
    Claims claims;
    claims.summary = cdrm::summarize_patch_log(text);
    const cdrm::PatchLog patch_log{&text, claims.summary};
    auto claim = [&claims](std::int64_t position, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            claims.old_values.emplace(position + i, static_cast<unsigned char>(value >> (8 * i)));
        }
    };
    if (claims.summary.ok() && !cdrm::for_each_record(patch_log, [&](const cdrm::LogRecord& r) {
            if (r.kind == cdrm::LogRecord::Kind::size) {
                claim(r.size.position, r.size.old_value);
            } else {
                claim(r.locator.position, r.locator.old_archive);
                claim(r.locator.position + 4, r.locator.old_cdrm_offset);
                claim(r.locator.position + 8, r.locator.old_cdrm_size);
            }
        })) {
        std::abort();
    }
    return claims;
}

bool lies_at(const Claims& told, const Claims& truth, std::int64_t position) {
    const auto said = told.old_values.find(position);
    const auto true_value = truth.old_values.find(position);
    if ((said == told.old_values.end()) != (true_value == truth.old_values.end())) {
        return true;
    }
    return said != told.old_values.end() && said->second != true_value->second;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    static cdrm::fuzz::MemoryGame game(cdrm::fuzz::scratch_path("mutated_Tools"));
    if (size < 1) {
        return 0;
    }
    std::vector<Edit> edits;
    std::size_t at = 1;
    for (int i = 0; i < data[0] % 8 && at + 4 <= size; ++i, at += 4) {
        edits.push_back({data[at], static_cast<std::size_t>(data[at + 1] | data[at + 2] << 8),
                         static_cast<char>(data[at + 3])});
    }
    const std::uint8_t* walk_input = data + at;
    const std::size_t walk_size = size - at;
    const cdrm::ReferenceRequest request = cdrm::fuzz::request_from(walk_input, walk_size);
    const std::size_t skip = walk_size >= 3 ? 3 : 0;
    const Bytes original(walk_input + skip, walk_input + walk_size);
    const cdrm::fuzz::Patched patched =
        cdrm::fuzz::patch_in_memory(original, Bytes(0x99, 0xB7), request, 0x140000, archive_name);
    if (!cdrm::fuzz::log_is_sound(patched.log)) {
        return 0; // the archive-walk target's finding
    }
    const std::string log = edited(patched.log, edits);

    game.bytes_of(archive_name) = patched.archive;
    game.put_log(0, log);
    game.reverse();
    const Bytes& after = game.bytes_of(archive_name);
    // A zero-byte log is a run that stopped before its log was written: it is
    // deleted, and the archive is left alone.
    if (game.has_log(0) || log.empty()) {
        if (after != patched.archive) {
            std::abort(); // kept or empty, yet changed
        }
        return 0;
    }
    const Claims told = claims_of(log);
    const Claims truth = claims_of(patched.log);
    if (!told.summary.ok() ||
        static_cast<std::int64_t>(after.size()) != told.summary.header.original_size) {
        std::abort();
    }
    const std::size_t common = std::min(after.size(), original.size());
    for (std::size_t p = 0; p < common; ++p) {
        if (after[p] != original[p] && !lies_at(told, truth, static_cast<std::int64_t>(p))) {
            std::abort();
        }
    }
    if (after.size() < original.size() && told.summary.locator_records > 0) {
        for (std::size_t p = after.size(); p < original.size(); ++p) {
            if (patched.archive[p] != 0) {
                std::abort(); // cut into the original archive
            }
        }
    }
    return 0;
}
