// Fault points for test builds, in the manner of a test VFS: every operation
// that changes a file passes through `before`, which counts it and, when the
// environment variable CDRM_FAULT asks for it, makes operation N fail, ends the
// process before it, or cuts the power before it.
//
//   CDRM_FAULT=error:N        operation N fails as a full disk would
//   CDRM_FAULT=kill:N         the process ends just before operation N
//   CDRM_FAULT=cut:N:MASK     as kill, but first every change not yet synced to
//                             disk is undone for the files whose bit is set in
//                             MASK (bit 0 for the first file changed, and so on):
//                             data since the file's last sync, and names made,
//                             moved or removed since their directory's last sync
//   CDRM_FAULT=held:N[:K]     call N of those that wait out another program's
//                             hold (opens, creations, moves, removals, directory
//                             locks; counted apart from the others) finds the
//                             file held on its first K tries (3 by default)
//   CDRM_FAULT=error:N:MASK   as error:N, and when the run ends the power goes
//                             as for cut
//   CDRM_FAULT=throw:N        operation N throws an exception, as a fault of
//                             the program would (for its last guard)
//   CDRM_FAULT=abort:N        the program aborts before operation N
//   CDRM_FAULT=count          nothing fails; at the end the run says on standard
//                             error "fault points: N operations on M files"
//   CDRM_FAULT=stall:N:MS     read N of a walk's reads (File::read_exactly) waits
//                             MS milliseconds first, as a disk that spins up
//
//   CDRM_FAULT_FILE_SYSTEM=fat   moves that must not replace a file are refused
//                                as on a FAT or exFAT drive (Problem::unsupported)
//   CDRM_FAULT_FILE_SYSTEM=fat-no-folder-sync
//                                the same, on a drive whose folder sync does
//                                nothing (FUSE drivers, some USB stacks): only a
//                                file's own sync puts its name on disk, as FAT
//                                keeps a file's entry with its size
//
// A fault is announced on standard error with a line that starts "fault:". In
// builds without CDRM_FAULT_POINTS every hook is an empty inline function.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <string>

namespace cdrm::platform::fault {

enum class Operation {
    write,
    set_length,
    sync,
    create,
    remove,
    move,
    sync_directory,
    open,
    lock,
    make_directory,
};

#ifdef CDRM_FAULT_POINTS

/// Called before each operation that changes a file; `file` is set for the
/// operations on an open file, `path` is the file's (or directory's) path.
Status before(Operation operation, const std::string& path, const File* file, std::int64_t position,
              std::int64_t size);

/// Called after an operation succeeded that makes earlier changes durable, or
/// that gives a file another name.
void after_sync(const std::string& path);
void after_directory_sync(const std::string& directory);
void after_move(const std::string& from, const std::string& to);

/// True when moves without replacing are to be refused as unsupported.
bool refuses_moves_without_replacing();
/// Called before each read of a walk; reads are counted apart from the others.
void before_read();
/// Called before each try of an operation that waits out holds; `first_try`
/// starts a new call. Problem::held when the plan makes this try find the file held.
Status before_try(Operation operation, const std::string& path, bool first_try);

#else

inline Status before(Operation, const std::string&, const File*, std::int64_t, std::int64_t) {
    return {};
}
inline void after_sync(const std::string&) {}
inline void after_directory_sync(const std::string&) {}
inline void after_move(const std::string&, const std::string&) {}
inline bool refuses_moves_without_replacing() {
    return false;
}
inline void before_read() {}
inline Status before_try(Operation, const std::string&, bool) {
    return {};
}

#endif

} // namespace cdrm::platform::fault
