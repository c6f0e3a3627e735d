/*
 * The layout of an ecurve, shared by the units that build, store and load it.
 * Not installed: the binary file format is a direct image of these arrays.
 *
 * Thread safety: as for ecurve.h.
 */
#ifndef ZORVA_ECURVE_INTERNAL_H
#define ZORVA_ECURVE_INTERNAL_H

#include "ecurve.h"
#include "ecurve_storage.h"
#include "io.h"

#include <stdbool.h>

ZORVA_BEGIN_DECLS

#define ZORVA_ECURVE_MAX_SUFFIXES 4294967295u
/* count of a non-empty prefix is 1 to 65,534; 65,535 marks the edge entries. */
#define ZORVA_ECURVE_MAX_PREFIX_SUFFIXES 65534u
#define ZORVA_ECURVE_EDGE 65535u
#define ZORVA_ECURVE_MAX_DIST 65535u

typedef uint32_t pfxtab_suffix;
typedef uint16_t pfxtab_neigh;
typedef uint16_t pfxtab_count;

/* One prefix table entry, packed to 6 bytes so that the table of 64,000,000
 * takes 384,000,000 bytes. A non-empty prefix (count 1 to 65,534) holds the
 * index of its first suffix; an empty one (count 0 between non-empty prefixes,
 * 65,535 beyond the first or last) the distances to its non-empty neighbours,
 * capped at 65,535. */
struct __attribute__((packed)) zorva_ecurve_pfxtable {
    union {
        pfxtab_suffix first;
        struct {
            pfxtab_neigh prev;
            pfxtab_neigh next;
        };
    };
    pfxtab_count count;
};

struct zorva_ecurve_s {
    zorva_alphabet *alphabet;
    size_t suffix_count;
    size_t suffix_alloc; /* room in the arrays while building */
    zorva_suffix *suffixes; /* grouped by prefix, increasing */
    zorva_family *families; /* parallel to suffixes */
    struct zorva_ecurve_pfxtable *prefixes; /* ZORVA_PREFIX_COUNT entries */
    zorva_prefix last_nonempty; /* the prefix most recently added */
    /* Mapping is not supported: always -1, null and 0. */
    int mmap_fd;
    void *mmap_ptr;
    size_t mmap_size;
    /* Built with the finished table; lookups walk the distances without it. */
    struct zorva_ecurve_gaps *gaps;
};

/* The prefix table cut into spans of 65,536 prefixes, one hop of the capped
 * distances: for each span the nearest non-empty prefix below its start and
 * the nearest at or above the next span's start (ZORVA_PREFIX_COUNT for
 * none). An empty entry whose distance is capped finds its neighbour here
 * instead of hopping through up to a thousand entries. */
#define ZORVA_ECURVE_GAP_SPAN 65536u
#define ZORVA_ECURVE_GAP_SPANS ((ZORVA_PREFIX_COUNT + ZORVA_ECURVE_GAP_SPAN - 1) / ZORVA_ECURVE_GAP_SPAN)
struct zorva_ecurve_gaps {
    zorva_prefix below[ZORVA_ECURVE_GAP_SPANS];
    zorva_prefix above[ZORVA_ECURVE_GAP_SPANS];
};

/* Builds the gap index of a finished, sound table (replacing any old one),
 * with up to `threads` threads. -1 after reporting ZORVA_ENOMEM. */
int zorva_ecurve_index_gaps(zorva_ecurve *ecurve, int threads = 1);

/* True when the prefix table is exactly what building from the arrays would
 * give: every lookup then stays inside the arrays and the table. */
bool zorva_ecurve_table_valid(const zorva_ecurve *ecurve);
/* The same check with up to `threads` threads. */
bool zorva_ecurve_table_valid_on(const zorva_ecurve *ecurve, int threads);

/* True when every suffix in [first, last) is one that words can have: twelve
 * letters 0 to 19 and bits 60 to 63 clear. One pass, for data read from a
 * file, which may be checked piece by piece. */
bool zorva_ecurve_suffixes_valid(const zorva_suffix *first, const zorva_suffix *last);

/* Reads a binary ecurve file up to its prefix table: alphabet, count,
 * suffixes (checked) and families, with the load's own reports. The table of
 * the ecurve returned is left as allocated: no lookups. For reading the part
 * of a file that varies without the 384 MB that does not. */
zorva_ecurve *zorva_ecurve_load_binary_head(zorva_io_stream *stream);

/* Resizes an array allocated for an ecurve (null to start), keeping its
 * content and asking for huge pages like the arrays allocated at creation.
 * Null when the allocation failed; the old array is then unchanged. */
void *zorva_ecurve_realloc_array(void *array, size_t bytes);

/* The checks of a binary image just read or mapped, with up to `threads`
 * threads, and its gap index: 0, or -1 after reporting what is wrong. A
 * table already known sound (check_table false) is not read again. With
 * suffixes_from, the suffixes are copied from there (any alignment) into
 * the ecurve's array as they are checked. */
int zorva_ecurve_check_image(zorva_ecurve *ecurve, int threads, bool check_table = true,
                             const void *suffixes_from = nullptr);

/* zorva_ecurve_loadp of an already formatted path, with at most `threads`
 * threads for a binary file. */
zorva_ecurve *zorva_ecurve_load_file(zorva_ecurve_format format, zorva_io_type type,
                                     zorva_ecurve_progress *progress, int threads,
                                     const char *path);

ZORVA_END_DECLS

#include <string>
#include <sys/stat.h>

/* Where a mapping remembers that a file's table was found sound, so that
 * the next process to map the unchanged file does not read all of it
 * again: one small file per ecurve file in `dir`, private to the user. Only
 * files unchanged for `settle_seconds` are remembered, so that a change
 * within the file system clock's tick cannot hide behind the same times. */
struct zorva_ecurve_record_place {
    const char *dir;
    int settle_seconds;
};
/* In memory, gone when the machine restarts, as the page cache is. */
constexpr zorva_ecurve_record_place zorva_ecurve_default_records = {"/dev/shm", 2};

/* The record of the file described by st and what it says. */
std::string zorva_ecurve_record_path(const char *dir, const struct stat &st);
std::string zorva_ecurve_record_text(const struct stat &st, uint64_t words);

/* zorva_ecurve_mmap of an already formatted path, checked with up to
 * `threads` threads; with records, a table remembered as sound is not read
 * again, and one found sound is remembered. */
zorva_ecurve *zorva_ecurve_map_file(const char *path, int threads,
                                    const zorva_ecurve_record_place *records = nullptr);

/* The check of zorva_ecurve_table_valid done stretch by stretch, so that a
 * load can check each stretch of the table while it is still in the cache:
 * add() on any thread once entries [from, to) are in place (stretches do
 * not overlap), then finish() covers what no stretch did and confirms the
 * whole. Accepts exactly what zorva_ecurve_table_valid accepts. */
#include <mutex>
#include <vector>

class zorva_ecurve_table_check {
public:
    explicit zorva_ecurve_table_check(const zorva_ecurve *ecurve);
    void add(zorva_prefix from, zorva_prefix to);
    bool finish(int threads);

    /* What a stretch's entries say on their own. */
    struct stretch {
        zorva_prefix from, to;
        bool summarized = false;
        bool sound = true; /* between its first and last non-empty prefix */
        int64_t first_nonempty = -1, last_nonempty = -1;
        size_t first_word = 0, words_end = 0; /* the range of words they cover */
    };

private:
    const struct zorva_ecurve_pfxtable *table_;
    size_t words_;
    std::mutex mutex_;
    std::vector<stretch> done_;
};

/* The checks of zorva_ecurve_check_image with the table's stretches that a
 * load has checked already. */
int zorva_ecurve_check_loaded(zorva_ecurve *ecurve, int threads, zorva_ecurve_table_check &table);

#ifdef __cplusplus
#include "owner_internal.h"

using zorva_ecurve_ptr = owner<zorva_ecurve, zorva_ecurve_destroy>;
#endif

#endif
