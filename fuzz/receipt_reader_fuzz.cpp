// The receipt reader on any text: it gives a receipt, or says which field is
// wrong, and nothing it meets (a value of the wrong type, a number out of its
// range, nesting, bytes that are no JSON) throws or aborts. A receipt it gives
// is written back and read again as the same receipt, its removal included.
#include "formats/byte_source.h"
#include "patchlog/receipt.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cdrm::MemoryBytes file(data, size);
    const cdrm::ReceiptFile read = cdrm::read_receipt_file(file);
    if (read.empty != (size == 0)) {
        std::abort();
    }
    if (!read.receipt) {
        if (!read.empty && read.problem.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    const cdrm::Receipt& receipt = *read.receipt;
    if (receipt.arguments.size() != 7 || receipt.resolved.size() != 7 ||
        receipt.block_hash.size() != 32 || receipt.log_hash.size() != 32) {
        std::abort();
    }
    std::string why;
    const std::optional<cdrm::Receipt> again =
        cdrm::parse_receipt(cdrm::receipt_text(receipt), why);
    if (!again || again->patch_id != receipt.patch_id || again->resolved != receipt.resolved ||
        again->original_size != receipt.original_size ||
        again->patched_size != receipt.patched_size ||
        again->block_offset != receipt.block_offset || again->block_size != receipt.block_size ||
        again->records != receipt.records || again->block_hash != receipt.block_hash ||
        again->log_hash != receipt.log_hash ||
        again->removal.has_value() != receipt.removal.has_value() ||
        (receipt.removal && (again->removal->newer_logs != receipt.removal->newer_logs ||
                             again->removal->archive_size != receipt.removal->archive_size))) {
        std::abort();
    }
    return 0;
}
