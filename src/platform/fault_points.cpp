// Compiled into test builds only (CDRM_FAULT_POINTS); see fault_points.h.
#include "platform/fault_points.h"

#include "platform/native_files.h"
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace cdrm::platform::fault {
namespace {

enum class Mode { none, error, kill, cut, held, count, thrown, aborted, stall };

struct Plan {
    Mode mode = Mode::none;
    long target = 0;
    unsigned long mask = 0;
};

Plan read_plan() {
    Plan plan;
    const char* text = std::getenv("CDRM_FAULT");
    if (text == nullptr) {
        return plan;
    }
    const std::string setting(text);
    if (setting == "count") {
        plan.mode = Mode::count;
        return plan;
    }
    const std::size_t colon = setting.find(':');
    if (colon == std::string::npos) {
        return plan;
    }
    const std::string mode = setting.substr(0, colon);
    char* end = nullptr;
    plan.target = std::strtol(setting.c_str() + colon + 1, &end, 10);
    if (end != nullptr && *end == ':') {
        plan.mask = std::strtoul(end + 1, nullptr, 0);
    }
    plan.mode = mode == "error"   ? Mode::error
                : mode == "kill"  ? Mode::kill
                : mode == "cut"   ? Mode::cut
                : mode == "held"  ? Mode::held
                : mode == "throw" ? Mode::thrown
                : mode == "abort" ? Mode::aborted
                : mode == "stall" ? Mode::stall
                                  : Mode::none;
    if (plan.mode == Mode::held && plan.mask == 0) {
        plan.mask = 3; // the tries that find the file held
    }
    return plan;
}

const Plan& plan() {
    static const Plan value = read_plan();
    return value;
}

// Whether changes are journaled: for a power cut, or to count the files.
bool journaling() {
    const Plan& chosen = plan();
    return chosen.mode == Mode::cut || chosen.mode == Mode::count ||
           (chosen.mode == Mode::error && chosen.mask != 0);
}

long operations = 0;

const std::string& file_system() {
    static const std::string name = [] {
        const char* text = std::getenv("CDRM_FAULT_FILE_SYSTEM");
        return std::string(text != nullptr ? text : "");
    }();
    return name;
}

bool folder_syncs_do_nothing() {
    static const bool nothing = file_system() == "fat-no-folder-sync";
    return nothing;
}

const char* name_of(Operation operation) {
    switch (operation) {
    case Operation::write:
        return "write";
    case Operation::set_length:
        return "set_length";
    case Operation::sync:
        return "sync";
    case Operation::create:
        return "create";
    case Operation::remove:
        return "remove";
    case Operation::move:
        return "move";
    case Operation::sync_directory:
        return "sync_directory";
    case Operation::open:
        return "open";
    case Operation::lock:
        return "lock";
    case Operation::make_directory:
        return "make_directory";
    }
    return "?";
}

// Paths compared as the tool spells them, with either separator.
std::string key_of(const std::string& path) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

std::string parent_of(const std::string& key) {
    const std::size_t cut = key.rfind('/');
    return cut == std::string::npos ? std::string(".") : key.substr(0, cut);
}

constexpr std::size_t no_file = static_cast<std::size_t>(-1);

// What a power cut could take back: a change that no sync has made durable.
struct Undo {
    enum class Kind { bytes, length, created, moved, removed, folder_made };
    Kind kind;
    std::size_t file;  ///< which file, in the order first changed (the mask's bit)
    std::string path;  ///< the file's name when the change was made
    std::string other; ///< a move's old name
    std::int64_t position = 0;
    std::string bytes; ///< for a move, what the file it replaced held
    std::int64_t length = 0;
    std::size_t replaced = no_file; ///< the file a move replaced, if any
};

std::vector<Undo> journal;
std::vector<std::string> files;           // current name of each file, by number; empty: none
std::map<std::string, std::size_t> names; // current name -> file number

// What a move is about to replace, if anything: the file's content, kept
// until the move is journaled.
bool replaces = false;
std::string replaced_content;

std::size_t file_number(const std::string& key) {
    const auto found = names.find(key);
    if (found != names.end()) {
        return found->second;
    }
    files.push_back(key);
    names[key] = files.size() - 1;
    return files.size() - 1;
}

std::int64_t size_of_handle(const File& file) {
    Result<std::int64_t> size = file.size();
    return size.ok() ? *size.value : 0;
}

std::string bytes_at(const File& file, std::int64_t position, std::int64_t count) {
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\0');
    Result<std::size_t> got = file.read_some(position, bytes.data(), bytes.size());
    bytes.resize(got.ok() ? *got.value : 0);
    return bytes;
}

void record(Operation operation, const std::string& path, const File* file, std::int64_t position,
            std::int64_t size) {
    const std::string key = key_of(path);
    switch (operation) {
    case Operation::write:
        if (file != nullptr) {
            const std::int64_t length = size_of_handle(*file);
            const std::int64_t kept = std::min(size, std::max<std::int64_t>(length - position, 0));
            journal.push_back({Undo::Kind::bytes,
                               file_number(key),
                               key,
                               {},
                               position,
                               bytes_at(*file, position, kept),
                               length});
        }
        break;
    case Operation::set_length:
        if (file != nullptr) {
            const std::int64_t length = size_of_handle(*file);
            journal.push_back({Undo::Kind::bytes,
                               file_number(key),
                               key,
                               {},
                               position,
                               bytes_at(*file, position, length - position),
                               length});
        }
        break;
    case Operation::create:
        journal.push_back({Undo::Kind::created, file_number(key), key, {}, 0, {}, 0});
        break;
    case Operation::make_directory:
        journal.push_back({Undo::Kind::folder_made, file_number(key), key, {}, 0, {}, 0});
        break;
    case Operation::remove: {
        Result<File> existing = open_regular(path, Access::read);
        std::string content;
        if (existing.ok()) {
            content = bytes_at(*existing.value, 0, size_of_handle(*existing.value));
        }
        journal.push_back({Undo::Kind::removed, file_number(key), key, {}, 0, content, 0});
        break;
    }
    case Operation::move: {
        // Moves are journaled once they succeed; a file they replace is kept here.
        replaced_content.clear();
        Result<File> existing = open_regular(path, Access::read);
        replaces = existing.ok();
        if (existing.ok()) {
            replaced_content = bytes_at(*existing.value, 0, size_of_handle(*existing.value));
        }
        break;
    }
    case Operation::sync:
    case Operation::sync_directory:
    case Operation::open:
    case Operation::lock:
        break; // syncs only forget
    }
}

void write_back(const std::string& path, std::int64_t position, const std::string& bytes,
                std::int64_t length) {
    std::intptr_t handle = native::no_handle;
    if (!native::open_regular(path, Access::read_write, handle).ok()) {
        return;
    }
    if (!bytes.empty()) {
        (void)native::write_all(handle, position, bytes.data(), bytes.size());
    }
    (void)native::set_length(handle, length);
    native::close(handle);
}

// Takes back, newest first, what the power cut loses of the files in the mask.
void cut_power(unsigned long mask) {
    for (auto undo = journal.rbegin(); undo != journal.rend(); ++undo) {
        if (undo->file >= 8 * sizeof mask || (mask >> undo->file & 1u) == 0) {
            continue;
        }
        // A file's data is put back under the name it has at this point of the
        // undo, which a later move that stays on disk may have given it; a file
        // that a move replaced has no name, unless that move is taken back.
        const std::string& name = files[undo->file];
        switch (undo->kind) {
        case Undo::Kind::bytes:
        case Undo::Kind::length:
            if (!name.empty()) {
                write_back(name, undo->position, undo->bytes, undo->length);
            }
            break;
        case Undo::Kind::created:
            if (!name.empty()) {
                (void)native::remove_file(name);
            }
            break;
        case Undo::Kind::folder_made:
            // Only an empty one goes: what was moved into it and stays keeps it.
            (void)native::remove_directory(undo->path);
            break;
        case Undo::Kind::moved:
            (void)native::move_replacing(undo->path, undo->other);
            files[undo->file] = undo->other;
            // The file it replaced keeps its name when its own changes stay.
            if (undo->replaced != no_file) {
                std::intptr_t handle = native::no_handle;
                if (native::create_new(undo->path, handle).ok()) {
                    (void)native::write_all(handle, 0, undo->bytes.data(), undo->bytes.size());
                    native::close(handle);
                }
                files[undo->replaced] = undo->path;
            }
            break;
        case Undo::Kind::removed: {
            std::intptr_t handle = native::no_handle;
            if (native::create_new(undo->path, handle).ok()) {
                (void)native::write_all(handle, 0, undo->bytes.data(), undo->bytes.size());
                native::close(handle);
            }
            break;
        }
        }
    }
}

// A cut asked for just after the last operation happens when the run ends, as
// does the cut after a failed operation.
void at_exit() {
    const Plan& chosen = plan();
    if (chosen.mode == Mode::count) {
        std::fprintf(stderr, "fault points: %ld operations on %zu files\n", operations,
                     files.size());
        std::fflush(stderr);
        return;
    }
    const bool cut_after_last = chosen.mode == Mode::cut && operations + 1 == chosen.target;
    const bool cut_after_error =
        chosen.mode == Mode::error && chosen.mask != 0 && operations >= chosen.target;
    if (cut_after_last || cut_after_error) {
        std::fprintf(stderr, "fault: end at exit, after operation %ld\n", operations);
        std::fflush(stderr);
        cut_power(chosen.mask);
    }
}

} // namespace

Status before(Operation operation, const std::string& path, const File* file, std::int64_t position,
              std::int64_t size) {
    const Plan& chosen = plan();
    if (chosen.mode == Mode::none || chosen.mode == Mode::held || chosen.mode == Mode::stall) {
        return {};
    }
    static const bool registered = std::atexit(at_exit) == 0;
    (void)registered;
    ++operations;
    if (chosen.mode != Mode::count && operations == chosen.target) {
        std::fprintf(stderr, "fault: %s before operation %ld (%s %s)\n",
                     chosen.mode == Mode::error ? "error" : "end", operations, name_of(operation),
                     path.c_str());
        std::fflush(stderr);
        if (chosen.mode == Mode::error) {
            return Status::failure(Problem::other, "No space left on device");
        }
        if (chosen.mode == Mode::thrown) {
            throw std::runtime_error("a fault point threw before operation " +
                                     std::to_string(operations));
        }
        if (chosen.mode == Mode::aborted) {
            std::abort();
        }
        if (chosen.mode == Mode::cut) {
            cut_power(chosen.mask);
        }
        end_process_now(86);
    }
    if (journaling()) {
        record(operation, path, file, position, size);
    }
    return {};
}

void after_sync(const std::string& path) {
    const std::string key = key_of(path);
    const auto found = names.find(key);
    if (found == names.end()) {
        return;
    }
    const std::size_t file = found->second;
    const bool names_too = folder_syncs_do_nothing();
    journal.erase(std::remove_if(journal.begin(), journal.end(),
                                 [file, names_too](const Undo& undo) {
                                     return undo.file == file &&
                                            (undo.kind == Undo::Kind::bytes ||
                                             undo.kind == Undo::Kind::length ||
                                             (names_too && (undo.kind == Undo::Kind::created ||
                                                            undo.kind == Undo::Kind::moved)));
                                 }),
                  journal.end());
}

void after_directory_sync(const std::string& directory) {
    if (folder_syncs_do_nothing()) {
        return;
    }
    const std::string key = key_of(directory);
    journal.erase(std::remove_if(journal.begin(), journal.end(),
                                 [&key](const Undo& undo) {
                                     return (undo.kind == Undo::Kind::created ||
                                             undo.kind == Undo::Kind::folder_made ||
                                             undo.kind == Undo::Kind::moved ||
                                             undo.kind == Undo::Kind::removed) &&
                                            parent_of(undo.path) == key;
                                 }),
                  journal.end());
}

void after_move(const std::string& from, const std::string& to) {
    if (!journaling()) {
        return;
    }
    const std::string old_key = key_of(from);
    const std::string new_key = key_of(to);
    const std::size_t file = file_number(old_key);
    // A file there from before the run is durable; it gets a number of its own.
    const auto taken = names.find(new_key);
    const std::size_t replaced = taken != names.end() ? taken->second
                                 : replaces           ? file_number(new_key)
                                                      : no_file;
    if (replaced != no_file) {
        files[replaced].clear();
    }
    names.erase(old_key);
    names[new_key] = file;
    files[file] = new_key;
    // Later undos of the file's data must find it under its new name; earlier
    // ones run after the move is taken back, so they keep the old one.
    journal.push_back(
        {Undo::Kind::moved, file, new_key, old_key, 0, replaced_content, 0, replaced});
    replaces = false;
    replaced_content.clear();
}

bool refuses_moves_without_replacing() {
    static const bool refuses = file_system() == "fat" || file_system() == "fat-no-folder-sync";
    return refuses;
}

void before_read() {
    const Plan& chosen = plan();
    if (chosen.mode != Mode::stall) {
        return;
    }
    static long reads = 0;
    if (++reads == chosen.target) {
        native::pause(static_cast<int>(chosen.mask));
    }
}

Status before_try(Operation operation, const std::string& path, bool first_try) {
    const Plan& chosen = plan();
    if (chosen.mode != Mode::held) {
        return {};
    }
    static long calls = 0;
    static unsigned long tries = 0;
    if (first_try) {
        ++calls;
        tries = 0;
    }
    if (calls != chosen.target || tries >= chosen.mask) {
        return {};
    }
    if (tries++ == 0) {
        std::fprintf(stderr, "fault: held %lu times at call %ld (%s %s)\n", chosen.mask, calls,
                     name_of(operation), path.c_str());
        std::fflush(stderr);
    }
    return Status::failure(Problem::held, "another program holds the file");
}

} // namespace cdrm::platform::fault
