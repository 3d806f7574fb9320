/*
 * Writes the JSON receipt that accompanies a patch log, reads it back strictly, and compares it
 * with the folders it speaks of. Writing and parsing share one layout of field names, so a field
 * changed in one must change in the other. Hashes travel as fixed-width lowercase hexadecimal
 * text, whether taken from a source, a string or pieces added one after another. Reading goes from
 * size checks through JSON parsing to field checks, and the first fault becomes the reason given
 * to the caller. The folder comparisons at the end work on a receipt that has passed all this.
 */
#include "patchlog/receipt.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include "patchlog/log_folder.h"
#include "patchlog/log_format.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace cdrm {
namespace {

using Json = nlohmann::ordered_json;

// The high half comes first and both are padded with zeros, so the text has 32 digits whatever the
// value: a high half of 0 and a low half of 0xab give thirty zeros and then "ab". The reader
// refuses any other length.
std::string hex_of(XXH128_hash_t hash) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    return text;
}

// The algorithm is stored beside the value so that a reader can refuse a hash made another way
// instead of finding a mismatch.
Json hash_json(const std::string& value) {
    return Json{{"algorithm", hash_algorithm}, {"value", value}};
}

Json removal_json(const Removal& removal) {
    return Json{{"time", removal.time},
                {"tool_version", removal.tool_version},
                {"archive_size", removal.archive_size},
                {"newer_logs", removal.newer_logs}};
}

// With the replace handler, bytes that are not valid UTF-8, as a path may hold, become replacement
// characters; the default handler would throw. Such a text therefore does not read back byte for
// byte. The ordered JSON type keeps the fields in the order they were set.
std::string receipt_dump(const Json& document) {
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace

std::string receipt_name(const std::string& log_name) {
    return log_name + ".json";
}

// Gives nothing when the hash's state cannot be made or a read fails, never the hash of a part.
// Hashing in one go and hashing in pieces give the same value, so it does not matter which way a
// source is taken.
std::optional<std::string> hash_of(const ByteSource& source, std::int64_t position,
                                   std::int64_t count) {
    // A text held in memory is hashed where it lies.
    if (count >= 0 &&
        static_cast<std::uint64_t>(count) <= std::numeric_limits<std::size_t>::max()) {
        if (const unsigned char* bytes = source.view(position, static_cast<std::size_t>(count))) {
            return hex_of(XXH3_128bits(bytes, static_cast<std::size_t>(count)));
        }
    }
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr) {
        return std::nullopt;
    }
    XXH3_128bits_reset(state);
    // Pieces of 128 KiB bound the memory used for a block of any size. A count of 300000 is read
    // as 131072, 131072 and 37856 bytes.
    constexpr std::size_t piece = std::size_t{1} << 17;
    const std::unique_ptr<unsigned char[]> chunk(new unsigned char[piece]);
    bool whole = true;
    for (std::int64_t at = 0; at < count && whole;) {
        const auto length = static_cast<std::size_t>(
            std::min<std::int64_t>(count - at, static_cast<std::int64_t>(piece)));
        // A piece enters the hash only after it was read whole; a failed read ends the loop
        // through its condition.
        whole = source.read(position + at, chunk.get(), length);
        if (whole) {
            XXH3_128bits_update(state, chunk.get(), length);
        }
        at += static_cast<std::int64_t>(length);
    }
    // The digest is taken and the state freed before the outcome is looked at, so a failed read
    // does not leak the state. Its digest is then thrown away.
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    if (!whole) {
        return std::nullopt;
    }
    return hex_of(hash);
}

std::string hash_of(const std::string& text) {
    return hex_of(XXH3_128bits(text.data(), text.size()));
}

// The state may be missing when memory is short. The object can still be used: add then does
// nothing and value gives a text that is no hash.
TextHasher::TextHasher() : state_(XXH3_createState()) {
    if (state_ != nullptr) {
        XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
    }
}

TextHasher::~TextHasher() {
    XXH3_freeState(static_cast<XXH3_state_t*>(state_));
}

// How the text is cut makes no difference: adding "ab" and then "c" gives the hash of "abc", as
// hash_of gives it for the whole string.
void TextHasher::add(std::string_view text) {
    if (state_ != nullptr) {
        XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), text.data(), text.size());
    }
}

std::string TextHasher::value() const {
    // Without the hash's state no value matches, and the reversal keeps the log.
    return state_ != nullptr ? hex_of(XXH3_128bits_digest(static_cast<XXH3_state_t*>(state_)))
                             : std::string(32, '-');
}

// Four draws of eight padded digits each make 32 characters, and the buffer has one more for the
// closing zero.
std::string new_patch_id() {
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

std::string time_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm* utc = std::gmtime(&now);
    // Stays as it is when the time cannot be converted. The reader asks only that the time be
    // text, so a receipt with this word still parses.
    char text[32] = "unknown";
    if (utc != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    return text;
}

// The nesting here is what parse_receipt names with dots: "size_before" inside "archive" is read
// as "archive.size_before". The removal is left out altogether when there is none, since the
// reader takes the key's presence as the sign of one.
std::string receipt_text(const Receipt& receipt) {
    Json document;
    document["format"] = receipt_format;
    document["patch_id"] = receipt.patch_id;
    document["time"] = receipt.time;
    document["tool_version"] = receipt.tool_version;
    document["arguments"] = receipt.arguments;
    document["resolved"] = receipt.resolved;
    document["asset"] = receipt.asset;
    document["archive"] = {{"name", receipt.archive_name},
                           {"size_before", receipt.original_size},
                           {"size_after", receipt.patched_size}};
    document["block"] = {{"offset", receipt.block_offset},
                         {"size", receipt.block_size},
                         {"hash", hash_json(receipt.block_hash)}};
    document["records"] = receipt.records;
    document["log"] = {{"hash", hash_json(receipt.log_hash)}};
    if (receipt.removal) {
        document["removal"] = removal_json(*receipt.removal);
    }
    return receipt_dump(document);
}

// Edits the document instead of rebuilding it from a Receipt, so fields that the parser does not
// know survive. A removal already there is replaced in its place, and a new one goes last. Only
// the outer shape is checked: any JSON object is accepted.
std::optional<std::string> receipt_text_with_removal(const std::string& text,
                                                     const Removal& removal) {
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    document["removal"] = removal_json(removal);
    return receipt_dump(document);
}

namespace {

// Reads a receipt field by field, each checked for its type and range, and
// remembers the first that fails; nothing in it throws.
class FieldReader {
public:
    // Only a reference is kept, so the document must outlive the reader and the pointers that at
    // returns.
    explicit FieldReader(const Json& document) : document_(document) {}

    // Looks at the top level only and records no fault, which makes it the way to ask for an
    // optional field.
    bool has(const char* key) const {
        return document_.is_object() && document_.find(key) != document_.end();
    }

    // Follows a path one key at a time. For "archive.name" it gathers "archive", looks it up at
    // the dot, starts a new key, and returns what "name" leads to at the closing zero. A missing
    // key, or a step into something that is no object, is noted as a fault and gives null.
    const Json* at(const char* path) {
        const Json* value = &document_;
        std::string key;
        for (const char* c = path;; ++c) {
            if (*c != '.' && *c != '\0') {
                key += *c;
                continue;
            }
            const auto found = value->is_object() ? value->find(key) : value->end();
            if (!value->is_object() || found == value->end()) {
                fail(path, "is missing");
                return nullptr;
            }
            value = &*found;
            key.clear();
            if (*c == '\0') {
                return value;
            }
        }
    }

    // On a fault the target keeps what it held, so callers must ask ok() before using it. A
    // missing field was already noted by at.
    void text(const char* path, std::string& into) {
        const Json* value = at(path);
        if (value != nullptr && !value->is_string()) {
            fail(path, "is not text");
        } else if (value != nullptr) {
            into = value->get_ref<const std::string&>();
        }
    }

    // The length must match exactly, and nothing is added unless the whole list passes. Empty
    // texts are allowed.
    void texts(const char* path, std::size_t count, std::vector<std::string>& into) {
        const Json* value = at(path);
        if (value == nullptr) {
            return;
        }
        if (!value->is_array() || value->size() != count ||
            !std::all_of(value->begin(), value->end(),
                         [](const Json& each) { return each.is_string(); })) {
            fail(path, ("is not a list of " + std::to_string(count) + " texts").c_str());
            return;
        }
        for (const Json& each : *value) {
            into.push_back(each.get_ref<const std::string&>());
        }
    }

    template <typename Number> void number(const char* path, Number& into) {
        const Json* value = at(path);
        if (value == nullptr) {
            return;
        }
        // A negative number, a fraction or one beyond the type's range is no
        // size or offset the tool wrote.
        if (!value->is_number_unsigned() ||
            value->get<std::uint64_t>() > std::numeric_limits<Number>::max()) {
            fail(path,
                 formatted("is not a whole number from 0 to %llu",
                           static_cast<unsigned long long>(std::numeric_limits<Number>::max()))
                     .c_str());
            return;
        }
        into = static_cast<Number>(value->get<std::uint64_t>());
    }

    void hash(const char* path, std::string& into) {
        const std::string algorithm = std::string(path) + ".algorithm";
        const std::string value = std::string(path) + ".value";
        std::string name;
        text(algorithm.c_str(), name);
        text(value.c_str(), into);
        // The values are judged only while no fault is noted, so a missing algorithm is reported
        // as missing and not as the wrong one. Capital digits are refused because hex_of writes
        // small ones, and hashes are compared as text.
        if (ok() && name != hash_algorithm) {
            fail(algorithm.c_str(), (std::string("is not ") + hash_algorithm).c_str());
        } else if (ok() && (into.size() != 32 ||
                            into.find_first_not_of("0123456789abcdef") != std::string::npos)) {
            fail(value.c_str(), "is not 32 hexadecimal digits");
        }
    }

    // The names of patch logs, at least one: a removal is written only below a newer log.
    void log_names(const char* path, std::vector<std::string>& into) {
        const Json* value = at(path);
        if (value == nullptr) {
            return;
        }
        const bool names =
            value->is_array() && !value->empty() &&
            std::all_of(value->begin(), value->end(), [](const Json& each) {
                return each.is_string() &&
                       log_index_of(each.get_ref<const std::string&>()).has_value() &&
                       each.get_ref<const std::string&>() ==
                           patch_log_name(*log_index_of(each.get_ref<const std::string&>()));
            });
        if (!names) {
            fail(path, "is not a list of the names of patch logs");
            return;
        }
        for (const Json& each : *value) {
            into.push_back(each.get_ref<const std::string&>());
        }
    }

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Later faults are dropped, so the reason names the first field that failed, in the order
    // parse_receipt asks for them.
    void fail(const char* path, const char* what) {
        if (why_.empty()) {
            why_ = formatted("its field \"%s\" %s", path, what);
        }
    }

private:
    const Json& document_;
    std::string why_;
};

} // namespace

// Sets `why` only when it returns nothing. The format is checked before any field, so that a
// foreign JSON document is called that and not blamed for a missing field.
std::optional<Receipt> parse_receipt(const std::string& text, std::string& why) {
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        why = "it is no JSON document";
        return std::nullopt;
    }
    const auto format = document.find("format");
    if (format == document.end() || !format->is_string() ||
        format->get_ref<const std::string&>() != receipt_format) {
        why = "it is not a receipt of this tool's format";
        return std::nullopt;
    }
    // Every field must be there with its type: a receipt is only written whole.
    FieldReader fields(document);
    Receipt receipt;
    fields.text("patch_id", receipt.patch_id);
    fields.text("time", receipt.time);
    fields.text("tool_version", receipt.tool_version);
    // The exact count also ensures that the resolved list is not empty, which receipt_game_folder
    // relies on.
    fields.texts("arguments", 7, receipt.arguments);
    fields.texts("resolved", 7, receipt.resolved);
    fields.text("asset", receipt.asset);
    fields.text("archive.name", receipt.archive_name);
    fields.number("archive.size_before", receipt.original_size);
    fields.number("archive.size_after", receipt.patched_size);
    fields.number("block.offset", receipt.block_offset);
    fields.number("block.size", receipt.block_size);
    fields.hash("block.hash", receipt.block_hash);
    fields.number("records", receipt.records);
    fields.hash("log.hash", receipt.log_hash);
    // A receipt without a removal is whole, but one that has the key must have all of its parts,
    // or the entire receipt is refused.
    if (fields.has("removal")) {
        Removal removal;
        fields.text("removal.time", removal.time);
        fields.text("removal.tool_version", removal.tool_version);
        fields.number("removal.archive_size", removal.archive_size);
        // The type alone would let through sizes up to its own maximum, so the limit is set here:
        // 2147483647 passes and 2147483648 does not. Asking ok() first keeps the test to a number
        // that was really read.
        if (fields.ok() && removal.archive_size >= (std::uint32_t{1} << 31)) {
            fields.fail("removal.archive_size", "is not below 2147483648, as every archive is");
        }
        fields.log_names("removal.newer_logs", removal.newer_logs);
        receipt.removal = std::move(removal);
    }
    // The fields are asked for without stopping at a fault, so the receipt may be half filled here
    // and must not be handed out.
    if (!fields.ok()) {
        why = fields.why();
        return std::nullopt;
    }
    return receipt;
}

// Ends in one of three ways: marked empty, with a problem in words, or with a receipt. An empty
// file gets no problem text, so callers must look at that mark too.
ReceiptFile read_receipt_file(const ByteSource& file) {
    ReceiptFile read;
    if (file.size() == 0) {
        read.empty = true;
        return read;
    }
    // The limit of 1 MiB is applied before memory is taken for the text. A file of exactly 1048576
    // bytes is still read.
    constexpr std::int64_t largest = std::int64_t{1} << 20;
    if (file.size() > largest) {
        read.problem = "it is far larger than a receipt";
        return read;
    }
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    if (!file.read(0, text.data(), text.size())) {
        read.problem = "it cannot be read";
        return read;
    }
    // The parser writes its reason straight into the problem, which stays blank when it succeeds.
    read.receipt = parse_receipt(text, read.problem);
    return read;
}

// The list must have a first entry. Parsing sees to that; a receipt filled by hand must do so
// itself. The reference lasts no longer than the receipt.
const std::string& receipt_game_folder(const Receipt& receipt) {
    return receipt.resolved.front();
}

bool receipt_names_folder(const Receipt& receipt, const std::string& game_dir) {
    // By identity: the same folder under another spelling, a drive letter or
    // a link is this folder; a folder that is gone, or another, is not.
    const platform::Result<bool> same =
        platform::same_entry(receipt_game_folder(receipt), game_dir);
    // A comparison that fails counts as not the same folder.
    return same.ok() && *same.value;
}

// Tells whether the receipt at hand duplicates one that still lies in the Tools folder of the game
// it names. `name` is the receipt's file name, and `with_log` asks that the log lie there too.
bool copy_of_one_kept_in_its_folder(const Receipt& receipt, const std::string& name,
                                    const std::string& tools, bool with_log) {
    const std::string theirs = join_path(receipt_game_folder(receipt), "Tools");
    const platform::Result<bool> shared = platform::same_entry(theirs, tools);
    // When both are one folder, the file found there would be this very receipt and would match
    // itself, so that is no copy. Folders that cannot be compared give false as well.
    if (!shared.ok() || *shared.value) {
        return false;
    }
    const platform::Result<ReadableFile> file = open_for_reading(join_path(theirs, name));
    if (!file.ok()) {
        return false;
    }
    const ReceiptFile other = read_receipt_file(*file.value);
    // Cuts the ending that receipt_name adds, measured by naming an empty log: ".json" is 5
    // characters, so "a.log.json" gives "a.log". The name must have that ending.
    const std::string log_name = name.substr(0, name.size() - receipt_name("").size());
    // The patch's id and the log's hash must both agree, so another patch's receipt under the same
    // file name does not count. One that is empty or does not parse has no receipt and gives
    // false.
    return other.receipt && other.receipt->patch_id == receipt.patch_id &&
           other.receipt->log_hash == receipt.log_hash &&
           (!with_log || platform::entry_exists(join_path(theirs, log_name)));
}

} // namespace cdrm
