/*
 * Carries out file and folder operations by checking the arguments and handing the work to the
 * native layer, with failures returned as Status or Result. File and DirectoryLock own a native
 * handle, and a move leaves native::no_handle behind so that one object releases it. A write,
 * length change, sync, file creation, file removal or move first asks fault::before, which may
 * refuse it. After a sync or move that succeeded, a second hook brings the journal of undoable
 * changes up to date. Operations that another program's hold can block also run inside retried.
 */
#include "platform/files.h"

#include "platform/fault_points.h"
#include "platform/native_files.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace cdrm::platform {
namespace {

Status invalid_handle() {
    return Status::failure(Problem::other, "the file is not open");
}

Status negative_position() {
    return Status::failure(Problem::other, "a negative position or length");
}

// Growing pauses between the tries of an operation that another program's brief
// hold makes fail; about two seconds in all.
constexpr int pauses[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 512, 512};

// Tries `attempt` until it succeeds, fails for another reason than a hold, or
// the pauses are used up. The one place where holds are waited out.
template <typename Attempt>
Status retried(fault::Operation operation, const std::string& path, Attempt&& attempt) {
    for (std::size_t tried = 0;; ++tried) {
        // Only the first pass is flagged as a new call, so the tries of one operation count as one
        // call in the held plan. With held:1:3 the first call fails three times here, pauses 1, 2
        // and 4 ms, and reaches attempt() on its fourth try.
        Status status = fault::before_try(operation, path, tried == 0);
        if (status.ok()) {
            status = attempt();
        }
        // The limit is tested before the pause, so pauses[tried] stays in range: 12 pauses allow
        // 13 tries and 2047 ms of waiting. The last try's status goes to the caller, still
        // Problem::held if the hold outlasted them.
        if (status.problem() != Problem::held || tried == std::size(pauses)) {
            return status;
        }
        native::pause(pauses[tried]);
    }
}

} // namespace

File::~File() {
    close();
}

// The source is left with native::no_handle, so its destructor closes nothing.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, native::no_handle)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test, assigning a file to itself would close its handle and lose the file.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, native::no_handle);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Ownership of the handle passes to the File, whose destructor closes it. The path is what the
// fault hooks get as the file's name.
File File::adopt(std::intptr_t handle, std::string path) {
    File file;
    file.handle_ = handle;
    file.path_ = std::move(path);
    return file;
}

bool File::is_open() const {
    return handle_ != native::no_handle;
}

void File::close() {
    if (is_open()) {
        native::close(handle_);
        // Resetting the handle makes a second close, or the destructor after an explicit close, do
        // nothing.
        handle_ = native::no_handle;
    }
}

// Getting fewer bytes than asked for is a success here, and the caller must look at the count.
// read_exact is the variant that turns it into a failure.
Result<std::size_t> File::read_some(std::int64_t position, void* buffer, std::size_t size) const {
    if (!is_open()) {
        return {invalid_handle(), {}};
    }
    if (position < 0) {
        return {negative_position(), {}};
    }
    std::size_t got = 0;
    Status status = native::read_some(handle_, position, buffer, size, got);
    if (!status.ok()) {
        return {std::move(status), {}};
    }
    return {{}, got};
}

// Reports only success or failure, without the reason that read_exact gives. The hook comes first,
// so a call with a negative position still counts as a read in the stall plan.
bool File::read_exactly(std::int64_t position, void* buffer, std::size_t size) const {
    fault::before_read();
    return position >= 0 && native::read_exactly(handle_, position, buffer, size);
}

Status File::read_exact(std::int64_t position, void* buffer, std::size_t size) const {
    Result<std::size_t> got = read_some(position, buffer, size);
    if (!got.ok()) {
        return got.status;
    }
    // If 200 of 512 bytes arrive, the result is short_read and the buffer may already hold those
    // 200. Asking for 0 bytes passes this test.
    if (*got.value < size) {
        return Status::failure(Problem::short_read, "the file ends before the bytes asked for");
    }
    return {};
}

Status File::write_all(std::int64_t position, const void* buffer, std::size_t size) {
    if (!is_open()) {
        return invalid_handle();
    }
    if (position < 0) {
        return negative_position();
    }
    // The hook must run before the write, because it saves the bytes about to be overwritten.
    // Calls refused by the checks above do not count as operations.
    Status fault = fault::before(fault::Operation::write, path_, this, position,
                                 static_cast<std::int64_t>(size));
    if (!fault.ok()) {
        return fault;
    }
    return native::write_all(handle_, position, buffer, size);
}

Result<std::int64_t> File::size() const {
    if (!is_open()) {
        return {invalid_handle(), {}};
    }
    std::int64_t size = 0;
    Status status = native::size(handle_, size);
    if (!status.ok()) {
        return {std::move(status), {}};
    }
    return {{}, size};
}

Status File::set_length(std::int64_t length) {
    if (!is_open()) {
        return invalid_handle();
    }
    if (length < 0) {
        return negative_position();
    }
    // The new length is passed as the position, since the bytes from there on are what a cut
    // loses. Shortening 1000 bytes to 600 makes the journal keep the 400 from position 600;
    // growing the file keeps no bytes, just the old length.
    Status fault = fault::before(fault::Operation::set_length, path_, this, length, 0);
    if (!fault.ok()) {
        return fault;
    }
    return native::set_length(handle_, length);
}

Status File::sync() {
    if (!is_open()) {
        return invalid_handle();
    }
    Status fault = fault::before(fault::Operation::sync, path_, this, 0, 0);
    if (!fault.ok()) {
        return fault;
    }
    Status status = native::sync(handle_);
    // Only a sync that succeeded may drop journal entries; after a failed one the changes must
    // stay open to being undone.
    if (status.ok()) {
        fault::after_sync(path_);
    }
    return status;
}

// Makes a single try outside retried, so a failure reaches the caller without the pauses used for
// opens and moves.
Status File::try_lock() {
    if (!is_open()) {
        return invalid_handle();
    }
    return native::try_lock(handle_);
}

Status File::copy_from(const File& source, std::int64_t from, std::int64_t to, std::int64_t count) {
    if (!is_open() || !source.is_open()) {
        return invalid_handle();
    }
    if (from < 0 || to < 0 || count < 0) {
        return negative_position();
    }
    // Returning before the hook keeps an empty copy from counting as an operation. Any other copy
    // counts as one write of `count` bytes, however many steps it takes.
    if (count == 0) {
        return {};
    }
    Status fault = fault::before(fault::Operation::write, path_, this, to, count);
    if (!fault.ok()) {
        return fault;
    }
    // native::copy may succeed with fewer than `count` bytes done; `copied` tells the loop below
    // where to go on. A failure partway returns at once and does not take back what was already
    // written.
    std::int64_t copied = 0;
    Status status = native::copy(source.handle_, from, handle_, to, count, copied);
    if (!status.ok()) {
        return status;
    }
    // What the system could not copy goes through a buffer of bounded size.
    std::vector<unsigned char> buffer;
    while (copied < count) {
        // At most 1 MiB a pass: with 2.5 MiB left, the buffer is sized 1 MiB, 1 MiB and then 0.5
        // MiB if the reads fill it.
        buffer.resize(static_cast<std::size_t>(std::min<std::int64_t>(count - copied, 1 << 20)));
        std::size_t got = 0;
        status =
            native::read_some(source.handle_, from + copied, buffer.data(), buffer.size(), got);
        if (!status.ok()) {
            return status;
        }
        // Without this test a source that ends early would keep the loop running forever, as
        // `copied` would no longer grow.
        if (got == 0) {
            return Status::failure(Problem::short_read,
                                   "the source ends before the bytes asked for");
        }
        // Writes `got` bytes rather than the buffer's size, since a read may fill only part of it.
        status = native::write_all(handle_, to + copied, buffer.data(), got);
        if (!status.ok()) {
            return status;
        }
        copied += static_cast<std::int64_t>(got);
    }
    return {};
}

ReadAhead::~ReadAhead() {
    native::close_view(view_);
}

void ReadAhead::will_read(const ByteRange* ranges, std::size_t count) {
    // One failed hint turns off the later ones for this object. A closed file or an empty list is
    // passed over without setting that flag.
    if (!hints_failed_ && file_.is_open() && count > 0) {
        hints_failed_ = !native::will_read(file_.handle_, size_, ranges, count, view_);
    }
}

// No value means the question has no answer: the file is closed or the position lies outside it.
// With size_ 4096, position 4095 is looked up and 4096 is not.
std::optional<bool> ReadAhead::in_memory(std::int64_t position) {
    if (!file_.is_open() || position < 0 || position >= size_) {
        return std::nullopt;
    }
    return native::in_memory(file_.handle_, size_, position, view_);
}

Result<File> open_regular(const std::string& path, Access access, std::int64_t* size) {
    if (path.empty()) {
        return {Status::failure(Problem::not_found, "the path is empty"), {}};
    }
    std::intptr_t handle = native::no_handle;
    // Opening changes nothing on disk, so it does not go through fault::before and leaves the
    // operation numbers alone.
    Status status = retried(fault::Operation::open, path,
                            [&] { return native::open_regular(path, access, handle, size); });
    if (!status.ok()) {
        return {std::move(status), {}};
    }
    return {{}, File::adopt(handle, path)};
}

Result<File> create_new(const std::string& path) {
    if (path.empty()) {
        return {Status::failure(Problem::not_found, "the path is empty"), {}};
    }
    // Asked once, outside retried, so that a creation that waits out a hold is still one operation
    // and the numbers after it do not shift.
    Status fault = fault::before(fault::Operation::create, path, nullptr, 0, 0);
    if (!fault.ok()) {
        return {std::move(fault), {}};
    }
    std::intptr_t handle = native::no_handle;
    Status status =
        retried(fault::Operation::create, path, [&] { return native::create_new(path, handle); });
    if (!status.ok()) {
        return {std::move(status), {}};
    }
    return {{}, File::adopt(handle, path)};
}

bool entry_exists(const std::string& path) {
    return !path.empty() && native::entry_exists(path);
}

EntryKind entry_kind(const std::string& path) {
    return path.empty() ? EntryKind::missing : native::entry_kind(path);
}

bool names_ignore_case() {
    return native::names_ignore_case();
}

Status remove_file(const std::string& path) {
    if (path.empty()) {
        return Status::failure(Problem::not_found, "the path is empty");
    }
    // Must come before the removal: when changes are journaled, the hook reads the file's content
    // so that a cut can put it back.
    Status fault = fault::before(fault::Operation::remove, path, nullptr, 0, 0);
    if (!fault.ok()) {
        return fault;
    }
    return retried(fault::Operation::remove, path, [&] { return native::remove_file(path); });
}

Status move_without_replacing(const std::string& from, const std::string& to) {
    // Tested before the hook, so a refused move is not counted as an operation.
    if (fault::refuses_moves_without_replacing()) {
        return Status::failure(Problem::unsupported, "the file system cannot refuse a taken name");
    }
    // The hook gets the target name, because a file already there is what the move could destroy;
    // after_move later takes the saved content into the journal.
    Status fault = fault::before(fault::Operation::move, to, nullptr, 0, 0);
    if (!fault.ok()) {
        return fault;
    }
    Status status = retried(fault::Operation::move, from,
                            [&] { return native::move_without_replacing(from, to); });
    if (status.ok()) {
        fault::after_move(from, to);
    }
    return status;
}

Status move_replacing(const std::string& from, const std::string& to) {
    Status fault = fault::before(fault::Operation::move, to, nullptr, 0, 0);
    if (!fault.ok()) {
        return fault;
    }
    Status status =
        retried(fault::Operation::move, from, [&] { return native::move_replacing(from, to); });
    // Only a move that took place is journaled. Recording a failed one would attach the file's
    // later changes to a name it never got.
    if (status.ok()) {
        fault::after_move(from, to);
    }
    return status;
}

Status sync_directory(const std::string& path) {
    Status fault = fault::before(fault::Operation::sync_directory, path, nullptr, 0, 0);
    if (!fault.ok()) {
        return fault;
    }
    // Runs once, without retries. Success drops the journal's name changes in this folder, while a
    // file's data needs File::sync.
    Status status = native::sync_directory(path);
    if (status.ok()) {
        fault::after_directory_sync(path);
    }
    return status;
}

Status can_write_in(const std::string& directory) {
    return native::can_write_in(directory);
}

Result<bool> same_entry(const std::string& a, const std::string& b) {
    bool same = false;
    Status status = native::same_entry(a, b, same);
    if (!status.ok()) {
        return {std::move(status), {}};
    }
    return {{}, same};
}

std::string current_directory() {
    return native::current_directory();
}

std::string full_path(const std::string& path) {
    // An empty path comes back empty instead of being resolved.
    return path.empty() ? path : native::full_path(path);
}

std::string utf8_from_ansi(const std::string& text) {
    return native::utf8_from_ansi(text);
}

Result<std::string> create_private_directory() {
    std::string path;
    Status status = native::create_private_directory(path);
    if (!status.ok()) {
        return {std::move(status), {}};
    }
    return {{}, path};
}

Status make_directory(const std::string& path) {
    if (path.empty()) {
        return Status::failure(Problem::not_found, "the path is empty");
    }
    Status fault = fault::before(fault::Operation::make_directory, path, nullptr, 0, 0);
    if (!fault.ok()) {
        return fault;
    }
    return retried(fault::Operation::make_directory, path,
                   [&] { return native::make_directory(path); });
}

// Unlike make_directory, this passes no fault hook and is not retried, so it has no operation
// number and a cut does not undo it.
Status remove_directory(const std::string& path) {
    return native::remove_directory(path);
}

DirectoryLock::~DirectoryLock() {
    if (held()) {
        native::unlock_directory(handle_);
    }
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : handle_(std::exchange(other.handle_, native::no_handle)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
    // Without this test, assigning a lock to itself would release it.
    if (this != &other) {
        if (held()) {
            native::unlock_directory(handle_);
        }
        handle_ = std::exchange(other.handle_, native::no_handle);
    }
    return *this;
}

DirectoryLock DirectoryLock::adopt(std::intptr_t handle) {
    DirectoryLock lock;
    lock.handle_ = handle;
    return lock;
}

Result<DirectoryLock> lock_directory(const std::string& directory) {
    std::intptr_t handle = native::no_handle;
    // A lock changes no file, so it is not counted by fault::before. While the native call reports
    // Problem::held, the caller may wait about two seconds before getting that failure.
    Status status = retried(fault::Operation::lock, directory,
                            [&] { return native::lock_directory(directory, handle); });
    if (!status.ok()) {
        return {std::move(status), {}};
    }
    return {{}, DirectoryLock::adopt(handle)};
}

char path_separator() {
    return native::path_separator();
}

std::string_view text_line_break() {
    return native::text_line_break();
}

} // namespace cdrm::platform
