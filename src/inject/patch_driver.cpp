/*
 * Checks a patch's arguments and opens what they name, gathering the results in one DriverProduct
 * for the later stages. The source DRM and section come first, then the archive's name and whether
 * a reversal could reach it, then the archive with its locks and the log's place, and last the
 * asset. A failed check returns a stop with its message and no product. An archive that cannot be
 * opened is the exception: its status travels on in the product.
 */
#include "inject/patch_driver.h"

#include "formats/drm.h"
#include "formats/little_endian.h"
#include "formats/tiger.h"
#include "inject/archive_number.h"
#include "inject/patch_log_file.h"
#include "patchlog/archive_path.h"
#include "platform/ascii.h"
#include "support/another_run.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/text.h"

namespace cdrm {
namespace {

// Carries two values from `read_source_drm` to the product: the section count of the whole DRM,
// and the first word of the chosen section's entry.
struct SourceSection {
    std::uint32_t section_count = 0;
    std::uint32_t locator_word = 0;
};

// Reads the source DRM's header and the chosen section's locator word. Prints
// the section line on the way.
// What the section argument must be: decimal digits, with a sign and the
// blanks before them that atoi passes over, and nothing after them.
bool is_a_number(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at != std::string::npos && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    // An empty or blank text leaves `at` at npos, the largest size_t, and a lone "-" leaves it at
    // the size, so both fail the first test. For " +12", `at` moves from 1 to 2, only digits
    // follow, and the text passes; "12a" fails at the "a".
    return at < text.size() && text.find_first_not_of("0123456789", at) == std::string::npos;
}

// Ends both too-short messages of `read_source_drm` and brings their closing newline with it.
const char* const whole_source = "Give a whole DRM as the source, the second argument, and run "
                                 "again\n";

// Reads the source DRM's header and the chosen section's locator word. Prints
// the section line on the way, once the section is known to be a number.
Staged<SourceSection> read_source_drm(const std::string& path, const std::string& section_text,
                                      std::int32_t section_number) {
    platform::Result<platform::File> drm = platform::open_regular(path, platform::Access::read);
    if (!drm.ok()) {
        return Staged<SourceSection>::stopped(
            drm.status.problem() == platform::Problem::not_regular
                ? not_a_regular_file(path, drm.status)
                : formatted("Cannot open file %s\n%s: %s; nothing was changed\nCheck the source "
                            "DRM, the second argument, and run again\n",
                            path.c_str(), path.c_str(), drm.status.reason().c_str()));
    }
    unsigned char header_bytes[drm_header_size];
    if (!drm.value->read_exact(0, header_bytes, sizeof header_bytes).ok()) {
        return Staged<SourceSection>::stopped(
            formatted("Source DRM %s is too short to hold a DRM header of %d bytes; nothing was "
                      "changed\n%s",
                      path.c_str(), static_cast<int>(drm_header_size), whole_source));
    }
    const DrmHeader header = parse_drm_header(header_bytes);
    // "four" would be section 0 to atoi: said so before anything is said of section 0.
    if (!is_a_number(section_text)) {
        return Staged<SourceSection>::stopped(
            formatted("The section %s is not a number; nothing was changed\nGive the section's "
                      "number, counted from 1, as the third argument, and run again\n",
                      section_text.c_str()));
    }

    say(" Using section number: %d\n", section_number);
    // The cast lets two tests cover negative numbers too: -1 becomes 4294967295 and fails against
    // the section count, while 0 fails the lower bound.
    const auto section = static_cast<std::uint32_t>(section_number);
    if (section < 1 || section > header.section_count) {
        // A DRM without sections gets its own wording, as the other message would offer the range
        // "1 to 0".
        const std::string sections =
            header.section_count == 0
                ? formatted("The source DRM %s has no sections; nothing was changed\nGive the "
                            "DRM that holds the section as the second argument, and run again\n",
                            path.c_str())
                : formatted("The source DRM %s has sections 1 to %u; nothing was changed\nGive "
                            "one of those numbers as the third argument, and run again\n",
                            path.c_str(), unsigned{header.section_count});
        return Staged<SourceSection>::stopped(
            formatted(" invalid section number: %d\n", section_number) + sections);
    }

    unsigned char entry[20]; // the five words the entry is read with
    // The argument counts from 1 and the table from 0, so section 3 reads record 2. The range test
    // above keeps the subtraction from wrapping.
    const std::int64_t entry_position = second_table_record_position(0, header, section - 1);
    // All 20 bytes must be readable although only the first four are used below, so an entry cut
    // off partway is refused.
    if (!drm.value->read_exact(entry_position, entry, sizeof entry).ok()) {
        return Staged<SourceSection>::stopped(
            formatted("Source DRM %s is too short to hold entry %d of its 2nd section table; "
                      "nothing was changed\n%s",
                      path.c_str(), section_number, whole_source));
    }
    return Staged<SourceSection>::done({header.section_count, load_u32(entry)});
}

// A patch whose reversal could not find its archive cannot be undone: the
// reversal opens it as the game folder's file of that name.
Outcome check_undo_finds_archive(const PatchArguments& arguments, const std::string& base_name) {
    // Builds the path from the game folder and the lowered base name, not from the archive
    // argument, because that is the file a reversal would open. The two can differ when the
    // archive lies in some other folder.
    const std::string reversal_path = reversal_archive_path(
        full_folder_path(arguments.tiger_file_dir), platform::ascii_lowered(base_name));
    // A path of exactly `max_archive_path` characters still passes.
    if (reversal_path.size() > max_archive_path) {
        return Outcome::stop(formatted(
            "Cannot patch with the game folder %s: its reversal would open the archive as %s, "
            "which is longer than %d characters, so it could not be undone. Move the game to a "
            "shorter path; nothing was changed\n",
            arguments.tiger_file_dir.c_str(), reversal_path.c_str(),
            static_cast<int>(max_archive_path)));
    }
    if (!file_exists(arguments.archive_path)) {
        return Outcome::success(); // the append stage says that it cannot be opened
    }
    // Asks the platform whether both paths lead to one entry instead of comparing texts, which may
    // spell the same file differently. A comparison that fails stops the run just as a negative
    // answer does; only the wording of the message differs.
    const platform::Result<bool> same = platform::same_entry(arguments.archive_path, reversal_path);
    if (!same.ok() || !*same.value) {
        return Outcome::stop(formatted(
            "Cannot patch %s: its reversal would restore %s, the game folder's archive of that "
            "name, and that is %s. Give an archive that lies in the game folder %s, or as the "
            "first argument the game folder that holds it; nothing was changed\n",
            arguments.archive_path.c_str(), reversal_path.c_str(),
            same.ok() ? "another file" : "missing",
            full_folder_path(arguments.tiger_file_dir).c_str()));
    }
    return Outcome::success();
}

} // namespace

std::string cannot_open_asset(const std::string& asset_path, const platform::Status& status) {
    return formatted("Cannot open DRM %s\n%s: %s; nothing was changed\nCheck the asset, the "
                     "fourth argument (or the name on the name file's first line), and run again\n",
                     asset_path.c_str(), asset_path.c_str(), status.reason().c_str());
}

namespace {

// No run goes on without the lock on Tools: a folder that cannot be locked stops
// it before anything is written, the compressor's run included.
Outcome lock_tools(const PatchArguments& arguments, platform::DirectoryLock& lock) {
    // On success the lock moves into the caller's `lock`, which then decides how long it is held.
    // On a stop `lock` is left untouched.
    const std::string tools = tools_folder_of(arguments.tiger_file_dir);
    platform::Result<platform::DirectoryLock> taken = platform::lock_directory(tools);
    if (taken.ok()) {
        lock = std::move(*taken.value);
        return Outcome::success();
    }
    // Sorted by what the user can do about it: wait for the other run, create the folder, or look
    // into why it cannot be opened. The system's reason appears in the last two.
    switch (taken.status.problem()) {
    case platform::Problem::busy:
        return another_run_holds(with_native_separators(tools));
    case platform::Problem::not_found:
        // No Tools folder, or Tools is no folder: the log has no place either.
        return Outcome::stop(no_tools_for_the_log(arguments.tiger_file_dir, taken.status.reason()));
    default:
        return Outcome::stop(formatted("Cannot lock %s against other runs (%s); nothing was "
                                       "changed\nCheck that the folder can be opened, and run "
                                       "again\n",
                                       with_native_separators(tools).c_str(),
                                       taken.status.reason().c_str()));
    }
}

} // namespace

std::string no_tools_for_the_log(const std::string& tiger_file_dir, const std::string& reason) {
    return formatted("\nLog file could not be created\n%s: %s\nNothing was changed: the game "
                     "folder %s has no folder Tools for the log. Create a folder named Tools in "
                     "the game folder, or run the tool from the game folder\n",
                     choose_patch_log_path(tiger_file_dir).c_str(), reason.c_str(),
                     tiger_file_dir.c_str());
}

// `run_patch_driver` does not build this message itself; it only stores the status that this
// function takes. Advice depends on the problem: a file held by another program gets its own text,
// since checking the argument would not help there.
std::string cannot_open_archive(const std::string& archive_path, const platform::Status& status) {
    if (status.problem() == platform::Problem::not_regular) {
        return not_a_regular_file(archive_path, status);
    }
    return formatted("Cannot open file %s\n%s: %s; nothing was changed\n%s\n", archive_path.c_str(),
                     archive_path.c_str(), status.reason().c_str(),
                     status.problem() == platform::Problem::held
                         ? held_by_another_program
                         : "Check the archive, the sixth argument, and that it can be written, "
                           "and run again");
}

// Used here for the source DRM, the archive and the asset alike, so the text names no argument by
// its position.
std::string not_a_regular_file(const std::string& path, const platform::Status& status) {
    return formatted("%s is not a regular file (%s); nothing was changed\nGive a file there, not "
                     "a folder or a device, and run again\n",
                     path.c_str(), status.reason().c_str());
}

Staged<DriverProduct> run_patch_driver(const PatchArguments& arguments, bool read_only) {
    DriverProduct product;
    // Converted before the text is checked. That is harmless because `read_source_drm` gets both
    // forms and stops on a text that is not a number before it uses the value.
    product.section_number = integer_from_text(arguments.section_no);
    // Any number other than zero turns the additional-asset search on, so "2" works like "1".
    product.find_additional = integer_from_text(arguments.additional_assets) != 0;

    Staged<SourceSection> source =
        read_source_drm(arguments.drm_file_path, arguments.section_no, product.section_number);
    if (!source.ok()) {
        return {std::move(source.outcome), {}};
    }
    product.source_section_count = source.value->section_count;
    product.locator_word = source.value->locator_word;

    // The log lies in the asset's folder and is named by the section text as typed, not by the
    // parsed number: "7" gives 7.log, but "07" gives 07.log.
    product.asset_log_path =
        directory_of(arguments.asset_file_path) + arguments.section_no + ".log";

    product.archive_base_name = archive_base_name(arguments.archive_path);
    // Only the base name decides this, and a name without a number stops the run before the
    // archive is opened.
    const std::optional<std::uint32_t> number = archive_number_for(product.archive_base_name);
    if (!number) {
        return Staged<DriverProduct>::stopped(
            formatted("Cannot patch drm for %s: can only patch drm from one of the following "
                      "file:\n\tbigfile.000.tiger\n\tbigfile.update1.000.000.tiger\n"
                      "\tbigfile.update2.000.000.tiger\n\tbigfile.update3.000.000.tiger\n"
                      "Nothing was changed. Give one of these archives, in the game folder, as "
                      "the sixth argument\n",
                      arguments.archive_path.c_str()));
    }
    // The number is set outside the product, so a stop further down does not take it back.
    set_archive_number(*number);

    // Comes before the open, so a patch that could not be undone ends without a lock being taken.
    // Dry runs are checked as well.
    Outcome undo_possible = check_undo_finds_archive(arguments, product.archive_base_name);
    if (!undo_possible.ok()) {
        return {std::move(undo_possible), {}};
    }

    // Whether the archive opened is told by the append stage, before its first use.
    platform::Result<platform::File> archive = platform::open_regular(
        arguments.archive_path, read_only ? platform::Access::read : platform::Access::read_write);
    // A dry run takes no lock and leaves `tools` unset; code that reads `tools` has to allow for
    // that.
    if (archive.ok() && read_only) {
        product.archive = std::move(*archive.value);
    } else if (archive.ok()) {
        // Tools is locked first, then the archive, and only then is Tools judged, so that the
        // judgement is made under the lock that stays with the product. Each early return destroys
        // `product` and so gives up a lock already taken.
        Outcome locked = lock_tools(arguments, product.game_lock);
        if (!locked.ok()) {
            return {std::move(locked), {}};
        }
        // Every failure to lock is reported as another run holding the archive, whatever its
        // status says.
        if (!archive.value->try_lock().ok()) {
            return {another_run_holds(arguments.archive_path), {}};
        }
        // Told before the compressor runs: a log this patch could not name.
        product.tools = judge_tools(arguments.tiger_file_dir);
        Outcome log_possible = patch_log_can_be_made(arguments.tiger_file_dir, *product.tools);
        if (!log_possible.ok()) {
            return {std::move(log_possible), {}};
        }
        // Moved in only after both locks and the log check have succeeded. Outside a dry run, an
        // archive in the product therefore means that it is locked and that `tools` is set.
        product.archive = std::move(*archive.value);
    } else {
        // Not a stop here: the asset is still opened and the product returned, with `archive`
        // empty, no lock taken and `tools` unset.
        product.archive_problem = archive.status;
    }

    // Opened last and for reading only, in both modes. This may be a name file, in which case the
    // asset it names is left to the block preparation.
    platform::Result<platform::File> asset =
        platform::open_regular(arguments.asset_file_path, platform::Access::read);
    if (!asset.ok()) {
        return Staged<DriverProduct>::stopped(
            asset.status.problem() == platform::Problem::not_regular
                ? not_a_regular_file(arguments.asset_file_path, asset.status)
                : cannot_open_asset(arguments.asset_file_path, asset.status));
    }
    product.asset = std::move(*asset.value);
    return Staged<DriverProduct>::done(std::move(product));
}

} // namespace cdrm
