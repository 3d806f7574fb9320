#include "cli/dispatch.h"

#include "inject/patch_asset.h"
#include "patchlog/reversal.h"
#include "support/console.h"

#include <cstdio>

namespace cdrm {
namespace {

void print_usage(const std::string& invocation_name) {
    say("Version %s\n", tool_version);
    say("QUILN CDRM injector: Appends new cdrm(mesh/texture) to bigfile.updateX.000.000.tiger and "
        "patches all affected drm sections\n To patch an asset:  %s  tiger_file_dir drm_file_path "
        "section_no asset_file_path cdrm_file_path <bigfile.updateX.000.000.tiger>\n To remove "
        "patch  :  %s  tiger_file_dir tiger_patch.log\n",
        invocation_name.c_str(), invocation_name.c_str());
}

} // namespace

int run_command_line(const std::vector<std::string>& arguments) {
    const std::size_t count = arguments.empty() ? 0 : arguments.size() - 1;
    const auto& a = arguments;
    if (count == 2) {
        reverse_patches(a[1]);
    } else if (count == 6) {
        patch_asset(a[1], a[2], a[3], a[4], a[5], a[6], "0");
    } else if (count == 7) {
        patch_asset(a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    } else {
        print_usage(arguments.empty() ? std::string() : arguments[0]);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace cdrm
