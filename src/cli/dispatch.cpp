/*
 * Turns a typed command line into one call of the patching or log functions, and the status they
 * return into the exit status. The number of arguments after the invocation name picks the mode;
 * with three of them, the last word chooses between two. Input that fits no mode gets the usage
 * text, followed by a more specific explanation if anything was typed.
 */
#include "cli/dispatch.h"

#include "inject/patch_asset.h"
#include "patchlog/forget.h"
#include "patchlog/remove_only.h"
#include "patchlog/reversal.h"
#include "platform/ascii.h"
#include "support/console.h"
#include "support/run_together.h"
#include "support/version.h"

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

bool asks_for_help(const std::string& argument) {
    return argument == "/?" || argument == "-h" || argument == "--help";
}

// The third argument after a log's name, which nobody finds in the usage above.
void explain_third_argument(const std::string& invocation_name) {
    say("\nA third argument after the log's name is only or forget: \"%s tiger_file_dir "
        "tiger_patchN.log only\" removes that patch and keeps the newer ones, \"%s "
        "tiger_file_dir tiger_patchN.log forget\" moves the log of a patch that a game update "
        "replaced to Tools/forgotten.\n",
        invocation_name.c_str(), invocation_name.c_str());
}

} // namespace

int run_command_line(const std::vector<std::string>& arguments) {
    // Leaves out the invocation name, so a[count] is the last argument: three strings give 2, and
    // a[1] and a[2] exist. An empty vector gives 0, where the unsigned subtraction would wrap to a
    // huge count.
    const std::size_t count = arguments.empty() ? 0 : arguments.size() - 1;
    const auto& a = arguments;
    // Caught before the mode is chosen, since a lone argument fits no mode and would end with the
    // usage status instead of 0.
    if (count == 1 && asks_for_help(a[1])) {
        print_usage(a[0]);
        std::fflush(stdout);
        return 0;
    }
    RunStatus status = RunStatus::usage;
    // Stays empty unless there are exactly three arguments, so the two word branches below cannot
    // take another count. "ONLY" matches too; an unknown word falls through to the usage.
    const std::string third = count == 3 ? platform::ascii_lowered(a[3]) : std::string();
    if (count == 2) {
        status = reverse_patches(a[1], a[2]);
    } else if (third == "only") {
        status = remove_only(a[0], a[1], a[2]);
    } else if (third == "forget") {
        status = forget_patch(a[1], a[2]);
    } else if (count == 6) {
        // With six arguments, "0" fills the parameter that a seventh would supply.
        status = patch_asset(a[1], a[2], a[3], a[4], a[5], a[6], "0");
    } else if (count == 7) {
        status = patch_asset(a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    } else {
        print_usage(arguments.empty() ? std::string() : arguments[0]);
        if (count > 0) {
            say("\nThe tool was given %d argument%s, and takes 2 (to undo patches), 3 (to remove "
                "or forget one patch) or 6 or 7 (to patch); nothing was changed. Type one of the "
                "lines above with its arguments\n",
                static_cast<int>(count), count == 1 ? "" : "s");
            // Skipping the first element is valid here because count > 0 means at least two are
            // present.
            const std::string hint = run_together_hint({arguments.begin() + 1, arguments.end()});
            say_text(hint);
            if (hint.empty() && count == 3) {
                explain_third_argument(a[0]);
            }
        }
        // Without any argument the usage is what was asked for.
        status = count == 0 ? RunStatus::done : RunStatus::usage;
    }
    std::fflush(stdout);
    return static_cast<int>(status);
}

} // namespace cdrm
