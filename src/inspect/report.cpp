#include "inspect/report.h"

#include "platform/files.h"
#include "support/text.h"

namespace cdrm::inspect {

Json json_document() {
    Json document;
    document["schema"] = json_schema;
    return document;
}

Json error_document(const char* code, const std::string& message) {
    std::string line = message;
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    Json document = json_document();
    document["error"] = code;
    document["message"] = line;
    return document;
}

std::string json_text(const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool folder_held_by_a_run(const std::string& folder) {
    const platform::Result<platform::DirectoryLock> lock = platform::lock_directory(folder);
    return !lock.ok() && lock.status.problem() == platform::Problem::busy;
}

bool archive_held_by_a_run(const std::string& path) {
    // A run holds the archive open for writing; one that may only be read can
    // be locked all the same.
    platform::Result<platform::File> file =
        platform::open_regular(path, platform::Access::read_write);
    if (!file.ok()) {
        file = platform::open_regular(path, platform::Access::read);
    }
    if (!file.ok()) {
        return false;
    }
    const platform::Status locked = file.value->try_lock();
    return !locked.ok() && locked.problem() == platform::Problem::busy;
}

std::string hex8(std::uint32_t value) {
    return formatted("%08x", static_cast<unsigned>(value));
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string spoken_list(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? " and " : ", ";
        }
        text += items[i];
    }
    return text;
}

} // namespace cdrm::inspect
