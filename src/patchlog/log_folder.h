// The patch logs in a Tools folder, as patch mode numbers them and the reversal
// walks them: by the names that are there, never by counting up to a gap.
#pragma once

#include "platform/files.h"

#include <optional>
#include <string>
#include <vector>

namespace cdrm {

/// The log index that `name` is the name of ("tiger_patch.log" is 0,
/// "tiger_patch7.log" is 7), ASCII case ignored; nothing for any other name.
std::optional<int> log_index_of(const std::string& name);

/// True for the names a run gives the files it writes in Tools before they are
/// whole ("tiger_patch.log.partial", "tiger_patch.log.partial1", ..., and the
/// same with ".json" for receipts).
bool is_partial_log_name(const std::string& name);

struct LogFolder {
    std::vector<int> indexes;          ///< the logs there, lowest index first
    std::vector<int> receipts;         ///< the logs among them that have a receipt
    std::vector<std::string> partials; ///< half-made logs and receipts of stopped runs
    std::vector<std::string> orphans;  ///< receipts whose log is not there

    bool has_receipt(int index) const;

    /// The index a new log takes: above every log there.
    int next_index() const { return indexes.empty() ? 0 : indexes.back() + 1; }
};

/// Lists the logs in `tools`. Problem::not_found when there is no such folder.
[[nodiscard]] platform::Result<LogFolder> list_log_folder(const std::string& tools);

} // namespace cdrm
