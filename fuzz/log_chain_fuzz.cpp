// Several logs of a game with two archives, as weeks of use leave them: patches
// of either archive, each made in memory with the tool's planner over the
// archive as it is then; patches stopped after any of their writes; reversals
// stopped after any of theirs, or run with Tools read-only; repairs that put an
// archive's original bytes back; logs damaged or deleted by hand (gaps); empty
// logs and half-made ones of stopped runs; receipts beside the logs, some of
// them malformed or naming another game folder; a log whose move a power cut
// lost (the whole log under its temporary name, an empty one under its own);
// files of users with receipts' names; game updates that replace an archive.
// Then `cdrm_inspect logs` forecasts what a reversal would do with each log and
// each leftover, and the real reversal runs on the files: each log it keeps or
// deletes, each leftover it recovers, removes or leaves, and each archive it
// leaves alone, must be as forecast. Where nothing was damaged or deleted by
// hand, the reversal must also give back both original archives and leave in
// Tools only the users' files. Or the inspector forecasts an undo down to a
// log, the removal of one patch alone, or the forget of one log, and the real
// command must go through exactly where forecast, and do to each log what the
// forecast says.
//
// Input: pairs of bytes, each an event and its argument; then, optionally, a
// command to forecast and the log it names.
#include "fixture/fixture.h"
#include "fuzz_support.h"
#include "inspect/logs_command.h"
#include "patchlog/forget.h"
#include "patchlog/leftovers.h"
#include "patchlog/log_format.h"
#include "patchlog/remove_only.h"
#include "patchlog/reversal.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

using cdrm::fuzz::Bytes;
namespace fs = std::filesystem;

struct Archive {
    std::string name;
    std::uint32_t archive_value;
    Bytes original;
};

const std::vector<Archive>& archives() {
    static const std::vector<Archive> all = [] {
        using namespace cdrm::test;
        Drm drm;
        drm.gap_size_1 = 8;
        // Old blocks beyond every block the patches append, one per section,
        // and one DRM whose first section uses the second's.
        drm.sections.resize(3);
        drm.sections[0].tag = 1;
        drm.sections[0].cdrm_offset = 0x1001800;
        drm.sections[1].cdrm_offset = 0x1000800;
        drm.sections[2].tag = 2;
        drm.sections[2].cdrm_offset = 0x1002800;
        Drm shared = drm;
        shared.sections[0].cdrm_offset = 0x1000800;
        Drm four = drm;
        four.sections.push_back({});
        return std::vector<Archive>{
            {"bigfile.update2.000.000.tiger", 0x140000,
             build_archive(
                 {opaque_resource(40, 1), build_drm(drm), build_drm(shared), build_drm(four)}, 9)
                 .bytes},
            {"bigfile.000.tiger", 0x1e0000,
             build_archive({build_drm(shared), opaque_resource(64, 2), build_drm(drm)}, 5).bytes},
        };
    }();
    return all;
}

// The request for section 1, 2 or 3 of the fixtures' DRMs of three sections,
// with or without the additional-asset pass.
cdrm::ReferenceRequest request_for(std::uint8_t event) {
    static const std::uint32_t tags[] = {1, 5, 2};
    cdrm::ReferenceRequest request = cdrm::fuzz::sample_request();
    const std::uint8_t section = static_cast<std::uint8_t>(event / 8 % 3);
    request.section_number = section + 1;
    request.locator_word = tags[section] << 24 | 0x123456;
    request.find_additional = (event & 0x80) != 0;
    return request;
}

bool contents_equal(const fs::path& path, const Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    const Bytes held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return held == bytes;
}

bool receipt_records_removal(const fs::path& receipt) {
    std::ifstream in(receipt);
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    return document.is_object() && document.contains("removal");
}

bool forgotten(const fs::path& tools, const std::string& name) {
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(tools / "forgotten", none)) {
        const std::string file = entry.path().filename().string();
        if (file.size() > name.size() + 1 &&
            file.compare(file.size() - name.size() - 1, name.size() + 1, "_" + name) == 0) {
            return true;
        }
    }
    return false;
}

// The inspector's forecast of an undo down to a log, a removal alone or a
// forget, against the command run on the files.
void check_command_forecast(const fs::path& game, const cdrm::fuzz::MemoryGame& history,
                            std::uint8_t command, std::uint8_t which) {
    using cdrm::inspect::ForecastRequest;
    using cdrm::inspect::LogAction;
    const std::vector<int> indexes = history.log_indexes();
    if (indexes.empty()) {
        return;
    }
    const std::string name = cdrm::patch_log_name(indexes[which % indexes.size()]);
    const ForecastRequest::Kind kind = command % 4 == 1   ? ForecastRequest::Kind::down_to
                                       : command % 4 == 2 ? ForecastRequest::Kind::only
                                                          : ForecastRequest::Kind::forget;
    const cdrm::Staged<cdrm::inspect::LogsReport> report =
        cdrm::inspect::inspect_logs(game.string(), ForecastRequest{kind, name});
    if (!report.ok() || !report.value->forecast) {
        std::abort();
    }
    const cdrm::inspect::CommandForecast& forecast = *report.value->forecast;
    const cdrm::RunStatus status = kind == ForecastRequest::Kind::down_to
                                       ? cdrm::reverse_patches(game.string(), name)
                                   : kind == ForecastRequest::Kind::only
                                       ? cdrm::remove_only("cdrm_injector", game.string(), name)
                                       : cdrm::forget_patch(game.string(), name);
    if (forecast.goes_through != (status == cdrm::RunStatus::done)) {
        std::abort(); // went through where refused, or the other way round
    }
    const fs::path tools = game / "Tools";
    for (const auto& [index, action] : forecast.actions) {
        const std::string log = cdrm::patch_log_name(index);
        const bool there = fs::exists(tools / log);
        const bool stays = action == LogAction::keep || action == LogAction::restore_and_keep ||
                           action == LogAction::mark_removed || action == LogAction::leave;
        if (there != stays ||
            (action == LogAction::mark_removed &&
             !receipt_records_removal(tools / (log + ".json"))) ||
            (action == LogAction::forget && !forgotten(tools, log))) {
            std::abort(); // the command did to the log otherwise than forecast
        }
    }
    // A refused removal or forget, and every forget, leave the archives alone.
    if (kind != ForecastRequest::Kind::down_to &&
        (!forecast.goes_through || kind == ForecastRequest::Kind::forget)) {
        for (const auto& [archive, bytes] : history.archives()) {
            if (!contents_equal(game / archive, bytes)) {
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cdrm::fuzz::silence_output();
    static const fs::path game = cdrm::fuzz::scratch_path("chain_game");
    // The reversal reads Tools in the folder it runs in.
    static const bool entered = [] {
        fs::create_directories(game);
        fs::current_path(game);
        return true;
    }();
    (void)entered;
    cdrm::fuzz::MemoryGame history((game / "Tools").string());
    for (const Archive& archive : archives()) {
        history.bytes_of(archive.name) = archive.original;
    }
    bool undoable = true;          // nothing was damaged or deleted by hand
    std::set<std::string> foreign; // users' files, which no run may touch
    int next_partial = 0;
    auto next_index = [&history] {
        const std::vector<int> indexes = history.log_indexes();
        return indexes.empty() ? 0 : indexes.back() + 1;
    };

    for (std::size_t at = 0; at + 1 < size && at < 24; at += 2) {
        const std::uint8_t event = data[at];
        const std::uint8_t argument = data[at + 1];
        const Archive& archive = archives()[argument & 1];
        Bytes& bytes = history.bytes_of(archive.name);
        switch (event % 8) {
        case 0:
        case 1:
        case 2: {
            // A patch, whole or stopped after some of its writes.
            const Bytes block(0x40 + 16 * (argument >> 5), static_cast<unsigned char>(argument));
            const cdrm::fuzz::Patched patched = cdrm::fuzz::patch_in_memory(
                bytes, block, request_for(event), archive.archive_value, archive.name);
            // Patch mode refuses a patch that would rewrite nothing; a log the
            // reversal refuses is the archive-walk target's finding.
            if (patched.writes.size() <= 3 || !cdrm::fuzz::log_is_sound(patched.log) ||
                patched.archive.size() >= (std::size_t{1} << 31)) {
                break;
            }
            // A patch tidies Tools first, then takes the index above every log.
            history.tidy();
            const int index = next_index();
            history.put_log(index, patched.log);
            history.put_file(cdrm::patch_log_name(index) + ".json",
                             cdrm::fuzz::receipt_for(patched, block, bytes.size(), archive.name,
                                                     history.game()));
            const std::size_t count = event % 8 == 2 ? (argument >> 1) % (patched.writes.size() + 1)
                                                     : patched.writes.size();
            bytes = cdrm::fuzz::with_writes(bytes, patched.writes, count);
            break;
        }
        case 3:
            // A reversal stopped after some writes, or one that cannot delete.
            if (argument & 2) {
                history.reverse(nullptr, -1, true);
            } else {
                history.reverse(nullptr, argument >> 2);
            }
            break;
        case 4:
            if (argument & 0x80) {
                // A game update: a longer archive, in which the patches are gone.
                bytes = archive.original;
                bytes.resize(bytes.size() + 1 + (argument >> 1 & 0x3f) * 37u, 0x5a);
                undoable = false;
            } else {
                bytes = archive.original; // a repair
            }
            break;
        case 5: {
            const std::vector<int> indexes = history.log_indexes();
            if (indexes.empty()) {
                break;
            }
            const int index = indexes[(argument >> 1) % indexes.size()];
            if (argument & 1) {
                history.remove_log(index); // deleted by hand
            } else {
                std::string text = history.log(index);
                if (text.empty()) {
                    break;
                }
                text[(argument * 7u) % text.size()] ^= static_cast<char>(1 + (argument >> 3));
                history.put_log(index, text);
            }
            undoable = false;
            break;
        }
        case 6:
            // A run stopped before its log was whole: an empty log where the
            // name was reserved first, else a half-made log under its own name.
            if (argument & 1) {
                history.put_log(next_index(), "");
            } else {
                // Under a name no other file has, as a run makes it.
                std::string name;
                do {
                    name = cdrm::partial_name(cdrm::log_partial_base, next_partial++);
                } while (fs::exists(history.tools() + "/" + name));
                history.put_file(name, "00001000 0002");
            }
            break;
        case 7: {
            const std::vector<int> indexes = history.log_indexes();
            const std::string tools = history.tools() + "/";
            if (argument % 4 == 3) {
                // A user's file with a receipt's name, and no log.
                const std::string name =
                    "tiger_patch" + std::to_string(50 + (argument >> 2)) + ".log.json";
                history.put_file(name, "{\"mine\": true}");
                foreign.insert(name);
                break;
            }
            if (indexes.empty()) {
                break;
            }
            const int newest = indexes.back();
            const std::string log = cdrm::patch_log_name(newest);
            if (argument % 4 == 0) {
                // The newest log's move lost to a power cut, its reservation kept.
                if (history.log(newest).empty() || fs::exists(tools + "tiger_patch.log.partial")) {
                    break;
                }
                fs::rename(tools + log, tools + "tiger_patch.log.partial");
                history.put_log(newest, "");
            } else if (fs::exists(tools + log + ".json")) {
                // A receipt that cannot be read, or one of another game folder.
                std::string receipt = argument % 4 == 1 ? "{\"format\": 1}" : "";
                if (receipt.empty()) {
                    std::ifstream in(tools + log + ".json");
                    receipt.assign(std::istreambuf_iterator<char>(in), {});
                    const std::string game_text = nlohmann::json(history.game()).dump();
                    receipt = cdrm::test::replaced(receipt, game_text, "\"/elsewhere\"");
                }
                history.put_file(log + ".json", receipt);
                undoable = false;
            }
            break;
        }
        }
    }

    for (const auto& [name, bytes] : history.archives()) {
        if (!cdrm::fuzz::write_input((game / name).string(), bytes.data(), bytes.size())) {
            std::abort();
        }
    }
    if (size > 25 && data[24] % 4 != 0) {
        check_command_forecast(game, history, data[24], data[25]);
        return 0;
    }
    const cdrm::Staged<cdrm::inspect::LogsReport> report =
        cdrm::inspect::inspect_logs(game.string());
    if (!report.ok()) {
        std::abort();
    }
    (void)cdrm::reverse_patches(game.string(), "tiger_patch.log");

    std::set<std::string> restored;
    for (const cdrm::inspect::LogRow& row : report.value->rows) {
        if (row.state == cdrm::inspect::LogRowState::missing) {
            continue;
        }
        const bool kept = fs::exists(game / "Tools" / row.file_name);
        using cdrm::inspect::LogAction;
        const bool to_keep =
            row.action == LogAction::keep || row.action == LogAction::restore_and_keep;
        if (kept != to_keep) {
            std::abort(); // the reversal did otherwise than forecast
        }
        if ((row.action == LogAction::restore_and_delete ||
             row.action == LogAction::restore_and_keep) &&
            row.header) {
            restored.insert(row.header->archive_name);
        }
    }
    for (const auto& [name, bytes] : history.archives()) {
        if (restored.count(name) == 0 && !contents_equal(game / name, bytes)) {
            std::abort(); // written, though no log was forecast to restore it
        }
    }
    // Each leftover as forecast: recovered and removed ones are gone from
    // their names, the rest stays; a reversal that could not judge one changes
    // nothing at all. A receipt recovered where it lies is its log's, whose
    // row says what becomes of it.
    const bool undecided = !report.value->leftovers_undecided.empty();
    for (const cdrm::LeftoverVerdict& verdict : report.value->leftover_verdicts) {
        if (!undecided && verdict.as == verdict.name) {
            continue;
        }
        const bool stays = undecided || verdict.kind == cdrm::LeftoverVerdict::Kind::foreign;
        if (fs::exists(game / "Tools" / verdict.name) != stays) {
            std::abort();
        }
    }
    // What stays in Tools besides the users' files, and the files the
    // inspector found not to be the tool's.
    for (const cdrm::LeftoverVerdict& verdict : report.value->leftover_verdicts) {
        if (verdict.kind == cdrm::LeftoverVerdict::Kind::foreign) {
            foreign.insert(verdict.name);
        }
    }
    const auto only_foreign_left = [&] {
        for (const auto& entry : fs::directory_iterator(game / "Tools")) {
            if (foreign.count(entry.path().filename().string()) == 0) {
                return false;
            }
        }
        return true;
    };
    if (cdrm::inspect::forecast_reversal(*report.value).restores_everything &&
        !only_foreign_left()) {
        std::abort();
    }
    if (undoable) {
        for (const Archive& archive : archives()) {
            if (!contents_equal(game / archive.name, archive.original)) {
                std::abort();
            }
        }
        if (!only_foreign_left()) {
            std::abort();
        }
    }
    return 0;
}
