#include "classifier_fixtures.h"

#include "libzorva/dnaclass.h"
#include "libzorva/error.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <map>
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
