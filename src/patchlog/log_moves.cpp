/*
 * Moves finished files to names that must be free, and writes files whole under temporary names. A
 * partial file is written, synced and closed before it is handed back, so the caller can then move
 * it to its final name.
 */
#include "patchlog/log_moves.h"

#include "patchlog/log_folder.h"
#include "support/paths.h"

namespace cdrm {
namespace {

platform::Status move_over_reservation(const std::string& from, const std::string& to) {
    platform::Result<platform::File> reservation = platform::create_new(to);
    if (!reservation.ok()) {
        return reservation.status;
    }
    reservation.value->close();
    platform::Status moved = platform::move_replacing(from, to);
    // Takes the empty reservation away again, so a failed move does not leave the name taken.
    if (!moved.ok()) {
        (void)platform::remove_file(to);
    }
    return moved;
}

} // namespace

platform::Status move_to_free_name(const std::string& from, const std::string& to, bool& reserve) {
    platform::Status moved =
        reserve ? move_over_reservation(from, to) : platform::move_without_replacing(from, to);
    // Only `unsupported` leads to the reservation; a taken name is reported as it is. `reserve`
    // then spares later calls the plain move.
    if (!moved.ok() && moved.problem() == platform::Problem::unsupported) {
        reserve = true;
        moved = move_over_reservation(from, to);
    }
    return moved;
}

platform::Status sync_file_at(const std::string& path) {
    platform::Result<platform::File> file =
        platform::open_regular(path, platform::Access::read_write);
    return file.ok() ? file.value->sync() : file.status;
}

PartialFile write_partial(const std::string& tools, const char* base,
                          const std::function<platform::Status(platform::File&)>& write) {
    PartialFile written;
    platform::Result<platform::File> file;
    for (int attempt = 0; attempt < partial_names; ++attempt) {
        written.path = join_path(tools, partial_name(base, attempt));
        file = platform::create_new(written.path);
        // Only a taken name is worth another attempt.
        if (file.ok() || file.status.problem() != platform::Problem::exists) {
            break;
        }
    }
    if (!file.ok()) {
        written.status = file.status;
        return written;
    }
    written.made = true;
    written.status = write(*file.value);
    if (written.status.ok()) {
        // Synced only after a successful write, but closed either way; `made` stays true on
        // failure, so the caller knows to remove the file.
        written.status = file.value->sync();
    }
    file.value->close();
    return written;
}

} // namespace cdrm
