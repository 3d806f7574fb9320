#include "support/progress.h"

#include "platform/console.h"
#include "support/console.h"

#include <algorithm>
#include <limits>
#include <string>

namespace cdrm {
namespace {

// The clock is looked at every so many entries; the line shows after a
// second and is redrawn a few times a second.
constexpr std::uint32_t look_every = 1024;
constexpr auto show_after = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(200);

} // namespace

ScanProgress::ScanProgress(std::uint32_t total)
    : total_(total), next_look_(look_every), start_(std::chrono::steady_clock::now()) {}

void ScanProgress::look(std::uint32_t done) {
    next_look_ = calls_ + look_every;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < show_after || (shown_ > 0 && now - drawn_at_ < redraw_every)) {
        return;
    }
    if (!asked_) {
        asked_ = true;
        console_ = platform::is_console(platform::StandardStream::errors);
        shares_console_ = console_ && platform::is_console(platform::StandardStream::output);
    }
    if (!console_) {
        next_look_ = std::numeric_limits<std::uint32_t>::max();
        return;
    }
    if (shown_ == 0) {
        // What was said before goes out first, so that the line stays below it.
        flush_console();
    }
    std::string line = "\r";
    line += what_;
    line += ": ";
    line += std::to_string(done);
    line += " of ";
    line += std::to_string(total_);
    line += " entries";
    const std::size_t length = line.size() - 1;
    if (length < shown_) {
        line.append(shown_ - length, ' ');
    }
    platform::write_standard(platform::StandardStream::errors, line);
    shown_ = std::max(shown_, length);
    drawn_at_ = now;
}

void ScanProgress::clear() {
    if (shown_ == 0) {
        return;
    }
    std::string blank = "\r";
    blank.append(shown_, ' ');
    blank += '\r';
    platform::write_standard(platform::StandardStream::errors, blank);
    shown_ = 0;
}

} // namespace cdrm
