/* Writes the inputs whose counts span a file of nearly 2 GiB, for bench/memory:
 * sparse files, so they cost the disk almost nothing.
 *
 *   hostile_inputs <folder>
 *
 * <folder>/table     a game whose archive's file_count fills the archive
 * <folder>/section   a game whose archive holds the replaced section and then a
 *                    DRM with a section_count of 0x02e8ba2e
 * <folder>/replay    a game with one DRM of 1,100,000 sections, each the replaced
 *                    one, and asset logs of 1,000,000 and 1,100,000 records that
 *                    name each section's body size
 * <folder>/huge.drm  a DRM with a section_count of 0x02e8ba2e
 *
 * Each game holds Tools/ and mods/ with a one-section source DRM (tag 5, hash
 * 0x123456), an asset of 4096 bytes and a block of 4096 bytes.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    HUGE_COUNT = 0x02e8ba2e,
    TAG = 5,
    HASH = 0x123456,
    OLD_BLOCK = 0x800,
    REPLAY_SECTIONS = 1100000,
};

static const int64_t near_limit = ((int64_t)1 << 31) - ((int64_t)1 << 20);

static _Noreturn void die(const char *what) {
    perror(what);
    exit(1);
}

static void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static void write_at(int fd, const void *p, size_t n, int64_t at) {
    if (pwrite(fd, p, n, (off_t)at) != (ssize_t)n) {
        die("pwrite");
    }
}

static int create(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        die(path);
    }
    return fd;
}

static void finish(int fd, int64_t size, const char *path) {
    if (size >= 0 && ftruncate(fd, (off_t)size) != 0) {
        die(path);
    }
    if (close(fd) != 0) {
        die(path);
    }
}

static void folder(const char *path) {
    if (mkdir(path, 0755) != 0) {
        die(path);
    }
}

/* A DRM header and one section in both tables, as the source DRM describes it. */
static size_t one_section_drm(unsigned char *p) {
    memset(p, 0, 32 + 20 + 24);
    put32(p, 22);
    put32(p + 24, 1);
    put32(p + 32, 0x1000);             /* asset_body_size */
    put32(p + 32 + 4, TAG);            /* tag */
    put32(p + 32 + 8, 0x40 << 8);      /* drm_offset */
    put32(p + 32 + 12, HASH);          /* asset_hash */
    put32(p + 52, TAG << 24 | HASH);   /* locator word */
    put32(p + 52 + 8, 0x1e0000);       /* archive */
    put32(p + 52 + 12, OLD_BLOCK);     /* cdrm_offset */
    put32(p + 52 + 16, 0x300);         /* cdrm_size */
    return 32 + 20 + 24;
}

static void game(const char *root, const char *name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", root, name);
    folder(path);
    snprintf(path, sizeof path, "%s/%s/Tools", root, name);
    folder(path);
    snprintf(path, sizeof path, "%s/%s/mods", root, name);
    folder(path);

    unsigned char drm[76];
    snprintf(path, sizeof path, "%s/%s/mods/source.drm", root, name);
    int fd = create(path);
    write_at(fd, drm, one_section_drm(drm), 0);
    finish(fd, -1, path);

    static unsigned char bytes[4096];
    memset(bytes, 0x5A, sizeof bytes);
    snprintf(path, sizeof path, "%s/%s/mods/asset.drm", root, name);
    fd = create(path);
    write_at(fd, bytes, sizeof bytes, 0);
    finish(fd, -1, path);
    snprintf(path, sizeof path, "%s/%s/mods/asset.cdrm", root, name);
    fd = create(path);
    write_at(fd, bytes, sizeof bytes, 0);
    finish(fd, -1, path);
}

static int archive(const char *root, const char *name, char *path, size_t size) {
    snprintf(path, size, "%s/%s/bigfile.000.tiger", root, name);
    return create(path);
}

/* Every entry of a table that fills the archive; all of them point at offset 0. */
static void whole_table(const char *root) {
    char path[4096];
    game(root, "table");
    const int fd = archive(root, "table", path, sizeof path);
    unsigned char head[52] = {0};
    put32(head + 12, (uint32_t)((near_limit - 52) / 24));
    write_at(fd, head, sizeof head, 0);
    finish(fd, near_limit, path);
}

/* Entry 0 holds the section; entry 1 a DRM whose tables run to the end. */
static void long_section_table(const char *root) {
    char path[4096];
    game(root, "section");
    const int fd = archive(root, "section", path, sizeof path);
    unsigned char head[52 + 48] = {0};
    put32(head + 12, 2);
    put32(head + 52 + 20, 128);
    put32(head + 52 + 24 + 20, 4096);
    write_at(fd, head, sizeof head, 0);
    unsigned char drm[76];
    write_at(fd, drm, one_section_drm(drm), 128);
    unsigned char huge[32] = {0};
    put32(huge, 22);
    put32(huge + 24, HUGE_COUNT);
    write_at(fd, huge, sizeof huge, 4096);
    finish(fd, near_limit, path);
}

/* Asset logs whose records name the body sizes of sections 1, 2, 3, ... */
static void asset_log(const char *root, const char *name, long records) {
    char path[4096];
    snprintf(path, sizeof path, "%s/replay/mods/%s", root, name);
    FILE *log = fopen(path, "w");
    if (!log) {
        die(path);
    }
    fputs("00000000 00000000 bigfile.000.tiger", log);
    for (long i = 0; i < records; ++i) {
        fprintf(log, "\nreplace: %08lx 00001000 00000fc0", 128 + 32 + 20 * i);
    }
    if (fclose(log) != 0) {
        die(path);
    }
}

/* One DRM of REPLAY_SECTIONS sections, each of them the replaced one. */
static void replay(const char *root) {
    char path[4096];
    game(root, "replay");
    const int fd = archive(root, "replay", path, sizeof path);
    unsigned char head[52 + 24] = {0};
    put32(head + 12, 1);
    put32(head + 52 + 20, 128);
    write_at(fd, head, sizeof head, 0);
    unsigned char drm[76];
    one_section_drm(drm);
    put32(drm + 24, REPLAY_SECTIONS);
    write_at(fd, drm, 32, 128);
    unsigned char *table = malloc(20 * (size_t)REPLAY_SECTIONS);
    if (!table) {
        die("malloc");
    }
    for (size_t i = 0; i < REPLAY_SECTIONS; ++i) {
        memcpy(table + 20 * i, drm + 32, 20);
    }
    write_at(fd, table, 20 * (size_t)REPLAY_SECTIONS, 128 + 32);
    free(table);
    finish(fd, 128 + 32 + 44 * (int64_t)REPLAY_SECTIONS, path);
    asset_log(root, "million.log", 1000000);
    asset_log(root, "too_many.log", REPLAY_SECTIONS);
}

static void huge_drm(const char *root) {
    char path[4096];
    snprintf(path, sizeof path, "%s/huge.drm", root);
    const int fd = create(path);
    unsigned char huge[32] = {0};
    put32(huge, 22);
    put32(huge + 24, HUGE_COUNT);
    write_at(fd, huge, sizeof huge, 0);
    finish(fd, near_limit, path);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: hostile_inputs <folder>\n");
        return 2;
    }
    whole_table(argv[1]);
    long_section_table(argv[1]);
    replay(argv[1]);
    huge_drm(argv[1]);
    return 0;
}
