/* The least a program can do to write what the tool's patch mode (with the
 * additional-asset pass) and its reversal write, for bench/run to compare with.
 * It shares no code with the tool and checks only what the job itself needs.
 *
 *   minimal_patch <game> <source.drm> <section> <asset> <block> <archive> <additional>
 *   minimal_patch <game> <log name>
 *
 * It makes the syncs the tool makes: the log and its folder before the archive
 * changes and the archive at the end; in the reversal the archive, and then
 * Tools once the log is deleted. Like the tool it writes a receipt beside the
 * log with the XXH3-128 hashes of the log's text and of the block, and the
 * reversal checks both before it writes; the receipt holds only those. Like
 * the tool it locks Tools and the archive, lists Tools for the log's index (and
 * for the log in the reversal), and its reversal checks the zero fills.
 *
 * With MINIMAL_RANGES=<file> the patch also writes there every stretch of the
 * archive it reads, one "wave offset length" line each: wave 1 the header and
 * file table, 2 what is read at each entry, 3 what could only be read once
 * that was (2nd section tables beyond the first read, DRMs read again), for
 * bench/deep_read to fetch the same stretches with a deep queue.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

/* BLOCK is the step to which the appended block's start and end are rounded. TRAILING_FILL is 65 *
   2048, so the patched archive still ends on a BLOCK boundary. */
enum {
    DRM_VERSION = 22,
    BLOCK = 2048,
    TRAILING_FILL = 133120,
    /* Covers a whole DRM of up to about forty sections, so one read usually serves both walks. */
    FIRST_READ = 2048,
    TABLE_SLICE = 4096,
};

static _Noreturn void die(const char *what) {
    perror(what);
    exit(1);
}

/* The casts come before the shifts because a byte of 0x80 or more, promoted to a signed int, would
   overflow when shifted by 24. The bytes are taken little-endian whatever the host's order. */
static uint32_t u32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* Makes room for `need` elements of `unit` bytes, with *cap counted in elements. The capacity
   doubles from 1024, so a first need of 3000 gives 4096. The block may move, so callers must store
   the returned pointer and drop pointers into the old one. */
static void *grow(void *p, size_t *cap, size_t need, size_t unit) {
    if (need <= *cap) {
        return p;
    }
    size_t c = *cap ? *cap : 1024;
    while (c < need) {
        c *= 2;
    }
    p = realloc(p, c * unit);
    if (!p) {
        die("realloc");
    }
    *cap = c;
    return p;
}

static FILE *ranges;

/* A positioned read of the archive, noted for the deep-queue reader. */
static ssize_t read_archive(int fd, void *p, size_t n, off_t at, int wave) {
    if (ranges) {
        fprintf(ranges, "%d %lld %zu\n", wave, (long long)at, n);
    }
    return pread(fd, p, n, at);
}

/* A short write counts as a failure and is not resumed, so a caller that gets control back knows
   that its n bytes were accepted. */
static void write_at(int fd, const void *p, size_t n, off_t at) {
    if (pwrite(fd, p, n, at) != (ssize_t)n) {
        die("pwrite");
    }
}

/* ---- the patch ---- */

struct write {
    /* `at` is an offset in the archive, not in a DRM. `len` is 4 for a body size or 12 for the
       three locator words, which is why 12 bytes are enough. */
    uint32_t at, len;
    unsigned char bytes[12];
};

/* The state that the walk over the archive's table builds up and patch then carries out. Being
   static it starts as zeros: the phase is SCAN, and each buffer is NULL with capacity 0, as grow
   expects. */
static struct {
    int fd;
    off_t size; /* before the append */
    /* `section` counts from 1 as on the command line; visit subtracts 1 to index the tables. */
    uint32_t tag, hash, section, section_count, asset_size, new_body;
    uint32_t archive_value, new_offset, new_size, old_offset;
    int additional;
    /* SCAN looks for the source's section. Its match leads to DONE, which stops the walk, or to
       ADDITIONAL, which lasts for the rest of the table. */
    enum { SCAN, ADDITIONAL, DONE } phase;

    unsigned char first[FIRST_READ];
    /* Used instead of `first` when a DRM's tables run past FIRST_READ, and kept from one DRM to
       the next. A pointer from read_drm is therefore good only until the next call. */
    unsigned char *big;
    size_t big_cap;

    char *log;
    size_t log_len, log_cap;
    struct write *writes;
    size_t write_count, write_cap;

    /* Before the scan's match nobody knows the old offset, so each DRM passed
     * keeps its offsets: [position, count, offsets...]. */
    uint32_t *kept;
    size_t kept_len, kept_cap;
} P;

/* Fills exactly eight characters from the last back to the first and adds no terminator: 0x1e0000
   becomes "001e0000". */
static void hex8(char *out, uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i, v >>= 4) {
        out[i] = digits[v & 15];
    }
}

/* The newline goes before the record, so the log does not end in one. Each word needs 8 digits and
   a space except the first, so the 9 * n reserved is one more than is used. */
static void log_words(const char *prefix, const uint32_t *v, int n) {
    const size_t plen = strlen(prefix);
    P.log = grow(P.log, &P.log_cap, P.log_len + 1 + plen + 9 * (size_t)n, 1);
    char *o = P.log + P.log_len;
    *o++ = '\n';
    memcpy(o, prefix, plen);
    o += plen;
    for (int i = 0; i < n; ++i) {
        if (i) {
            *o++ = ' ';
        }
        hex8(o, v[i]);
        o += 8;
    }
    P.log_len = (size_t)(o - P.log);
}

/* Queues a write rather than making it, because the log must be on disk before the archive
   changes. The bytes are copied since the buffer they come from is reused for the next DRM. */
static void plan(uint32_t at, const unsigned char *bytes, uint32_t len) {
    P.writes = grow(P.writes, &P.write_cap, P.write_count + 1, sizeof *P.writes);
    struct write *w = &P.writes[P.write_count++];
    w->at = at;
    w->len = len;
    memcpy(w->bytes, bytes, len);
}

/* The copy in memory changes too: the additional-asset pass must see the scan's rewrites. */
static void rewrite_size(unsigned char *p, uint32_t d, uint32_t rec) {
    /* The log line gives the field's archive offset, its old value and its new one. The old value
       has to be read here, before put32 overwrites it in the buffer. */
    const uint32_t v[3] = {d + rec, u32(p + rec), P.new_body};
    log_words("replace: ", v, 3);
    put32(p + rec, P.new_body);
    plan(d + rec, p + rec, 4);
}

/* `loc` is the entry's offset from the DRM's start; the three words changed begin 8 bytes into it.
   The log takes the position, the old archive value, offset and size, and then the new offset and
   size, so a line without a prefix has six words. */
static void rewrite_locator(unsigned char *p, uint32_t d, uint32_t loc) {
    unsigned char *f = p + loc + 8;
    const uint32_t v[6] = {d + loc + 8, u32(f), u32(f + 4), u32(f + 8), P.new_offset, P.new_size};
    log_words("", v, 6);
    put32(f, P.archive_value);
    put32(f + 4, P.new_offset);
    put32(f + 8, P.new_size);
    plan(d + loc + 8, f, 12);
}

/* NULL unless a DRM starts at d. *table2 is where the 2nd section table's
 * records lie in the bytes returned (relative to d when they are the first
 * read's); a table beyond the first read is read alone, at its own size. */
static unsigned char *read_drm(uint32_t d, size_t *have, uint32_t *count, uint64_t *table2,
                               int wave, int want_table) {
    ssize_t got = read_archive(P.fd, P.first, FIRST_READ, d, wave);
    if (got < 32 || u32(P.first) != DRM_VERSION) {
        return NULL;
    }
    unsigned char *p = P.first;
    *count = u32(p + 24);
    *table2 = 32 + 20 * (uint64_t)*count + u32(p + 4) + u32(p + 8);
    const uint64_t end = *table2 + 24 * (uint64_t)*count;
    *have = (size_t)got;
    if (!want_table || end <= (uint64_t)got || got < FIRST_READ) {
        return p;
    }
    const uint64_t room = (uint64_t)P.size - d;
    if (*table2 > FIRST_READ) {
        /* The 1st section table reaches past the first read: all of it again. */
        const size_t want = (size_t)(end < room ? end : room);
        P.big = grow(P.big, &P.big_cap, want, 1);
        got = read_archive(P.fd, P.big, want, d, 3);
        if (got < 0) {
            die("pread");
        }
        *have = (size_t)got;
        p = P.big;
    } else if (*table2 < room) {
        /* The table alone, placed behind a copy of the first read's bytes so
         * that positions stay relative to d. */
        const size_t want = (size_t)((end < room ? end : room) - *table2);
        P.big = grow(P.big, &P.big_cap, (size_t)*table2 + want, 1);
        memcpy(P.big, P.first, (size_t)*table2);
        got = read_archive(P.fd, P.big + *table2, want, (off_t)(d + *table2), 3);
        if (got < 0) {
            die("pread");
        }
        *have = (size_t)*table2 + (size_t)got;
        p = P.big;
    }
    return p;
}

/* Only the first locator per DRM that still names the old block is retargeted. */
static void additional_on(unsigned char *p, uint32_t d, size_t have, uint32_t count,
                          uint64_t table2) {
    /* An entry that was read only in part is not looked at. The section records need no such
       check: the first table ends at or before table2, so a locator that was read implies that its
       record was too. */
    for (uint32_t r = 0; r < count && table2 + 24 * (uint64_t)(r + 1) <= have; ++r) {
        const uint32_t loc = (uint32_t)table2 + 24 * r;
        if (u32(p + loc + 12) == P.old_offset) {
            rewrite_locator(p, d, loc);
            /* Both tables share one index, so locator r belongs to section record r, and the two
               must change together. */
            rewrite_size(p, d, 32 + 20 * r);
            return;
        }
    }
}

/* Stores d, the number of locators read in full and their old offsets. Two locators add four
   words: d, 2, and the two offsets. The count lets additional_on_kept step from one DRM to the
   next. */
static void keep(uint32_t d, const unsigned char *p, size_t have, uint32_t count,
                 uint64_t table2) {
    uint32_t n = 0;
    while (n < count && table2 + 24 * (uint64_t)(n + 1) <= have) {
        ++n;
    }
    P.kept = grow(P.kept, &P.kept_cap, P.kept_len + 2 + n, sizeof *P.kept);
    uint32_t *k = P.kept + P.kept_len;
    *k++ = d;
    *k++ = n;
    for (uint32_t r = 0; r < n; ++r) {
        *k++ = u32(p + table2 + 24 * r + 12);
    }
    P.kept_len += 2 + n;
}

/* The DRMs passed before the match, in order; only those that name the old block are read again. */
static void additional_on_kept(void) {
    for (size_t i = 0; i < P.kept_len;) {
        const uint32_t d = P.kept[i], n = P.kept[i + 1];
        const uint32_t *offsets = P.kept + i + 2;
        i += 2 + n;
        for (uint32_t r = 0; r < n; ++r) {
            if (offsets[r] == P.old_offset) {
                size_t have;
                uint32_t count;
                uint64_t table2;
                unsigned char *p = read_drm(d, &have, &count, &table2, 3, 1);
                if (p) {
                    additional_on(p, d, have, count, table2);
                }
                break;
            }
        }
    }
    free(P.kept);
    P.kept = NULL;
}

/* One walk serves the scan and the additional-asset pass, so each DRM is read once. */
static void visit(uint32_t d) {
    const uint32_t index = P.section - 1;
    size_t have;
    uint32_t count;
    uint64_t table2;
    unsigned char *p = read_drm(d, &have, &count, &table2, 2, P.additional);
    if (!p || count == 0) {
        return;
    }
    if (P.phase == ADDITIONAL) {
        additional_on(p, d, have, count, table2);
        return;
    }
    const uint32_t rec = 32 + 20 * index;
    if (count != P.section_count || rec + 20 > have || u32(p + rec + 4) != P.tag ||
        u32(p + rec + 12) != P.hash) {
        if (P.additional) {
            keep(d, p, have, count, table2);
        }
        return;
    }
    const uint32_t drm_offset = u32(p + rec + 8) >> 8;
    P.phase = DONE;
    if (drm_offset > P.asset_size) {
        return;
    }
    P.new_body = P.asset_size - drm_offset;
    rewrite_size(p, d, rec);
    const uint64_t loc = table2 + 24 * (uint64_t)index;
    if (loc + 24 > have && !P.additional && p == P.first && loc + 24 <= (uint64_t)(P.size - d)) {
        /* Without the pass only this record of the 2nd section table is needed. */
        P.big = grow(P.big, &P.big_cap, (size_t)loc + 24, 1);
        memcpy(P.big, P.first, have);
        if (read_archive(P.fd, P.big + loc, 24, (off_t)(d + loc), 3) != 24) {
            die("pread");
        }
        p = P.big;
        have = (size_t)loc + 24;
    }
    if (loc + 24 > have || (u32(p + loc) & 0xFFFFFF) != P.hash) {
        return;
    }
    P.old_offset = u32(p + loc + 12);
    rewrite_locator(p, d, (uint32_t)loc);
    if (!P.additional) {
        return;
    }
    P.phase = ADDITIONAL;
    /* Reading the kept DRMs again reuses the read buffers. */
    unsigned char *copy = malloc(have);
    if (!copy) {
        die("malloc");
    }
    memcpy(copy, p, have);
    additional_on_kept();
    additional_on(copy, d, have, count, table2);
    free(copy);
}

/* A backslash takes precedence over a slash, so "a\b/c" gives "b/c". A path with neither is
   returned whole. */
static const char *base_name(const char *path) {
    const char *cut = strrchr(path, '\\');
    if (!cut) {
        cut = strrchr(path, '/');
    }
    return cut ? cut + 1 : path;
}

/* The XXH3-128 hash of `size` bytes of `fd` from `at`, read a slice at a time. */
static XXH128_hash_t hash_of(int fd, off_t at, off_t size, const char *what) {
    /* Static to keep 128 KiB off the stack; memory use does not grow with the size hashed. */
    static unsigned char slice[1 << 17];
    XXH3_state_t *state = XXH3_createState();
    if (!state) {
        die("XXH3_createState");
    }
    XXH3_128bits_reset(state);
    for (off_t done = 0; done < size;) {
        const size_t n = size - done < (off_t)sizeof slice ? (size_t)(size - done) : sizeof slice;
        /* A short read is an error, so the range must lie wholly inside the file. A size of 0
           reads nothing and gives the hash of empty input. */
        if (pread(fd, slice, n, at + done) != (ssize_t)n) {
            die(what);
        }
        XXH3_128bits_update(state, slice, n);
        done += (off_t)n;
    }
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

static int patch(char **argv) {
    const char *game = argv[1], *archive_path = argv[6];
    P.section = (uint32_t)atoi(argv[3]);
    P.additional = atoi(argv[7]) != 0;

    int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    unsigned char src[FIRST_READ];
    ssize_t got = fd < 0 ? -1 : pread(fd, src, sizeof src, 0);
    if (got < 32) {
        die(argv[2]);
    }
    P.section_count = u32(src + 24);
    if (P.section < 1 || P.section > P.section_count) {
        fprintf(stderr, "minimal_patch: no section %u\n", P.section);
        return 1;
    }
    const uint64_t entry =
        32 + 20 * (uint64_t)P.section_count + u32(src + 4) + u32(src + 8) + 24 * (P.section - 1);
    unsigned char word[4];
    if (entry + 4 <= (uint64_t)got) {
        memcpy(word, src + entry, 4);
    } else if (pread(fd, word, 4, (off_t)entry) != 4) {
        die(argv[2]);
    }
    close(fd);
    P.tag = u32(word) >> 24;
    P.hash = u32(word) & 0xFFFFFF;

    struct stat st;
    if (stat(argv[4], &st) != 0) {
        die(argv[4]);
    }
    P.asset_size = (uint32_t)st.st_size;
    const int block = open(argv[5], O_RDONLY | O_CLOEXEC);
    if (block < 0 || fstat(block, &st) != 0) {
        die(argv[5]);
    }
    const off_t block_size = st.st_size;
    const XXH128_hash_t block_hash = hash_of(block, 0, block_size, argv[5]);
    P.fd = open(archive_path, O_RDWR | O_CLOEXEC);
    if (P.fd < 0 || fstat(P.fd, &st) != 0) {
        die(archive_path);
    }
    P.size = st.st_size;
    const off_t offset = (P.size + BLOCK - 1) / BLOCK * BLOCK;
    const off_t end = (offset + block_size + BLOCK - 1) / BLOCK * BLOCK + TRAILING_FILL;
    P.new_offset = (uint32_t)offset;
    P.new_size = (uint32_t)block_size;
    const char *name = base_name(archive_path);
    P.archive_value = strcasecmp(name, "bigfile.update2.000.000.tiger") == 0 ? 0x140000 : 0x1e0000;

    /* Two runs never work on one game at once. */
    char tools[4096];
    snprintf(tools, sizeof tools, "%s/Tools", game);
    const int dir = open(tools, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || flock(dir, LOCK_EX | LOCK_NB) != 0 || flock(P.fd, LOCK_EX | LOCK_NB) != 0) {
        die(tools);
    }
    const char *ranges_path = getenv("MINIMAL_RANGES");
    if (ranges_path && !(ranges = fopen(ranges_path, "w"))) {
        die(ranges_path);
    }

    unsigned char head[52];
    if (read_archive(P.fd, head, sizeof head, 0, 1) != (ssize_t)sizeof head) {
        die(archive_path);
    }
    const uint32_t entries = u32(head + 12);
    P.log = grow(P.log, &P.log_cap, 32 + strlen(name), 1);
    P.log_len = (size_t)sprintf(P.log, "%08x %08x %s", (unsigned)P.size, (unsigned)end, name);
    /* Read in slices, which costs a few calls and keeps memory to the kept offsets. */
    static unsigned char table[24 * TABLE_SLICE];
    for (uint32_t i = 0; P.asset_size != 0 && i < entries && P.phase != DONE;) {
        const uint32_t n = entries - i < TABLE_SLICE ? entries - i : TABLE_SLICE;
        if (read_archive(P.fd, table, 24 * (size_t)n, 52 + 24 * (off_t)i, 1) !=
            (ssize_t)(24 * (size_t)n)) {
            die(archive_path);
        }
        for (uint32_t k = 0; k < n && P.phase != DONE; ++k) {
            visit(u32(table + 24 * (size_t)k + 20));
        }
        i += n;
    }

    if (ranges && fclose(ranges) != 0) {
        die(ranges_path);
    }
    ranges = NULL;

    /* The log takes the index above the highest in Tools. */
    char log_name[64] = "tiger_patch.log", receipt_name[80], partial[96], receipt_partial[112];
    DIR *listing = opendir(tools);
    if (!listing) {
        die(tools);
    }
    long highest = -1;
    for (struct dirent *e; (e = readdir(listing));) {
        unsigned n = 0;
        char tail[8];
        if (strcmp(e->d_name, "tiger_patch.log") == 0) {
            highest = highest < 0 ? 0 : highest;
        } else if (sscanf(e->d_name, "tiger_patch%u.lo%7s", &n, tail) == 2 &&
                   strcmp(tail, "g") == 0 && (long)n > highest) {
            highest = n;
        }
    }
    closedir(listing);
    if (highest >= 0) {
        snprintf(log_name, sizeof log_name, "tiger_patch%ld.log", highest + 1);
    }
    snprintf(receipt_name, sizeof receipt_name, "%s.json", log_name);
    snprintf(partial, sizeof partial, "%s.partial", log_name);
    snprintf(receipt_partial, sizeof receipt_partial, "%s.partial", receipt_name);

    /* The log is whole and on disk, under its name, before the archive changes. */
    const int log = openat(dir, partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (log < 0) {
        die(partial);
    }
    write_at(log, P.log, P.log_len, 0);
    if (fsync(log) != 0 || close(log) != 0) {
        die(partial);
    }
    const XXH128_hash_t log_hash = XXH3_128bits(P.log, P.log_len);
    char receipt[160];
    const int receipt_len =
        snprintf(receipt, sizeof receipt, "%016llx%016llx %016llx%016llx %08x %08x\n",
                 (unsigned long long)log_hash.high64, (unsigned long long)log_hash.low64,
                 (unsigned long long)block_hash.high64, (unsigned long long)block_hash.low64,
                 (unsigned)offset, (unsigned)block_size);
    const int rf =
        openat(dir, receipt_partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (rf < 0) {
        die(receipt_partial);
    }
    write_at(rf, receipt, (size_t)receipt_len, 0);
    if (fsync(rf) != 0 || close(rf) != 0) {
        die(receipt_partial);
    }
    if (renameat2(dir, receipt_partial, dir, receipt_name, RENAME_NOREPLACE) != 0) {
        die(receipt_name);
    }
    if (renameat2(dir, partial, dir, log_name, RENAME_NOREPLACE) != 0) {
        die(log_name);
    }
    if (fsync(dir) != 0) {
        die(tools);
    }

    static const unsigned char zeros[BLOCK + TRAILING_FILL];
    if (offset > P.size) {
        write_at(P.fd, zeros, (size_t)(offset - P.size), P.size);
    }
    for (loff_t in = 0, out = offset; in < block_size;) {
        const ssize_t n = copy_file_range(block, &in, P.fd, &out, (size_t)(block_size - in), 0);
        if (n <= 0) {
            die("copy_file_range");
        }
    }
    close(block);
    write_at(P.fd, zeros, (size_t)(end - offset - block_size), offset + block_size);
    for (size_t i = 0; i < P.write_count; ++i) {
        write_at(P.fd, P.writes[i].bytes, P.writes[i].len, P.writes[i].at);
    }
    if (fsync(P.fd) != 0) {
        die(archive_path);
    }
    close(P.fd);
    close(dir);
    return 0;
}

/* ---- the reversal ---- */

static uint32_t parse_hex(const char **s, const char *end) {
    const char *p = *s;
    while (p < end && *p == ' ') {
        ++p;
    }
    uint32_t v = 0;
    for (; p < end; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            break;
        }
        v = v << 4 | (uint32_t)d;
    }
    *s = p;
    return v;
}

struct restore {
    /* `len` also says how much of the arrays is in use: 4 means one word, 12 means three. */
    uint32_t at, len;
    uint32_t old[3], new[3]; /* a locator's new archive value is not logged, so any passes */
};

static int reverse(char **argv) {
    char tools[4096];
    snprintf(tools, sizeof tools, "%s/Tools", argv[1]);
    const int dir = open(tools, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || flock(dir, LOCK_EX | LOCK_NB) != 0) {
        die(tools);
    }
    /* The tool finds its logs by listing Tools. */
    DIR *listing = opendir(tools);
    if (!listing) {
        die(tools);
    }
    int found = 0;
    for (struct dirent *e; (e = readdir(listing));) {
        found |= strcmp(e->d_name, argv[2]) == 0;
    }
    closedir(listing);
    if (!found) {
        fprintf(stderr, "minimal_patch: no %s in %s\n", argv[2], tools);
        return 1;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/Tools/%s", argv[1], argv[2]);
    const int log = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (log < 0 || fstat(log, &st) != 0) {
        die(path);
    }
    char *text = malloc((size_t)st.st_size + 1);
    if (!text || pread(log, text, (size_t)st.st_size, 0) != st.st_size) {
        die(path);
    }
    close(log);
    char receipt_path[4200];
    snprintf(receipt_path, sizeof receipt_path, "%s.json", path);
    char receipt[160] = {0};
    const int rf = open(receipt_path, O_RDONLY | O_CLOEXEC);
    if (rf < 0 || pread(rf, receipt, sizeof receipt - 1, 0) < 0) {
        die(receipt_path);
    }
    close(rf);
    unsigned long long lh, ll, bh, bl;
    unsigned block_at, block_size;
    if (sscanf(receipt, "%16llx%16llx %16llx%16llx %8x %8x", &lh, &ll, &bh, &bl, &block_at,
               &block_size) != 6) {
        fprintf(stderr, "minimal_patch: %s is no receipt\n", receipt_path);
        return 1;
    }
    const XXH128_hash_t log_hash = XXH3_128bits(text, (size_t)st.st_size);
    if (log_hash.high64 != lh || log_hash.low64 != ll) {
        fprintf(stderr, "minimal_patch: %s was edited\n", path);
        return 1;
    }
    const char *s = text, *end = text + st.st_size;
    const char *line_end = memchr(s, '\n', (size_t)(end - s));
    if (!line_end) {
        line_end = end;
    }
    const uint32_t original = parse_hex(&s, line_end);
    const uint32_t patched = parse_hex(&s, line_end);
    while (s < line_end && *s == ' ') {
        ++s;
    }
    char name[256];
    size_t name_len = (size_t)(line_end - s);
    if (name_len >= sizeof name) {
        name_len = sizeof name - 1;
    }
    for (size_t i = 0; i < name_len; ++i) {
        name[i] = (char)(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]);
    }
    name[name_len] = '\0';

    struct restore *records = NULL;
    size_t count = 0, cap = 0;
    for (s = line_end; s < end;) {
        ++s;
        line_end = memchr(s, '\n', (size_t)(end - s));
        if (!line_end) {
            line_end = end;
        }
        if (line_end == s) {
            continue;
        }
        records = grow(records, &cap, count + 1, sizeof *records);
        struct restore *r = &records[count++];
        if ((size_t)(line_end - s) > 8 && memcmp(s, "replace:", 8) == 0) {
            s += 8;
            r->at = parse_hex(&s, line_end);
            r->old[0] = parse_hex(&s, line_end);
            r->new[0] = parse_hex(&s, line_end);
            r->len = 4;
        } else {
            uint32_t v[6];
            for (int i = 0; i < 6; ++i) {
                v[i] = parse_hex(&s, line_end);
            }
            *r = (struct restore){v[0], 12, {v[1], v[2], v[3]}, {v[1], v[4], v[5]}};
        }
        s = line_end;
    }

    char archive_path[4096];
    snprintf(archive_path, sizeof archive_path, "%s/%s", argv[1], name);
    const int fd = open(archive_path, O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0) {
        die(archive_path);
    }
    if (st.st_size != patched) {
        fprintf(stderr, "minimal_patch: %s has not the size the log gives\n", archive_path);
        return 1;
    }
    const XXH128_hash_t block_hash = hash_of(fd, block_at, block_size, archive_path);
    if (block_hash.high64 != bh || block_hash.low64 != bl) {
        fprintf(stderr, "minimal_patch: %s does not hold its block\n", archive_path);
        return 1;
    }
    /* The fills before and behind the block must still be zeros, as the tool checks. */
    const off_t fills[2][2] = {{original, block_at},
                               {(off_t)block_at + block_size, patched}};
    static unsigned char fill[1 << 16];
    for (int f = 0; f < 2; ++f) {
        for (off_t at = fills[f][0]; at < fills[f][1];) {
            const size_t n = fills[f][1] - at < (off_t)sizeof fill ? (size_t)(fills[f][1] - at)
                                                                  : sizeof fill;
            if (pread(fd, fill, n, at) != (ssize_t)n) {
                die(archive_path);
            }
            for (size_t i = 0; i < n; ++i) {
                if (fill[i] != 0) {
                    fprintf(stderr, "minimal_patch: %s is no zero fill at %lld\n", archive_path,
                            (long long)(at + (off_t)i));
                    return 1;
                }
            }
            at += (off_t)n;
        }
    }
    /* Every field must hold its old or its new value before any is written back. */
    for (size_t i = 0; i < count; ++i) {
        const struct restore *r = &records[i];
        unsigned char now[12];
        if (pread(fd, now, r->len, r->at) != (ssize_t)r->len) {
            die(archive_path);
        }
        for (uint32_t f = 0; f < r->len / 4; ++f) {
            const uint32_t v = u32(now + 4 * f);
            if (v != r->old[f] && v != r->new[f] && !(r->len == 12 && f == 0)) {
                fprintf(stderr, "minimal_patch: %s changed at %08x\n", archive_path, r->at + 4 * f);
                return 1;
            }
        }
    }
    /* Backwards, so that a field logged twice ends with its first old value. */
    for (size_t i = count; i-- > 0;) {
        const struct restore *r = &records[i];
        unsigned char old[12];
        for (uint32_t f = 0; f < r->len / 4; ++f) {
            put32(old + 4 * f, r->old[f]);
        }
        write_at(fd, old, r->len, r->at);
    }
    if (ftruncate(fd, original) != 0 || fsync(fd) != 0) {
        die(archive_path);
    }
    close(fd);
    if (unlink(path) != 0 || unlink(receipt_path) != 0) {
        die(path);
    }
    /* The deletion is on disk before anything else happens, as in the tool. */
    if (fsync(dir) != 0 || close(dir) != 0) {
        die(tools);
    }
    free(records);
    free(text);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 8) {
        return patch(argv);
    }
    if (argc == 3) {
        return reverse(argv);
    }
    fprintf(stderr, "usage: minimal_patch <game> <source.drm> <section> <asset> <block> <archive> "
                    "<additional>\n       minimal_patch <game> <log name>\n");
    return 2;
}
