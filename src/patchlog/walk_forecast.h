// The reversal's walk with its writes and deletions imagined: archives seen
// through views that lay each undo over the file, Tools as a reversal would
// find it once it has tidied it. What the inspector forecasts, and what a
// removal or a forget judges before it changes anything, is this walk's.
#pragma once

#include "patchlog/leftovers.h"
#include "patchlog/reversal_walk.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cdrm {

class ForecastMedium final : public WalkMedium {
public:
    /// The bytes of an archive as they are now, for the walk to lay its undos
    /// over; or why the reversal could not work on it.
    using ArchiveSource =
        std::function<platform::Result<const ByteSource*>(const std::string& path)>;

    /// `tools_writable` is what each deletion would meet.
    ForecastMedium(platform::Status tools_writable, ArchiveSource source);
    ~ForecastMedium() override;

    /// The reversal tidies Tools first: a log it recovers is read where it is now.
    void tidied_by(const LeftoverPlan& plan, const std::string& tools);

    platform::Result<ReadableFile> open_log(const std::string& path) override;
    platform::Result<std::unique_ptr<ByteSource>> read_archive(const std::string& path) override;
    platform::Result<WalkArchive*> archive(const std::string& path) override;
    platform::Status remove(const std::string& path) override;
    platform::Status empty_out(const std::string& path) override;
    platform::Status sync_tools() override { return {}; }

private:
    class View;
    // Where a file of Tools is before the reversal tidies it.
    std::string as_now(const std::string& path) const;

    platform::Status tools_writable_;
    ArchiveSource source_;
    std::vector<std::unique_ptr<View>> views_;
    const LeftoverPlan* plan_ = nullptr;
    std::string tools_;
};

/// The steps a walk that `scope` covers would take, through `medium`, which
/// imagines every write.
std::vector<WalkStep> forecast_steps(const std::string& tiger_file_dir,
                                     const std::string& tools_place, const LogFolder& folder,
                                     ForecastMedium& medium, const WalkScope& scope);

/// Archives opened as the reversal opens them (for writing, without a lock)
/// and kept open for forecasts, each once. `held` says whether another run of
/// the tool holds an archive now; the reversal would find it locked.
class ArchivesToForecast {
public:
    explicit ArchivesToForecast(std::function<bool(const std::string& path)> held = {});
    platform::Result<const ByteSource*> open(const std::string& path);
    /// An archive that the walk opened was held by another run.
    bool held() const { return held_; }

private:
    struct Opened;
    std::function<bool(const std::string&)> held_by_a_run_;
    std::vector<std::shared_ptr<Opened>> opened_;
    bool held_ = false;
};

} // namespace cdrm
