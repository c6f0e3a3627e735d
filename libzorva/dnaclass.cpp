#include "dnaclass.h"

#include "codon.h"
#include "error.h"
#include "list.h"
#include "orf_internal.h"
#include "owner_internal.h"
#include "protclass_internal.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <vector>

struct zorva_dnaclass_s {
    zorva_dnaclass_mode mode;
    const zorva_protclass *pc;
    double codon_scores[ZORVA_CODON_MASKS];
    zorva_orffilter *orf_filter;
    void *orf_filter_arg;
};

namespace {

void free_result(void *value, void *) { zorva_dnaresult_free(static_cast<zorva_dnaresult *>(value)); }

// The best score per family so far and the ORF that gave it.
struct best_result {
    zorva_family family;
    double score;
    size_t orf;
};

// What classifying a group of reads needs besides the results: kept per
// thread and reused, so that a read allocates nothing but its results' ORF
// copies once the thread has seen a group with as many ORFs.
struct scratch {
    owner<zorva_orfiter, zorva_orfiter_destroy> iter;
    std::vector<zorva_orf> orfs;   // the group's ORFs, read by read; data set once all are read
    std::vector<size_t> offsets;   // where each ORF's letters are in letters
    std::vector<char> letters;     // the ORFs' letters, each followed by its terminator
    std::vector<size_t> read_ends; // per read of the group, the end of its ORFs in orfs
    std::vector<const char *> seqs;
    std::vector<best_result> best; // of the read being collected, in ascending family order
    owner<zorva_list, zorva_list_destroy> prot;
    bool busy = false;
};

// ORF letters past which a group of reads is classified before more are
// read: enough for the lookups of many short reads to run in one stream,
// few enough to stay in the cache.
constexpr size_t group_letters = 16384;

// Keeps the ORF for the family when it beats the family's best score, so
// that of equal scores the first ORF stays.
void offer(std::vector<best_result> &best, zorva_family family, double score, size_t orf)
{
    auto it = std::lower_bound(best.begin(), best.end(), family,
                               [](const best_result &r, zorva_family f) { return r.family < f; });
    const bool stored = it != best.end() && it->family == family;
    const double old = stored ? it->score : -std::numeric_limits<double>::infinity();
    if (!(score > old))
        return;
    if (stored)
        *it = {family, score, orf};
    else
        best.insert(it, {family, score, orf});
}

// Appends the results with copies of their ORFs: all of them, or only the
// best one (the first of equal best scores).
int deliver(zorva_dnaclass_mode mode, const scratch &mine, zorva_list *list)
{
    if (mine.best.empty())
        return 0;
    auto first = mine.best.begin(), last = mine.best.end();
    if (mode == ZORVA_DNACLASS_MAX) {
        for (auto it = first + 1; it != mine.best.end(); ++it)
            if (it->score > first->score)
                first = it;
        last = first + 1;
    }
    for (auto it = first; it != last; ++it) {
        zorva_dnaresult r{it->family, it->score, {}};
        if (zorva_orf_copy(&r.orf, &mine.orfs[it->orf]) != 0)
            return -1;
        if (int rc = zorva_list_append(list, &r); rc != 0) {
            zorva_orf_free(&r.orf);
            return rc;
        }
    }
    return 0;
}

void empty_results(zorva_list *results)
{
    zorva_list_map(results, free_result, nullptr);
    zorva_list_clear(results);
}

// Appends the read's ORFs to the group's. 0, or -1 after a failure.
int read_orfs(const zorva_dnaclass &dc, const char *seq, scratch &mine)
{
    if (!mine.iter) {
        mine.iter.reset(zorva_orfiter_create(seq, dc.codon_scores, dc.orf_filter, dc.orf_filter_arg));
        if (!mine.iter)
            return -1;
    } else {
        zorva_orfiter_restart(mine.iter.get(), seq, dc.codon_scores, dc.orf_filter, dc.orf_filter_arg);
    }
    zorva_orf orf;
    int rc;
    while ((rc = zorva_orfiter_next(mine.iter.get(), &orf)) == 0) {
        mine.offsets.push_back(mine.letters.size());
        mine.letters.insert(mine.letters.end(), orf.data, orf.data + orf.length + 1);
        mine.orfs.push_back(orf);
    }
    return rc < 0 ? rc : 0;
}

// Hands out the results of a group's reads in order, each as soon as its
// last ORF's results are in; first is the group's first read's number in
// the call.
struct group_out {
    const zorva_dnaclass &dc;
    scratch &mine;
    zorva_list *results;
    zorva_dnaclass_done *done;
    void *done_arg;
    size_t first;
    size_t next = 0; // the group's next read to hand out

    // Hands out the reads whose ORFs are all among the first `orfs` classified.
    int reads_complete(size_t orfs)
    {
        for (; next < mine.read_ends.size() && mine.read_ends[next] <= orfs; next++) {
            empty_results(results);
            const int rc = deliver(dc.mode, mine, results);
            mine.best.clear();
            if (rc != 0)
                return rc;
            if (done)
                if (int drc = done(first + next, results, done_arg); drc != 0)
                    return drc;
        }
        return 0;
    }
};

int offer_results(size_t orf, const zorva_list *prot, void *arg)
{
    auto &out = *static_cast<group_out *>(arg);
    for (int32_t i = 0; i < zorva_list_size(prot); i++) {
        zorva_protresult pr;
        if (int rc = zorva_list_get(prot, i, &pr); rc != 0)
            return rc;
        offer(out.mine.best, pr.family, pr.score, orf);
    }
    return out.reads_complete(orf + 1);
}

// Classifies the group's ORFs, read first by read_orfs, in one go, so that
// the lookups of one ORF's words run on into the next one's, whichever
// read it belongs to.
int classify_group(const zorva_dnaclass &dc, scratch &mine, size_t first, zorva_list *results,
                   zorva_dnaclass_done *done, void *done_arg)
{
    mine.seqs.clear();
    for (size_t i = 0; i < mine.orfs.size(); i++) {
        mine.orfs[i].data = mine.letters.data() + mine.offsets[i];
        mine.seqs.push_back(mine.orfs[i].data);
    }
    mine.best.clear();
    group_out out{dc, mine, results, done, done_arg, first};
    if (int rc = out.reads_complete(0); rc != 0) // reads without ORFs before the first
        return rc;
    if (mine.seqs.empty())
        return 0;
    return zorva_protclass_classify_each(dc.pc, mine.seqs, inout_ptr(mine.prot), offer_results, &out);
}

int classify_with(const zorva_dnaclass &dc, const char *const *reads, size_t count, zorva_list *results,
                  zorva_dnaclass_done *done, void *done_arg, scratch &mine)
{
    size_t read = 0;
    while (read < count) {
        mine.orfs.clear();
        mine.offsets.clear();
        mine.letters.clear();
        mine.read_ends.clear();
        const size_t first = read;
        int orf_rc = 0;
        while (read < count && mine.letters.size() < group_letters) {
            if ((orf_rc = read_orfs(dc, reads[read], mine)) != 0)
                break;
            mine.read_ends.push_back(mine.orfs.size());
            read++;
        }
        // The reads before a failing one are classified all the same.
        if (int rc = classify_group(dc, mine, first, results, done, done_arg); rc != 0)
            return rc;
        if (orf_rc != 0) {
            empty_results(results);
            return orf_rc;
        }
    }
    return 0;
}

int classify(const zorva_dnaclass &dc, const char *const *reads, size_t count, zorva_list *results,
             zorva_dnaclass_done *done, void *done_arg)
{
    thread_local scratch mine;
    // A filter or done callback that classifies in turn gets scratch of its own.
    if (mine.busy) {
        scratch nested;
        return classify_with(dc, reads, count, results, done, done_arg, nested);
    }
    mine.busy = true;
    struct release {
        bool &busy;
        ~release() { busy = false; }
    } release_on_return{mine.busy};
    return classify_with(dc, reads, count, results, done, done_arg, mine);
}

// Creates the result list or empties the caller's.
int prepare_results(zorva_list **results)
{
    if (!*results) {
        *results = zorva_list_create(sizeof(zorva_dnaresult));
        return *results ? 0 : -1;
    }
    empty_results(*results);
    return 0;
}

} // namespace

zorva_dnaclass *zorva_dnaclass_create(zorva_dnaclass_mode mode, const zorva_protclass *pc,
                                      const zorva_matrix *codon_scores, zorva_orffilter *orf_filter,
                                      void *orf_filter_arg)
{
    if (!pc) {
        zorva_errorf(ZORVA_EINVAL, "DNA classifier requires a protein classifier");
        return nullptr;
    }
    auto *dc = new (std::nothrow) zorva_dnaclass{mode, pc, {}, orf_filter, orf_filter_arg};
    if (!dc) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    zorva_orf_codonscores(dc->codon_scores, codon_scores);
    return dc;
}

void zorva_dnaclass_destroy(zorva_dnaclass *dc) { delete dc; }

int zorva_dnaclass_classify(const zorva_dnaclass *dc, const char *seq, zorva_list **results)
{
    return zorva_dnaclass_classify_many(dc, &seq, 1, results, nullptr, nullptr);
}

int zorva_dnaclass_classify_many(const zorva_dnaclass *dc, const char *const *seqs, size_t count,
                                 zorva_list **results, zorva_dnaclass_done *done, void *done_arg)
{
    if (prepare_results(results) != 0)
        return -1;
    try {
        return classify(*dc, seqs, count, *results, done, done_arg);
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

void zorva_dnaresult_init(struct zorva_dnaresult *result)
{
    result->family = 0;
    result->score = 0.0;
    zorva_orf_init(&result->orf);
}

void zorva_dnaresult_free(struct zorva_dnaresult *result) { zorva_orf_free(&result->orf); }

int zorva_dnaresult_copy(struct zorva_dnaresult *dest, const struct zorva_dnaresult *src)
{
    *dest = *src;
    // Should the copy fail, dest must not share src's string.
    dest->orf.data = nullptr;
    return zorva_orf_copy(&dest->orf, &src->orf);
}
