// Writes the seed inputs of the fuzz targets, built with the tests' fixture:
//   make_corpus <folder> [max_len]   fills <folder>/<target> for every target, and
//                                    fails when a seed is longer than max_len
#include "fixture/fixture.h"
#include "patchlog/receipt.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using cdrm::test::Bytes;

std::size_t longest = 0;

void put(const std::string& folder, const std::string& name, const Bytes& bytes) {
    longest = std::max(longest, bytes.size());
    std::filesystem::create_directories(folder);
    cdrm::test::write_file(folder + "/" + name, bytes);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_corpus <folder> [max_len]\n");
        return 2;
    }
    const std::string root = argv[1];
    using namespace cdrm::test;

    const std::string logs[] = {
        "00001388 00022800 bigfile.update2.000.000.tiger",
        "00001388 00022800 BIGFILE.000.TIGER\nreplace: 000000d4 00001000 00000fc0\n"
        "0000012c 001e0000 00000800 00000300 00001800 000003e8",
        "00001388 00022800 x\r\nreplace: 000000d4 00001000 00000fc0\r\n",
        "1 2\n\nreplace: 1 2\n1 2 3 4 5 6 7\n",
    };
    int n = 0;
    for (const std::string& log : logs) {
        put(root + "/log_reader", "seed" + std::to_string(n), text(log));
        put(root + "/asset_log_replay", "seed" + std::to_string(n++), text(log));
    }
    // Replays against the fixed archive of the replay target: positions that fit.
    Drm drm;
    drm.gap_size_1 = 8;
    drm.sections.resize(3);
    drm.sections[0].tag = 1;
    drm.sections[2].tag = 2;
    const Archive fixed = build_archive({build_drm(drm), build_drm(drm)}, 64);
    char line[128];
    std::snprintf(line, sizeof line, "h\nreplace: %08x 0 0\n%08x 0 0 0 0 0",
                  static_cast<unsigned>(fixed.offsets[1] + first_table_record(1)),
                  static_cast<unsigned>(fixed.offsets[1] + second_table_record(drm, 1) + 8));
    put(root + "/asset_log_replay", "fits", text(line));

    // Archives for the walk; the first three bytes choose section count 3,
    // section 2 and an asset of 0x1000 bytes.
    const Bytes steer{2, 1, 0x40};
    Drm four = drm;
    four.sections.push_back({});
    Drm shared = drm;
    shared.sections[0].cdrm_offset = 0x800;
    const std::vector<Archive> archives = {
        build_archive({}),
        build_archive({build_drm(drm)}),
        build_archive({opaque_resource(40, 1), build_drm(drm), build_drm(shared), build_drm(four)},
                      9),
    };
    n = 0;
    for (const Archive& archive : archives) {
        Bytes input = steer;
        input.insert(input.end(), archive.bytes.begin(), archive.bytes.end());
        put(root + "/archive_walk", "seed" + std::to_string(n), input);
        // The inspector's archive listing reads the same kind of bytes, and
        // the stops of a patch are tried on the same archives.
        put(root + "/inspect_archive", "seed" + std::to_string(n), input);
        put(root + "/patch_stops", "seed" + std::to_string(n), input);
        // The edited logs: none, the log cut short, a digit changed and a
        // line doubled, a line dropped and two swapped.
        const Bytes edit_lists[] = {
            {0},
            {1, 3, 60, 0, 0},
            {2, 0, 40, 0, '7', 4, 80, 0, 0},
            {2, 5, 70, 0, 0, 6, 60, 0, 0},
        };
        for (std::size_t e = 0; e < std::size(edit_lists); ++e) {
            Bytes edited = edit_lists[e];
            edited.insert(edited.end(), input.begin(), input.end());
            put(root + "/mutated_log", "seed" + std::to_string(n) + "_" + std::to_string(e),
                edited);
        }
        ++n;
    }

    // Weeks of a game with two archives, as pairs of event and argument: patches
    // of either archive, one stopped; reversals stopped or with Tools read-only;
    // a repair; damage and a deletion by hand; an empty and a half-made log.
    const Bytes histories[] = {
        {0, 0},
        {0, 0, 0, 1, 0, 0},
        {0, 0, 2, 0x10, 3, 0x14},
        {0, 0, 0, 0, 3, 0x02, 0, 0},
        {0, 1, 0, 1, 4, 1, 0, 1},
        {0, 0, 6, 1, 6, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 5, 0x10, 3, 0x08},
        {0, 0, 0, 1, 5, 3},
    };
    n = 0;
    for (const Bytes& history : histories) {
        put(root + "/log_chain", "seed" + std::to_string(n++), history);
    }
    // Patches of the three sections of one archive (events 0, 8 and 16), an
    // update (4, 0x80), filled to twelve events with repairs of an archive no
    // patch touched; then a command to forecast and the log it names: an undo
    // down to a log (1), a removal alone (2), a forget (3).
    const auto commanded = [](Bytes events, std::uint8_t command, std::uint8_t log) {
        while (events.size() < 24) {
            events.insert(events.end(), {4, 1});
        }
        events.insert(events.end(), {command, log});
        return events;
    };
    const Bytes commands[] = {
        commanded({0, 0, 8, 0, 16, 0}, 2, 0), commanded({0, 0, 8, 0, 16, 0}, 2, 1),
        commanded({0, 0, 8, 0, 16, 0}, 1, 1), commanded({0, 0, 0, 1, 8, 0}, 2, 0),
        commanded({0, 0, 4, 0x80}, 3, 0),     commanded({0, 0, 8, 0, 4, 0x80, 16, 0}, 3, 1),
    };
    for (const Bytes& command : commands) {
        put(root + "/log_chain", "seed" + std::to_string(n++), command);
    }

    // Large inputs: a kind, the size in 2048-byte units for an archive and
    // 512-byte ones for a log, the head's length, the head and the unit
    // repeated after it. An archive of 128 MiB whose file table fills it; one
    // whose only DRM claims a section count that fills it; a log of 32 MiB,
    // almost a million records of one field.
    const auto large = [](std::uint8_t kind, const Bytes& head, const Bytes& unit) {
        Bytes input{kind, 0xFF, 0xFF, static_cast<unsigned char>(head.size() & 0xFF),
                    static_cast<unsigned char>(head.size() >> 8)};
        input.insert(input.end(), head.begin(), head.end());
        input.insert(input.end(), unit.begin(), unit.end());
        return input;
    };
    const std::uint32_t large_size = 0xFFFF * 2048 + 1;
    Bytes whole_table(52, 0);
    put_u32(whole_table, 12, (large_size - 52) / 24);
    Bytes entry(24, 0);
    put_u32(entry, 20, 64);
    put(root + "/large_inputs", "file_table", large(0, whole_table, entry));
    Drm counted = drm;
    counted.section_count = (large_size - 4096) / 48;
    // The scan finds the section in the first DRM; the additional pass then reads the second's
    // tables.
    Archive one = build_archive({build_drm(drm), build_drm(counted)});
    put(root + "/large_inputs", "section_count", large(0, one.bytes, {0}));
    put(root + "/large_inputs", "log_records",
        large(1, text("00001000 00021800 bigfile.000.tiger\n"),
              text("replace: 00000010 00000000 00000001\n")));

    // The reversal target: two bytes of log length, the log, then the archive.
    const Bytes plain = pattern(600, 3);
    Bytes patched = plain;
    patched.resize(4096, 0);
    put_u32(patched, 40, 0x99);
    put_u32(patched, 100, 0x1e0000);
    put_u32(patched, 104, 0x2000);
    put_u32(patched, 108, 0x1234);
    char header[64];
    std::snprintf(header, sizeof header, "%08x %08x bigfile.000.tiger", 600u, 4096u);
    char records[160];
    std::snprintf(records, sizeof records,
                  "\nreplace: %08x %08x %08x\n%08x %08x %08x %08x %08x %08x", 40u,
                  get_u32(plain, 40), 0x99u, 100u, get_u32(plain, 100), get_u32(plain, 104),
                  get_u32(plain, 108), 0x2000u, 0x1234u);
    const std::string reversal_logs[] = {header, std::string(header) + records,
                                         std::string(header) + "\nreplace: 1 2"};
    n = 0;
    for (const std::string& log : reversal_logs) {
        for (const Bytes* archive : {&plain, static_cast<const Bytes*>(&patched)}) {
            Bytes input{static_cast<unsigned char>(log.size() & 0xFF),
                        static_cast<unsigned char>(log.size() >> 8)};
            input.insert(input.end(), log.begin(), log.end());
            input.insert(input.end(), archive->begin(), archive->end());
            put(root + "/reversal", "seed" + std::to_string(n), input);
            // The inspector judges logs the reversal's way, from the same input form.
            put(root + "/inspect_logs", "seed" + std::to_string(n++), input);
        }
    }
    // The receipt reader: a receipt as a patch writes it, and one cut short.
    cdrm::Receipt receipt = cdrm::test::sample_receipt();
    const std::string written = cdrm::receipt_text(receipt);
    put(root + "/receipt_reader", "whole", text(written));
    put(root + "/receipt_reader", "cut", text(written.substr(0, written.size() / 2)));
    // The same with the member a removal of the patch alone adds.
    receipt.removal = cdrm::Removal{"2026-12-25T10:00:00Z", "1.2", 283648, {"tiger_patch1.log"}};
    put(root + "/receipt_reader", "removed", text(cdrm::receipt_text(receipt)));

    // libFuzzer cuts what is longer than its -max_len, seeds included.
    const std::size_t max_len = argc == 3 ? std::stoul(argv[2]) : longest;
    if (longest > max_len) {
        std::fprintf(stderr, "make_corpus: a seed of %zu bytes is longer than -max_len=%zu\n",
                     longest, max_len);
        return 1;
    }
    return 0;
}
