#include "classifier_fixtures.h"

#include "libzorva/dnaclass.h"
#include "libzorva/error.h"
#include "libzorva/filter.h"
#include "libzorva/mask.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

const std::string Q = "ACDEFGHIKLMNPQRSTV";
// Q with position 4 changed: the reversed word loses suffix letter 7 (match
// value 8), the forward word keeps every suffix letter.
const std::string Q4 = "ACDEWGHIKLMNPQRSTV";
// Q with position 14 changed: the forward word loses suffix letter 8 (match
// value 9), the reversed word keeps every suffix letter.
const std::string Q14 = "ACDEFGHIKLMNPQWSTV";
const std::string stop = "TAA";

// One codon per amino acid, standard code.
std::string encode(const std::string &protein)
{
    static const std::map<char, std::string> codons = {
        {'A', "GCT"}, {'C', "TGT"}, {'D', "GAT"}, {'E', "GAA"}, {'F', "TTT"}, {'G', "GGT"}, {'H', "CAT"},
        {'I', "ATT"}, {'K', "AAA"}, {'L', "CTT"}, {'M', "ATG"}, {'N', "AAT"}, {'P', "CCT"}, {'Q', "CAA"},
        {'R', "CGT"}, {'S', "TCT"}, {'T', "ACT"}, {'V', "GTT"}, {'W', "TGG"}, {'Y', "TAT"}};
    std::string dna;
    for (char c : protein)
        dna += codons.at(c);
    return dna;
}

using dnaclass_ptr = owner<zorva_dnaclass, zorva_dnaclass_destroy>;

void free_result(void *value, void *) { zorva_dnaresult_free(static_cast<zorva_dnaresult *>(value)); }

// A DNA result list that frees its results' ORF strings.
struct dna_results {
    zorva_list *list = nullptr;
    ~dna_results()
    {
        if (list)
            zorva_list_map(list, free_result, nullptr);
        zorva_list_destroy(list);
    }
};

struct result {
    zorva_family family;
    double score;
    std::string orf;
    size_t start;
    bool operator==(const result &) const = default;
};

std::ostream &operator<<(std::ostream &os, const result &r)
{
    return os << "{" << r.family << ", " << r.score << ", " << r.orf << ", " << r.start << "}";
}

std::vector<result> results_of(zorva_list *list)
{
    std::vector<result> out;
    for (int32_t i = 0; i < zorva_list_size(list); i++) {
        zorva_dnaresult r;
        EXPECT_EQ(zorva_list_get(list, i, &r), 0);
        EXPECT_EQ(r.orf.length, std::string(r.orf.data).size());
        out.push_back({r.family, r.score, r.orf.data, r.orf.start});
    }
    return out;
}

// Only the ORFs of frame 0 reach the protein classifier, so each test read
// is a list of proteins in frame 0 separated by stops.
bool frame0(const zorva_orf *orf, const char *, size_t, double, void *arg)
{
    ++*static_cast<int *>(arg);
    return orf->frame == 0;
}

// The forward word of Q belongs to family 9, the reversed one to family 4.
class DnaclassTest : public ::testing::Test {
  protected:
    ecurve_ptr fwd = make_ecurve({{Q, 9}});
    ecurve_ptr rev = make_ecurve({{reversed(Q), 4}});
    substmat_ptr m = make_substmat();
    protclass_ptr pc{zorva_protclass_create(ZORVA_PROTCLASS_ALL, fwd.get(), rev.get(), m.get(), nullptr, nullptr)};
    int filter_calls = 0;

    dnaclass_ptr make(zorva_dnaclass_mode mode, const zorva_matrix *codon_scores = nullptr)
    {
        dnaclass_ptr dc(zorva_dnaclass_create(mode, pc.get(), codon_scores, frame0, &filter_calls));
        EXPECT_TRUE(dc) << zorva_errmsg;
        return dc;
    }

    std::vector<result> classify(const zorva_dnaclass *dc, std::string read)
    {
        dna_results r;
        EXPECT_EQ(zorva_dnaclass_classify(dc, read.c_str(), &r.list), 0) << zorva_errmsg;
        // The results own their ORFs: nothing of the read is left to borrow.
        read.assign(read.size(), 'N');
        return results_of(r.list);
    }
};

TEST_F(DnaclassTest, CreateNeedsAProteinClassifier)
{
    EXPECT_EQ(zorva_dnaclass_create(ZORVA_DNACLASS_ALL, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "DNA classifier requires a protein classifier");
}

TEST_F(DnaclassTest, KeepsTheFirstOrfWithTheBestScorePerFamily)
{
    dnaclass_ptr dc = make(ZORVA_DNACLASS_ALL);
    const size_t second = 3 * 18 + 3; // where the ORF after the first stop starts
    struct {
        std::string read;
        std::vector<result> expected;
    } cases[] = {
        // Each family's best comes from a different ORF.
        {encode(Q4) + stop + encode(Q14) + stop,
         {{4, full_match, Q14, second}, {9, full_match, Q4, 0}}},
        // Family 9 scores 78 twice: the first ORF stays.
        {encode(Q4) + stop + encode(Q), {{4, full_match, Q, second}, {9, full_match, Q4, 0}}},
        // A later, weaker ORF changes nothing.
        {encode(Q) + stop + encode(Q14) + stop, {{4, full_match, Q, 0}, {9, full_match, Q, 0}}},
        // ORFs shorter than a word classify nothing.
        {encode(Q.substr(0, 17)) + stop + encode("MK"), {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classify(dc.get(), c.read), c.expected) << c.read;
}

TEST_F(DnaclassTest, MaxModeKeepsTheLowestFamilyOfEqualBest)
{
    dnaclass_ptr dc = make(ZORVA_DNACLASS_MAX);
    EXPECT_EQ(classify(dc.get(), encode(Q)), (std::vector<result>{{4, full_match, Q, 0}}));
    EXPECT_EQ(classify(dc.get(), encode(Q4)), (std::vector<result>{{9, full_match, Q4, 0}}));
    EXPECT_EQ(classify(dc.get(), encode(Q4) + stop + encode(Q14)),
              (std::vector<result>{{4, full_match, Q14, 3 * 18 + 3}}));
}

TEST_F(DnaclassTest, FilterRejectingEveryOrfGivesNothing)
{
    dnaclass_ptr dc(zorva_dnaclass_create(
        ZORVA_DNACLASS_ALL, pc.get(), nullptr,
        [](const zorva_orf *, const char *, size_t, double, void *) { return false; }, nullptr));
    ASSERT_TRUE(dc);
    EXPECT_TRUE(classify(dc.get(), encode(Q)).empty());
}

// The codon score table is built from the matrix once: every concrete codon
// scoring 1 makes an ORF of 18 codons score 18.
TEST_F(DnaclassTest, OrfsAreScoredWithTheCodonMatrix)
{
    std::vector<double> ones(64, 1.0);
    owner<zorva_matrix, zorva_matrix_destroy> codons(zorva_matrix_create(64, 1, ones.data()));
    ASSERT_TRUE(codons);
    double seen = -1;
    auto record = [](const zorva_orf *orf, const char *, size_t, double, void *arg) {
        if (orf->frame == 0)
            *static_cast<double *>(arg) = orf->score;
        return orf->frame == 0;
    };
    dnaclass_ptr dc(zorva_dnaclass_create(ZORVA_DNACLASS_ALL, pc.get(), codons.get(), record, &seen));
    ASSERT_TRUE(dc);

    dna_results r;
    ASSERT_EQ(zorva_dnaclass_classify(dc.get(), encode(Q).c_str(), &r.list), 0);
    EXPECT_EQ(seen, 18.0);
    zorva_dnaresult first;
    ASSERT_EQ(zorva_list_get(r.list, 0, &first), 0);
    EXPECT_EQ(first.orf.score, 18.0);
    EXPECT_EQ(first.orf.frame, 0u);
}

TEST_F(DnaclassTest, ReusedListHoldsOnlyTheNewResults)
{
    dnaclass_ptr dc = make(ZORVA_DNACLASS_ALL);
    dna_results r;
    ASSERT_EQ(zorva_dnaclass_classify(dc.get(), encode(Q).c_str(), &r.list), 0);
    zorva_list *first = r.list;
    EXPECT_EQ(zorva_list_size(r.list), 2);

    // The earlier ORF copies are released here (the leak checker sees it).
    ASSERT_EQ(zorva_dnaclass_classify(dc.get(), encode(Q14).c_str(), &r.list), 0);
    EXPECT_EQ(r.list, first);
    EXPECT_EQ(results_of(r.list), (std::vector<result>{{4, full_match, Q14, 0}, {9, full_match - 10, Q14, 0}}));

    ASSERT_EQ(zorva_dnaclass_classify(dc.get(), "ACGT", &r.list), 0);
    EXPECT_TRUE(results_of(r.list).empty());
    EXPECT_GT(filter_calls, 0);
}

// Reads classified many to a call, so that their ORFs go through one stream
// of lookups (and, under the shuffle control, their shuffles through one
// more), must each get what a call of their own gives, in order, whatever
// the reads around them; the database has many families and the reads hit
// several, in both strands, through mutated stretches of its proteins.
struct random_database {
    std::vector<std::pair<std::string, zorva_family>> proteins;
    ecurve_ptr fwd, rev;

    explicit random_database(std::mt19937 &rng)
    {
        const zorva_family families[] = {0, 3, 255, 256, 700, 4096, 65535};
        std::map<std::string, zorva_family> fwd_words, rev_words;
        for (int p = 0; p < 30; p++) {
            std::string s;
            for (int i = 0; i < 60; i++)
                s += letters[rng() % 20];
            proteins.emplace_back(s, families[rng() % std::size(families)]);
            for (size_t i = 0; i + ZORVA_WORD_LENGTH <= s.size(); i += 1 + rng() % 2) {
                fwd_words.emplace(s.substr(i, ZORVA_WORD_LENGTH), proteins.back().second);
                rev_words.emplace(reversed(s.substr(i, ZORVA_WORD_LENGTH)), proteins.back().second);
            }
        }
        fwd = make_ecurve({fwd_words.begin(), fwd_words.end()});
        rev = make_ecurve({rev_words.begin(), rev_words.end()});
    }
};

std::string reverse_complement(const std::string &dna)
{
    std::string out(dna.rbegin(), dna.rend());
    for (char &c : out)
        c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : c == 'G' ? 'C' : c;
    return out;
}

// Random DNA around stretches of the proteins with a letter in eight
// changed, on either strand; some reads hold no ORF, here and there, and
// one is longer than the ORF iterator reads at a time.
std::vector<std::string> random_reads(std::mt19937 &rng, const random_database &db, size_t n)
{
    auto dna = [&](size_t len) {
        std::string s;
        while (s.size() < len)
            s += "ACGT"[rng() % 4];
        return s;
    };
    const std::string no_orf[] = {"", "ACGT", std::string(300, 'N'), "TAATAATAA"};
    std::vector<std::string> reads;
    while (reads.size() < n) {
        if (rng() % 8 == 0) {
            reads.push_back(no_orf[rng() % std::size(no_orf)]);
            continue;
        }
        std::string read = dna(rng() % 40);
        for (unsigned k = 1 + rng() % 3; k > 0; k--) {
            std::string p = db.proteins[rng() % db.proteins.size()].first.substr(rng() % 10);
            for (char &c : p)
                if (rng() % 8 == 0)
                    c = letters[rng() % 20];
            read += encode(p) + stop + dna(rng() % 30);
        }
        reads.push_back(rng() % 2 ? reverse_complement(read) : read);
    }
    std::string long_read;
    while (long_read.size() < 9000)
        long_read += reads[rng() % reads.size()];
    reads.insert(reads.begin() + static_cast<std::ptrdiff_t>(n / 2), long_read);
    return reads;
}

// A random database, reads of it, and the pointers a call takes.
struct read_set {
    std::mt19937 rng;
    random_database db;
    std::vector<std::string> reads;
    std::vector<const char *> ptrs;
    substmat_ptr m = make_substmat();

    read_set(unsigned seed, size_t n) : rng(seed), db(rng), reads(random_reads(rng, db, n))
    {
        for (const std::string &r : reads)
            ptrs.push_back(r.c_str());
    }
};

struct bit_result {
    zorva_family family;
    uint64_t score;
    std::string orf;
    size_t start, length;
    uint64_t orf_score;
    unsigned frame;
    bool operator==(const bit_result &) const = default;
};

std::vector<bit_result> bit_results_of(const zorva_list *list)
{
    std::vector<bit_result> out;
    for (int32_t i = 0; i < zorva_list_size(list); i++) {
        zorva_dnaresult r;
        EXPECT_EQ(zorva_list_get(list, i, &r), 0);
        out.push_back({r.family, std::bit_cast<uint64_t>(r.score), r.orf.data, r.orf.start, r.orf.length,
                       std::bit_cast<uint64_t>(r.orf.score), r.orf.frame});
    }
    return out;
}

// What done met, and the read after which it stops the call.
struct met {
    std::vector<size_t> order;
    std::vector<std::vector<bit_result>> results;
    size_t stop_after = SIZE_MAX;
    const zorva_dnaclass *nested = nullptr; // classifies nested_read at every call
    const char *nested_read = nullptr;
    std::vector<std::vector<bit_result>> nested_results;
};

int collect(size_t i, const zorva_list *list, void *arg)
{
    auto *m = static_cast<met *>(arg);
    m->order.push_back(i);
    m->results.push_back(bit_results_of(list));
    if (m->nested) {
        dna_results r;
        EXPECT_EQ(zorva_dnaclass_classify(m->nested, m->nested_read, &r.list), 0);
        m->nested_results.push_back(bit_results_of(r.list));
    }
    return i == m->stop_after ? 5 : 0;
}

// A protein classifier over the set's database and a DNA classifier over
// it that passes every ORF of 20 letters or more.
struct classifiers {
    protclass_ptr pc;
    dnaclass_ptr dc;

    classifiers(const read_set &set, zorva_dnaclass_mode mode, zorva_protfilter *filter, zorva_matrix *thresh,
                bool control, const zorva_masker *masker = nullptr)
    {
        pc.reset(zorva_protclass_create(mode == ZORVA_DNACLASS_ALL ? ZORVA_PROTCLASS_ALL : ZORVA_PROTCLASS_MAX,
                                        set.db.fwd.get(), set.db.rev.get(), set.m.get(), filter, thresh));
        if (!pc) {
            ADD_FAILURE() << zorva_errmsg;
            return;
        }
        zorva_protclass_set_shuffle_control(pc.get(), control);
        zorva_protclass_set_masker(pc.get(), masker);
        dc.reset(zorva_dnaclass_create(mode, pc.get(), nullptr, zorva_orffilter_threshold, nullptr));
        EXPECT_TRUE(dc) << zorva_errmsg;
    }
};

// All of the set's reads in one call.
int classify_set(const zorva_dnaclass *dc, const read_set &set, zorva_list **list, met &got)
{
    return zorva_dnaclass_classify_many(dc, set.ptrs.data(), set.ptrs.size(), list, collect, &got);
}

TEST(DnaclassMany, ReadsInOneCallGetWhatACallEachGives)
{
    const read_set set(4242, 400);
    owner<zorva_masker, zorva_masker_destroy> masker(zorva_masker_create(nullptr));
    ASSERT_TRUE(masker);
    for (zorva_dnaclass_mode mode : {ZORVA_DNACLASS_ALL, ZORVA_DNACLASS_MAX})
        for (bool control : {false, true})
            for (bool mask : {false, true}) {
                const classifiers c(set, mode, zorva_protfilter_threshold, nullptr, control,
                                    mask ? masker.get() : nullptr);
                const zorva_dnaclass *dc = c.dc.get();
                ASSERT_TRUE(dc);
                std::vector<std::vector<bit_result>> alone;
                size_t with_results = 0;
                for (const std::string &r : set.reads) {
                    dna_results list;
                    ASSERT_EQ(zorva_dnaclass_classify(dc, r.c_str(), &list.list), 0);
                    alone.push_back(bit_results_of(list.list));
                    with_results += !alone.back().empty();
                }
                ASSERT_GT(with_results, set.reads.size() / 2);
                for (size_t batch : {size_t{1}, size_t{7}, set.reads.size()}) {
                    met got;
                    dna_results list;
                    for (size_t i = 0; i < set.reads.size(); i += batch) {
                        const size_t n = std::min(batch, set.reads.size() - i);
                        ASSERT_EQ(zorva_dnaclass_classify_many(dc, set.ptrs.data() + i, n, &list.list, collect, &got),
                                  0);
                        for (size_t k = got.order.size() - n; k < got.order.size(); k++)
                            got.order[k] += i;
                    }
                    std::vector<size_t> in_order(set.reads.size());
                    for (size_t i = 0; i < in_order.size(); i++)
                        in_order[i] = i;
                    EXPECT_EQ(got.order, in_order);
                    EXPECT_EQ(got.results, alone) << "mode " << mode << ", control " << control << ", mask "
                                                  << mask << ", " << batch << " reads a call";
                    // The list keeps the last read's results.
                    EXPECT_EQ(bit_results_of(list.list), alone.back());
                }
            }
}

// done stops the call with its own value, at once; one that classifies in
// turn with the same classifier gets the results of its own read and leaves
// the call's going on unharmed.
TEST(DnaclassMany, DoneMayStopTheCallOrClassifyInTurn)
{
    const read_set set(99, 60);
    const classifiers c(set, ZORVA_DNACLASS_ALL, zorva_protfilter_threshold, nullptr, true);
    const zorva_dnaclass *dc = c.dc.get();
    ASSERT_TRUE(dc);
    met all;
    dna_results list;
    ASSERT_EQ(classify_set(dc, set, &list.list, all), 0);
    ASSERT_EQ(all.order.size(), set.reads.size());

    for (size_t stop_after : {size_t{0}, size_t{17}, set.reads.size() - 1}) {
        met got;
        got.stop_after = stop_after;
        EXPECT_EQ(classify_set(dc, set, &list.list, got), 5);
        ASSERT_EQ(got.order.size(), stop_after + 1);
        EXPECT_EQ(got.results, std::vector(all.results.begin(), all.results.begin() + stop_after + 1));
    }

    size_t nested = 0; // a read with results
    while (all.results[nested].empty())
        nested++;
    met got;
    got.nested = dc;
    got.nested_read = set.ptrs[nested];
    ASSERT_EQ(classify_set(dc, set, &list.list, got), 0);
    EXPECT_EQ(got.results, all.results);
    EXPECT_EQ(got.nested_results, std::vector(set.reads.size(), all.results[nested]));

    // No reads: done is never called, and the list is made empty.
    met none;
    EXPECT_EQ(zorva_dnaclass_classify_many(dc, set.ptrs.data(), 0, &list.list, collect, &none), 0);
    EXPECT_TRUE(none.order.empty());
    EXPECT_EQ(zorva_list_size(list.list), 0);
}

// The library's threshold filter is applied without a call per family; a
// filter that calls it must keep exactly the same families, at every
// length (rows beyond the matrix's last too) and without a matrix.
bool threshold_through_a_call(const char *seq, size_t len, zorva_family family, double score, void *thresh)
{
    return zorva_protfilter_threshold(seq, len, family, score, thresh);
}

TEST(DnaclassMany, ThresholdFilterKeepsWhatItKeepsWhenCalled)
{
    const read_set set(7, 300);
    // Bounds that differ from one length to the next, up to ORFs of 44 letters.
    std::vector<double> bounds;
    for (int len = 0; len < 45; len++)
        bounds.push_back(len % 5 * 40.0);
    owner<zorva_matrix, zorva_matrix_destroy> thresh(zorva_matrix_create(bounds.size(), 1, bounds.data()));
    ASSERT_TRUE(thresh);
    auto classify_all = [&](zorva_protfilter *filter, zorva_matrix *arg, bool control) {
        const classifiers c(set, ZORVA_DNACLASS_ALL, filter, arg, control);
        met got;
        dna_results list;
        EXPECT_EQ(classify_set(c.dc.get(), set, &list.list, got), 0);
        return got.results;
    };
    for (bool control : {false, true}) {
        size_t kept_without = 0, kept_with = 0;
        for (zorva_matrix *arg : {static_cast<zorva_matrix *>(nullptr), thresh.get()}) {
            const auto direct = classify_all(zorva_protfilter_threshold, arg, control);
            EXPECT_EQ(direct, classify_all(threshold_through_a_call, arg, control)) << "control " << control;
            for (const auto &r : direct)
                (arg ? kept_with : kept_without) += r.size();
        }
        // The matrix drops some of what the minimum score keeps, not all.
        EXPECT_GT(kept_with, 0u);
        EXPECT_LT(kept_with, kept_without);
    }
}

TEST(DnaresultTest, CopyOwnsItsOrf)
{
    char text[] = "MKV";
    zorva_dnaresult src{5, 2.5, {text, 10, 3, 1.5, 4}};
    zorva_dnaresult dest;
    zorva_dnaresult_init(&dest);
    EXPECT_EQ(dest.family, 0);
    EXPECT_EQ(dest.orf.data, nullptr);

    ASSERT_EQ(zorva_dnaresult_copy(&dest, &src), 0);
    EXPECT_NE(dest.orf.data, src.orf.data);
    text[0] = 'W';
    EXPECT_STREQ(dest.orf.data, "MKV");
    EXPECT_EQ(dest.family, 5);
    EXPECT_EQ(dest.score, 2.5);
    EXPECT_EQ(dest.orf.start, 10u);
    EXPECT_EQ(dest.orf.frame, 4u);
    zorva_dnaresult_free(&dest);
    EXPECT_EQ(dest.orf.data, nullptr);
}

} // namespace
