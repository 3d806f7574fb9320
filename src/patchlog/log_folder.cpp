/*
 * Sorts the names found in a Tools folder into logs, receipts, half-made files, receipts without a
 * log, and names that merely resemble these. The recognisers accept a name only if it is exactly
 * what the tool would write for that number, so reading and making names must change together. The
 * listing goes over the names once, holding receipts back until the logs are known and sorted,
 * because a receipt's place depends on its log. The lists of logs and receipts stay sorted, which
 * the lookups and the next free index rely on.
 */
#include "patchlog/log_folder.h"

#include "patchlog/log_format.h"
#include "patchlog/receipt.h"
#include "platform/ascii.h"
#include "platform/directory_listing.h"
#include "support/paths.h"
#include "support/suggested_commands.h"
#include "support/text.h"

#include <algorithm>

namespace cdrm {
namespace {

// The name as the file system compares it with the tool's own names, which
// are all in small letters.
std::string compared(const std::string& name) {
    return platform::names_ignore_case() ? platform::ascii_lowered(name) : name;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether `name` is `base` followed by one of the attempts' numbers.
bool is_partial_of(const std::string& name, const char* base) {
    const std::string text = compared(name);
    if (!starts_with(text, base)) {
        return false;
    }
    // The rest is compared with the text of each number, not parsed, so "01" and "100" are
    // refused: the names end at 99, and attempt 0 has no digits.
    const std::string number = text.substr(std::string(base).size());
    for (int attempt = 0; attempt < partial_names; ++attempt) {
        if (number == (attempt == 0 ? std::string() : decimal_text(attempt))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string partial_name(const char* base, int attempt) {
    return std::string(base) + (attempt == 0 ? std::string() : decimal_text(attempt));
}

std::optional<int> log_index_of(const std::string& name) {
    const std::string text = compared(name);
    const std::string prefix = "tiger_patch";
    const std::string suffix = ".log";
    if (text.size() < prefix.size() + suffix.size() || !starts_with(text, prefix) ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    const std::string most = decimal_text(max_log_index);
    // The length test comes before the conversion: at most nine digits reach std::stoi, so it
    // cannot overflow an int or throw. No digits at all is allowed here and means index 0.
    if (digits.size() > most.size() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int index = digits.empty() ? 0 : std::stoi(digits);
    // "tiger_patch0.log" or "tiger_patch07.log" is no index's name.
    if (index > max_log_index || patch_log_name(index) != text) {
        return std::nullopt;
    }
    return index;
}

std::optional<int> receipt_index_of(const std::string& name) {
    // The ending is taken from receipt_name with an empty log name, so it follows that function if
    // the form of receipt names changes.
    const std::string suffix = receipt_name("");
    const std::string text = compared(name);
    if (text.size() <= suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    // What stands before the ending must itself be a log's name. It is cut from the name as given,
    // since log_index_of folds the case itself.
    return log_index_of(name.substr(0, name.size() - suffix.size()));
}

bool is_partial_log_name(const std::string& name) {
    return is_partial_of(name, log_partial_base);
}

bool is_partial_receipt_name(const std::string& name) {
    return is_partial_of(name, receipt_partial_base);
}

bool looks_like_tool_name(const std::string& name) {
    return starts_with(compared(name), "tiger_patch");
}

namespace {

// The folder above `folder`, as a full path.
std::string parent_of(const std::string& folder) {
    std::string path = folder.empty() || folder == "." ? platform::current_directory()
                                                       : platform::full_path(folder);
    // Trailing separators and "/." parts are stripped until neither is left, or the cut below
    // would remove them instead of the last folder: "/game/Tools/./" becomes "/game/Tools/.", then
    // "/game/Tools".
    for (;;) {
        if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
            path.pop_back();
        } else if (path.size() > 2 && path.back() == '.' &&
                   (path[path.size() - 2] == '/' || path[path.size() - 2] == '\\')) {
            path.resize(path.size() - 2);
        } else {
            break;
        }
    }
    const std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) {
        return path;
    }
    // A separator at the very start is kept, so the parent of "/Tools" is "/" and not an empty
    // path.
    std::string parent = path.substr(0, cut == 0 ? 1 : cut);
    // "C:\Tools" is cut to "C:", which on Windows means the current folder of that drive; the
    // separator added makes it the root.
    if (!parent.empty() && parent.back() == ':') {
        parent += platform::path_separator();
    }
    return with_native_separators(parent);
}

} // namespace

std::string where_the_game_folder_is(
    const std::string& folder, const std::string& shown,
    const std::function<std::vector<std::string>(const std::string& game)>& command) {
    // Asks the file system whether "..", then "Tools", leads back to the same folder. This also
    // works for "." and for other spellings of the path, where comparing names would not. If the
    // question fails, the general advice below is given.
    const platform::Result<bool> inside =
        platform::same_entry(join_path(join_path(folder, ".."), "Tools"), folder);
    if (inside.ok() && *inside.value) {
        const std::string game = parent_of(folder);
        // From inside Tools, "cd .." is what a person types.
        const std::string reached = folder.empty() || folder == "." ? ".." : game;
        return formatted("%s looks like the Tools folder of the game folder %s: to run it there, "
                         "type in this folder: %s",
                         shown.c_str(), game.c_str(),
                         typed_in_this_folder(reached, command(reached)).c_str());
    }
    return "run it in the folder that holds Tools and the bigfile archives";
}

bool LogFolder::has_log(int index) const {
    // Binary search needs the ascending order that list_log_folder leaves; code that fills the
    // list in another way must sort it.
    return std::binary_search(indexes.begin(), indexes.end(), index);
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
    std::vector<std::pair<int, std::string>> receipts;
    for (const std::string& name : *names.value) {
        // The order of the tests matters: the exact names come first, because the last test, on
        // the beginning alone, would also take them as foreign. A name that passes none of the
        // tests is left out of the result.
        if (const std::optional<int> index = log_index_of(name)) {
            folder.indexes.push_back(*index);
        } else if (const std::optional<int> receipt = receipt_index_of(name)) {
            receipts.emplace_back(*receipt, name);
        } else if (is_partial_log_name(name) || is_partial_receipt_name(name)) {
            // Only a file the tool made can be its leftover; a link or a folder
            // of that name is someone else's.
            if (platform::entry_kind(join_path(tools, name)) == platform::EntryKind::regular) {
                folder.partials.push_back(name);
            } else {
                folder.foreign.push_back({name, ForeignEntry::Kind::not_a_file});
            }
        } else if (looks_like_tool_name(name)) {
            folder.foreign.push_back({name, ForeignEntry::Kind::not_a_tool_name});
        }
    }
    std::sort(folder.indexes.begin(), folder.indexes.end());
    // Where case is ignored in names, two spellings such as "Tiger_Patch.log" and
    // "tiger_patch.log" give the same index; it is kept once.
    folder.indexes.erase(std::unique(folder.indexes.begin(), folder.indexes.end()),
                         folder.indexes.end());
    // This is text order, not number order: "tiger_patch.log.partial10" comes before
    // "tiger_patch.log.partial2".
    std::sort(folder.partials.begin(), folder.partials.end());
    std::sort(receipts.begin(), receipts.end());
    for (const auto& [index, name] : receipts) {
        // Needs the complete, sorted indexes, which is why receipts wait for this second loop: a
        // directory may list a receipt before its log. The kind of entry is looked up only for a
        // receipt without a log.
        if (folder.has_log(index)) {
            folder.receipts.push_back(index);
        } else if (platform::entry_kind(join_path(tools, name)) == platform::EntryKind::regular) {
            folder.orphans.push_back(index);
        } else {
            folder.foreign.push_back({name, ForeignEntry::Kind::not_a_file});
        }
    }
    // Both loops add foreign entries, so they are put in name order once the second has ended.
    std::sort(folder.foreign.begin(), folder.foreign.end(),
              [](const ForeignEntry& a, const ForeignEntry& b) { return a.name < b.name; });
    return {{}, std::move(folder)};
}

} // namespace cdrm
