// CDRM.exe: turns the file at the given path into a compressed block, in place.
//   CDRM.exe <file>                    replace <file> with its compressed block
//   CDRM.exe --unpack <block> <output> write the data a block holds to <output>, a new file
//   CDRM.exe --version                 print the version
//   CDRM.exe --help (or -h, /?)        print the usage
// Exits with 0 on success, 1 with a one-line message on the error stream otherwise
// (what happened, what was left as it was, and what to do); a failed run leaves
// every file it did not create as it was. Opens and moves wait
// out another program's brief hold on a file, as the tool's own do.
#include "cdrm_format.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/double_click.h"
#include "support/version.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace block = cdrm::block;
namespace platform = cdrm::platform;

// Names tried in turn for the block beside its input; a taken one is never touched.
constexpr int temporary_names = 10;

[[nodiscard]] int fail(const std::string& message) {
    platform::write_standard(platform::StandardStream::errors, "CDRM: " + message + "\n");
    return 1;
}

std::string temporary_name(const std::string& path, int attempt) {
    return path + ".cdrm-part" + (attempt == 0 ? "" : std::to_string(attempt));
}

[[nodiscard]] platform::Result<platform::File> create_temporary(const std::string& path) {
    platform::Result<platform::File> file;
    for (int attempt = 0; attempt < temporary_names; ++attempt) {
        file = platform::create_new(temporary_name(path, attempt));
        if (file.status.problem() != platform::Problem::exists) {
            return file;
        }
    }
    file.status =
        platform::Status::failure(platform::Problem::exists,
                                  "the names " + temporary_name(path, 0) + " to " +
                                      temporary_name(path, temporary_names - 1) + " are all taken");
    return file;
}

// What a message says last: the step to take.
const char* const check_the_path = "Check the path, and run again";
const char* const free_space = "Free some space on its drive, and run again";

// Removes a file this run created and failed to finish, and says why it stopped
// (`what`), what became of that file when `told` (it is the user's output),
// and what to do (`next`).
[[nodiscard]] int discard(platform::File& file, const std::string& what, const std::string& next,
                          bool told = false) {
    const std::string path = file.path();
    file.close();
    const platform::Status removed = platform::remove_file(path);
    if (!removed.ok()) {
        return fail(what + "; " + path + " could not be removed (" + removed.reason() +
                    "): delete it by hand. " + next);
    }
    return fail(what + (told ? "; " + path + " was removed, so nothing was changed" : "") + ". " +
                next);
}

// The step to take after a failure of this kind.
std::string next_step(const block::Outcome& outcome) {
    switch (outcome.kind) {
    case block::Outcome::Kind::reading:
        return "Check that the file can be read, and run again";
    case block::Outcome::Kind::writing:
        return free_space;
    case block::Outcome::Kind::zlib:
        return "Run again; if it fails again, the data cannot be handled as it is";
    case block::Outcome::Kind::not_block:
        return "Give a block that CDRM.exe made";
    case block::Outcome::Kind::done:
        break;
    }
    return {};
}

std::string describe(const block::Outcome& outcome, const char* task, const std::string& source,
                     const std::string& destination) {
    switch (outcome.kind) {
    case block::Outcome::Kind::reading:
        return "cannot read " + source + ": " + outcome.reason;
    case block::Outcome::Kind::writing:
        return "cannot write " + destination + ": " + outcome.reason;
    case block::Outcome::Kind::zlib:
        return std::string("cannot ") + task + " " + source + ": " + outcome.reason;
    case block::Outcome::Kind::not_block:
        return source + " is no compressed block: " + outcome.reason;
    case block::Outcome::Kind::done:
        break;
    }
    return {};
}

[[nodiscard]] int compress_in_place(const std::string& path) {
    platform::Result<platform::File> input = platform::open_regular(path, platform::Access::read);
    if (!input.ok()) {
        return fail("cannot compress " + path + ": " + input.status.reason() +
                    "; nothing was changed. " + check_the_path);
    }
    const platform::Result<std::int64_t> size = input.value->size();
    if (!size.ok()) {
        return fail("cannot read " + path + ": " + size.status.reason() +
                    "; nothing was changed. Check that the file can be read, and run again");
    }
    if (*size.value > block::max_data_size) {
        return fail("cannot compress " + path + ": it holds " + std::to_string(*size.value) +
                    " bytes, and a block holds at most " + std::to_string(block::max_data_size) +
                    "; nothing was changed. Give a smaller file");
    }
    platform::Result<platform::File> temporary = create_temporary(path);
    if (!temporary.ok()) {
        return fail("cannot create a file for the block beside " + path + ": " +
                    temporary.status.reason() +
                    "; nothing was changed. Check that its folder can be written, and run again");
    }
    const std::string left = "; " + path + " was left as it was";
    platform::File& output = *temporary.value;
    const std::string output_path = output.path();

    const block::Outcome packed =
        block::pack(*input.value, static_cast<std::uint32_t>(*size.value), output);
    if (!packed.ok()) {
        return discard(output, describe(packed, "compress", path, output_path) + left,
                       next_step(packed));
    }
    // A block of a file that grew or shrank meanwhile would lose data.
    const platform::Result<std::int64_t> size_after = input.value->size();
    if (!size_after.ok() || *size_after.value != *size.value) {
        return discard(output, path + " changed its size while it was compressed" + left,
                       "Run again once nothing writes to it");
    }
    const platform::Status synced = output.sync();
    if (!synced.ok()) {
        return discard(output, "cannot write " + output_path + ": " + synced.reason() + left,
                       free_space);
    }
    // Windows will not move a file over one that is open.
    output.close();
    input.value->close();
    const platform::Status moved = platform::move_replacing(output_path, path);
    if (!moved.ok()) {
        return discard(
            output, "cannot put the block in the place of " + path + ": " + moved.reason() + left,
            "Close the program that holds it, and run again");
    }
    return 0;
}

[[nodiscard]] int unpack(const std::string& block_path, const std::string& output_path) {
    platform::Result<platform::File> input =
        platform::open_regular(block_path, platform::Access::read);
    if (!input.ok()) {
        return fail("cannot read " + block_path + ": " + input.status.reason() +
                    "; nothing was changed. " + check_the_path);
    }
    platform::Result<platform::File> created = platform::create_new(output_path);
    if (!created.ok()) {
        return fail(created.status.problem() == platform::Problem::exists
                        ? "cannot create " + output_path +
                              ": something of that name is in the way; nothing was changed. "
                              "Give another name for the output, or move that away"
                        : "cannot create " + output_path + ": " + created.status.reason() +
                              "; nothing was changed. Check that its folder can be written, and "
                              "run again");
    }
    platform::File& output = *created.value;
    const block::Outcome unpacked = block::unpack(*input.value, output);
    if (!unpacked.ok()) {
        return discard(output, describe(unpacked, "unpack", block_path, output_path),
                       next_step(unpacked), true);
    }
    const platform::Status synced = output.sync();
    if (!synced.ok()) {
        return discard(output, "cannot write " + output_path + ": " + synced.reason(), free_space,
                       true);
    }
    return 0;
}

[[nodiscard]] int print_version() {
    platform::write_standard(platform::StandardStream::output,
                             std::string("CDRM.exe ") + cdrm::tool_version + "\n");
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write to the output stream");
}

[[nodiscard]] int print_usage() {
    platform::write_standard(
        platform::StandardStream::output,
        "Usage: CDRM.exe <file>                     replace <file> with its compressed block\n"
        "       CDRM.exe --unpack <block> <output>  write the data a block holds to "
        "<output>, a new file\n"
        "       CDRM.exe --version                  print the version\n");
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write to the output stream");
}

bool asks_for_help(const std::string& argument) {
    return argument == "--help" || argument == "-h" || argument == "/?";
}

[[nodiscard]] int run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[1] == "--version") {
        return print_version();
    }
    if (arguments.size() == 2 && asks_for_help(arguments[1])) {
        return print_usage();
    }
    // The injector passes full paths, so nothing it passes starts with "--" or is
    // one of the help requests.
    if (arguments.size() == 2 && arguments[1].rfind("--", 0) != 0) {
        return compress_in_place(arguments[1]);
    }
    if (arguments.size() == 4 && arguments[1] == "--unpack") {
        return unpack(arguments[2], arguments[3]);
    }
    return fail("usage: CDRM.exe <file> | CDRM.exe --unpack <block> <output> | CDRM.exe "
                "--version; nothing was changed. Run CDRM.exe --help to see what each does");
}

} // namespace

int main(int argc, char** argv) {
    const int status = run(platform::command_line_arguments(argc, argv));
    cdrm::explain_when_double_clicked("CDRM.exe",
                                      "turns a file into a compressed block (CDRM), in place");
    return status;
}
