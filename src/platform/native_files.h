// The system calls behind files.h and console.h, one set per platform (posix/, windows/).
// Handles are the platform's own (a descriptor, a HANDLE) held in an intptr_t;
// -1 means none. Nothing here counts as a fault point: files.cpp adds those.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cdrm::platform::native {

constexpr std::intptr_t no_handle = -1;

Status read_some(std::intptr_t handle, std::int64_t position, void* buffer, std::size_t size,
                 std::size_t& got);
bool read_exactly(std::intptr_t handle, std::int64_t position, void* buffer, std::size_t size);
/// Asks the system to start reading the ranges of a file of `size` bytes; false
/// when it cannot be asked. `view` is the ReadAhead's, made here when needed.
bool will_read(std::intptr_t handle, std::int64_t size, const ByteRange* ranges, std::size_t count,
               FileView& view);
std::optional<bool> in_memory(std::intptr_t handle, std::int64_t size, std::int64_t position,
                              FileView& view);
void close_view(FileView& view);
Status write_all(std::intptr_t handle, std::int64_t position, const void* buffer, std::size_t size);
Status size(std::intptr_t handle, std::int64_t& size);
Status set_length(std::intptr_t handle, std::int64_t length);
Status sync(std::intptr_t handle);
Status try_lock(std::intptr_t handle);
/// Copies with the system's file-to-file copy as far as it can; `copied` says
/// how far it got, and the caller copies the rest through memory.
Status copy(std::intptr_t from_handle, std::int64_t from, std::intptr_t to_handle, std::int64_t to,
            std::int64_t count, std::int64_t& copied);
void close(std::intptr_t handle);

/// With `size`, also the file's size as the open found it.
Status open_regular(const std::string& path, Access access, std::intptr_t& handle,
                    std::int64_t* size = nullptr);
Status create_new(const std::string& path, std::intptr_t& handle);
bool entry_exists(const std::string& path);
EntryKind entry_kind(const std::string& path);
bool names_ignore_case();
Status remove_file(const std::string& path);
Status move_without_replacing(const std::string& from, const std::string& to);
Status move_replacing(const std::string& from, const std::string& to);
Status sync_directory(const std::string& path);
Status same_entry(const std::string& a, const std::string& b, bool& same);
Status can_write_in(const std::string& directory);
std::string current_directory();
std::string full_path(const std::string& path);
std::string utf8_from_ansi(const std::string& text);
Status create_private_directory(std::string& path);
Status make_directory(const std::string& path);
Status remove_directory(const std::string& path);
Status lock_directory(const std::string& path, std::intptr_t& handle);
void unlock_directory(std::intptr_t handle);

/// Sleeps for about `milliseconds`.
void pause(int milliseconds);

char path_separator();
std::string_view text_line_break();

/// True when standard error (`errors`) or standard output is a console.
bool is_console(bool errors);
/// Writes UTF-8 `text` to that stream as a console's characters; false, and
/// nothing written, when the platform writes the bytes themselves there.
bool write_console(bool errors, std::string_view text);

} // namespace cdrm::platform::native
