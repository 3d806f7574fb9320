#include "inspect/logs_command.h"

#include "formats/byte_source.h"
#include "inspect/advice.h"
#include "inspect/table.h"
#include "patchlog/archive_path.h"
#include "patchlog/log_judgement.h"
#include "platform/ascii.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace cdrm::inspect {
namespace {

// The index whose log has this name. ASCII case is ignored: a folder on Windows
// answers to a name in any case, so the reversal finds such a log there too.
std::optional<int> log_index_of(const std::string& name) {
    const std::string lowered = platform::ascii_lowered(name);
    const std::string prefix = "tiger_patch";
    const std::string suffix = ".log";
    if (lowered.size() < prefix.size() + suffix.size() ||
        lowered.compare(0, prefix.size(), prefix) != 0 ||
        lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits =
        lowered.substr(prefix.size(), lowered.size() - prefix.size() - suffix.size());
    if (digits.size() > 9) {
        return std::nullopt;
    }
    int index = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        index = index * 10 + (c - '0');
    }
    // "tiger_patch0.log" or "tiger_patch07.log" is no index's name.
    if (patch_log_name(index) != lowered) {
        return std::nullopt;
    }
    return index;
}

std::string damage_words(const LogReading& reading) {
    switch (reading.damage.kind) {
    case LogDamage::Kind::none:
        break;
    case LogDamage::Kind::unreadable:
        return "cannot be read to its end";
    case LogDamage::Kind::no_header:
        return "does not begin with the two sizes of a patch log";
    case LogDamage::Kind::sizes_reversed:
        return "the size before the patch exceeds the size after it";
    case LogDamage::Kind::too_large:
        return "the size after the patch is beyond the 2147483648 bytes an archive may have";
    case LogDamage::Kind::not_a_record:
        return "not a complete record";
    case LogDamage::Kind::outside:
        return formatted("names a field outside the %u bytes the archive had after the patch",
                         unsigned{reading.log.header.patched_size});
    }
    return {};
}

// An archive as the reversal will find it when it reaches the next older log:
// the file, with the undo of every newer log of it laid over.
class ArchiveView {
public:
    ArchiveView(platform::File file, std::int64_t size)
        : file_(std::move(file)), base_(std::make_unique<FileBytes>(file_, size)) {}
    ArchiveView(const ArchiveView&) = delete;
    ArchiveView& operator=(const ArchiveView&) = delete;

    const ByteSource& now() const {
        return layers_.empty() ? static_cast<const ByteSource&>(*base_) : *layers_.back()->view;
    }

    void undo(Judgement judgement, std::int64_t original_size) {
        auto layer = std::make_unique<Layer>();
        layer->judgement = std::move(judgement);
        layer->view = std::make_unique<RestoredArchive>(now(), layer->judgement, original_size);
        layers_.push_back(std::move(layer));
    }

private:
    struct Layer {
        Judgement judgement;
        std::unique_ptr<RestoredArchive> view;
    };
    platform::File file_;
    std::unique_ptr<FileBytes> base_;
    std::vector<std::unique_ptr<Layer>> layers_;
};

class ArchiveViews {
public:
    /// The view of the archive at `path`; null, with `problem` set, when it
    /// cannot be opened or measured.
    [[nodiscard]] ArchiveView* find(const std::string& path, std::string& problem) {
        const auto known = views_.find(path);
        if (known != views_.end()) {
            return known->second.get();
        }
        platform::Result<platform::File> file =
            platform::open_regular(path, platform::Access::read);
        if (!file.ok()) {
            problem = formatted("its archive %s cannot be opened (%s)", path.c_str(),
                                file.status.reason().c_str());
            return nullptr;
        }
        const platform::Result<std::int64_t> size = file.value->size();
        if (!size.ok()) {
            problem = formatted("its archive %s cannot be measured (%s)", path.c_str(),
                                size.status.reason().c_str());
            return nullptr;
        }
        auto view = std::make_unique<ArchiveView>(std::move(*file.value), *size.value);
        ArchiveView* found = view.get();
        views_.emplace(path, std::move(view));
        return found;
    }

private:
    std::map<std::string, std::unique_ptr<ArchiveView>> views_;
};

void set_damaged(LogRow& row, std::string detail, std::optional<int> line = std::nullopt) {
    row.state = LogRowState::damaged;
    row.detail = std::move(detail);
    row.line = line;
}

// Fills in what the log itself says. False, with the row damaged, when the log
// cannot be used; `log` is filled only otherwise.
[[nodiscard]] bool describe_log(const std::string& tools, LogRow& row, ParsedLog& log) {
    row.file_name = patch_log_name(row.index);
    const std::string path = tools + "/" + row.file_name;
    const platform::Result<ReadableFile> file = open_for_reading(path);
    if (!file.ok()) {
        set_damaged(row, "cannot be opened (" + file.status.reason() + ")");
        return false;
    }
    LogReading reading = read_patch_log(*file.value);
    const LogDamage& damage = reading.damage;
    const bool header_read = damage.kind != LogDamage::Kind::no_header &&
                             !(damage.kind == LogDamage::Kind::unreadable && damage.line == 1);
    if (header_read) {
        row.header = reading.log.header;
    }
    if (!reading.ok()) {
        set_damaged(row, damage_words(reading), damage.line);
        return false;
    }
    row.records = reading.log.records.size();
    log = std::move(reading.log);
    return true;
}

// Judges a readable log as the reversal would on reaching it, and lays its undo
// over the archive's view for the older logs.
void judge(LogRow& row, const ParsedLog& log, const std::string& game_dir, ArchiveViews& views) {
    const std::string& name = log.header.archive_name;
    if (!is_plain_file_name(name)) {
        set_damaged(
            row,
            formatted("names the archive \"%s\", which is not a plain file name", name.c_str()), 1);
        return;
    }
    const std::string archive_path = reversal_archive_path(game_dir, name);
    if (archive_path.size() > max_archive_path) {
        set_damaged(row,
                    formatted("the archive path %s is longer than %d characters; the reversal "
                              "stops here",
                              archive_path.c_str(), static_cast<int>(max_archive_path)),
                    1);
        row.stops_reversal = true;
        return;
    }
    std::string problem;
    ArchiveView* view = views.find(archive_path, problem);
    if (view == nullptr) {
        set_damaged(row, problem + "; the reversal stops here");
        row.stops_reversal = true;
        return;
    }
    Judgement judgement = judge_log(log, view->now());
    switch (judgement.state) {
    case LogState::applied:
    case LogState::partly_undone:
        row.state = judgement.state == LogState::applied ? LogRowState::applied
                                                         : LogRowState::partly_undone;
        view->undo(std::move(judgement), log.header.original_size);
        break;
    case LogState::undone:
        // The reversal only deletes such a log: the archive stays as it is.
        row.state = LogRowState::undone;
        break;
    case LogState::changed:
        row.state = LogRowState::changed;
        row.position = judgement.first_difference;
        break;
    case LogState::size_mismatch:
        // The reversal keeps the log, saying the size does not match.
        row.state = LogRowState::changed;
        row.archive_size = judgement.archive_size;
        row.detail = formatted("the archive has %lld bytes, outside the log's two sizes",
                               static_cast<long long>(judgement.archive_size));
        break;
    }
}

std::string number_or_dash(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

std::string state_cell(const LogRow& row) {
    std::string cell = row_state_name(row.state);
    if (row.line) {
        cell += " at line " + std::to_string(*row.line);
    }
    if (row.position) {
        cell += " at " + hex8(static_cast<std::uint32_t>(*row.position));
    }
    if (!row.detail.empty()) {
        cell += ": " + row.detail;
    }
    return cell;
}

template <typename T> Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::string summary_line(const LogsReport& report) {
    if (!report.tools_found) {
        return "No Tools folder in " + with_native_separators(report.game_dir) +
               ", so there is no patch log and a reversal run has nothing to undo";
    }
    if (report.rows.empty()) {
        return "No patch log in " + report.tools + ", so a reversal run has nothing to undo";
    }
    const ReversalForecast forecast = forecast_reversal(report);
    if (forecast.restores_everything) {
        return "A reversal run now would restore everything: in " +
               with_native_separators(report.game_dir) + ", run " + forecast.command;
    }
    std::vector<std::string> parts;
    if (!forecast.kept.empty()) {
        parts.push_back("it would keep " + spoken_list(forecast.kept));
    }
    if (forecast.stops_at) {
        parts.push_back("it would stop at " + *forecast.stops_at +
                        (forecast.not_reached.empty()
                             ? std::string()
                             : " and not reach " + spoken_list(forecast.not_reached)));
    }
    if (!forecast.unreachable.empty()) {
        const auto reachable =
            std::count_if(report.rows.begin(), report.rows.end(),
                          [](const LogRow& row) { return row.state != LogRowState::unreachable; });
        parts.push_back("it would not look for " + spoken_list(forecast.unreachable) +
                        ", beyond the missing " + patch_log_name(static_cast<int>(reachable)));
    }
    std::string line = "A reversal run now would not restore everything: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : "; ") + parts[i];
    }
    return line;
}

} // namespace

const char* row_state_name(LogRowState state) {
    switch (state) {
    case LogRowState::applied:
        return "applied";
    case LogRowState::partly_undone:
        return "partly-undone";
    case LogRowState::undone:
        return "undone";
    case LogRowState::changed:
        return "changed";
    case LogRowState::damaged:
        return "damaged";
    case LogRowState::unreachable:
        return "unreachable";
    }
    return "?";
}

Staged<LogsReport> inspect_logs(const std::string& game_dir) {
    LogsReport report;
    report.game_dir = game_dir;
    report.tools = with_native_separators(game_dir + "/Tools");
    const platform::Result<std::vector<std::string>> game = platform::directory_entries(game_dir);
    if (!game.ok()) {
        return Staged<LogsReport>::stopped(formatted("Cannot read the game folder %s (%s)\n",
                                                     game_dir.c_str(),
                                                     game.status.reason().c_str()));
    }
    const std::string tools = game_dir + "/Tools";
    const platform::Result<std::vector<std::string>> entries = platform::directory_entries(tools);
    if (!entries.ok()) {
        const platform::Problem problem = entries.status.problem();
        if (problem == platform::Problem::not_found || problem == platform::Problem::not_regular) {
            return Staged<LogsReport>::done(std::move(report));
        }
        return Staged<LogsReport>::stopped(formatted("Cannot read the folder %s (%s)\n",
                                                     report.tools.c_str(),
                                                     entries.status.reason().c_str()));
    }
    report.tools_found = true;

    // The chain as the reversal counts it, up to the first missing name.
    int reachable = 0;
    while (file_exists(tools + "/" + patch_log_name(reachable))) {
        ++reachable;
    }
    std::set<int> beyond;
    for (const std::string& name : *entries.value) {
        const std::optional<int> index = log_index_of(name);
        if (index && *index > reachable && file_exists(tools + "/" + patch_log_name(*index))) {
            beyond.insert(*index);
        }
    }

    // Newest first, as the reversal undoes them, each seeing the newer ones undone.
    std::vector<LogRow> rows(static_cast<std::size_t>(reachable));
    ArchiveViews views;
    for (int index = reachable - 1; index >= 0; --index) {
        LogRow& row = rows[static_cast<std::size_t>(index)];
        row.index = index;
        ParsedLog log;
        if (describe_log(tools, row, log)) {
            judge(row, log, game_dir, views);
        }
    }
    for (const int index : beyond) {
        LogRow row;
        row.index = index;
        ParsedLog unused;
        (void)describe_log(tools, row, unused);
        row.state = LogRowState::unreachable;
        row.line.reset();
        row.detail = patch_log_name(reachable) + " is missing";
        rows.push_back(std::move(row));
    }
    report.rows = std::move(rows);
    return Staged<LogsReport>::done(std::move(report));
}

ReversalForecast forecast_reversal(const LogsReport& report) {
    ReversalForecast forecast;
    forecast.command = suggested_reversal(report.game_dir).display;
    bool stopped = false;
    for (auto row = report.rows.rbegin(); row != report.rows.rend(); ++row) {
        if (row->state == LogRowState::unreachable) {
            continue;
        }
        if (stopped) {
            forecast.not_reached.push_back(row->file_name);
            continue;
        }
        if (row->state == LogRowState::changed || row->state == LogRowState::damaged) {
            forecast.kept.push_back(row->file_name + " (" + row_state_name(row->state) + ")");
        }
        if (row->stops_reversal) {
            forecast.stops_at = row->file_name;
            stopped = true;
        }
    }
    for (const LogRow& row : report.rows) {
        if (row.state == LogRowState::unreachable) {
            forecast.unreachable.push_back(row.file_name);
        }
    }
    forecast.restores_everything =
        forecast.kept.empty() && !forecast.stops_at && forecast.unreachable.empty();
    return forecast;
}

ExitStatus logs_status(const LogsReport& report) {
    for (const LogRow& row : report.rows) {
        if (row.state == LogRowState::changed || row.state == LogRowState::damaged ||
            row.state == LogRowState::unreachable) {
            return ExitStatus::problem_found;
        }
    }
    return ExitStatus::all_well;
}

std::string logs_text(const LogsReport& report) {
    if (report.rows.empty()) {
        return summary_line(report) + "\n";
    }
    Table table({{"log"},
                 {"archive"},
                 {"size before", Table::Align::right},
                 {"size after", Table::Align::right},
                 {"records", Table::Align::right},
                 {"state"}});
    for (const LogRow& row : report.rows) {
        const std::optional<std::int64_t> before =
            row.header ? std::optional<std::int64_t>(row.header->original_size) : std::nullopt;
        const std::optional<std::int64_t> after =
            row.header ? std::optional<std::int64_t>(row.header->patched_size) : std::nullopt;
        const std::optional<std::int64_t> records =
            row.records ? std::optional<std::int64_t>(*row.records) : std::nullopt;
        table.add_row({row.file_name, row.header ? row.header->archive_name : "-",
                       number_or_dash(before), number_or_dash(after), number_or_dash(records),
                       state_cell(row)});
    }
    return "Patch logs in " + report.tools + ":\n" + table.text() + summary_line(report) + "\n";
}

Json logs_json(const LogsReport& report) {
    Json logs = Json::array();
    for (const LogRow& row : report.rows) {
        Json entry;
        entry["file"] = row.file_name;
        entry["index"] = row.index;
        entry["archive"] = row.header ? Json(row.header->archive_name) : Json(nullptr);
        entry["size_before"] = row.header ? Json(row.header->original_size) : Json(nullptr);
        entry["size_after"] = row.header ? Json(row.header->patched_size) : Json(nullptr);
        entry["records"] = or_null(row.records);
        entry["state"] = row_state_name(row.state);
        entry["position"] = or_null(row.position);
        entry["archive_size"] = or_null(row.archive_size);
        entry["line"] = or_null(row.line);
        entry["detail"] = row.detail.empty() ? Json(nullptr) : Json(row.detail);
        entry["stops_reversal"] = row.stops_reversal;
        logs.push_back(std::move(entry));
    }
    const ReversalForecast forecast = forecast_reversal(report);
    Json reversal;
    reversal["restores_everything"] = forecast.restores_everything;
    reversal["keeps"] = forecast.kept;
    reversal["stops_at"] = or_null(forecast.stops_at);
    reversal["not_reached"] = forecast.not_reached;
    reversal["unreachable"] = forecast.unreachable;
    reversal["command"] = forecast.command;
    reversal["arguments"] = suggested_reversal(report.game_dir).arguments;
    reversal["run_in"] = with_native_separators(report.game_dir);

    Json document;
    document["game_dir"] = with_native_separators(report.game_dir);
    document["tools"] = report.tools;
    document["tools_found"] = report.tools_found;
    document["logs"] = std::move(logs);
    document["reversal"] = std::move(reversal);
    document["summary"] = summary_line(report);
    return document;
}

} // namespace cdrm::inspect
