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
    /* ZORVA_PREFIX_COUNT entries; null in a loaded ecurve, which looks words
     * up through its rank index and regenerates entries from it
     * (zorva_ecurve_entries) for the few readers that want them. */
    struct zorva_ecurve_pfxtable *prefixes;
    zorva_prefix last_nonempty; /* the prefix most recently added */
    /* Mapping is not supported: always -1, null and 0. */
    int mmap_fd;
    void *mmap_ptr;
    size_t mmap_size;
    /* Built with the finished table; lookups walk the distances without it. */
    struct zorva_ecurve_gaps *gaps;
    /* Built with a finished table of the ecurve's own (not a mapped one);
     * lookups read the table without it. */
    struct zorva_ecurve_ranks *ranks;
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

/* The non-empty prefixes in a compact form that lookups read instead of the
 * table: a bit per prefix, 384 to a cache line that also holds how many
 * bits are set before it and before each of its words; then the non-empty
 * prefixes in order, each with its first suffix. About 11 MB plus 8 bytes a
 * non-empty prefix against the table's 384 MB, whose pages, read at random,
 * cost translation time that prefetching does not hide. */
#define ZORVA_ECURVE_RANK_WORDS 6
#define ZORVA_ECURVE_RANK_SPAN (64 * ZORVA_ECURVE_RANK_WORDS)
#define ZORVA_ECURVE_RANK_LINES ((ZORVA_PREFIX_COUNT + ZORVA_ECURVE_RANK_SPAN - 1) / ZORVA_ECURVE_RANK_SPAN)
struct zorva_ecurve_rank_line {
    uint32_t below;                           /* bits set in the lines before */
    uint16_t before[ZORVA_ECURVE_RANK_WORDS]; /* and in this line's words before each */
    uint64_t bits[ZORVA_ECURVE_RANK_WORDS];   /* bit p % 64 of word p / 64: prefix p is non-empty */
};
struct zorva_ecurve_nonempty {
    zorva_prefix prefix;
    uint32_t first; /* its first suffix */
};
struct zorva_ecurve_ranks {
    struct zorva_ecurve_rank_line *lines; /* ZORVA_ECURVE_RANK_LINES */
    /* count of them, then {ZORVA_PREFIX_COUNT, suffix_count}, so that the
     * suffixes of the k-th run up to the first of entry k + 1. */
    struct zorva_ecurve_nonempty *nonempty;
    size_t count;
};

/* An empty ecurve without a prefix table, for loads: the table's check
 * lists the non-empty prefixes for the rank index instead, or a plain-text
 * load builds it with zorva_ecurve_add_prefix alone and lists them itself
 * for zorva_ecurve_finalize_listed. Null after reporting an error. */
zorva_ecurve *zorva_ecurve_create_untabled(const char *alphabet);

/* Entries [from, to) of a finished ecurve's table, as the table holds them
 * or, without one, as building would write them. */
void zorva_ecurve_entries(const zorva_ecurve *ecurve, zorva_prefix from, zorva_prefix to,
                          struct zorva_ecurve_pfxtable *out);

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
 * suffixes (checked) and families, with the load's own reports. The ecurve
 * returned has neither table nor rank index: no lookups. For reading the
 * part of a file that varies without the 384 MB that does not. */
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
 * load can check each stretch of the table while it is still in the cache,
 * or without ever holding the whole table: add() on any thread once entries
 * [from, to) are in place, or with the entries wherever they were read
 * (stretches do not overlap), then finish() covers what no stretch did
 * (from the ecurve's table: without one every entry must have been added)
 * and confirms the whole. Accepts exactly what zorva_ecurve_table_valid
 * accepts. */
#include <mutex>
#include <vector>

class zorva_ecurve_table_check {
public:
    /* With listing, the non-empty prefixes met are kept for listed(), so that
     * a load ranks them without reading the table again. */
    explicit zorva_ecurve_table_check(const zorva_ecurve *ecurve, bool listing = false);
    void add(zorva_prefix from, zorva_prefix to);
    void add(const struct zorva_ecurve_pfxtable *entries, zorva_prefix from, zorva_prefix to);
    bool finish(int threads);
    /* A stretch added could not be kept for want of memory: a false
     * finish() then says nothing about the table. */
    bool lost() const { return lost_; }
    /* After a finish() that confirmed the table, with listing: the non-empty
     * prefixes in order, in pieces; none when they could not all be kept. */
    const std::vector<std::vector<zorva_ecurve_nonempty>> &listed() const { return listed_; }

    /* What the empty entries at one end of a stretch say of the nearest
     * non-empty prefix beyond that end: their values depend on it. */
    struct beyond {
        enum { any, none, exactly, at_most, at_least } kind = any;
        int64_t at = 0;
        bool admits(int64_t prefix) const; /* -1 for none */
    };
    /* What a stretch's entries say on their own. */
    struct stretch {
        zorva_prefix from, to;
        bool summarized = false;
        bool sound = true; /* its entries agree with each other and with below and above */
        beyond below{}, above{};
        int64_t first_nonempty = -1, last_nonempty = -1;
        size_t first_word = 0, words_end = 0; /* the range of words they cover */
        bool listed = false; /* nonempty holds all of them (while sound) */
        std::vector<zorva_ecurve_nonempty> nonempty{};
    };

private:
    const struct zorva_ecurve_pfxtable *table_;
    size_t words_;
    bool listing_;
    std::vector<std::vector<zorva_ecurve_nonempty>> listed_;
    bool lost_ = false;
    std::mutex mutex_;
    std::vector<stretch> done_;
};

/* The checks of zorva_ecurve_check_image with the table's stretches that a
 * load has checked already (listing them, for the rank index). */
int zorva_ecurve_check_loaded(zorva_ecurve *ecurve, int threads, zorva_ecurve_table_check &table);

/* Builds the rank index of a finished, sound table of the ecurve's own
 * (replacing any old one), with up to `threads` threads, from the non-empty
 * prefixes a check listed or else from the table; an ecurve without words
 * gets none. -1 after reporting ZORVA_ENOMEM. */
int zorva_ecurve_index_ranks(zorva_ecurve *ecurve, int threads = 1,
                             const std::vector<std::vector<zorva_ecurve_nonempty>> *listed = nullptr);

/* zorva_ecurve_finalize of an ecurve without a table built with
 * zorva_ecurve_add_prefix: its rank index from the non-empty prefixes
 * listed in order, with their first suffixes. 0 or -1. */
int zorva_ecurve_finalize_listed(zorva_ecurve *ecurve,
                                 const std::vector<std::vector<zorva_ecurve_nonempty>> &listed);

#ifdef __cplusplus
/* Where prefix p stands among the non-empty prefixes: how many lie below
 * it, and whether it is one. */
struct zorva_ecurve_rank {
    size_t below;
    bool nonempty;
};
/* The bits set in x, inline: without a target that has the instruction,
 * std::popcount is a call. */
constexpr unsigned zorva_ecurve_bits_set(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

inline zorva_ecurve_rank zorva_ecurve_rank_of(const zorva_ecurve_ranks &ranks, zorva_prefix p)
{
    const zorva_ecurve_rank_line &line = ranks.lines[p / ZORVA_ECURVE_RANK_SPAN];
    const unsigned at = p % ZORVA_ECURVE_RANK_SPAN, w = at / 64, bit = at % 64;
    const uint64_t bits = line.bits[w];
    const size_t below = size_t{line.below} + line.before[w] + zorva_ecurve_bits_set(bits & ((uint64_t{1} << bit) - 1));
    return {below, (bits >> bit & 1) != 0};
}

/* zorva_ecurve_lookup of a word whose rank in the ecurve's rank index is
 * known: for an ecurve with words and a rank index. */
int zorva_ecurve_lookup_ranked(const zorva_ecurve *ecurve, const struct zorva_word *word, zorva_ecurve_rank rank,
                               struct zorva_word *lower_neighbour, zorva_family *lower_class,
                               struct zorva_word *upper_neighbour, zorva_family *upper_class);

#include "owner_internal.h"

using zorva_ecurve_ptr = owner<zorva_ecurve, zorva_ecurve_destroy>;
#endif

#endif
