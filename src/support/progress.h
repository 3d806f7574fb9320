// A line that says how far a long scan of an archive's file table has come. It
// shows once the scan has run for a second, on standard error and only when
// that is a console; it is rewritten in place and taken away before anything
// else is said, so that standard output is the same with it or without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace cdrm {

class ScanProgress {
public:
    /// A scan of `total` entries, which starts now.
    explicit ScanProgress(std::uint32_t total);
    ~ScanProgress() { clear(); }
    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;

    /// A walk over the entries starts, told as `what` ("Scanning the archive").
    void walk(const char* what) { what_ = what; }

    /// `done` entries of the walk are behind it.
    void at(std::uint32_t done) {
        if (++calls_ >= next_look_) {
            look(done);
        }
    }

    /// Takes the line away before something is said on standard output, when
    /// that is the same console; it comes back at a later look.
    void before_output() {
        if (shown_ > 0 && shares_console_) {
            clear();
        }
    }

    /// Takes the line away.
    void clear();

private:
    void look(std::uint32_t done);

    std::uint32_t total_;
    const char* what_ = "Scanning the archive";
    std::uint32_t calls_ = 0;
    std::uint32_t next_look_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_at_;
    std::size_t shown_ = 0; ///< characters of the line on the console
    bool console_ = false;
    bool shares_console_ = false; ///< standard output is a console too
    bool asked_ = false;          ///< whether they are consoles
};

} // namespace cdrm
