// `cdrm_inspect archive`: a tiger archive's file table, entry by entry. The
// listing is written as the table is read, so memory does not follow
// `file_count`.
#pragma once

#include "formats/byte_source.h"
#include "inspect/report.h"
#include "support/outcome.h"

#include <cstdint>
#include <string>

namespace cdrm::inspect {

/// An archive whose file table fits in it, open for its listing.
struct ArchiveReport {
    std::string path;
    ReadableFile file;
    std::uint32_t file_count = 0;
};

/// Opens the archive at `path`. Stops when it cannot be read or its file
/// table does not fit in it.
Staged<ArchiveReport> inspect_archive(const std::string& path);

/// Write the listing, a row at a time, and return the exit status: a problem
/// when an entry lies outside the file, an I/O error when the table could not
/// be read to its end.
ExitStatus archive_text(const ArchiveReport& report, const Output& out);
ExitStatus archive_json(const ArchiveReport& report, const Output& out);

} // namespace cdrm::inspect
