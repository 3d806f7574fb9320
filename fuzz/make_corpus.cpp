// Writes the seed inputs of the fuzz targets, built with the tests' fixture:
//   make_corpus <folder>   fills <folder>/log_reader, asset_log_replay, archive_walk,
//                          reversal, inspect_archive and inspect_logs
#include "fixture/fixture.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using cdrm::test::Bytes;

void put(const std::string& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    cdrm::test::write_file(folder + "/" + name, bytes);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <folder>\n");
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
        // The inspector's archive listing reads the same kind of bytes.
        put(root + "/inspect_archive", "seed" + std::to_string(n++), input);
    }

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
    return 0;
}
