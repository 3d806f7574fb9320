#include "inject/block_preparation.h"

#include "platform/files.h"
#include "platform/process.h"
#include "support/console.h"
#include "support/copy_bytes.h"
#include "support/paths.h"

#include <cstdio>

namespace cdrm {
namespace {

// The first line of the name file, at most 255 characters, without the line
// break (and carriage return) that ends it, so that names written on Windows work.
std::string read_asset_name(std::FILE* name_file) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, name_file) == nullptr) {
        return {};
    }
    std::string name(line);
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    if (!name.empty() && name.back() == '\r') {
        name.pop_back();
    }
    return name;
}

bool copy_file(const std::string& from, const std::string& to) {
    File source = open_file(from, "rb");
    if (!source) {
        return false;
    }
    const std::int64_t size = size_of(source.get());
    platform::seek_to(source.get(), 0);
    File destination = open_file(to, "wb");
    if (!destination || size < 0 || size > 0xFFFFFFFFll) {
        return false;
    }
    const bool copied =
        copy_bytes(source.get(), destination.get(), static_cast<std::uint32_t>(size));
    return std::fclose(destination.release()) == 0 && copied;
}

} // namespace

std::string tool_directory() {
    const std::string path = platform::executable_path();
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(0, cut);
}

bool prepare_compressed_block(PatchState& state) {
    const std::string tool_dir = tool_directory();
    const std::string& name_file_path = state.arguments.asset_file_path;
    if (extension_of(name_file_path) != "txt") {
        return true;
    }

    const std::string asset_name = read_asset_name(state.asset.get());
    if (asset_name.empty()) {
        say("The name file %s names no asset on its first line; nothing was changed\n",
            name_file_path.c_str());
        return false;
    }
    const std::string named_asset_path = directory_of(name_file_path) + asset_name;
    if (!file_exists(named_asset_path)) {
        say("The asset %s named in %s does not exist; nothing was changed\n",
            named_asset_path.c_str(), name_file_path.c_str());
        return false;
    }
    state.asset_file_path = named_asset_path;

    const std::string work_copy_path = tool_dir + "\\" + asset_name;
    const std::string compressor_path = tool_dir + "\\CDRM.exe";
    if (!file_exists(compressor_path)) {
        say_text("Unable to locate CDRM.exe! Aborting...");
        say_text("\n");
        return false;
    }
    // The work copy would overwrite the very asset it is copied from.
    if (platform::same_file(named_asset_path, work_copy_path)) {
        say("The asset %s lies in the tool's own folder, where its work copy would overwrite "
            "it; move the name file and the asset to another folder. Nothing was changed\n",
            named_asset_path.c_str());
        return false;
    }

    copy_file(named_asset_path, work_copy_path);
    std::fflush(stdout);
    platform::run_program(compressor_path, {work_copy_path});

    if (!file_exists(work_copy_path)) {
        say_text("Unable to locate CDRM from txt file, aborting...");
        say_text("\n");
        return false;
    }
    say_text("Replacing from txt file...");
    say_text("\n");
    state.compressed_block_path = work_copy_path;
    state.block_is_work_copy = true;

    state.asset = open_file(named_asset_path, "rb");
    if (!state.asset) {
        say("Cannot open DRM %s\n", named_asset_path.c_str());
        return false;
    }
    return true;
}

} // namespace cdrm
