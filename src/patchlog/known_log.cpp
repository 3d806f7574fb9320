/*
 * Reads the logs of a Tools folder, with their receipts, into KnownLog values before any of them
 * is judged. read_known_logs goes through the indexes a LogFolder lists, opens each log through
 * the ReadMedium it was given, summarizes the text and then reads the receipt. A log or receipt
 * that cannot be opened is recorded with its reason and does not end the loop, so a caller sees a
 * problem where it would else see a gap. FilesToRead is the medium that opens the files on disk.
 */
#include "patchlog/known_log.h"

#include "patchlog/log_format.h"
#include "support/paths.h"

#include <algorithm>

namespace cdrm {
namespace {

void read_receipt(KnownLog& log, ReadMedium& medium) {
    platform::Result<ReadableFile> file = medium.open_log(log.receipt_path);
    if (!file.ok()) {
        log.receipt_problem = file.status.reason();
        return;
    }
    ReceiptFile read = read_receipt_file(*file.value);
    log.receipt_empty = read.empty;
    log.receipt = std::move(read.receipt);
    log.receipt_problem = std::move(read.problem);
}

} // namespace

std::string walk_log_path(const std::string& tools_place, int index) {
    return tools_place == "Tools" ? tools_place + "/" + patch_log_name(index)
                                  : join_path(tools_place, patch_log_name(index));
}

std::vector<KnownLog> read_known_logs(const std::string& tools_place, const LogFolder& folder,
                                      ReadMedium& medium) {
    std::vector<KnownLog> logs;
    // Declared outside the loop so that the logs draw on one budget, the lowest index first. A log
    // whose text is not held has a null `text`.
    std::int64_t budget = held_log_text_budget;
    for (const int index : folder.indexes) {
        KnownLog log;
        log.index = index;
        log.path = walk_log_path(tools_place, index);
        platform::Result<ReadableFile> file = medium.open_log(log.path);
        if (!file.ok()) {
            log.open_problem = file.status;
        } else if (file.value->size() == 0) {
            log.empty = true;
        } else {
            log.text = hold_log_text(*file.value, budget);
            // The held copy is preferred, so that the summary and the kept text come from the same
            // reading.
            log.summary = summarize_patch_log(log.text ? static_cast<const ByteSource&>(*log.text)
                                                       : *file.value);
        }
        if (folder.has_receipt(index)) {
            log.receipt_path = receipt_name(log.path);
            read_receipt(log, medium);
        }
        logs.push_back(std::move(log));
    }
    return logs;
}

bool made_in_another_folder(const KnownLog& log, const std::string& game_dir,
                            const std::string& tools) {
    // The first two tests guard the dereferences after them. A log with no receipt, or an empty
    // one, counts as made here.
    return log.receipt && !log.receipt_empty && !receipt_names_folder(*log.receipt, game_dir) &&
           !copy_of_one_kept_in_its_folder(*log.receipt, file_name_of(log.receipt_path), tools,
                                           true);
}

const KnownLog* known_log(const std::vector<KnownLog>& logs, int index) {
    const auto found = std::find_if(logs.begin(), logs.end(),
                                    [index](const KnownLog& log) { return log.index == index; });
    return found == logs.end() ? nullptr : &*found;
}

platform::Result<ReadableFile> FilesToRead::open_log(const std::string& path) {
    return open_for_reading(path);
}

platform::Result<std::unique_ptr<ByteSource>> FilesToRead::read_archive(const std::string& path) {
    platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        return {file.status, {}};
    }
    return {{}, std::make_unique<ReadableFile>(std::move(*file.value))};
}

} // namespace cdrm
