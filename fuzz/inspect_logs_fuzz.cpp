// The inspector's judgement of a game's logs on an arbitrary log against
// arbitrary archive bytes (the reversal target's input form: two bytes of log
// length, the log, then the archive). A report in text and JSON, never a crash,
// and never a change to either file.
#include "fuzz_support.h"
#include "inspect/logs_command.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    static const std::filesystem::path game = cdrm::fuzz::scratch_path("game");
    static const bool made = std::filesystem::create_directories(game / "Tools") || true;
    (void)made;
    const std::size_t log_size = std::min<std::size_t>(size - 2, data[0] | data[1] << 8);
    const std::filesystem::path log = game / "Tools" / "tiger_patch.log";
    const std::filesystem::path archive = game / "bigfile.000.tiger";
    if (!cdrm::fuzz::write_input(log.string(), data + 2, log_size) ||
        !cdrm::fuzz::write_input(archive.string(), data + 2 + log_size, size - 2 - log_size)) {
        return 0;
    }
    const cdrm::Staged<cdrm::inspect::LogsReport> report =
        cdrm::inspect::inspect_logs(game.string());
    if (report.ok()) {
        (void)cdrm::inspect::logs_text(*report.value);
        (void)cdrm::inspect::json_text(cdrm::inspect::logs_json(*report.value));
        (void)cdrm::inspect::logs_status(*report.value);
    }
    // Read only: both files hold what was written.
    if (contents(log) != std::string(reinterpret_cast<const char*>(data + 2), log_size) ||
        contents(archive).size() != size - 2 - log_size) {
        std::abort();
    }
    return 0;
}
