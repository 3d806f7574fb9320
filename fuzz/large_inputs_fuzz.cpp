// Archives of up to 128 MiB and patch logs of up to 32 MiB, described by a few bytes
// and read through a source that makes their bytes as they are read: a head
// given whole, then a unit repeated to the size asked for. The planner walks
// such an archive, and the reversal's reader and judgement read such a log
// against such an archive. Whatever the counts and offsets inside them say,
// the memory a walk holds at once stays below 64 MiB.
//
// Input: a kind byte (0 the planner, 1 the log), the size in units of 2048
// bytes for an archive and 512 for a log (two bytes), the head's length (two
// bytes), the head, then the unit.
#include "fuzz_support.h"

#include "formats/byte_source.h"
#include "formats/tiger.h"
#include "inject/planned_archive.h"

#include <sanitizer/allocator_interface.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using cdrm::fuzz::Bytes;

constexpr std::size_t memory_limit = std::size_t{64} << 20;

std::size_t baseline = 0;
bool watching = false;

// Every allocation checks what the walk holds; an allocation must not itself
// allocate, so the report is written as it stands.
void on_allocation(const volatile void*, std::size_t) {
    if (watching && __sanitizer_get_current_allocated_bytes() > baseline + memory_limit) {
        watching = false;
        const char message[] = "large_inputs: the walk holds more than 64 MiB\n";
        (void)!write(2, message, sizeof message - 1);
        std::abort();
    }
}

void on_free(const volatile void*) {}

class Expanded final : public cdrm::ByteSource {
public:
    Expanded(Bytes head, Bytes unit, std::int64_t size)
        : head_(std::move(head)), unit_(std::move(unit)), size_(size) {}
    std::int64_t size() const override { return size_; }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override {
        if (position < 0 || position + static_cast<std::int64_t>(count) > size_) {
            return false;
        }
        auto* bytes = static_cast<unsigned char*>(buffer);
        const auto head = static_cast<std::int64_t>(head_.size());
        const auto unit = static_cast<std::int64_t>(unit_.size());
        for (std::size_t done = 0; done < count;) {
            const std::int64_t at = position + static_cast<std::int64_t>(done);
            std::size_t length = count - done;
            if (at < head) {
                length = std::min(length, static_cast<std::size_t>(head - at));
                std::memcpy(bytes + done, head_.data() + at, length);
            } else if (unit == 0) {
                std::memset(bytes + done, 0, length);
            } else {
                const std::int64_t offset = (at - head) % unit;
                length = std::min(length, static_cast<std::size_t>(unit - offset));
                std::memcpy(bytes + done, unit_.data() + offset, length);
            }
            done += length;
        }
        return true;
    }

private:
    Bytes head_;
    Bytes unit_;
    std::int64_t size_;
};

void plan(const cdrm::ByteSource& archive) {
    const cdrm::ReferenceRequest request = cdrm::fuzz::sample_request();
    const Bytes block(0x99, 0xB7);
    const cdrm::MemoryBytes block_bytes(block.data(), block.size());
    const cdrm::AppendLayout layout = cdrm::append_layout(archive.size(), 0x99);
    if (layout.patched_size >= cdrm::archive_size_limit) {
        return;
    }
    cdrm::PatchPlan patch_plan({0x140000, static_cast<std::uint32_t>(layout.cdrm_offset),
                                static_cast<std::uint32_t>(layout.block_size)});
    const cdrm::PlannedArchive planned(archive, block_bytes, layout, patch_plan);
    (void)cdrm::patch_cdrm_references(planned, patch_plan, request);
}

void judge(const cdrm::ByteSource& log_text) {
    const cdrm::PatchLog log{&log_text, cdrm::summarize_patch_log(log_text)};
    if (!log.summary.ok()) {
        return;
    }
    // The archive as the patch would have left it: zeros, with the log's
    // records read from it and written back.
    const Expanded archive({}, {}, log.header().patched_size);
    (void)cdrm::judge_log(log, archive);
    std::uint64_t runs = 0;
    (void)cdrm::for_each_restore(log, [&runs](std::int64_t, const std::string&) {
        ++runs;
        return true;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_free);
    (void)hooked;
    if (size < 5) {
        return 0;
    }
    const bool archive = data[0] % 2 == 0;
    const std::int64_t expanded_size =
        std::int64_t{data[1] | data[2] << 8} * (archive ? 2048 : 512) + 1;
    const std::size_t head_size = std::min<std::size_t>(size - 5, data[3] | data[4] << 8);
    Bytes head(data + 5, data + 5 + head_size);
    Bytes unit(data + 5 + head_size, data + size);
    const Expanded source(std::move(head), std::move(unit),
                          std::max<std::int64_t>(expanded_size, std::int64_t(head_size)));
    baseline = __sanitizer_get_current_allocated_bytes();
    watching = true;
    if (archive) {
        plan(source);
    } else {
        judge(source);
    }
    watching = false;
    return 0;
}
