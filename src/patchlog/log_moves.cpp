#include "patchlog/log_moves.h"

namespace cdrm {
namespace {

platform::Status move_over_reservation(const std::string& from, const std::string& to) {
    platform::Result<platform::File> reservation = platform::create_new(to);
    if (!reservation.ok()) {
        return reservation.status;
    }
    reservation.value->close();
    platform::Status moved = platform::move_replacing(from, to);
    if (!moved.ok()) {
        (void)platform::remove_file(to);
    }
    return moved;
}

} // namespace

platform::Status move_to_free_name(const std::string& from, const std::string& to, bool& reserve) {
    platform::Status moved =
        reserve ? move_over_reservation(from, to) : platform::move_without_replacing(from, to);
    if (!moved.ok() && moved.problem() == platform::Problem::unsupported) {
        reserve = true;
        moved = move_over_reservation(from, to);
    }
    return moved;
}

} // namespace cdrm
