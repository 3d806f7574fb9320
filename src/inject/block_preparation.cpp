#include "inject/block_preparation.h"

#include "formats/byte_source.h"

#include "inject/patch_driver.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/console.h"
#include "support/copy_bytes.h"
#include "support/paths.h"
#include "support/text.h"

#include <cstring>
#include <vector>

namespace cdrm {
namespace {

struct AssetName {
    std::string name;
    bool utf16 = false;
};

// The first line of the name file, at most 255 characters, without the line
// break (and carriage return) that ends it, so that names written on Windows
// work; a UTF-8 byte-order mark before it is not part of the name.
AssetName read_asset_name(const platform::File& name_file) {
    char line[256] = {};
    const platform::Result<std::size_t> got = name_file.read_some(0, line, 255);
    const std::size_t length = got.ok() ? *got.value : 0;
    AssetName result;
    std::string text(line, length);
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        result.utf16 = true;
        return result;
    }
    std::size_t start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        start = 3;
        // The mark does not count against the 255 characters of the name.
        char more[3] = {};
        const platform::Result<std::size_t> extra = name_file.read_some(255, more, 3);
        text.append(more, extra.ok() ? *extra.value : 0);
    }
    const std::size_t end = text.find('\n', start);
    std::string name =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!name.empty() && name.back() == '\r') {
        name.pop_back();
    }
    // A line that is no UTF-8 was saved as "ANSI", in the system's code page.
    if (start == 0 && !is_valid_utf8(name)) {
        const std::string converted = platform::utf8_from_ansi(name);
        if (!converted.empty()) {
            name = converted;
        }
    }
    result.name = name;
    return result;
}

// The folder a path lies in; "." for a bare name.
std::string folder_of(const std::string& path) {
    const std::string folder = directory_of(path);
    return folder.empty() ? "." : folder;
}

std::string work_copy_in_the_way(const std::string& work_copy_path) {
    return formatted(
        "Cannot make the work copy %s: something of that name is already in the tool's "
        "folder (a file of yours, or one left by a run that was stopped). Move it away "
        "and run again; nothing was changed\n",
        work_copy_path.c_str());
}

// Copies the asset to a new work copy. Only a file that this run created is
// written, and a copy that comes out short is not handed on. A dry run's copy
// is refused where the patch's, `patch_copy_path`, would be.
Staged<WorkCopy> make_work_copy(const std::string& asset_path, const std::string& work_copy_path,
                                const std::string& patch_copy_path) {
    const platform::Result<ReadableFile> source = open_for_reading(asset_path);
    if (!source.ok()) {
        return Staged<WorkCopy>::stopped(formatted("Cannot read the asset %s (%s); nothing was "
                                                   "changed\nCheck that the asset can be read, "
                                                   "and run again\n",
                                                   asset_path.c_str(),
                                                   source.status.reason().c_str()));
    }
    if (work_copy_path != patch_copy_path && file_exists(patch_copy_path)) {
        return Staged<WorkCopy>::stopped(work_copy_in_the_way(patch_copy_path));
    }
    platform::Result<platform::File> copy = platform::create_new(work_copy_path);
    if (!copy.ok()) {
        if (copy.status.problem() == platform::Problem::exists) {
            return Staged<WorkCopy>::stopped(work_copy_in_the_way(work_copy_path));
        }
        return Staged<WorkCopy>::stopped(formatted("Cannot make the work copy %s (%s); nothing was "
                                                   "changed\nCheck that the tool's folder can be "
                                                   "written, and run again\n",
                                                   work_copy_path.c_str(),
                                                   copy.status.reason().c_str()));
    }
    WorkCopy made(work_copy_path);
    const platform::Status copied =
        copy_bytes(*source.value->file(), 0, *copy.value, 0, source.value->size());
    copy.value->close(); // Windows removes no file that is open
    if (!copied.ok()) {
        return Staged<WorkCopy>::stopped(formatted("Cannot copy the asset %s to %s (%s); nothing "
                                                   "was changed\nFree some space in the tool's "
                                                   "folder, and run again\n",
                                                   asset_path.c_str(), work_copy_path.c_str(),
                                                   copied.reason().c_str()) +
                                         made.remove());
    }
    return Staged<WorkCopy>::done(std::move(made));
}

// Whether both files hold the same bytes, read in full; a file that cannot be
// read to its end leaves the question open, and `unreadable` names it.
struct Comparison {
    bool same = false;
    std::string unreadable;
    std::string reason;
};

Comparison compare_content(const std::string& a, const std::string& b) {
    const platform::Result<ReadableFile> first = open_for_reading(a);
    if (!first.ok()) {
        return {false, a, first.status.reason()};
    }
    const platform::Result<ReadableFile> second = open_for_reading(b);
    if (!second.ok()) {
        return {false, b, second.status.reason()};
    }
    std::vector<unsigned char> x(1 << 16);
    std::vector<unsigned char> y(1 << 16);
    const std::int64_t common = std::min(first.value->size(), second.value->size());
    for (std::int64_t at = 0; at < common;) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::int64_t>(common - at, 1 << 16));
        if (!first.value->read(at, x.data(), chunk)) {
            return {false, a, "it ends before its size"};
        }
        if (!second.value->read(at, y.data(), chunk)) {
            return {false, b, "it ends before its size"};
        }
        if (std::memcmp(x.data(), y.data(), chunk) != 0) {
            return {};
        }
        at += static_cast<std::int64_t>(chunk);
    }
    return {first.value->size() == second.value->size(), {}, {}};
}

// What to do when the compressor did not do its job.
const char* const try_the_compressor =
    "Run CDRM.exe by hand on a copy of the asset to see what goes wrong\n";

// Runs the compressor on the work copy and judges what it left.
Outcome compress(const std::string& compressor_path, const std::string& asset_path,
                 const std::string& work_copy_path) {
    flush_console();
    const platform::ProgramOutcome run = platform::run_program(compressor_path, {work_copy_path});
    if (run.kind == platform::ProgramOutcome::Kind::could_not_start) {
        return Outcome::stop(formatted("%s could not be started (%s); nothing was changed\nCheck "
                                       "CDRM.exe beside the tool (it may be damaged, or blocked), "
                                       "and run again\n",
                                       compressor_path.c_str(), run.reason.c_str()));
    }
    if (run.kind == platform::ProgramOutcome::Kind::ended_abnormally) {
        return Outcome::stop(formatted("%s ended abnormally (%s) instead of compressing %s; "
                                       "nothing was changed\n%s",
                                       compressor_path.c_str(), run.reason.c_str(),
                                       work_copy_path.c_str(), try_the_compressor));
    }
    // A compressor that says it failed may have left anything, the raw asset too.
    if (run.status != 0) {
        return Outcome::stop(formatted("%s ended with exit status %u instead of compressing %s; "
                                       "nothing was changed\n%s",
                                       compressor_path.c_str(), static_cast<unsigned>(run.status),
                                       work_copy_path.c_str(), try_the_compressor));
    }
    if (!file_exists(work_copy_path)) {
        return Outcome::stop(formatted("Unable to locate CDRM from txt file, aborting...\nNothing "
                                       "was changed: CDRM.exe left no block at %s. %s",
                                       work_copy_path.c_str(), try_the_compressor));
    }
    const Comparison compared = compare_content(asset_path, work_copy_path);
    if (!compared.unreadable.empty()) {
        return Outcome::stop(formatted("%s cannot be read after %s ended (%s), so whether the "
                                       "asset was compressed is not known; nothing was changed\n%s",
                                       compared.unreadable.c_str(), compressor_path.c_str(),
                                       compared.reason.c_str(), try_the_compressor));
    }
    if (compared.same) {
        return Outcome::stop(formatted("%s left %s as it was, so the asset was not compressed; "
                                       "nothing was changed\n%s",
                                       compressor_path.c_str(), work_copy_path.c_str(),
                                       try_the_compressor));
    }
    return Outcome::success();
}

} // namespace

std::string tool_directory() {
    const std::string path = platform::executable_path();
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(0, cut);
}

Staged<PreparedBlock> prepare_compressed_block(const PatchArguments& arguments,
                                               DriverProduct& driver,
                                               const std::string& work_folder) {
    const std::string tool_dir = tool_directory();
    const std::string& name_file_path = arguments.asset_file_path;
    PreparedBlock block;
    if (extension_of(name_file_path) != "txt") {
        block.compressed_block_path = arguments.cdrm_file_path;
        block.asset_file_path = arguments.asset_file_path;
        block.asset = std::move(driver.asset);
        return Staged<PreparedBlock>::done(std::move(block));
    }

    const AssetName asset_name = read_asset_name(driver.asset);
    if (asset_name.utf16) {
        return Staged<PreparedBlock>::stopped(formatted(
            "The name file %s is saved as UTF-16; save it as UTF-8 (or ANSI) and run again. "
            "Nothing was changed\n",
            name_file_path.c_str()));
    }
    if (asset_name.name.empty()) {
        return Staged<PreparedBlock>::stopped(
            formatted("The name file %s names no asset on its first line; nothing was changed\n"
                      "Write the asset's file name on its first line, and run again\n",
                      name_file_path.c_str()));
    }
    const std::string named_asset_path = directory_of(name_file_path) + asset_name.name;
    if (!file_exists(named_asset_path)) {
        return Staged<PreparedBlock>::stopped(
            formatted("The asset %s named in %s does not exist; nothing was changed\nCheck the "
                      "name on the name file's first line, which is read from the name file's "
                      "folder, and run again\n",
                      named_asset_path.c_str(), name_file_path.c_str()));
    }
    platform::Result<platform::File> named_asset =
        platform::open_regular(named_asset_path, platform::Access::read);
    if (!named_asset.ok() && named_asset.status.problem() == platform::Problem::not_regular) {
        return Staged<PreparedBlock>::stopped(
            not_a_regular_file(named_asset_path, named_asset.status));
    }

    // The copy takes the asset's file name only: a name such as "..\\assets\\body.drm"
    // names the asset, not a place for its copy outside the tool's folder. A dry
    // run copies elsewhere, but meets what the patch would meet in the tool's folder.
    const std::string patch_copy_path =
        with_native_separators(join_path(tool_dir, file_name_of(asset_name.name)));
    const std::string work_copy_path =
        work_folder.empty()
            ? patch_copy_path
            : with_native_separators(join_path(work_folder, file_name_of(asset_name.name)));
    const std::string compressor_path = with_native_separators(join_path(tool_dir, "CDRM.exe"));
    if (!file_exists(compressor_path)) {
        return Staged<PreparedBlock>::stopped(
            formatted("Unable to locate CDRM.exe! Aborting...\nNothing was changed. Put CDRM.exe "
                      "beside the tool, in %s, and run again\n",
                      with_native_separators(tool_dir).c_str()));
    }
    // An asset in the tool's own folder has its work copy's path. A link there
    // to an asset elsewhere is only in the way, as the work copy's creation says.
    const platform::Result<bool> same_folder =
        platform::same_entry(folder_of(named_asset_path), folder_of(patch_copy_path));
    if (same_folder.ok() && *same_folder.value) {
        return Staged<PreparedBlock>::stopped(formatted(
            "The asset %s lies in the tool's own folder, where its work copy would overwrite it; "
            "move the name file and the asset to another folder. Nothing was changed\n",
            named_asset_path.c_str()));
    }

    // An archive that cannot be opened stops the run before the compressor does anything.
    if (!driver.archive) {
        return Staged<PreparedBlock>::stopped(
            cannot_open_archive(arguments.archive_path, driver.archive_problem));
    }

    Staged<WorkCopy> copy = make_work_copy(named_asset_path, work_copy_path, patch_copy_path);
    if (!copy.ok()) {
        return {std::move(copy.outcome), {}};
    }
    block.work_copy = std::move(*copy.value);
    const Outcome compressed = compress(compressor_path, named_asset_path, work_copy_path);
    if (!compressed.ok()) {
        return Staged<PreparedBlock>::stopped(compressed.message() + block.work_copy.remove());
    }
    say_text("Replacing from txt file...");
    say_text("\n");
    block.compressed_block_path = work_copy_path;
    block.asset_file_path = named_asset_path;

    driver.asset.close();
    platform::Result<platform::File> asset =
        platform::open_regular(named_asset_path, platform::Access::read);
    if (!asset.ok()) {
        return Staged<PreparedBlock>::stopped(cannot_open_asset(named_asset_path, asset.status) +
                                              block.work_copy.remove());
    }
    block.asset = std::move(*asset.value);
    return Staged<PreparedBlock>::done(std::move(block));
}

} // namespace cdrm
