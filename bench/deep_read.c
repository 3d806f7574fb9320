/* What this disk allows: fetches the stretches of an archive that a patch reads,
 * wave by wave as they depend on each other, each wave sorted by position and
 * read with up to DEPTH reads in flight (io_uring), for bench/run to compare
 * with the tool's first patch after the archive left memory.
 *
 *   deep_read <archive> <ranges>    reads the stretches that
 *                                   MINIMAL_RANGES=<ranges> bench/minimal_patch noted
 *   deep_read --drop <file>         syncs the file and drops its pages from memory
 *
 * A stretch longer than a slice is read as slices. Nothing is written.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/io_uring.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Loads a list of archive stretches, sorts it, and pushes it through one io_uring instance without
   looking at the bytes that come back. The main function finds each run of equal wave numbers in
   the sorted array and hands it to the reader, which returns only when that run has fully
   completed, so one wave never overlaps the next. The ring pointers live in one global that must
   be set up before the first wave. With --drop, none of this runs and the program only works on
   the page cache. */
enum { DEPTH = 512, SLICE = 1 << 17 };

static _Noreturn void die(const char *what) {
    perror(what);
    exit(1);
}

struct range {
    int wave;
    long long at;
    size_t length;
};

/* Compares instead of subtracting, because a difference of two 64-bit positions need not fit the
   int that qsort expects. */
static int by_wave_then_position(const void *a, const void *b) {
    const struct range *x = a, *y = b;
    if (x->wave != y->wave) {
        return x->wave < y->wave ? -1 : 1;
    }
    return x->at < y->at ? -1 : x->at > y->at;
}

/* Apart from the descriptor, these point into memory shared with the kernel, so they are valid
   only after ring_setup. */
static struct {
    int fd;
    unsigned *sq_head, *sq_tail, *sq_mask, *sq_array, *cq_head, *cq_tail, *cq_mask;
    struct io_uring_sqe *sqes;
    struct io_uring_cqe *cqes;
} R;

static void ring_setup(void) {
    struct io_uring_params p;
    memset(&p, 0, sizeof p);
    R.fd = (int)syscall(__NR_io_uring_setup, DEPTH, &p);
    if (R.fd < 0) {
        die("io_uring_setup");
    }
    size_t sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    const size_t cq_size = p.cq_off.cqes + p.cq_entries * sizeof(struct io_uring_cqe);
    /* With a single mapping both rings share one region, so it must be as long as the larger of
       the two. */
    if (p.features & IORING_FEAT_SINGLE_MMAP && cq_size > sq_size) {
        sq_size = cq_size;
    }
    unsigned char *sq = mmap(NULL, sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                             R.fd, IORING_OFF_SQ_RING);
    unsigned char *cq = sq;
    if (!(p.features & IORING_FEAT_SINGLE_MMAP)) {
        cq = mmap(NULL, cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, R.fd,
                  IORING_OFF_CQ_RING);
    }
    R.sqes = mmap(NULL, p.sq_entries * sizeof(struct io_uring_sqe), PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_POPULATE, R.fd, IORING_OFF_SQES);
    if (sq == MAP_FAILED || cq == MAP_FAILED || R.sqes == MAP_FAILED) {
        die("mmap");
    }
    R.sq_head = (unsigned *)(sq + p.sq_off.head);
    R.sq_tail = (unsigned *)(sq + p.sq_off.tail);
    R.sq_mask = (unsigned *)(sq + p.sq_off.ring_mask);
    R.sq_array = (unsigned *)(sq + p.sq_off.array);
    R.cq_head = (unsigned *)(cq + p.cq_off.head);
    R.cq_tail = (unsigned *)(cq + p.cq_off.tail);
    R.cq_mask = (unsigned *)(cq + p.cq_off.ring_mask);
    R.cqes = (struct io_uring_cqe *)(cq + p.cq_off.cqes);
}

/* Reads the stretches [first, last) of one wave, DEPTH at a time in flight. */
static void read_wave(int file, const struct range *ranges, size_t first, size_t last,
                      unsigned char *buffers) {
    /* A stack of free buffer slots. A slot is taken when a read is queued and returned on its
       completion, so no two reads in flight share a buffer and at most DEPTH are outstanding. */
    int slot_free[DEPTH];
    int free_count = DEPTH;
    for (int i = 0; i < DEPTH; ++i) {
        slot_free[i] = i;
    }
    size_t next = first;
    size_t done_in_range = 0; /* of ranges[next], for slices */
    unsigned in_flight = 0;
    /* Running on until nothing is in flight makes the end of a wave a barrier for the next one. */
    while (next < last || in_flight > 0) {
        unsigned queued = 0;
        unsigned tail = *R.sq_tail;
        while (next < last && free_count > 0) {
            const struct range *r = &ranges[next];
            /* A stretch of 300000 bytes becomes pieces of 131072, 131072 and 37856. */
            const size_t piece =
                r->length - done_in_range < SLICE ? r->length - done_in_range : SLICE;
            const int slot = slot_free[--free_count];
            const unsigned index = tail & *R.sq_mask;
            struct io_uring_sqe *sqe = &R.sqes[index];
            /* Entries are reused as the tail wraps, so fields left from an earlier read must be
               cleared. */
            memset(sqe, 0, sizeof *sqe);
            sqe->opcode = IORING_OP_READ;
            sqe->fd = file;
            sqe->addr = (uint64_t)(uintptr_t)(buffers + (size_t)slot * SLICE);
            sqe->len = (unsigned)piece;
            sqe->off = (uint64_t)(r->at + (long long)done_in_range);
            sqe->user_data = (uint64_t)slot;
            R.sq_array[index] = index;
            ++tail;
            ++queued;
            done_in_range += piece;
            if (done_in_range >= r->length) {
                ++next;
                done_in_range = 0;
            }
        }
        /* The release order makes the filled entries visible to the kernel before the new tail is. */
        __atomic_store_n(R.sq_tail, tail, __ATOMIC_RELEASE);
        in_flight += queued;
        /* Submits what was queued and sleeps until at least one read completes; with nothing left
           to queue it only waits. */
        if (syscall(__NR_io_uring_enter, R.fd, queued, 1, IORING_ENTER_GETEVENTS, NULL, 0) < 0) {
            die("io_uring_enter");
        }
        unsigned head = *R.cq_head;
        /* The tail is loaded afresh each time round, so completions that arrive during the loop
           are collected too. */
        while (head != __atomic_load_n(R.cq_tail, __ATOMIC_ACQUIRE)) {
            const struct io_uring_cqe *cqe = &R.cqes[head & *R.cq_mask];
            if (cqe->res < 0) {
                fprintf(stderr, "deep_read: a read failed: %s\n", strerror(-cqe->res));
                exit(1);
            }
            /* Reads may complete in any order, so the slot number carried in user_data tells which
               buffer is free again. */
            slot_free[free_count++] = (int)cqe->user_data;
            --in_flight;
            ++head;
        }
        __atomic_store_n(R.cq_head, head, __ATOMIC_RELEASE);
    }
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--drop") == 0) {
        const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        /* The sync comes first because dirty pages are not dropped by the advice; a length of 0
           means up to the end of the file. */
        if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
            die(argv[2]);
        }
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: deep_read <archive> <ranges>\n       deep_read --drop <file>\n");
        return 2;
    }
    FILE *list = fopen(argv[2], "r");
    if (!list) {
        die(argv[2]);
    }
    struct range *ranges = NULL;
    size_t count = 0, cap = 0;
    struct range r;
    while (fscanf(list, "%d %lld %zu", &r.wave, &r.at, &r.length) == 3) {
        if (count == cap) {
            cap = cap ? 2 * cap : 4096;
            ranges = realloc(ranges, cap * sizeof *ranges);
            if (!ranges) {
                die("realloc");
            }
        }
        ranges[count++] = r;
    }
    fclose(list);
    qsort(ranges, count, sizeof *ranges, by_wave_then_position);

    const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        die(argv[1]);
    }
    /* One slice for each slot, 512 * 131072 bytes or 64 MiB, reused by all waves. */
    unsigned char *buffers = malloc((size_t)DEPTH * SLICE);
    if (!buffers) {
        die("malloc");
    }
    ring_setup();
    for (size_t first = 0; first < count;) {
        size_t last = first;
        while (last < count && ranges[last].wave == ranges[first].wave) {
            ++last;
        }
        read_wave(file, ranges, first, last, buffers);
        first = last;
    }
    return 0;
}
