// The receipt beside a patch log: what the patch was (its arguments, the files
// they resolved to, the block it appended) and hashes that let a reversal tell
// an edited log or a replaced block. "tiger_patchN.log.json" beside
// "tiger_patchN.log"; the log's own format does not change, and a log without
// a receipt (from an older run or another tool) is judged as before.
#pragma once

#include "formats/byte_source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cdrm {

/// The receipt's file name for a log's file name.
std::string receipt_name(const std::string& log_name);

/// The receipt's "format" member; docs/receipt.md describes the format.
inline constexpr const char* receipt_format = "cdrm_injector receipt/1";
inline constexpr const char* hash_algorithm = "XXH3-128";

/// The XXH3-128 hash of `count` bytes of `source` from `position`, as 32
/// hexadecimal digits; nothing when they cannot all be read.
std::optional<std::string> hash_of(const ByteSource& source, std::int64_t position,
                                   std::int64_t count);
std::string hash_of(const std::string& text);

/// The hash of a text given a piece at a time.
class TextHasher {
public:
    TextHasher();
    ~TextHasher();
    TextHasher(const TextHasher&) = delete;
    TextHasher& operator=(const TextHasher&) = delete;
    void add(std::string_view text);
    /// The hash of everything added, as 32 hexadecimal digits.
    std::string value() const;

private:
    void* state_;
};

/// What a removal of the patch alone wrote into its receipt, before it wrote
/// the old values back: the newer patches of the archive stayed, and so did
/// the patch's block, as unused bytes, until they are undone.
struct Removal {
    std::string time; ///< UTC, ISO 8601
    std::string tool_version;
    std::uint32_t archive_size = 0;      ///< the archive's size then
    std::vector<std::string> newer_logs; ///< the newer logs of the archive then, by file name
};

struct Receipt {
    std::string patch_id; ///< 32 hexadecimal digits, random
    std::string time;     ///< UTC, ISO 8601
    std::string tool_version;
    std::vector<std::string> arguments; ///< the seven, as given
    std::vector<std::string> resolved;  ///< the same, paths made full
    std::string asset; ///< the asset measured (on a name file's route, the named one)
    std::string archive_name;
    std::uint32_t original_size = 0;
    std::uint32_t patched_size = 0;
    std::uint32_t block_offset = 0;
    std::uint32_t block_size = 0;
    std::string block_hash;
    std::uint64_t records = 0;
    std::string log_hash;
    std::optional<Removal> removal; ///< once the patch was removed alone
};

/// A new patch id: 128 random bits.
std::string new_patch_id();

/// The time now, UTC, as "2026-12-24T17:05:00Z".
std::string time_now();

std::string receipt_text(const Receipt& receipt);

/// The receipt's text with `removal` set, every other member as it was (also
/// one this version does not know); nothing when the text is no JSON object.
std::optional<std::string> receipt_text_with_removal(const std::string& text,
                                                     const Removal& removal);

/// Reads a receipt, every field checked for its type and range; nothing, with
/// `why` set (naming the field at fault), when the text is not one.
std::optional<Receipt> parse_receipt(const std::string& text, std::string& why);

/// A receipt file as read: empty (a name a stopped patch reserved, holding no
/// check yet), a receipt, or neither, and then why not.
struct ReceiptFile {
    bool empty = false;
    std::optional<Receipt> receipt;
    std::string problem;
};

/// Reads a receipt file whole (a receipt is a page of text: a file far larger
/// is none).
ReceiptFile read_receipt_file(const ByteSource& file);

/// The game folder the receipt's patch was made in, as a full path.
const std::string& receipt_game_folder(const Receipt& receipt);

/// True when the receipt's game folder is `game_dir`, by identity: a folder
/// that is gone, or another one, is not.
bool receipt_names_folder(const Receipt& receipt, const std::string& game_dir);

/// True when the receipt `name` in `tools`, which names another game folder,
/// is a copy of one that folder's own Tools (another folder than `tools`) still
/// holds: the same patch, and there with its log when `with_log` is set. Such
/// a copy, and its log, is no undo the other folder could lose.
bool copy_of_one_kept_in_its_folder(const Receipt& receipt, const std::string& name,
                                    const std::string& tools, bool with_log);

} // namespace cdrm
