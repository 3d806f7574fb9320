/*
 * Writes a receipt as JSON text and reads it back, and makes the hashes, the patch id and the time
 * that go with it. receipt_text and parse_receipt must agree on every key and type, so a change to
 * one needs the same change in the other. Hashes are 128-bit XXH3 values in 32 hexadecimal digits,
 * whether taken from a source, a string or text added piece by piece, and are stored beside the
 * name of their algorithm.
 */
#include "patchlog/receipt.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace cdrm {
namespace {

using Json = nlohmann::ordered_json;

// Compared as a whole when a receipt is read, so changing it makes receipts already written
// unreadable.
const char* const format_name = "cdrm_injector receipt/1";

std::string hex_of(XXH128_hash_t hash) {
    // Room for 32 digits and the closing NUL. Both halves are padded with zeros, the high one
    // first, so equal hashes give equal text: a high half of 1 and a low half of 255 end in "1"
    // and "ff" after their zeros.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    return text;
}

Json hash_json(const std::string& value) {
    return Json{{"algorithm", hash_algorithm}, {"value", value}};
}

// The hash's value, when it is one of the algorithm this tool uses.
std::string hash_value(const Json& hash) {
    // A hash of another algorithm comes back empty rather than as an error, and parse_receipt
    // refuses the receipt for it.
    if (!hash.is_object() || hash.value("algorithm", "") != hash_algorithm) {
        return {};
    }
    return hash.value("value", "");
}

} // namespace

std::string receipt_name(const std::string& log_name) {
    return log_name + ".json";
}

std::optional<std::string> hash_of(const ByteSource& source, std::int64_t position,
                                   std::int64_t count) {
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr) {
        return std::nullopt;
    }
    XXH3_128bits_reset(state);
    std::vector<unsigned char> chunk(std::size_t{1} << 17);
    bool whole = true;
    // A count of 300,000 is read as 131,072, 131,072 and 37,856 bytes. A count of 0 reads nothing
    // and gives the hash of empty input.
    for (std::int64_t at = 0; at < count && whole;) {
        const auto length = static_cast<std::size_t>(
            std::min<std::int64_t>(count - at, static_cast<std::int64_t>(chunk.size())));
        whole = source.read(position + at, chunk.data(), length);
        if (whole) {
            XXH3_128bits_update(state, chunk.data(), length);
        }
        at += static_cast<std::int64_t>(length);
    }
    // The digest is taken even after a failed read, so that the state is freed in one place; the
    // value is then dropped.
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    if (!whole) {
        return std::nullopt;
    }
    return hex_of(hash);
}

std::string hash_of(const std::string& text) {
    // Gives the same value as TextHasher does for the same bytes, however they were split between
    // calls to add.
    return hex_of(XXH3_128bits(text.data(), text.size()));
}

TextHasher::TextHasher() : state_(XXH3_createState()) {
    // Creating the state can fail for want of memory, so add and value test for null as well.
    if (state_ != nullptr) {
        XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
    }
}

TextHasher::~TextHasher() {
    XXH3_freeState(static_cast<XXH3_state_t*>(state_));
}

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

std::string new_patch_id() {
    std::random_device random;
    char text[33];
    // Four random numbers of eight digits each fill the 32 places before the NUL.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

std::string time_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // gmtime may return storage that later calls overwrite, so the result is used at once. If it
    // is null, the text stays "unknown".
    const std::tm* utc = std::gmtime(&now);
    char text[32] = "unknown";
    if (utc != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    return text;
}

std::string receipt_text(const Receipt& receipt) {
    // The ordered JSON type keeps keys in the order they are assigned, so the order of these lines
    // is the order in the text.
    Json document;
    document["format"] = format_name;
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
    // Bytes that are not valid UTF-8, in an argument for instance, are replaced instead of making
    // dump throw; such a string does not read back as it was.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<Receipt> parse_receipt(const std::string& text, std::string& why) {
    // With exceptions turned off, text that does not parse yields a discarded value, which the
    // next line tests for.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        why = "it is no JSON document";
        return std::nullopt;
    }
    if (document.value("format", "") != format_name) {
        why = "it is not a receipt of this tool's format";
        return std::nullopt;
    }
    // Every field must be there with its type: a receipt is only written whole.
    try {
        // A missing key and a wrong type both throw errors derived from Json::exception, so a
        // single handler covers every field, including those of the nested objects.
        Receipt receipt;
        receipt.patch_id = document.at("patch_id").get<std::string>();
        receipt.time = document.at("time").get<std::string>();
        receipt.tool_version = document.at("tool_version").get<std::string>();
        receipt.arguments = document.at("arguments").get<std::vector<std::string>>();
        receipt.resolved = document.at("resolved").get<std::vector<std::string>>();
        receipt.asset = document.at("asset").get<std::string>();
        const Json& archive = document.at("archive");
        receipt.archive_name = archive.at("name").get<std::string>();
        receipt.original_size = archive.at("size_before").get<std::uint32_t>();
        receipt.patched_size = archive.at("size_after").get<std::uint32_t>();
        const Json& block = document.at("block");
        receipt.block_offset = block.at("offset").get<std::uint32_t>();
        receipt.block_size = block.at("size").get<std::uint32_t>();
        receipt.block_hash = hash_value(block.at("hash"));
        receipt.records = document.at("records").get<std::uint64_t>();
        receipt.log_hash = hash_value(document.at("log").at("hash"));
        if (receipt.block_hash.empty() || receipt.log_hash.empty()) {
            why = std::string("its hashes are not ") + hash_algorithm;
            return std::nullopt;
        }
        return receipt;
    } catch (const Json::exception&) {
        why = "a field is missing or of the wrong type";
        return std::nullopt;
    }
}

} // namespace cdrm
