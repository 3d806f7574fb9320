// The inspector's archive listing on arbitrary archive bytes (the archive-walk
// target's corpus): whatever they hold, a report or a stop with a message, in
// text and JSON alike, never a crash.
#include "fuzz_support.h"
#include "inspect/archive_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = cdrm::fuzz::scratch_path("bigfile.000.tiger");
    // The walk target's first three bytes steer it; here they are archive bytes too.
    if (!cdrm::fuzz::write_input(path, data, size)) {
        return 0;
    }
    const cdrm::Staged<cdrm::inspect::ArchiveReport> report = cdrm::inspect::inspect_archive(path);
    if (report.ok()) {
        const cdrm::inspect::Output nowhere = [](std::string_view) {};
        (void)cdrm::inspect::archive_text(*report.value, nowhere);
        (void)cdrm::inspect::archive_json(*report.value, nowhere);
    }
    return 0;
}
