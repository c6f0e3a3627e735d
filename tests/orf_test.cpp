#include "libzorva/codon_tables.h"
#include "libzorva/error.h"
#include "libzorva/filter.h"
#include "libzorva/matrix.h"
#include "libzorva/orf.h"
#include "libzorva/orf_internal.h"
#include "libzorva/owner_internal.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

struct Orf {
    unsigned int frame;
    std::string data;
    size_t start;
    double score = 0.0;

    bool operator==(const Orf &o) const
    {
        return frame == o.frame && data == o.data && start == o.start && score == o.score;
    }
};

std::ostream &operator<<(std::ostream &os, const Orf &o)
{
    return os << "{frame " << o.frame << ", " << o.data << ", start " << o.start << ", score "
              << o.score << "}";
}

// Every ORF the iterator hands out, in order; checks the record's own invariants.
std::vector<Orf> orfs_of(const char *seq, const double *scores = nullptr,
                         zorva_orffilter *filter = nullptr, void *arg = nullptr)
{
    std::vector<Orf> out;
    zorva_orfiter *iter = zorva_orfiter_create(seq, scores, filter, arg);
    EXPECT_NE(iter, nullptr);
    struct zorva_orf orf;
    int rc;
    while ((rc = zorva_orfiter_next(iter, &orf)) == 0) {
        EXPECT_EQ(std::strlen(orf.data), orf.length);
        out.push_back({orf.frame, orf.data, orf.start, orf.score});
    }
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(zorva_orfiter_next(iter, &orf), 1); // stays at the end
    zorva_orfiter_destroy(iter);
    return out;
}

using MatrixPtr = owner<zorva_matrix, zorva_matrix_destroy>;

MatrixPtr vector_matrix(const std::vector<double> &values)
{
    return MatrixPtr(zorva_matrix_create(values.size(), 1, values.data()));
}

std::vector<double> score_table(const zorva_matrix *m)
{
    std::vector<double> table(4096, -1.0);
    zorva_orf_codonscores(table.data(), m);
    return table;
}

// The score table of concrete codon i scoring (i % period) * step + low.
std::vector<double> cycling_scores(int period, double step, double low)
{
    std::vector<double> values(64);
    for (int i = 0; i < 64; i++)
        values[i] = (i % period) * step + low;
    return score_table(vector_matrix(values).get());
}

// Codon from three IUPAC letters.
zorva_codon codon_of(const char *letters)
{
    zorva_codon c = 0;
    for (int i = 0; i < 3; i++)
        zorva_codon_append(&c, char_to_nt[static_cast<unsigned char>(letters[i])]);
    return c;
}

TEST(OrfIter, SixFramesInHandOutOrder)
{
    const std::vector<Orf> expected = {
        {0, "M", 0}, {3, "LH", 0}, {1, "C", 1}, {4, "T", 1}, {2, "V", 2}, {5, "Y", 2},
    };
    EXPECT_EQ(orfs_of("ATGTAA"), expected);

    EXPECT_TRUE(orfs_of("").empty());
    // GCN is alanine; its reverse complement NGC is no single amino acid.
    EXPECT_EQ(orfs_of("GC"), (std::vector<Orf>{{0, "A", 0}}));
}

TEST(OrfIter, StopsCloseFramesAndMoveStarts)
{
    // Frame 0: M, stop TAA, then A closed by stop TGA; frame 1 and 2 run to the end.
    const auto orfs = orfs_of("ATGTAAGCCTGATT");
    std::vector<Orf> frame0;
    for (const Orf &o : orfs) {
        if (o.frame == 0)
            frame0.push_back(o);
    }
    EXPECT_EQ(frame0, (std::vector<Orf>{{0, "M", 0}, {0, "A", 6}}));
    // The ORFs closed by stops come first, as soon as the stop is read.
    ASSERT_GE(orfs.size(), 2u);
    EXPECT_EQ(orfs[0], (Orf{0, "M", 0}));
    EXPECT_EQ(orfs[1], (Orf{0, "A", 6}));

    // The two nucleotides after the last whole codon, completed with N, give
    // one more letter when that is unambiguous: ATG GC(N) reads MA in frame 0.
    EXPECT_EQ(orfs_of("ATGGC")[0], (Orf{0, "MA", 0}));
}

TEST(OrfIter, CaseUracilAndSkippedCharacters)
{
    const auto reference = orfs_of("ATGAAACCCGGGTTTTAGCATGCC");
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(orfs_of("atgaaacccgggttttagcatgcc"), reference);
    EXPECT_EQ(orfs_of("AUGAAACCCGGGUUUUAGCAUGCC"), reference);

    // Characters that are no letters do not shift the frame but count in starts.
    const auto plain = orfs_of("ATGTAAGCC");
    const auto spaced = orfs_of("AT-G\nT AA 1GCC");
    ASSERT_EQ(plain.size(), spaced.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_EQ(spaced[i].frame, plain[i].frame);
        EXPECT_EQ(spaced[i].data, plain[i].data);
    }
    // The stop's last A is at index 8, so frame 0's next ORF starts at 9.
    bool found = false;
    for (const Orf &o : spaced) {
        if (o.frame == 0 && o.data == "A") {
            EXPECT_EQ(o.start, 9u);
            found = true;
        }
    }
    EXPECT_TRUE(found);

    // A letter outside the nucleotide codes reads as N: GCE GCE is GCN GCN.
    EXPECT_EQ(orfs_of("GCEGCE"), orfs_of("GCNGCN"));
    EXPECT_EQ(orfs_of("GCEGCE")[0].data, "AA");
}

TEST(OrfIter, UnknownLettersAndScores)
{
    const auto ones = vector_matrix(std::vector<double>(64, 1.0));
    const auto table = score_table(ones.get());
    struct Case {
        const char *seq;
        const char *frame0;
        double score;
    };
    const Case cases[] = {
        // Trailing X dropped, its codon scores kept: five codons score 5.
        {"ATGNNNNNNAAANNNTAA", "MXXK", 5.0},
        // Leading X skipped and not scored.
        {"NNNATGTAA", "M", 1.0},
        {"NNNNNNTAA", nullptr, 0.0}, // only X: never handed out
    };
    for (const Case &c : cases) {
        const auto orfs = orfs_of(c.seq, table.data());
        const Orf *first0 = nullptr;
        for (const Orf &o : orfs) {
            if (o.frame == 0 && !first0)
                first0 = &o;
        }
        if (!c.frame0) {
            EXPECT_EQ(first0, nullptr) << c.seq;
            continue;
        }
        ASSERT_NE(first0, nullptr) << c.seq;
        EXPECT_EQ(first0->data, c.frame0) << c.seq;
        EXPECT_EQ(first0->score, c.score) << c.seq;
    }
}

TEST(OrfIter, LongOrfGrowsItsBuffer)
{
    std::string seq = "ATG";
    for (int i = 0; i < 5000; i++)
        seq += "GCT";
    const auto orfs = orfs_of(seq.c_str());
    ASSERT_FALSE(orfs.empty());
    EXPECT_EQ(orfs[0].frame, 0u);
    EXPECT_EQ(orfs[0].data, "M" + std::string(5000, 'A'));
}

// Address space the process has mapped, from /proc/self/status (VmSize, kB).
size_t mapped_bytes()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    size_t kb = 0;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %zu kB", &kb) == 1)
            break;
    if (status)
        std::fclose(status);
    return kb * 1024;
}

// Steps an iterator over seq once with little address space to spare; exits
// 0 when the step failed with the shortage reported by the append.
[[noreturn]] void step_with_capped_memory(const char *seq)
{
    zorva_orfiter *iter = zorva_orfiter_create(seq, nullptr, nullptr, nullptr);
    if (!iter)
        std::_Exit(2);
    const rlim_t cap = mapped_bytes() + (4u << 20);
    const struct rlimit limit = {cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);
    struct zorva_orf orf;
    const int rc = zorva_orfiter_next(iter, &orf);
    const bool reported =
        zorva_errno == ZORVA_ENOMEM && std::strncmp(zorva_errloc, "reserve_letters() [", 19) == 0;
    if (rc == -1 && reported)
        std::_Exit(0);
    std::fprintf(stderr, "result %d, code %d at %s\n", rc, zorva_errno, zorva_errloc);
    std::_Exit(4);
}

// A buffer that cannot grow is reported by the append that needed it, and
// the step fails. The address space is capped in a child process, so the
// ORF buffers run out long before the read does.
TEST(OrfIter, FailedBufferGrowthIsReportedByTheAppend)
{
#if defined(ZORVA_TEST_ADDRESS_SPACE_RESERVED)
    GTEST_SKIP() << "the sanitizer's allocator does not fail under an address-space cap";
#else
    std::string seq;
    for (int i = 0; i < 4000000; i++)
        seq += "GCT"; // no stop in any frame on either strand
    EXPECT_EXIT(step_with_capped_memory(seq.c_str()), ::testing::ExitedWithCode(0), "");
#endif
}

// The ORFs of a string computed the plain way, one character at a time with
// six growing strings, as the oracle for the iterator's faster loop.
std::vector<Orf> plain_orfs(const std::string &seq, const std::vector<double> &scores)
{
    std::vector<Orf> out;
    std::string open[6];
    double sums[6] = {};
    size_t starts[6] = {0, 1, 2, 0, 1, 2};
    auto emit = [&](unsigned int f, size_t next_start) {
        std::string s = open[f];
        while (!s.empty() && s.back() == 'X')
            s.pop_back();
        if (f >= 3)
            s.assign(s.rbegin(), s.rend());
        if (!s.empty())
            out.push_back({f, s, starts[f], sums[f]});
        open[f].clear();
        sums[f] = 0.0;
        starts[f] = next_start;
    };
    auto append = [&](unsigned int f, zorva_codon c) {
        if (open[f].empty() && codon_to_char[c] == 'X')
            return;
        open[f] += static_cast<char>(codon_to_char[c]);
        sums[f] += scores[c];
    };
    zorva_codon c = 0;
    size_t count = 0;
    for (size_t i = 0; i < seq.size(); i++) {
        int nt = char_to_nt[static_cast<unsigned char>(seq[i])];
        if (nt == ZORVA_NT_NOT_CHAR)
            continue;
        zorva_codon_append(&c, nt == ZORVA_NT_NOT_IUPAC ? ZORVA_NT_N : nt);
        if (++count < 3)
            continue;
        const unsigned int f = count % 3;
        const zorva_codon rc = codon_complement[c];
        codon_is_stop[c] ? emit(f, i + 1) : append(f, c);
        codon_is_stop[rc] ? emit(f + 3, i + 1) : append(f + 3, rc);
    }
    zorva_codon last = c;
    zorva_codon_append(&last, ZORVA_NT_N);
    const unsigned int k = (count + 1) % 3;
    if (!codon_is_stop[last] && codon_to_char[last] != 'X')
        append(k, last);
    if (!codon_is_stop[codon_complement[last]] && codon_to_char[codon_complement[last]] != 'X')
        append(k + 3, codon_complement[last]);
    for (unsigned int f = 0; f < 3 && f < count; f++) {
        emit(f, 0);
        emit(f + 3, 0);
    }
    return out;
}

TEST(OrfIter, AgreesWithThePlainAlgorithmOnRandomReads)
{
    const auto table = cycling_scores(5, 0.3, -0.4);
    std::mt19937 rng(5);
    // Mostly bases, with ambiguity codes, lower case, other letters and skipped bytes.
    const std::string letters = "ACGTACGTACGTACGTacgtuNRYKMSWBDHVEX-\n 7";
    // The last rounds are long enough to be read in several pieces, with
    // ORFs open across the pieces' ends.
    for (int round = 0; round < 204; round++) {
        std::string seq(round < 200 ? rng() % 400 : 9000 + rng() % 4000, 'A');
        for (char &ch : seq)
            ch = letters[rng() % letters.size()];
        ASSERT_EQ(orfs_of(seq.c_str(), table.data()), plain_orfs(seq, table)) << seq;
    }
}

struct FilterLog {
    std::vector<Orf> seen;
    size_t seq_len = 0;
    double gc = -1.0;
};

bool reject_reverse(const struct zorva_orf *orf, const char *, size_t seq_len, double gc, void *arg)
{
    auto *log = static_cast<FilterLog *>(arg);
    log->seen.push_back({orf->frame, orf->data, orf->start, orf->score});
    log->seq_len = seq_len;
    log->gc = gc;
    return orf->frame < 3;
}

TEST(OrfIter, FilterRejectsWithoutStopping)
{
    FilterLog log;
    const auto kept = orfs_of("ATGTAA", nullptr, reject_reverse, &log);
    EXPECT_EQ(kept, (std::vector<Orf>{{0, "M", 0}, {1, "C", 1}, {2, "V", 2}}));
    // The filter saw every non-empty ORF, reversed ones already reversed.
    EXPECT_EQ(log.seen, (std::vector<Orf>{{0, "M", 0},
                                          {3, "LH", 0},
                                          {1, "C", 1},
                                          {4, "T", 1},
                                          {2, "V", 2},
                                          {5, "Y", 2}}));
    EXPECT_EQ(log.seq_len, 6u);
    EXPECT_DOUBLE_EQ(log.gc, 1.0 / 6.0);
}

TEST(OrfIter, GcContentCountsEveryCharacter)
{
    // Each input is ATG (GC weight 1) followed by the text; the weights of the
    // text's characters add up to the second value.
    const std::pair<std::string, double> cases[] = {
        {"ATGC", 2.0},
        {"atgc", 2.0},
        {"GC--", 2.0}, // non-nucleotides count in the denominator
        {"NNNN", 1.0},
        {"BVDH", 0.667 + 0.667 + 0.333 + 0.333},
        {"kmrys", 0.5 * 4 + 1.0},
        {"GG\xC7\xE7", 2.0}, // bytes above 127 weigh nothing
        {"EFXZ", 0.0},
    };
    for (const auto &[text, weight] : cases) {
        const std::string seq = "ATG" + text;
        FilterLog log;
        orfs_of(seq.c_str(), nullptr, reject_reverse, &log);
        ASSERT_FALSE(log.seen.empty()) << seq;
        EXPECT_DOUBLE_EQ(log.gc, (1.0 + weight) / static_cast<double>(seq.size())) << seq;
        EXPECT_EQ(log.seq_len, seq.size());
    }
}

TEST(OrfIter, GcContentIsTheLeftToRightSum)
{
    // Bit for bit the sum taken character by character from the start, with
    // and without the letters whose weights are not whole quarters, in
    // strings read in one piece (up to 4096 characters) and in several.
    const std::map<char, double> weights = {
        {'C', 1.0}, {'G', 1.0}, {'S', 1.0}, {'B', 0.667}, {'V', 0.667}, {'D', 0.333},
        {'H', 0.333}, {'K', 0.5}, {'M', 0.5}, {'R', 0.5}, {'Y', 0.5}, {'N', 0.25}};
    std::mt19937 rng(3);
    for (const std::string letters : {"ACGTNKMRYSacgtn-", "ACGTBVDHNacgtbvdh"})
        for (size_t length : {300, 4096, 4097, 5003}) {
            std::string seq = "ATG";
            while (seq.size() < length)
                seq += letters[rng() % letters.size()];
            double sum = 0.0;
            for (char c : seq) {
                const auto w = weights.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
                sum += w == weights.end() ? 0.0 : w->second;
            }
            FilterLog log;
            orfs_of(seq.c_str(), nullptr, reject_reverse, &log);
            EXPECT_EQ(log.gc, sum / static_cast<double>(seq.size())) << letters << ", " << length;
        }
}

// The library's threshold filter is applied with the read's bound read once;
// an iterator restarted on read after read must keep, in each, exactly the
// ORFs that a filter calling it keeps, whatever the read's length and GC
// content (columns and rows beyond the matrix's last too) and without a
// matrix.
bool orf_threshold_through_a_call(const zorva_orf *orf, const char *seq, size_t seq_len, double gc, void *thresh)
{
    return zorva_orffilter_threshold(orf, seq, seq_len, gc, thresh);
}

TEST(OrfIter, ThresholdFilterKeepsWhatItKeepsWhenCalled)
{
    const auto table = cycling_scores(7, 0.25, -0.5);
    // 60 GC rows by 250 length columns, bounds around the ORF scores.
    std::mt19937 rng(11);
    std::vector<double> bounds(60 * 250);
    for (double &b : bounds)
        b = static_cast<double>(rng() % 12) - 6.0;
    MatrixPtr thresh(zorva_matrix_create(60, 250, bounds.data()));
    ASSERT_TRUE(thresh);
    const std::string bases[] = {"AT", "ACGT", "ACGTGCGC", "GC"}; // GC content from 0 to 1
    std::vector<std::string> reads;
    for (int r = 0; r < 120; r++) {
        const std::string &letters = bases[r % 4];
        std::string seq(static_cast<size_t>(rng() % 400), 'A');
        for (char &ch : seq)
            ch = letters[rng() % letters.size()];
        reads.push_back(seq);
    }
    for (zorva_matrix *arg : {static_cast<zorva_matrix *>(nullptr), thresh.get()}) {
        size_t kept = 0, seen = 0;
        owner<zorva_orfiter, zorva_orfiter_destroy> iter(
            zorva_orfiter_create("", table.data(), zorva_orffilter_threshold, arg));
        ASSERT_TRUE(iter);
        for (const std::string &read : reads) {
            zorva_orfiter_restart(iter.get(), read.c_str(), table.data(), zorva_orffilter_threshold, arg);
            std::vector<Orf> got;
            zorva_orf orf;
            while (zorva_orfiter_next(iter.get(), &orf) == 0)
                got.push_back({orf.frame, orf.data, orf.start, orf.score});
            EXPECT_EQ(got, orfs_of(read.c_str(), table.data(), orf_threshold_through_a_call, arg)) << read;
            kept += got.size();
            seen += orfs_of(read.c_str(), table.data()).size();
        }
        // Some ORFs pass, not all (the short ones never do).
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, seen);
    }
}

TEST(OrfCodonScores, MeansOverNonStopCodons)
{
    EXPECT_EQ(score_table(nullptr), std::vector<double>(4096, 0.0));

    const auto ones = score_table(vector_matrix(std::vector<double>(64, 1.0)).get());
    for (zorva_codon c = 0; c < 4096; c++) {
        const bool empty_nibble = (c & 0xF) == 0 || (c & 0xF0) == 0 || (c & 0xF00) == 0;
        const double expected = empty_nibble || codon_is_stop[c] ? 0.0 : 1.0;
        ASSERT_EQ(ones[c], expected) << std::hex << c;
    }

    // Entry i is 16 * first + 4 * second + third with A, C, G, T = 0, 1, 2, 3.
    std::vector<double> index(64);
    for (int i = 0; i < 64; i++)
        index[i] = i;
    const auto by_index = score_table(vector_matrix(index).get());
    EXPECT_EQ(by_index[codon_of("AAA")], 0.0);
    EXPECT_EQ(by_index[codon_of("ATG")], 14.0);
    EXPECT_EQ(by_index[codon_of("TTT")], 63.0);
    EXPECT_EQ(by_index[codon_of("GCN")], (36.0 + 37 + 38 + 39) / 4);
    EXPECT_EQ(by_index[codon_of("TRR")], 58.0); // TGG is the only non-stop
    EXPECT_EQ(by_index[codon_of("TAR")], 0.0);
    EXPECT_EQ(by_index[codon_of("NNN")], (2016.0 - 48 - 50 - 56) / 61);
}

TEST(OrfCodonScores, ShortMatrixReadsNothingPastItsEnd)
{
    const auto table = score_table(vector_matrix(std::vector<double>(10, 2.0)).get());
    EXPECT_EQ(table[codon_of("AAA")], 2.0);
    EXPECT_EQ(table[codon_of("ATG")], 0.0); // entry 14 does not exist
    EXPECT_EQ(table[codon_of("AAN")], 2.0);
}

TEST(Orf, CopyOwnsItsString)
{
    char buffer[] = "MKV";
    struct zorva_orf src = {buffer, 7, 3, 2.5, 4};
    struct zorva_orf copy;
    zorva_orf_init(&copy);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.length, 0u);
    ASSERT_EQ(zorva_orf_copy(&copy, &src), 0);
    buffer[0] = 'X';
    EXPECT_STREQ(copy.data, "MKV");
    EXPECT_EQ(copy.start, 7u);
    EXPECT_EQ(copy.length, 3u);
    EXPECT_EQ(copy.score, 2.5);
    EXPECT_EQ(copy.frame, 4u);
    zorva_orf_free(&copy);
    EXPECT_EQ(copy.data, nullptr);
}

} // namespace
