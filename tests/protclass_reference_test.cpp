// The classifier against a plain rendering of its scoring rules: a map from
// family to a record of 18 positions that is copied, shifted and merged one
// neighbour at a time. Random databases, queries and matrices (with values
// whose sums depend on the order of addition, and with NaN and infinities)
// must give the same families and bit-identical scores.
#include "classifier_fixtures.h"

#include "libzorva/error.h"
#include "libzorva/owner_internal.h"
#include "libzorva/protclass_internal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

constexpr double unscored = -std::numeric_limits<double>::infinity();

struct result {
    zorva_family family;
    uint64_t score_bits; // compared bit for bit
    bool operator==(const result &) const = default;
};

std::ostream &operator<<(std::ostream &os, const result &r)
{
    return os << "{" << r.family << ", " << std::bit_cast<double>(r.score_bits) << "}";
}

struct record {
    size_t index = SIZE_MAX;
    double total = 0.0;
    double dist[ZORVA_WORD_LENGTH];
    record() { std::fill(std::begin(dist), std::end(dist), unscored); }
};

void merge(record &rec, size_t index, bool reverse, const double *dists)
{
    double entry[ZORVA_WORD_LENGTH];
    for (size_t j = 0; j < ZORVA_PREFIX_LENGTH; j++)
        entry[j] = unscored;
    for (size_t k = 0; k < ZORVA_SUFFIX_LENGTH; k++)
        entry[ZORVA_PREFIX_LENGTH + k] = dists[k];
    if (reverse)
        std::reverse(std::begin(entry), std::end(entry));
    size_t shift = rec.index == SIZE_MAX ? 0 : std::min<size_t>(index - rec.index, ZORVA_WORD_LENGTH);
    for (size_t j = 0; j < shift; j++)
        if (std::isfinite(rec.dist[j]))
            rec.total += rec.dist[j];
    double next[ZORVA_WORD_LENGTH];
    for (size_t j = 0; j < ZORVA_WORD_LENGTH; j++) {
        if (j + shift < ZORVA_WORD_LENGTH) {
            double old = rec.dist[j + shift];
            next[j] = old > entry[j] ? old : entry[j];
        } else {
            next[j] = entry[j];
        }
    }
    std::copy(std::begin(next), std::end(next), rec.dist);
    rec.index = index;
}

void add_word(const zorva_ecurve *ecurve, const zorva_substmat *m, const zorva_word &word, size_t index,
              bool reverse, std::map<zorva_family, record> &records)
{
    zorva_word lower, upper;
    zorva_family lower_family, upper_family;
    zorva_ecurve_lookup(ecurve, &word, &lower, &lower_family, &upper, &upper_family);
    double dists[ZORVA_SUFFIX_LENGTH];
    zorva_substmat_align_suffixes(m, word.suffix, lower.suffix, dists);
    merge(records[lower_family], index, reverse, dists);
    if (zorva_word_cmp(&lower, &upper) != 0) {
        zorva_substmat_align_suffixes(m, word.suffix, upper.suffix, dists);
        merge(records[upper_family], index, reverse, dists);
    }
}

std::vector<result> reference(const zorva_ecurve *fwd, const zorva_ecurve *rev, const zorva_substmat *m,
                              const std::string &seq, zorva_protclass_mode mode)
{
    std::map<zorva_family, record> records;
    owner<zorva_worditer, zorva_worditer_destroy> iter(
        zorva_worditer_create(seq.c_str(), zorva_ecurve_alphabet(fwd)));
    size_t index;
    zorva_word f, r;
    while (zorva_worditer_next(iter.get(), &index, &f, &r) == 0) {
        add_word(fwd, m, f, index, false, records);
        if (rev)
            add_word(rev, m, r, index, true, records);
    }
    std::vector<result> out;
    for (const auto &[family, rec] : records) {
        double s = rec.total;
        for (double d : rec.dist)
            if (std::isfinite(d))
                s += d;
        result res{family, std::bit_cast<uint64_t>(s)};
        if (mode != ZORVA_PROTCLASS_MAX || out.empty())
            out.push_back(res);
        else if (s > std::bit_cast<double>(out[0].score_bits))
            out[0] = res;
    }
    return out;
}

std::vector<result> classified(const zorva_protclass *pc, const std::string &seq)
{
    zorva_list *list = nullptr;
    EXPECT_EQ(zorva_protclass_classify(pc, seq.c_str(), &list), 0) << zorva_errmsg;
    list_ptr owner(list);
    std::vector<result> out;
    for (int32_t i = 0; i < zorva_list_size(list); i++) {
        zorva_protresult r;
        zorva_list_get(list, i, &r);
        out.push_back({r.family, std::bit_cast<uint64_t>(r.score)});
    }
    return out;
}

std::string random_protein(std::mt19937 &rng, size_t length)
{
    std::uniform_int_distribution<int> letter(0, 19);
    std::string s;
    for (size_t i = 0; i < length; i++)
        s += letters[letter(rng)];
    return s;
}

// Proteins of a few families, and ecurves of their words: consecutive words
// of a query copied from one of them hit one family word after word, which
// moves that family's window one position at a time. By default the family
// numbers span the whole range, the highest included.
constexpr zorva_family spread_families[] = {0, 1, 2, 7, 63, 64, 65, 300, 4095, 4096, 30000, 65534, 65535};

struct database {
    std::vector<std::pair<std::string, zorva_family>> proteins;
    ecurve_ptr fwd, rev;

    explicit database(std::mt19937 &rng, std::span<const zorva_family> families = spread_families)
    {
        std::map<std::string, zorva_family> fwd_words, rev_words;
        std::uniform_int_distribution<size_t> pick(0, std::size(families) - 1);
        for (int p = 0; p < 40; p++) {
            proteins.emplace_back(random_protein(rng, 60), families[pick(rng)]);
            const std::string &s = proteins.back().first;
            for (size_t i = 0; i + ZORVA_WORD_LENGTH <= s.size(); i += 1 + rng() % 3) {
                std::string w = s.substr(i, ZORVA_WORD_LENGTH);
                fwd_words.emplace(w, proteins.back().second);
                rev_words.emplace(reversed(w), proteins.back().second);
            }
        }
        fwd = make_ecurve({fwd_words.begin(), fwd_words.end()});
        rev = make_ecurve({rev_words.begin(), rev_words.end()});
    }

    // A query: a stretch of a protein with some letters changed, random
    // letters, or characters outside the alphabet that break the run.
    std::string query(std::mt19937 &rng) const
    {
        std::string q;
        while (q.size() < 10 + rng() % 150) {
            switch (rng() % 4) {
            case 0:
            case 1: {
                std::string s = proteins[rng() % proteins.size()].first;
                for (auto &c : s)
                    if (rng() % 8 == 0)
                        c = letters[rng() % 20];
                q += s.substr(rng() % 20);
                break;
            }
            case 2:
                q += random_protein(rng, 1 + rng() % 30);
                break;
            default:
                q += std::string(1 + rng() % 3, 'X');
            }
        }
        return q;
    }
};

substmat_ptr random_substmat(std::mt19937 &rng, bool with_edge_values)
{
    substmat_ptr m(zorva_substmat_create());
    std::uniform_real_distribution<double> value(-3.0, 5.0);
    const double edge_values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), -0.0};
    for (unsigned k = 0; k < ZORVA_SUFFIX_LENGTH; k++)
        for (zorva_amino x = 0; x < 20; x++)
            for (zorva_amino y = 0; y < 20; y++) {
                double v = value(rng);
                if (with_edge_values && rng() % 50 == 0)
                    v = edge_values[rng() % std::size(edge_values)];
                zorva_substmat_set(m.get(), k, x, y, v);
            }
    return m;
}

TEST(ProtclassReference, ScoresBitForBitLikeThePlainRules)
{
    std::mt19937 rng(20261221);
    for (bool with_edge_values : {false, true}) {
        database db(rng);
        substmat_ptr m = random_substmat(rng, with_edge_values);
        for (zorva_protclass_mode mode : {ZORVA_PROTCLASS_ALL, ZORVA_PROTCLASS_MAX}) {
            protclass_ptr pc(zorva_protclass_create(mode, db.fwd.get(), db.rev.get(), m.get(), nullptr, nullptr));
            ASSERT_TRUE(pc);
            // Many queries in a row: what one query leaves behind must not
            // reach the next.
            for (int i = 0; i < 300; i++) {
                const std::string q = db.query(rng);
                ASSERT_EQ(classified(pc.get(), q), reference(db.fwd.get(), db.rev.get(), m.get(), q, mode))
                    << "edge values " << with_edge_values << ", mode " << mode << ", query " << q;
            }
        }
    }
}

// The shuffle control against the plain rules: every family that passes the
// filter on its raw score is scored again on the shuffled copy, and keeps
// the difference if that passes too. The filter passes some families only,
// so that the copy meets families left out as well as families kept, and
// kept families that the copy never meets.
bool some_families(const char *, size_t, zorva_family family, double score, void *)
{
    return family % 3 != 1 && !(score < 0.5);
}

// One call of a filter: the sequence's address, the family and the score.
struct filter_call {
    const char *seq;
    zorva_family family;
    uint64_t score_bits;
    bool operator==(const filter_call &) const = default;
};

std::ostream &operator<<(std::ostream &os, const filter_call &c)
{
    return os << "{" << static_cast<const void *>(c.seq) << ", " << c.family << ", "
              << std::bit_cast<double>(c.score_bits) << "}";
}

// With calls, also the calls the classifier's filter meets for seq, in order.
std::vector<result> controlled_reference(const zorva_ecurve *fwd, const zorva_ecurve *rev, const zorva_substmat *m,
                                         const std::string &seq, zorva_protclass_mode mode,
                                         zorva_protfilter *keep = some_families,
                                         std::vector<filter_call> *calls = nullptr)
{
    std::string shuffled = seq;
    zorva_protclass_shuffle(shuffled.data(), shuffled.size());
    std::map<zorva_family, double> control;
    for (const result &r : reference(fwd, rev, m, shuffled, ZORVA_PROTCLASS_ALL))
        control[r.family] = std::bit_cast<double>(r.score_bits);
    std::vector<result> out;
    std::vector<result> passed;
    for (const result &r : reference(fwd, rev, m, seq, ZORVA_PROTCLASS_ALL)) {
        if (calls)
            calls->push_back({seq.c_str(), r.family, r.score_bits});
        if (keep(nullptr, 0, r.family, std::bit_cast<double>(r.score_bits), nullptr))
            passed.push_back(r);
    }
    for (const result &r : passed) {
        const double raw = std::bit_cast<double>(r.score_bits);
        const auto it = control.find(r.family);
        const double s = zorva_protclass_controlled_score(raw, it == control.end() ? 0.0 : it->second);
        if (calls)
            calls->push_back({seq.c_str(), r.family, std::bit_cast<uint64_t>(s)});
        if (!keep(nullptr, 0, r.family, s, nullptr))
            continue;
        const result res{r.family, std::bit_cast<uint64_t>(s)};
        if (mode != ZORVA_PROTCLASS_MAX || out.empty())
            out.push_back(res);
        else if (s > std::bit_cast<double>(out[0].score_bits))
            out[0] = res;
    }
    return out;
}

TEST(ProtclassReference, ShuffleControlScoresLikeThePlainRules)
{
    std::mt19937 rng(1221);
    for (bool with_edge_values : {false, true}) {
        database db(rng);
        substmat_ptr m = random_substmat(rng, with_edge_values);
        for (zorva_protclass_mode mode : {ZORVA_PROTCLASS_ALL, ZORVA_PROTCLASS_MAX}) {
            protclass_ptr pc(
                zorva_protclass_create(mode, db.fwd.get(), db.rev.get(), m.get(), some_families, nullptr));
            ASSERT_TRUE(pc);
            zorva_protclass_set_shuffle_control(pc.get(), true);
            size_t kept = 0;
            for (int i = 0; i < 200; i++) {
                const std::string q = db.query(rng);
                const std::vector<result> want = controlled_reference(db.fwd.get(), db.rev.get(), m.get(), q, mode);
                ASSERT_EQ(classified(pc.get(), q), want) << "edge values " << with_edge_values << ", mode " << mode
                                                          << ", query " << q;
                kept += want.size();
            }
            EXPECT_GT(kept, 0u); // the filter does not drop everything
        }
    }
}

// A long protein is scored a block of words at a time, and its neighbours
// are set aside a batch at a time (some thousands), each family's picking
// up where the batch before left it: queries with word counts around the
// block size (4096) and over several blocks and batches must score as if
// they were scored in one go, with NaN and infinities too, and under the
// shuffle control, whose copy is as long. A copy that long reaches every
// family of a small database about as well as the query does, so the
// control's filter here keeps some families whatever their score.
bool some_families_any_score(const char *, size_t, zorva_family family, double, void *) { return family % 3 != 1; }

TEST(ProtclassReference, LongQueriesScoreAsInOneGo)
{
    std::mt19937 rng(4096);
    database db(rng);
    for (bool with_edge_values : {false, true}) {
        substmat_ptr m = random_substmat(rng, with_edge_values);
        for (bool control : {false, true})
            for (zorva_protclass_mode mode : {ZORVA_PROTCLASS_ALL, ZORVA_PROTCLASS_MAX}) {
                protclass_ptr pc(zorva_protclass_create(mode, db.fwd.get(), db.rev.get(), m.get(),
                                                        control ? some_families_any_score : nullptr, nullptr));
                ASSERT_TRUE(pc);
                zorva_protclass_set_shuffle_control(pc.get(), control);
                for (size_t words : {4095u, 4096u, 4097u, 8192u, 10001u}) {
                    // Mutated stretches of training proteins, letters only, so
                    // that every window is a word and most of them have
                    // neighbours.
                    std::string q;
                    while (q.size() < words + ZORVA_WORD_LENGTH - 1) {
                        std::string s = db.proteins[rng() % db.proteins.size()].first;
                        for (auto &c : s)
                            if (rng() % 8 == 0)
                                c = letters[rng() % 20];
                        q += s;
                    }
                    q.resize(words + ZORVA_WORD_LENGTH - 1);
                    const std::vector<result> want =
                        control ? controlled_reference(db.fwd.get(), db.rev.get(), m.get(), q, mode,
                                                       some_families_any_score)
                                : reference(db.fwd.get(), db.rev.get(), m.get(), q, mode);
                    ASSERT_FALSE(want.empty());
                    ASSERT_EQ(classified(pc.get(), q), want) << "edge values " << with_edge_values << ", control " << control
                                                              << ", mode " << mode << ", " << words << " words";
                }
            }
    }
}

// Several sequences in one call, as the DNA classifier passes a read's ORFs:
// under the shuffle control their shuffles are scored together after their
// raw scores, yet each sequence must get the results, and its filter the
// calls, that it gets when classified alone (raw scores in ascending family
// order, then the controlled scores of the families kept), and done must
// meet the sequences in order. The filter records its calls and decides as
// the wrapped one does.
struct recorder {
    zorva_protfilter *keep;
    std::vector<filter_call> calls;
};

bool record_and_keep(const char *seq, size_t len, zorva_family family, double score, void *arg)
{
    auto *r = static_cast<recorder *>(arg);
    r->calls.push_back({seq, family, std::bit_cast<uint64_t>(score)});
    return r->keep(seq, len, family, score, nullptr);
}

bool keep_all(const char *, size_t, zorva_family, double, void *) { return true; }
bool keep_none(const char *, size_t, zorva_family, double, void *) { return false; }

// What done was handed: the sequences in the order met, their results, and
// a sequence after which it stops the classification.
struct handed {
    std::vector<size_t> order;
    std::vector<std::vector<result>> results;
    size_t stop_after = SIZE_MAX;
};

int collect(size_t i, const zorva_list *list, void *arg)
{
    auto *h = static_cast<handed *>(arg);
    h->order.push_back(i);
    std::vector<result> out;
    for (int32_t j = 0; j < zorva_list_size(list); j++) {
        zorva_protresult r;
        zorva_list_get(list, j, &r);
        out.push_back({r.family, std::bit_cast<uint64_t>(r.score)});
    }
    h->results.push_back(out);
    return i == h->stop_after ? 7 : 0;
}

int classify_each(const zorva_protclass *pc, const std::vector<std::string> &seqs, handed &h)
{
    std::vector<const char *> ptrs;
    for (const std::string &s : seqs)
        ptrs.push_back(s.c_str());
    zorva_list *list = nullptr;
    const int rc = zorva_protclass_classify_each(pc, ptrs, &list, collect, &h);
    zorva_list_destroy(list);
    return rc;
}

std::vector<filter_call> calls_for(const std::vector<filter_call> &calls, const std::string &seq)
{
    std::vector<filter_call> out;
    for (const filter_call &c : calls)
        if (c.seq == seq.c_str())
            out.push_back(c);
    return out;
}

TEST(ProtclassReference, ControlOfSeveralSequencesInOneCall)
{
    std::mt19937 rng(2112);
    database db(rng);
    // ORF-like stretches of 20 to 60 letters, and longer queries.
    auto orf = [&] {
        std::string q = db.query(rng);
        return q.substr(0, std::min<size_t>(q.size(), 20 + rng() % 41));
    };
    std::vector<std::string> many; // more letters than the control holds at once
    while (many.size() < 400)
        many.push_back(db.query(rng));
    const std::vector<std::string> wordless = {"", "ACDEFGHIK", std::string(17, 'W'), std::string(30, 'X')};
    std::vector<std::string> mixed;
    for (int i = 0; i < 12; i++) {
        mixed.push_back(orf());
        if (i % 4 == 1)
            mixed.push_back(wordless[static_cast<size_t>(i / 4)]);
    }
    const struct {
        const char *name;
        zorva_protfilter *keep;
        std::vector<std::string> seqs;
    } cases[] = {
        {"no words", keep_all, wordless},
        {"one", some_families, {orf()}},
        {"some families pass", some_families, mixed},
        {"every family passes", keep_all, mixed},
        {"no family passes", keep_none, mixed},
        {"many, some pass", some_families_any_score, many},
    };
    for (bool with_edge_values : {false, true}) {
        substmat_ptr m = random_substmat(rng, with_edge_values);
        for (zorva_protclass_mode mode : {ZORVA_PROTCLASS_ALL, ZORVA_PROTCLASS_MAX})
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", edge values " << with_edge_values << ", mode " << mode);
                recorder rec{c.keep, {}};
                protclass_ptr pc(
                    zorva_protclass_create(mode, db.fwd.get(), db.rev.get(), m.get(), record_and_keep, &rec));
                ASSERT_TRUE(pc);
                zorva_protclass_set_shuffle_control(pc.get(), true);
                handed h;
                ASSERT_EQ(classify_each(pc.get(), c.seqs, h), 0) << zorva_errmsg;
                std::vector<size_t> all(c.seqs.size());
                std::iota(all.begin(), all.end(), 0);
                ASSERT_EQ(h.order, all);
                size_t kept = 0;
                for (size_t i = 0; i < c.seqs.size(); i++) {
                    std::vector<filter_call> want_calls;
                    const std::vector<result> want = controlled_reference(db.fwd.get(), db.rev.get(), m.get(),
                                                                          c.seqs[i], mode, c.keep, &want_calls);
                    ASSERT_EQ(h.results[i], want) << "sequence " << i << ": " << c.seqs[i];
                    ASSERT_EQ(calls_for(rec.calls, c.seqs[i]), want_calls) << "sequence " << i << ": " << c.seqs[i];
                    kept += want.size();
                }
                if (c.keep == keep_none || &c == &cases[0])
                    EXPECT_EQ(kept, 0u);
                else
                    EXPECT_GT(kept, 0u);
            }
    }
}

// done stopping the classification midway: what it returned comes back,
// and no sequence after that one is handed out.
TEST(ProtclassReference, ControlStopsWhereDoneSaysSo)
{
    std::mt19937 rng(77);
    database db(rng);
    substmat_ptr m = random_substmat(rng, false);
    recorder rec{some_families, {}};
    protclass_ptr pc(zorva_protclass_create(ZORVA_PROTCLASS_ALL, db.fwd.get(), db.rev.get(), m.get(),
                                            record_and_keep, &rec));
    zorva_protclass_set_shuffle_control(pc.get(), true);
    std::vector<std::string> seqs;
    for (int i = 0; i < 6; i++)
        seqs.push_back(db.query(rng));
    for (size_t stop : {size_t{0}, size_t{3}, size_t{5}}) {
        handed h;
        h.stop_after = stop;
        EXPECT_EQ(classify_each(pc.get(), seqs, h), 7);
        std::vector<size_t> upto(stop + 1);
        std::iota(upto.begin(), upto.end(), 0);
        EXPECT_EQ(h.order, upto);
        for (size_t i = 0; i <= stop && i < h.results.size(); i++)
            EXPECT_EQ(h.results[i],
                      controlled_reference(db.fwd.get(), db.rev.get(), m.get(), seqs[i], ZORVA_PROTCLASS_ALL))
                << "sequence " << i;
    }
}

// A filter that classifies another sequence, under the control too, with
// the same classifier, at every call it gets from the outer one (its raw
// and its controlled scores alike): neither classification may disturb the
// other's scores.
struct nested_control {
    const zorva_protclass *pc = nullptr;
    std::string inner;
    std::vector<std::vector<result>> inner_results;
    int depth = 0;
};

bool classify_inside_control(const char *seq, size_t len, zorva_family family, double score, void *arg)
{
    auto *n = static_cast<nested_control *>(arg);
    if (n->depth == 0) {
        n->depth++;
        n->inner_results.push_back(classified(n->pc, n->inner));
        n->depth--;
    }
    return some_families(seq, len, family, score, nullptr);
}

TEST(ProtclassReference, ControlledFilterThatClassifiesInTurn)
{
    std::mt19937 rng(4242);
    database db(rng);
    substmat_ptr m = random_substmat(rng, false);
    nested_control nested;
    protclass_ptr pc(zorva_protclass_create(ZORVA_PROTCLASS_ALL, db.fwd.get(), db.rev.get(), m.get(),
                                            classify_inside_control, &nested));
    zorva_protclass_set_shuffle_control(pc.get(), true);
    nested.pc = pc.get();
    nested.inner = db.proteins[0].first + db.proteins[1].first;
    const std::vector<result> inner_want =
        controlled_reference(db.fwd.get(), db.rev.get(), m.get(), nested.inner, ZORVA_PROTCLASS_ALL);
    ASSERT_FALSE(inner_want.empty());
    std::vector<std::string> seqs;
    for (int i = 0; i < 5; i++)
        seqs.push_back(db.query(rng));
    handed h;
    ASSERT_EQ(classify_each(pc.get(), seqs, h), 0) << zorva_errmsg;
    ASSERT_EQ(h.results.size(), seqs.size());
    size_t kept = 0;
    for (size_t i = 0; i < seqs.size(); i++) {
        const std::vector<result> want =
            controlled_reference(db.fwd.get(), db.rev.get(), m.get(), seqs[i], ZORVA_PROTCLASS_ALL);
        EXPECT_EQ(h.results[i], want) << "sequence " << i;
        kept += want.size();
    }
    EXPECT_GT(kept, 0u); // so that the filter met controlled scores too
    ASSERT_FALSE(nested.inner_results.empty());
    for (const std::vector<result> &r : nested.inner_results)
        EXPECT_EQ(r, inner_want);
}

// A sequence's neighbours are put in family order, none or one of them
// left as they are: neighbour counts from none to a few hundred, with
// families that share their high byte, that differ in it only, or that
// spread over the whole range, must score as the plain rules.
void count_neighbour(const zorva_word *, zorva_family, size_t, bool, const double *, void *arg)
{
    ++*static_cast<size_t *>(arg);
}

TEST(ProtclassReference, AnyNumberOfNeighboursScoresLikeThePlainRules)
{
    std::mt19937 rng(256);
    const std::vector<zorva_family> family_sets[] = {
        {256, 257, 260, 300, 301, 511},  // one high byte
        {5, 261, 517, 773, 1029, 65285}, // one low byte
        {spread_families, std::end(spread_families)},
    };
    for (const std::vector<zorva_family> &families : family_sets) {
        database db(rng, families);
        substmat_ptr m = random_substmat(rng, true);
        // With one ecurve a word has one or two neighbours, so that every
        // small count occurs; with both, counts grow faster.
        for (bool both : {false, true}) {
            const zorva_ecurve *rev = both ? db.rev.get() : nullptr;
            protclass_ptr pc(
                zorva_protclass_create(ZORVA_PROTCLASS_ALL, db.fwd.get(), rev, m.get(), nullptr, nullptr));
            ASSERT_TRUE(pc);
            size_t neighbours = 0;
            zorva_protclass_set_trace(pc.get(), count_neighbour, &neighbours);
            std::set<size_t> seen;
            for (int i = 0; i < 600; i++) {
                // Stretches of training proteins and random letters.
                const size_t words = i % 3 == 0 ? i % 5 : i % 200;
                std::string q;
                while (q.size() < words + ZORVA_WORD_LENGTH - 1)
                    q += rng() % 2 ? db.proteins[rng() % db.proteins.size()].first.substr(rng() % 30)
                                   : random_protein(rng, 1 + rng() % 20);
                q.resize(words + ZORVA_WORD_LENGTH - 1);
                neighbours = 0;
                ASSERT_EQ(classified(pc.get(), q), reference(db.fwd.get(), rev, m.get(), q, ZORVA_PROTCLASS_ALL))
                    << "families from " << families[0] << ", both ecurves " << both << ", " << words << " words";
                seen.insert(neighbours);
            }
            // The smallest counts, and counts of a few hundred.
            for (size_t n = 0; n <= (both ? 0 : 8); n++)
                EXPECT_TRUE(seen.count(n)) << n << " neighbours, families from " << families[0];
            for (size_t from = 200; from < 320; from += 8)
                EXPECT_NE(seen.lower_bound(from), seen.lower_bound(from + 8))
                    << "no count in " << from << "-" << from + 7 << ", families from " << families[0]
                    << ", both ecurves " << both;
        }
    }
}

// Two databases of different families classified in turn by one thread, and
// a filter that classifies another sequence while the first one is being
// finalised: neither may disturb the other's scores.
struct nested_call {
    const zorva_protclass *pc;
    std::string inner;
    std::vector<result> inner_results;
    int calls = 0;
};

bool classify_inside(const char *, size_t, zorva_family, double, void *arg)
{
    auto *n = static_cast<nested_call *>(arg);
    if (n->calls++ == 0)
        n->inner_results = classified(n->pc, n->inner);
    return true;
}

TEST(ProtclassReference, ClassifiersAndNestedCallsKeepTheirOwnScores)
{
    std::mt19937 rng(7);
    database a(rng), b(rng);
    substmat_ptr m = random_substmat(rng, false);
    protclass_ptr pa(zorva_protclass_create(ZORVA_PROTCLASS_ALL, a.fwd.get(), a.rev.get(), m.get(), nullptr, nullptr));
    protclass_ptr pb(zorva_protclass_create(ZORVA_PROTCLASS_ALL, b.fwd.get(), b.rev.get(), m.get(), nullptr, nullptr));
    for (int i = 0; i < 50; i++) {
        const std::string qa = a.query(rng), qb = b.query(rng);
        EXPECT_EQ(classified(pa.get(), qa), reference(a.fwd.get(), a.rev.get(), m.get(), qa, ZORVA_PROTCLASS_ALL));
        EXPECT_EQ(classified(pb.get(), qb), reference(b.fwd.get(), b.rev.get(), m.get(), qb, ZORVA_PROTCLASS_ALL));
    }

    nested_call nested{pb.get(), b.proteins[0].first, {}, 0};
    protclass_ptr outer(zorva_protclass_create(ZORVA_PROTCLASS_ALL, a.fwd.get(), a.rev.get(), m.get(),
                                               classify_inside, &nested));
    const std::string q = a.proteins[1].first + a.proteins[2].first;
    EXPECT_EQ(classified(outer.get(), q), reference(a.fwd.get(), a.rev.get(), m.get(), q, ZORVA_PROTCLASS_ALL));
    ASSERT_GT(nested.calls, 0);
    EXPECT_EQ(nested.inner_results,
              reference(b.fwd.get(), b.rev.get(), m.get(), nested.inner, ZORVA_PROTCLASS_ALL));
    EXPECT_FALSE(nested.inner_results.empty());
}

} // namespace
