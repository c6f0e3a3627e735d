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

// What one classification needs besides its result: kept per thread and
// reused, so that a read allocates nothing but its results' ORF copies once
// the thread has seen one with as many ORFs.
struct scratch {
    owner<zorva_orfiter, zorva_orfiter_destroy> iter;
    std::vector<zorva_orf> orfs;   // the read's ORFs; data set once all are read
    std::vector<size_t> offsets;   // where each ORF's letters are in letters
    std::vector<char> letters;     // the ORFs' letters, each followed by its terminator
    std::vector<const char *> seqs;
    std::vector<best_result> best; // in ascending family order
    owner<zorva_list, zorva_list_destroy> prot;
    bool busy = false;
};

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

int offer_results(size_t orf, const zorva_list *prot, void *arg)
{
    auto &best = *static_cast<std::vector<best_result> *>(arg);
    for (int32_t i = 0; i < zorva_list_size(prot); i++) {
        zorva_protresult pr;
        if (int rc = zorva_list_get(prot, i, &pr); rc != 0)
            return rc;
        offer(best, pr.family, pr.score, orf);
    }
    return 0;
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

// The read's ORFs are read first and then classified in one go, so that the
// lookups of one ORF's words run on into the next one's.
int classify_with(const zorva_dnaclass &dc, const char *seq, zorva_list *results, scratch &mine)
{
    if (!mine.iter) {
        mine.iter.reset(zorva_orfiter_create(seq, dc.codon_scores, dc.orf_filter, dc.orf_filter_arg));
        if (!mine.iter)
            return -1;
    } else {
        zorva_orfiter_restart(mine.iter.get(), seq, dc.codon_scores, dc.orf_filter, dc.orf_filter_arg);
    }
    mine.orfs.clear();
    mine.offsets.clear();
    mine.letters.clear();
    zorva_orf orf;
    int rc;
    while ((rc = zorva_orfiter_next(mine.iter.get(), &orf)) == 0) {
        mine.offsets.push_back(mine.letters.size());
        mine.letters.insert(mine.letters.end(), orf.data, orf.data + orf.length + 1);
        mine.orfs.push_back(orf);
    }
    if (rc < 0)
        return rc;
    mine.seqs.clear();
    for (size_t i = 0; i < mine.orfs.size(); i++) {
        mine.orfs[i].data = mine.letters.data() + mine.offsets[i];
        mine.seqs.push_back(mine.orfs[i].data);
    }
    mine.best.clear();
    if (int prc = zorva_protclass_classify_each(dc.pc, mine.seqs, inout_ptr(mine.prot), offer_results, &mine.best);
        prc != 0)
        return prc;
    return deliver(dc.mode, mine, results);
}

int classify(const zorva_dnaclass &dc, const char *seq, zorva_list *results)
{
    thread_local scratch mine;
    // A filter that classifies in turn gets scratch of its own.
    if (mine.busy) {
        scratch nested;
        return classify_with(dc, seq, results, nested);
    }
    mine.busy = true;
    struct release {
        bool &busy;
        ~release() { busy = false; }
    } release_on_return{mine.busy};
    return classify_with(dc, seq, results, mine);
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
    if (!*results) {
        *results = zorva_list_create(sizeof(zorva_dnaresult));
        if (!*results)
            return -1;
    } else {
        zorva_list_map(*results, free_result, nullptr);
        zorva_list_clear(*results);
    }
    try {
        return classify(*dc, seq, *results);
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
