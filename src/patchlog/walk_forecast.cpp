/*
 * Runs the reversal's own walk_logs against a medium that only imagines its writes, and collects
 * the steps it reports. The medium asks its source for an archive's bytes and wraps them in a
 * View; each undo adds a layer there, so an older log is judged against the archive with the newer
 * ones undone. Deletions and emptying only report the status they would meet. ArchivesToForecast
 * can serve as such a source, and must then outlive the medium, because views refer to its bytes.
 */
#include "patchlog/walk_forecast.h"

#include "patchlog/files_on_disk.h"
#include "patchlog/log_judgement.h"
#include "support/paths.h"

namespace cdrm {

// An archive as the reversal will find it when it reaches each log: the file,
// with the undo of every newer log of it laid over. Nothing is written.
class ForecastMedium::View final : public WalkArchive {
public:
    View(const ByteSource& base, ReadMedium& logs) : base_(base), logs_(logs) {}

    const ByteSource& bytes() const override {
        return layers_.empty() ? base_ : *layers_.back()->view;
    }

    Outcome undo(const PatchLog& log, const std::string& log_path) override {
        platform::Result<ReadableFile> text = logs_.open_log(log_path);
        if (!text.ok()) {
            return Outcome::stop(text.status.reason());
        }
        // The log is opened again so that the layer owns the text its PatchLog points to, and does
        // not depend on how long the caller keeps its own.
        auto layer = std::make_unique<Layer>();
        layer->text = std::make_unique<ReadableFile>(std::move(*text.value));
        layer->log = PatchLog{layer->text.get(), log.summary};
        // Built before the layer is pushed, while bytes() still gives the layer below: undoing log
        // 5 and then log 4 lays 4 over 5 over the file.
        layer->view = std::make_unique<RestoredArchive>(bytes(), layer->log);
        layers_.push_back(std::move(layer));
        return Outcome::success();
    }

private:
    struct Layer {
        std::unique_ptr<ReadableFile> text;
        PatchLog log;
        std::unique_ptr<RestoredArchive> view;
    };
    const ByteSource& base_;
    ReadMedium& logs_;
    std::vector<std::unique_ptr<Layer>> layers_;
};

ForecastMedium::ForecastMedium(platform::Status tools_writable, ArchiveSource source)
    : tools_writable_(std::move(tools_writable)), source_(std::move(source)) {}

// Defined here because destroying `views_` needs the complete View, which the header only
// declares.
ForecastMedium::~ForecastMedium() = default;

// Only a pointer to the plan is kept, so the plan must outlive the medium.
void ForecastMedium::tidied_by(const LeftoverPlan& plan, const std::string& tools) {
    plan_ = &plan;
    tools_ = tools;
}

platform::Result<ReadableFile> ForecastMedium::open_log(const std::string& path) {
    return open_for_reading(as_now(path));
}

platform::Result<std::unique_ptr<ByteSource>>
ForecastMedium::read_archive(const std::string& path) {
    return FilesToRead().read_archive(path);
}

// Each call makes a new view without layers, even for a path seen before, so the caller must keep
// the pointer for the archive's whole chain of logs. It stays valid as long as the medium.
platform::Result<WalkArchive*> ForecastMedium::archive(const std::string& path) {
    platform::Result<const ByteSource*> base = source_(path);
    if (!base.ok()) {
        return {base.status, {}};
    }
    views_.push_back(std::make_unique<View>(**base.value, *this));
    return {{}, views_.back().get()};
}

platform::Status ForecastMedium::remove(const std::string&) {
    return tools_writable_;
}

platform::Status ForecastMedium::empty_out(const std::string& path) {
    // Opening it for writing changes nothing.
    platform::Result<platform::File> log =
        platform::open_regular(as_now(path), platform::Access::read_write);
    return log.status;
}

// Maps a log's name after tidying to the one it has on disk now. A file the plan does not rename
// keeps its path as given.
std::string ForecastMedium::as_now(const std::string& path) const {
    if (plan_ != nullptr) {
        const std::string now = plan_->now_named(file_name_of(path));
        if (now != file_name_of(path)) {
            return join_path(tools_, now);
        }
    }
    return path;
}

std::vector<WalkStep> forecast_steps(const std::string& tiger_file_dir,
                                     const std::string& tools_place, const LogFolder& folder,
                                     ForecastMedium& medium, const WalkScope& scope) {
    struct Recorder final : WalkObserver {
        std::vector<WalkStep> steps;
        void starting(const std::string&) override {}
        void finished(const WalkStep& step) override { steps.push_back(step); }
    } recorder;
    walk_logs(tiger_file_dir, tools_place, folder, medium, recorder, scope);
    return std::move(recorder.steps);
}

// `file` must stay declared before `bytes`, which is built from it.
struct ArchivesToForecast::Opened {
    Opened(std::string at, platform::File opened, std::int64_t size)
        : path(std::move(at)), file(std::move(opened)), bytes(file, size) {}
    std::string path;
    platform::File file;
    FileBytes bytes;
};

ArchivesToForecast::ArchivesToForecast(std::function<bool(const std::string&)> held)
    : held_by_a_run_(std::move(held)) {}

// Archives are matched by the exact text of the path. Failures are not remembered, so a later call
// tries again, but `held_` stays set once an archive was found held.
platform::Result<const ByteSource*> ArchivesToForecast::open(const std::string& path) {
    for (const std::shared_ptr<Opened>& opened : opened_) {
        if (opened->path == path) {
            return {{}, &opened->bytes};
        }
    }
    platform::Result<platform::File> file = open_archive_for_reversal(path);
    if (!file.ok()) {
        return {file.status, {}};
    }
    if (held_by_a_run_ && held_by_a_run_(path)) {
        held_ = true;
        return {platform::Status::failure(platform::Problem::busy, "another run holds it"), {}};
    }
    const platform::Result<std::int64_t> size = file.value->size();
    if (!size.ok()) {
        return {size.status, {}};
    }
    opened_.push_back(std::make_shared<Opened>(path, std::move(*file.value), *size.value));
    return {{}, &opened_.back()->bytes};
}

} // namespace cdrm
