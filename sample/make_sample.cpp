// make_sample: writes a synthetic game folder for the demo and the benchmark.
//   make_sample <folder> [--entries N] [--archive-size BYTES] [--block-size BYTES]
//               [--max-sections N] [--targets N] [--shared N] [--seed N]
// Prints the paths it wrote and the section number to replace.
#include "sample_game.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const usage =
    "usage: make_sample <folder> [--entries N] [--archive-size BYTES] [--block-size BYTES]\n"
    "                   [--max-sections N] [--targets N] [--shared N] [--seed N]\n"
    "Writes a synthetic game below <folder>: game/ with an archive and its Tools folder,\n"
    "mods/ with a source DRM, an asset and its compressed block. Prints the paths it wrote\n"
    "and the section number to replace.\n";

} // namespace

// Exit status 2 means a wrong command line, 1 a sample that could not be written, 0 success or
// help. On success stdout carries only the key=value lines, and errors go to stderr, so a script
// can read the output as it is.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string first = argv[1];
    // Help is recognised only in the first place, where the folder would otherwise stand.
    if (first == "--help" || first == "-h" || first == "/?") {
        std::fputs(usage, stdout);
        return 0;
    }
    cdrm::sample::Options options;
    // Options come as name and value, hence the step of two; the bound i + 1 < argc keeps the
    // value's index inside argv.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        // Read as 64 bits because the archive and block sizes are that wide; the other options are
        // cut to 32 bits below.
        const long long value = std::atoll(argv[i + 1]);
        if (name == "--entries") {
            options.entries = static_cast<std::uint32_t>(value);
        } else if (name == "--archive-size") {
            options.archive_size = value;
        } else if (name == "--block-size") {
            options.block_size = value;
        } else if (name == "--max-sections") {
            options.max_sections = static_cast<std::uint32_t>(value);
        } else if (name == "--targets") {
            options.target_drms = static_cast<std::uint32_t>(value);
        } else if (name == "--shared") {
            options.shared_locators = static_cast<std::uint32_t>(value);
        } else if (name == "--seed") {
            options.seed = static_cast<std::uint32_t>(value);
        } else {
            std::fprintf(stderr, "make_sample: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    cdrm::sample::Files files;
    std::string error;
    if (!cdrm::sample::write_sample(argv[1], options, files, error)) {
        std::fprintf(stderr, "make_sample: %s\n", error.c_str());
        return 1;
    }
    // No option sets the section number, so this prints the default from Options, 4, which counts
    // from 1.
    std::printf("game=%s\narchive=%s\nsource=%s\nasset=%s\nblock=%s\nsection=%u\n",
                files.game.c_str(), files.archive.c_str(), files.source_drm.c_str(),
                files.asset.c_str(), files.block.c_str(), options.section_number);
    return 0;
}
