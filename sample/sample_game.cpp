/*
 * Builds a small game tree whose archive holds a known section to replace among random ones.
 * Section records are drawn first, drm_bytes lays each list out as a DRM, and Writer puts the
 * results at chosen positions in the archive. One seeded generator feeds the random choices, so
 * the order of draws is part of the result: adding or moving one changes what is drawn after it.
 * Writer remembers a failure and writes nothing more, which lets write_sample check once, at
 * close.
 */
#include "sample_game.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace cdrm::sample {
namespace {

using Bytes = std::vector<unsigned char>;

// Tag 5 and the hash below mark the replaced section: its neighbours get tags from 10 and hashes
// from 0x200000, filler sections tags from 20 and hashes from 0x300000.
constexpr std::uint32_t target_tag = 5;
constexpr std::uint32_t target_hash = 0x123456;
// Below every other offset the generator picks, so only chosen locators share it.
constexpr std::uint32_t old_block_offset = 0x7F000;

// Stores little-endian on any host and grows the buffer with zeros when needed, so a write at
// bytes.size() appends four bytes and one further on leaves zeros between.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4) {
        bytes.resize(at + 4);
    }
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

struct Section {
    std::uint32_t body_size, tag, drm_offset, hash, archive, cdrm_offset, cdrm_size;
};

Bytes drm_bytes(const std::vector<Section>& sections, std::uint32_t gap_1, std::uint32_t gap_2) {
    const auto count = static_cast<std::uint32_t>(sections.size());
    Bytes bytes;
    put_u32(bytes, 0, 22);
    put_u32(bytes, 4, gap_1);
    put_u32(bytes, 8, gap_2);
    put_u32(bytes, 24, count);
    put_u32(bytes, 28, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Section& s = sections[i];
        const std::size_t at = 32 + 20 * i;
        put_u32(bytes, at, s.body_size);
        put_u32(bytes, at + 4, s.tag);
        // The reader shifts this word right by 8, so 0x60 is stored as 0x6000.
        put_u32(bytes, at + 8, s.drm_offset << 8);
        put_u32(bytes, at + 12, s.hash);
        put_u32(bytes, at + 16, 0);
    }
    // The second table starts right after the gaps: 6 sections with gaps of 8 and 4 put it at 32 +
    // 120 + 12 = 164.
    bytes.resize(32 + 20 * count + gap_1 + gap_2, 0xCC);
    for (const Section& s : sections) {
        const std::size_t at = bytes.size();
        // Tag and hash share one word, 5 and 0x123456 giving 0x05123456, so a hash must stay
        // within 24 bits.
        put_u32(bytes, at, s.tag << 24 | s.hash);
        put_u32(bytes, at + 4, 0);
        put_u32(bytes, at + 8, s.archive);
        put_u32(bytes, at + 12, s.cdrm_offset);
        put_u32(bytes, at + 16, s.cdrm_size);
        put_u32(bytes, at + 20, 0);
    }
    bytes.resize(bytes.size() + 16, 0xDD);
    return bytes;
}

// Writes a new file at positions; an existing file of that name is replaced.
class Writer {
public:
    explicit Writer(const std::string& path) {
        if (platform::entry_exists(path)) {
            ok_ = platform::remove_file(path).ok();
        }
        platform::Result<platform::File> created = platform::create_new(path);
        ok_ = ok_ && created.ok();
        if (created.ok()) {
            file_ = std::move(*created.value);
        }
    }

    bool write_at(std::int64_t position, const Bytes& bytes) {
        ok_ = ok_ && file_.write_all(position, bytes.data(), bytes.size()).ok();
        return ok_;
    }
    bool close() {
        file_.close();
        return ok_;
    }

private:
    platform::File file_;
    bool ok_ = true;
};

bool write_random(const std::string& path, std::int64_t size, std::mt19937& random) {
    Writer writer(path);
    Bytes chunk;
    for (std::int64_t done = 0; done < size;) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(size - done, 1 << 20));
        chunk.resize(length);
        for (unsigned char& b : chunk) {
            b = static_cast<unsigned char>(random());
        }
        if (!writer.write_at(done, chunk)) {
            return false;
        }
        done += static_cast<std::int64_t>(length);
    }
    return writer.close();
}

// Paths join with backslashes, as the tool's own do; the file system wants them portable.
std::filesystem::path path_of(const std::string& utf8) {
    std::string portable = utf8;
    std::replace(portable.begin(), portable.end(), '\\', '/');
    // Going through u8string makes the path decode as UTF-8, not in the system's narrow encoding.
    return std::filesystem::path(std::u8string(portable.begin(), portable.end()));
}

} // namespace

bool write_sample(const std::string& folder, const Options& options, Files& files,
                  std::string& error) {
    std::mt19937 random(options.seed);
    auto pick = [&random](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };

    // The asset path holds a backslash, so its asset log lies beside it.
    files.game = folder + "\\game";
    files.archive = files.game + "\\" + options.archive_name;
    files.source_drm = folder + "\\mods\\source.drm";
    files.asset = folder + "\\mods\\asset.drm";
    files.block = folder + "\\mods\\asset.cdrm";
    std::error_code failed;
    std::filesystem::create_directories(path_of(files.game + "\\Tools"), failed);
    std::filesystem::create_directories(path_of(folder + "\\mods"), failed);
    if (failed) {
        error = "cannot create the folders below " + folder;
        return false;
    }

    // The sections that the DRMs holding the replaced one share.
    std::vector<Section> target(options.target_sections);
    for (std::uint32_t i = 0; i < target.size(); ++i) {
        target[i] = {pick(0x100, 0x40000), 10 + i,   pick(0, 0x100),
                     0x200000 + i,         0x1e0000, pick(0x100, 0x3000) * 0x800,
                     pick(0x100, 0x10000)};
    }
    // section_number counts from 1 and must lie within target_sections; the default 4 replaces the
    // random record at index 3.
    target[options.section_number - 1] = {0x8000,   target_tag,       0x60,  target_hash,
                                          0x1e0000, old_block_offset, 0x4321};

    const std::uint32_t entries = options.entries;
    std::vector<bool> holds_target(entries, false);
    for (std::uint32_t k = 0; k < options.target_drms && k < entries; ++k) {
        // Spreads the holders over the last two thirds of the table: 40 entries and 3 targets give
        // 13 + 0, 13 + 6 and 13 + 13, so entries 13, 19 and 26. Dividing by target_drms + 1 keeps
        // the index below entries.
        holds_target[entries / 3 + k * (entries - entries / 3) / (options.target_drms + 1)] = true;
    }

    const std::int64_t table_end = 52 + 24 * std::int64_t{entries};
    const std::int64_t spacing =
        options.archive_size > 0 ? (options.archive_size - table_end) / std::max(entries, 1u) : 0;
    Writer archive(files.archive);
    Bytes header(52, 0);
    put_u32(header, 12, entries);
    Bytes table(24 * entries, 0);
    // Resources start on 16-byte bounds after the table: with 40 entries it ends at 1012, rounded
    // up to 1024.
    std::int64_t position = (table_end + 15) / 16 * 16;
    std::uint32_t shared_left = options.shared_locators;
    for (std::uint32_t i = 0; i < entries; ++i) {
        Bytes resource;
        if (holds_target[i]) {
            resource = drm_bytes(target, pick(0, 64), pick(0, 64));
        } else if (i % 10 == 7) {
            // Not a DRM: its first word is 0x1234 where a DRM has version 22.
            resource.assign(64, 0x5A);
            put_u32(resource, 0, 0x1234);
        } else {
            std::vector<Section> sections(pick(1, options.max_sections));
            for (Section& s : sections) {
                s = {pick(0x100, 0x40000),     pick(20, 200), pick(0, 0x100),
                     pick(0x300000, 0xFFFFFF), 0x1e0000,      pick(0x100, 0x3000) * 0x800,
                     pick(0x100, 0x10000)};
            }
            // A DRM gets at most one shared locator, with a chance of one in four, so fewer than
            // shared_locators are placed when the entries run out first.
            if (shared_left > 0 && pick(0, 3) == 0) {
                sections[pick(0, static_cast<std::uint32_t>(sections.size() - 1))].cdrm_offset =
                    old_block_offset;
                --shared_left;
            }
            resource = drm_bytes(sections, pick(0, 64), pick(0, 64));
        }
        put_u32(table, 24 * i + 20, static_cast<std::uint32_t>(position));
        archive.write_at(position, resource);
        const std::int64_t next = position + static_cast<std::int64_t>(resource.size());
        // spacing is only a minimum distance: a resource longer than it pushes the next one back
        // instead of being overwritten.
        position = std::max(next, position + spacing);
        position = (position + 15) / 16 * 16;
    }
    // The table has to wait until the loop has given each resource its position.
    archive.write_at(0, header);
    archive.write_at(52, table);
    // One byte at the last position stretches the file to exactly archive_size.
    if (options.archive_size > position) {
        archive.write_at(options.archive_size - 1, Bytes{0});
    }
    if (!archive.close()) {
        error = "cannot write " + files.archive;
        return false;
    }

    Writer source(files.source_drm);
    // The same section list as in the archive's holders, so section_number names the same section
    // in both.
    source.write_at(0, drm_bytes(target, 8, 4));
    if (!source.close() || !write_random(files.asset, options.asset_size, random) ||
        !write_random(files.block, options.block_size, random)) {
        error = "cannot write the files below " + folder + "\\mods";
        return false;
    }
    return true;
}

} // namespace cdrm::sample
