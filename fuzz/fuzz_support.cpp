/*
 * Plays a patch and its reversal on byte vectors, so that a fuzz target can check that every byte
 * comes back. patch_in_memory plans a patch, renders its log and applies the planned writes to a
 * copy; check_undoable hands that log to reverse_in_memory and compares the outcome with the
 * original. MemoryGame does the same for a whole walk over several logs: its archives live in
 * memory, its logs are real files in a tools folder, and it passes itself to the walk as the
 * source of both. A broken expectation ends in std::abort, which a fuzzer reports as a finding.
 */
#include "fuzz_support.h"

#include "formats/byte_source.h"
#include "formats/little_endian.h"
#include "formats/tiger.h"
#include "inject/planned_archive.h"
#include "patchlog/leftovers.h"
#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
#include "patchlog/receipt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace cdrm::fuzz {

void silence_output() {
    // The static makes the redirection happen once per process, however many inputs call this. The
    // error stream is left alone.
    static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)done;
}

// The tag is drawn once per process: the same name gives the same path on each call, while fuzzers
// running side by side are very unlikely to share a file.
std::string scratch_path(const std::string& name) {
    static const std::string tag = std::to_string(std::random_device{}());
    return (std::filesystem::temp_directory_path() / ("cdrm_fuzz_" + tag + "_" + name)).string();
}

[[nodiscard]] bool write_input(const std::string& path, const std::uint8_t* data,
                               std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // An empty input skips fwrite, since its data pointer may be null.
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose stands first so that the file is closed even after a short write. It also flushes, so
    // bytes that fail to reach the disk only then still count as a failure.
    return std::fclose(file) == 0 && ok;
}

ReferenceRequest sample_request() {
    ReferenceRequest request;
    request.locator_word = 0x05123456;
    request.source_section_count = 3;
    request.section_number = 2;
    request.new_asset_file_size = 0x1000;
    request.find_additional = true;
    request.asset_log_path = scratch_path("no_such_asset_log");
    return request;
}

// Takes the request from the first three bytes; a shorter input keeps the sample as it is. The
// section number stays within 1 and the section count: bytes 9, 5, 2 give 1 + 9 % 8 = 2 sections,
// section 1 + 5 % 2 = 2 and an asset file size of 0x80.
ReferenceRequest request_from(const std::uint8_t* data, std::size_t size) {
    ReferenceRequest request = sample_request();
    if (size >= 3) {
        request.source_section_count = 1u + data[0] % 8u;
        request.section_number =
            1 + static_cast<std::int32_t>(data[1] % request.source_section_count);
        request.new_asset_file_size = data[2] == 0 ? 0u : 0x40u * data[2];
    }
    return request;
}

Patched patch_in_memory(const Bytes& original, const Bytes& block, const ReferenceRequest& request,
                        std::uint32_t archive_value, const std::string& archive_name) {
    const AppendLayout layout = append_layout(static_cast<std::int64_t>(original.size()),
                                              static_cast<std::int64_t>(block.size()));
    PatchPlan plan({archive_value, static_cast<std::uint32_t>(layout.cdrm_offset),
                    static_cast<std::uint32_t>(layout.block_size)});
    const MemoryBytes archive_bytes(original.data(), original.size());
    const MemoryBytes block_bytes(block.data(), block.size());
    // The view is built on the same plan that patch_cdrm_references fills, so the plan must
    // outlive both views made here.
    const PlannedArchive planned(archive_bytes, block_bytes, layout, plan);
    const ReferenceResult found = patch_cdrm_references(planned, plan, request);
    Patched patched;
    // A refusal leaves before the log and the writes are filled. check_undoable relies on that: a
    // refused patch has the original bytes and an empty log.
    if (!plan_goes_through(found, plan)) {
        patched.archive = original;
        patched.refused = true;
        return patched;
    }
    patched.log = log_header_text({static_cast<std::uint32_t>(layout.original_size),
                                   static_cast<std::uint32_t>(layout.patched_size), archive_name});
    (void)plan.write_log_records("\n", [&](std::string_view text) {
        patched.log += text;
        return true;
    });
    // The append, as append_cdrm_block makes it, then the rewrites in plan order.
    const std::int64_t block_end = layout.cdrm_offset + layout.block_size;
    // The append is kept as three writes (zeros up to the block, the block, zeros up to the final
    // size) so that with_writes can stop between them or inside one. Either run of zeros may be
    // empty.
    patched.writes.push_back(
        {layout.original_size,
         Bytes(static_cast<std::size_t>(layout.cdrm_offset - layout.original_size), 0)});
    patched.writes.push_back({layout.cdrm_offset, block});
    patched.writes.push_back(
        {block_end, Bytes(static_cast<std::size_t>(layout.patched_size - block_end), 0)});
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRewrite rewrite = plan.rewrite(i);
        ArchiveWrite write;
        // A locator rewrite covers three 32-bit words in a row: archive value, block offset and
        // block size. A size rewrite covers one.
        write.bytes.resize(rewrite.is_locator ? 12 : 4);
        if (rewrite.is_locator) {
            write.position = rewrite.locator.position;
            store_u32(write.bytes.data(), rewrite.archive_value);
            store_u32(write.bytes.data() + 4, rewrite.locator.new_cdrm_offset);
            store_u32(write.bytes.data() + 8, rewrite.locator.new_cdrm_size);
        } else {
            write.position = rewrite.size.position;
            store_u32(write.bytes.data(), rewrite.size.new_value);
        }
        patched.writes.push_back(std::move(write));
    }
    patched.archive = with_writes(original, patched.writes, patched.writes.size());
    // What was planned is what a read through the plan shows, and what the
    // plan's window hands out without a copy is what a read gives there.
    const PlannedArchive whole(archive_bytes, block_bytes, layout, plan,
                               PlannedArchive::Reach::whole);
    Bytes seen(patched.archive.size());
    if (!whole.read(0, seen.data(), seen.size()) || seen != patched.archive) {
        std::abort();
    }
    // The step is odd, so in a long enough archive the starts meet every remainder modulo a power
    // of two, and the windows begin at aligned and unaligned places alike.
    for (std::size_t at = 0; at < patched.archive.size(); at += 61) {
        for (const std::size_t count : {std::size_t{32}, std::size_t{300}}) {
            const unsigned char* kept = planned.view(static_cast<std::int64_t>(at), count);
            // A null view is no failure; only bytes that are handed out are compared.
            if (kept != nullptr &&
                !std::equal(kept, kept + count,
                            patched.archive.begin() + static_cast<std::ptrdiff_t>(at))) {
                std::abort();
            }
        }
    }
    return patched;
}

// Applies the first `count` writes to its own copy of the archive, as if the patch had stopped
// there. `torn` shortens only the last of them, and a negative value leaves it whole: with count 2
// and torn 5, the first write lands in full and the second with at most 5 bytes. If `count`
// exceeds the number of writes, nothing is torn.
Bytes with_writes(Bytes archive, const std::vector<ArchiveWrite>& writes, std::size_t count,
                  std::ptrdiff_t torn) {
    for (std::size_t i = 0; i < count && i < writes.size(); ++i) {
        const ArchiveWrite& write = writes[i];
        std::size_t length = write.bytes.size();
        if (i + 1 == count && torn >= 0) {
            length = std::min(length, static_cast<std::size_t>(torn));
        }
        const auto end = static_cast<std::size_t>(write.position) + length;
        // A write past the end grows the archive, with zeros in any gap. Even one torn to 0 bytes
        // grows it up to its position.
        if (archive.size() < end) {
            archive.resize(end, 0);
        }
        std::copy(write.bytes.begin(), write.bytes.begin() + static_cast<std::ptrdiff_t>(length),
                  archive.begin() + static_cast<std::ptrdiff_t>(write.position));
    }
    return archive;
}

// Returns false both for a log that does not parse and for an archive that needs no undo; in these
// two cases the archive is untouched. Otherwise the old bytes go back in place first, and the cut
// to the original size comes last.
bool reverse_in_memory(const std::string& log, Bytes& archive) {
    const MemoryBytes log_bytes(reinterpret_cast<const unsigned char*>(log.data()), log.size());
    const PatchLog patch_log{&log_bytes, summarize_patch_log(log_bytes)};
    if (!patch_log.summary.ok()) {
        return false;
    }
    const MemoryBytes archive_bytes(archive.data(), archive.size());
    if (!needs_undo(judge_log(patch_log, archive_bytes).state)) {
        return false;
    }
    if (!for_each_restore(patch_log, [&](std::int64_t position, const std::string& bytes) {
            std::copy(bytes.begin(), bytes.end(),
                      archive.begin() + static_cast<std::ptrdiff_t>(position));
            return true;
        })) {
        return false;
    }
    archive.resize(patch_log.header().original_size);
    return true;
}

void check_undoable(const Bytes& original, const Patched& patched) {
    if (patched.refused) {
        if (patched.archive != original || !patched.log.empty()) {
            std::abort();
        }
        return;
    }
    Bytes archive = patched.archive;
    if (!reverse_in_memory(patched.log, archive) || archive != original) {
        std::abort();
    }
    // Run again on the restored archive, it finds nothing left to do.
    const MemoryBytes log_bytes(reinterpret_cast<const unsigned char*>(patched.log.data()),
                                patched.log.size());
    const MemoryBytes archive_bytes(archive.data(), archive.size());
    const PatchLog patch_log{&log_bytes, summarize_patch_log(log_bytes)};
    // The state must be exactly `undone`: a mere "needs no undo" would not show that the log
    // recognises its archive as restored.
    if (judge_log(patch_log, archive_bytes).state != LogState::undone) {
        std::abort();
    }
}

// The layout comes from the same append_layout call as in patch_in_memory, so sizes and offsets
// agree with the log header when `original_size` is that of the same original. The time is a
// constant, which keeps the text the same for the same input.
std::string receipt_for(const Patched& patched, const Bytes& block, std::size_t original_size,
                        const std::string& archive_name, const std::string& game_folder) {
    const AppendLayout layout = append_layout(static_cast<std::int64_t>(original_size),
                                              static_cast<std::int64_t>(block.size()));
    Receipt receipt;
    receipt.patch_id = hash_of(patched.log);
    receipt.time = "2026-12-24T17:05:00Z";
    receipt.tool_version = "fuzz";
    receipt.arguments = {game_folder,  "source.drm", "2", "asset.drm",
                         "block.cdrm", archive_name, "1"};
    receipt.resolved = receipt.arguments;
    receipt.asset = "asset.drm";
    receipt.archive_name = archive_name;
    receipt.original_size = static_cast<std::uint32_t>(layout.original_size);
    receipt.patched_size = static_cast<std::uint32_t>(layout.patched_size);
    receipt.block_offset = static_cast<std::uint32_t>(layout.cdrm_offset);
    receipt.block_size = static_cast<std::uint32_t>(layout.block_size);
    const MemoryBytes block_bytes(block.data(), block.size());
    receipt.block_hash = hash_of(block_bytes, 0, block_bytes.size()).value_or("");
    receipt.records = 0;
    receipt.log_hash = hash_of(patched.log);
    return receipt_text(receipt);
}

// Judges the log by its text alone, without looking at an archive.
bool log_is_sound(const std::string& log) {
    const MemoryBytes log_bytes(reinterpret_cast<const unsigned char*>(log.data()), log.size());
    return summarize_patch_log(log_bytes).ok();
}

// An archive of the game, open for the whole walk as the reversal holds it.
class MemoryGame::Archive final : public WalkArchive {
public:
    // Holds a reference to the game's own bytes, not a copy, so an undo changes what later steps
    // of the walk see.
    Archive(Bytes& bytes, MemoryGame& game)
        : bytes_(bytes), game_(game), view_(bytes.data(), bytes.size()) {}
    const ByteSource& bytes() const override { return view_; }
    Outcome undo(const PatchLog& log, const std::string&) override {
        // Each run of old bytes is one write, and so is the cut.
        auto spend = [this] { return game_.spend(); };
        // The spend for the cut comes after the `||`, so it is paid only once every run is back.
        // With a budget of 2 and a log of three runs, two runs are restored, the third is refused
        // and the archive keeps its length.
        if (!for_each_restore(log,
                              [&](std::int64_t position, const std::string& run) {
                                  if (!spend()) {
                                      return false;
                                  }
                                  std::copy(run.begin(), run.end(),
                                            bytes_.begin() + static_cast<std::ptrdiff_t>(position));
                                  return true;
                              }) ||
            !spend()) {
            return Outcome::stop("the reversal stopped\n");
        }
        bytes_.resize(log.header().original_size);
        // The view carries a pointer and a length, both of which a resize can outdate. Assigning
        // to the same object keeps references from bytes() usable.
        view_ = MemoryBytes(bytes_.data(), bytes_.size());
        return Outcome::success();
    }

private:
    Bytes& bytes_;
    MemoryGame& game_;
    MemoryBytes view_;
};

// Whatever the folder held is deleted, so it must be one that belongs to this object alone.
MemoryGame::MemoryGame(std::string tools) : tools_(std::move(tools)) {
    std::filesystem::remove_all(tools_);
    std::filesystem::create_directories(tools_);
}

MemoryGame::~MemoryGame() {
    // The error code keeps remove_all from throwing on a file system error, which would end the
    // program in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(tools_, ignored);
}

void MemoryGame::put_log(int index, const std::string& text) {
    put_file(patch_log_name(index), text);
}

// Replaces a file of that name. A failed write aborts, so a test never goes on with a half-built
// folder.
void MemoryGame::put_file(const std::string& name, const std::string& text) {
    const std::string path = tools_ + "/" + name;
    if (!write_input(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        std::abort();
    }
}

bool MemoryGame::has_log(int index) const {
    return std::filesystem::exists(tools_ + "/" + patch_log_name(index));
}

void MemoryGame::remove_log(int index) {
    std::filesystem::remove(tools_ + "/" + patch_log_name(index));
}

std::vector<int> MemoryGame::log_indexes() const {
    const platform::Result<LogFolder> folder = list_log_folder(tools_);
    if (!folder.ok()) {
        std::abort();
    }
    return folder.value->indexes;
}

std::string MemoryGame::log(int index) const {
    const platform::Result<ReadableFile> file =
        open_for_reading(tools_ + "/" + patch_log_name(index));
    if (!file.ok()) {
        std::abort();
    }
    // The file's size fixes the length up front, and the read has to fill all of it.
    std::string text(static_cast<std::size_t>(file.value->size()), '\0');
    if (!file.value->read(0, text.data(), text.size())) {
        std::abort();
    }
    return text;
}

// Walks the logs as one run that may be cut short. A negative budget means no limit, and 0 refuses
// the first write. Finished steps are appended to `steps`, which may be null; entries already
// there stay.
void MemoryGame::reverse(std::vector<WalkStep>* steps, long write_budget, bool read_only_tools) {
    struct Keeper final : WalkObserver {
        std::vector<WalkStep>* steps = nullptr;
        void starting(const std::string&) override {}
        void finished(const WalkStep& step) override {
            if (steps != nullptr) {
                steps->push_back(step);
            }
        }
    } keeper;
    keeper.steps = steps;
    const platform::Result<LogFolder> folder = list_log_folder(tools_);
    if (!folder.ok()) {
        std::abort();
    }
    limited_ = write_budget >= 0;
    budget_ = write_budget;
    read_only_ = read_only_tools;
    // The walk gets plain pointers to archives that open_ owns, so they are kept until the walk
    // has ended and dropped straight after it.
    open_.clear();
    walk_logs(game(), tools_, *folder.value, *this, keeper);
    open_.clear();
}

// The game folder is the parent of the tools folder: "game/tools" gives "game". The tools path
// must not end in a slash, or the parent would be the tools folder itself.
std::string MemoryGame::game() const {
    return std::filesystem::path(tools_).parent_path().string();
}

void MemoryGame::tidy() {
    const platform::Result<LogFolder> folder = list_log_folder(tools_);
    if (!folder.ok()) {
        std::abort();
    }
    const LeftoverPlan plan = judge_leftovers(game(), tools_, *folder.value, *this);
    // One undecidable leftover is enough to leave all of them in place.
    if (plan.undecidable.empty()) {
        std::string said;
        (void)carry_out_leftovers(plan, tools_, tools_, said);
    }
}

// Pays for one write. Once the budget is 0 it stays there, so everything that needs a write
// afterwards fails too, as after a process that stopped: a budget of 2 gives true, true, then
// false.
bool MemoryGame::spend() {
    if (!limited_) {
        return true;
    }
    if (budget_ == 0) {
        return false;
    }
    --budget_;
    return true;
}

platform::Result<ReadableFile> MemoryGame::open_log(const std::string& path) {
    return open_for_reading(path);
}

platform::Result<std::unique_ptr<ByteSource>> MemoryGame::read_archive(const std::string& path) {
    // Archives are looked up by base name, so the folder in the path plays no part.
    const auto found = archives_.find(archive_base_name(path));
    if (found == archives_.end()) {
        return {platform::Status::failure(platform::Problem::not_found, "no such archive"), {}};
    }
    return {{}, std::make_unique<MemoryBytes>(found->second.data(), found->second.size())};
}

// Emptying a log costs one write but ignores read_only_, which only remove() heeds: a log can thus
// be emptied where it cannot be deleted.
platform::Status MemoryGame::empty_out(const std::string& path) {
    if (!spend()) {
        return platform::Status::failure(platform::Problem::other, "the reversal stopped");
    }
    std::error_code failed;
    std::filesystem::resize_file(path, 0, failed);
    return failed ? platform::Status::failure(platform::Problem::other, failed.message())
                  : platform::Status{};
}

platform::Result<WalkArchive*> MemoryGame::archive(const std::string& path) {
    const auto found = archives_.find(archive_base_name(path));
    if (found == archives_.end()) {
        return {platform::Status::failure(platform::Problem::not_found, "no such archive"), {}};
    }
    // Each call adds a new object, but two for the same name share the same bytes. The unique_ptr
    // keeps earlier pointers valid when the vector grows.
    open_.push_back(std::make_unique<Archive>(found->second, *this));
    return {{}, open_.back().get()};
}

platform::Status MemoryGame::remove(const std::string& path) {
    // read_only_ is tested first, so a refusal on that ground costs no budget.
    if (read_only_ || !spend()) {
        return platform::Status::failure(platform::Problem::other, "Permission denied");
    }
    std::error_code failed;
    // A file that is already gone sets no error, so removing it counts as success.
    std::filesystem::remove(path, failed);
    return failed ? platform::Status::failure(platform::Problem::other, failed.message())
                  : platform::Status{};
}

} // namespace cdrm::fuzz
