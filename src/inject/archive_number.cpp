/*
 * Keeps one number in a namespace-scope variable, which reads as 0 until the setter has run.
 */
#include "inject/archive_number.h"

namespace cdrm {
namespace {

std::uint32_t current_archive_number = 0;

} // namespace

void set_archive_number(std::uint32_t number) {
    current_archive_number = number;
}

std::uint32_t archive_number() {
    return current_archive_number;
}

} // namespace cdrm
