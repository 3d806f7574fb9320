// A patch stopped between any two of its writes, or inside one (a power cut
// may keep the first part of a write), and a reversal stopped between two of
// its writes: from every such state one walk of the reversal gives back the
// original archive exactly and deletes every log. The patch is made in memory
// over arbitrary archive bytes (the archive-walk target's input form), alone
// and as the second patch of a chain on the same archive.
#include "fuzz_support.h"

#include <cstdlib>

namespace {

using cdrm::fuzz::ArchiveWrite;
using cdrm::fuzz::Bytes;
using cdrm::fuzz::MemoryGame;

const std::string archive_name = "bigfile.update2.000.000.tiger";

// One walk from `archive` with `logs` (oldest first) in Tools must end at `original`.
void expect_undone(MemoryGame& game, const Bytes& archive, const std::vector<std::string>& logs,
                   const Bytes& original) {
    game.bytes_of(archive_name) = archive;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        game.put_log(static_cast<int>(i), logs[i]);
    }
    game.reverse();
    if (game.bytes_of(archive_name) != original) {
        std::abort();
    }
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (game.has_log(static_cast<int>(i))) {
            std::abort();
        }
    }
}

// Every prefix of the writes, and each write cut halfway.
template <typename Check>
void for_each_stop(const Bytes& before, const std::vector<ArchiveWrite>& writes, Check&& check) {
    for (std::size_t count = 0; count <= writes.size(); ++count) {
        check(cdrm::fuzz::with_writes(before, writes, count));
        if (count > 0 && writes[count - 1].bytes.size() > 1) {
            const auto half = static_cast<std::ptrdiff_t>(writes[count - 1].bytes.size() / 2);
            check(cdrm::fuzz::with_writes(before, writes, count, half));
        }
    }
}

// The reversal's writes of `log` over `patched`: each run of old bytes, in order.
std::vector<ArchiveWrite> restores(const std::string& log) {
    const cdrm::MemoryBytes text(reinterpret_cast<const unsigned char*>(log.data()), log.size());
    const cdrm::PatchLog patch_log{&text, cdrm::summarize_patch_log(text)};
    std::vector<ArchiveWrite> writes;
    if (!cdrm::for_each_restore(patch_log, [&](std::int64_t position, const std::string& run) {
            writes.push_back({position, Bytes(run.begin(), run.end())});
            return true;
        })) {
        std::abort();
    }
    return writes;
}

// The append is three writes; every other one is a rewrite.
bool rewrites_something(const cdrm::fuzz::Patched& patched) {
    return patched.writes.size() > 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    static MemoryGame game(cdrm::fuzz::scratch_path("stops_Tools"));
    const std::size_t skip = size >= 3 ? 3 : 0;
    const Bytes original(data + skip, data + size);
    const cdrm::ReferenceRequest request = cdrm::fuzz::request_from(data, size);
    const cdrm::fuzz::Patched first =
        cdrm::fuzz::patch_in_memory(original, Bytes(0x99, 0xB7), request, 0x140000, archive_name);
    // Patch mode refuses a patch that would rewrite nothing, before it writes.
    // A log the reversal refuses is the archive-walk target's finding; here
    // only the stops of logs it takes are tried.
    if (!rewrites_something(first) || !cdrm::fuzz::log_is_sound(first.log)) {
        return 0;
    }
    for_each_stop(original, first.writes,
                  [&](const Bytes& state) { expect_undone(game, state, {first.log}, original); });
    // The reversal stopped after some of its writes, before or after its cut.
    const std::vector<ArchiveWrite> undo = restores(first.log);
    for_each_stop(first.archive, undo,
                  [&](const Bytes& state) { expect_undone(game, state, {first.log}, original); });

    // A second patch of the same section over the first, stopped anywhere.
    const cdrm::fuzz::Patched second = cdrm::fuzz::patch_in_memory(first.archive, Bytes(0x40, 0x5A),
                                                                   request, 0x140000, archive_name);
    if (!rewrites_something(second) || !cdrm::fuzz::log_is_sound(second.log)) {
        return 0;
    }
    for_each_stop(first.archive, second.writes, [&](const Bytes& state) {
        expect_undone(game, state, {first.log, second.log}, original);
    });
    // The second undone and its log kept, the first's undo stopped anywhere.
    for_each_stop(first.archive, undo, [&](const Bytes& state) {
        expect_undone(game, state, {first.log, second.log}, original);
    });
    return 0;
}
