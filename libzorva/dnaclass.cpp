#include "dnaclass.h"

#include "codon.h"
#include "error.h"
#include "list.h"
#include "owner_internal.h"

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

// The best result per family so far, in ascending family order. Owns the ORF
// copies until they are handed over to the caller's list.
class best_results {
  public:
    best_results() = default;
    best_results(const best_results &) = delete;
    best_results &operator=(const best_results &) = delete;
    ~best_results()
    {
        for (zorva_dnaresult &r : results_)
            zorva_orf_free(&r.orf);
    }

    // Keeps the ORF for the family when it beats the family's best score, so
    // that of equal scores the first ORF stays. 0, or -1 when the copy failed.
    int offer(zorva_family family, double score, const zorva_orf &orf)
    {
        auto it = std::lower_bound(results_.begin(), results_.end(), family,
                                   [](const zorva_dnaresult &r, zorva_family f) { return r.family < f; });
        bool stored = it != results_.end() && it->family == family;
        double best = stored ? it->score : -std::numeric_limits<double>::infinity();
        if (!(score > best))
            return 0;
        zorva_orf copy;
        if (zorva_orf_copy(&copy, &orf) != 0)
            return -1;
        if (stored) {
            zorva_orf_free(&it->orf);
            *it = {family, score, copy};
        } else {
            try {
                results_.insert(it, {family, score, copy});
            } catch (...) {
                zorva_orf_free(&copy);
                throw;
            }
        }
        return 0;
    }

    // Moves the results into the list: all of them, or only the best one (the
    // first of equal best scores). Whatever the list did not take is freed
    // with this object.
    int deliver(zorva_dnaclass_mode mode, zorva_list *list)
    {
        if (results_.empty())
            return 0;
        auto first = results_.begin(), last = results_.end();
        if (mode == ZORVA_DNACLASS_MAX) {
            for (auto it = first + 1; it != results_.end(); ++it)
                if (it->score > first->score)
                    first = it;
            last = first + 1;
        }
        for (auto it = first; it != last; ++it) {
            if (int rc = zorva_list_append(list, &*it); rc != 0)
                return rc;
            it->orf.data = nullptr;
        }
        return 0;
    }

  private:
    std::vector<zorva_dnaresult> results_;
};

int classify(const zorva_dnaclass &dc, const char *seq, zorva_list *results)
{
    best_results best;
    owner<zorva_orfiter, zorva_orfiter_destroy> iter(
        zorva_orfiter_create(seq, dc.codon_scores, dc.orf_filter, dc.orf_filter_arg));
    if (!iter)
        return -1;
    // One protein result list for all the read's ORFs.
    owner<zorva_list, zorva_list_destroy> prot;

    zorva_orf orf;
    int rc;
    while ((rc = zorva_orfiter_next(iter.get(), &orf)) == 0) {
        if (int prc = zorva_protclass_classify(dc.pc, orf.data, inout_ptr(prot)); prc != 0)
            return prc;
        for (int32_t i = 0; i < zorva_list_size(prot.get()); i++) {
            zorva_protresult pr;
            if (int grc = zorva_list_get(prot.get(), i, &pr); grc != 0)
                return grc;
            if (int orc = best.offer(pr.family, pr.score, orf); orc != 0)
                return orc;
        }
    }
    if (rc < 0)
        return rc;
    return best.deliver(dc.mode, results);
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
