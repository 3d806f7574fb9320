// Keeps the disk busy ahead of a walk of an archive's file table. Once the
// walk is seen to go at the pace of a disk (the first walk after a reboot),
// the stretches that the next entries' reads will ask for are handed to the
// system in sorted batches, so that it fetches many at once while the walk
// works, instead of one at a time as the walk asks. A walk that also reads each
// DRM's 2nd section table has those that lie beyond the stretch asked for
// fetched the same way, once the headers ahead have come. With the archive in
// memory it costs a count per entry and a look at the clock now and then.
#pragma once

#include "formats/byte_source.h"
#include "formats/tiger.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace cdrm {

class TableReadAhead {
public:
    /// A walk of `archive`'s table of `file_count` entries that reads up to
    /// `reach` bytes from each entry's offset and, with `second_tables`, each
    /// DRM's 2nd section table. Nothing is read ahead of a source that is no file.
    TableReadAhead(const ByteSource& archive, std::uint32_t file_count, std::int64_t reach,
                   bool second_tables = false);

    /// The walk is about to read what entry `index` points at.
    void at(std::uint32_t index) {
        if (++reads_ >= next_look_) {
            look(index);
        }
    }

private:
    void look(std::uint32_t index);
    bool cold(std::uint32_t index);
    void hint_batch();
    void hint_second_tables(std::uint32_t until);
    void hint(std::vector<platform::ByteRange>& ranges);

    const ByteSource& archive_;
    const platform::File* file_;
    std::uint32_t file_count_;
    std::int64_t reach_;
    bool second_tables_;
    std::uint32_t reads_ = 0; ///< calls of `at`
    std::uint32_t next_look_ = 0;
    std::chrono::steady_clock::time_point last_look_;
    std::uint32_t reads_at_last_look_ = 0;
    int slow_looks_ = 0; ///< in a row
    std::uint32_t looks_before_asking_ = 0;
    std::uint32_t asking_every_ = 1; ///< looks
    bool reading_ahead_ = false;
    std::uint32_t hinted_until_ = 0;
    std::optional<platform::ReadAhead> hints_;
    std::optional<FileTableWalk> ahead_; ///< the table, read ahead of the walk
    std::vector<platform::ByteRange> batch_;
    std::uint32_t headers_until_ = 0; ///< entries whose headers were looked at ahead
    std::optional<FileTableWalk> headers_;
};

} // namespace cdrm
