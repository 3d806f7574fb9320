/*
 * Finds patch logs, their receipts and half-made files in a folder by name. log_index_of() accepts
 * a name only if patch_log_name() spells the index back the same way, so the two must stay in
 * step. list_log_folder() puts each name it recognises into its group, then splits the receipts by
 * whether their log is present. It leaves the lists sorted, which has_receipt() and next_index()
 * depend on.
 */
#include "patchlog/log_folder.h"

#include "patchlog/log_format.h"
#include "platform/ascii.h"
#include "platform/directory_listing.h"
#include "support/paths.h"

#include <algorithm>

namespace cdrm {
namespace {

const std::string partial_prefixes[] = {"tiger_patch.log.partial", "tiger_patch.log.json.partial"};

// An empty text passes, which is what lets a partial name stand without a number.
bool all_digits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<int> log_index_of(const std::string& name) {
    const std::string lowered = platform::ascii_lowered(name);
    const std::string prefix = "tiger_patch";
    const std::string suffix = ".log";
    // The length is checked first so that prefix and suffix cannot overlap and the length of the
    // middle part below cannot wrap.
    if (lowered.size() < prefix.size() + suffix.size() ||
        lowered.compare(0, prefix.size(), prefix) != 0 ||
        lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits =
        lowered.substr(prefix.size(), lowered.size() - prefix.size() - suffix.size());
    // Nine digits reach 999999999 at most, which fits an int, so std::stoi cannot throw.
    if (digits.size() > 9 || !all_digits(digits)) {
        return std::nullopt;
    }
    const int index = digits.empty() ? 0 : std::stoi(digits);
    // "tiger_patch0.log" or "tiger_patch07.log" is no index's name.
    if (patch_log_name(index) != lowered) {
        return std::nullopt;
    }
    return index;
}

bool is_partial_log_name(const std::string& name) {
    for (const std::string& prefix : partial_prefixes) {
        // Case counts here, unlike in log_index_of().
        if (name.compare(0, prefix.size(), prefix) == 0 && all_digits(name.substr(prefix.size()))) {
            return true;
        }
    }
    return false;
}

bool LogFolder::has_receipt(int index) const {
    return std::binary_search(receipts.begin(), receipts.end(), index);
}

platform::Result<LogFolder> list_log_folder(const std::string& tools) {
    platform::Result<std::vector<std::string>> names = platform::directory_entries(tools);
    if (!names.ok()) {
        return {names.status, {}};
    }
    LogFolder folder;
    std::vector<int> receipts;
    for (const std::string& name : *names.value) {
        if (is_partial_log_name(name)) {
            folder.partials.push_back(name);
            continue;
        }
        const std::string suffix = ".json";
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::optional<int> index =
                log_index_of(name.substr(0, name.size() - suffix.size()));
            if (index &&
                platform::entry_exists(join_path(tools, patch_log_name(*index) + suffix))) {
                receipts.push_back(*index);
            }
            continue;
        }
        const std::optional<int> index = log_index_of(name);
        // Where names are told apart by case, only the name the tool writes is a log.
        if (index && platform::entry_exists(join_path(tools, patch_log_name(*index)))) {
            folder.indexes.push_back(*index);
        }
    }
    std::sort(folder.indexes.begin(), folder.indexes.end());
    // Where case tells names apart, tiger_patch7.log and Tiger_Patch7.log can both be listed, and
    // both pass the check above because the first exists; index 7 must still appear once.
    folder.indexes.erase(std::unique(folder.indexes.begin(), folder.indexes.end()),
                         folder.indexes.end());
    std::sort(folder.partials.begin(), folder.partials.end());
    std::sort(receipts.begin(), receipts.end());
    // This waits until the listing is complete, since a receipt may be listed before its log.
    // Walking the sorted receipts leaves both resulting groups in ascending order of index.
    for (const int index : receipts) {
        if (std::binary_search(folder.indexes.begin(), folder.indexes.end(), index)) {
            folder.receipts.push_back(index);
        } else {
            folder.orphans.push_back(patch_log_name(index) + ".json");
        }
    }
    return {{}, std::move(folder)};
}

} // namespace cdrm
