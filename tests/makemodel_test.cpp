// zorva-makemodel: the files it writes, read back through the library, and
// its handling of bad input. The committed default model is checked for what
// its ORF thresholds promise on random reads.

#include "testutil.h"

#include "libzorva/error.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"
#include "libzorva/orf.h"
#include "libzorva/owner_internal.h"
#include "libzorva/substmat.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// The order matters: tests use a letter's index here as its row or column, so A is 0, L is 10 and
// W is 17. It is also the alphabet the program writes when -a is not given, which the first test
// checks.
const std::string letters = "ARNDCQEGHILKMFPSTWYV";

std::string reference(const std::string &rel) { return source_path("data/reference/" + rel); }

std::string usage_table(const std::string &genome)
{
    return reference("codon_usage/derived/" + genome + ".codon_usage.tsv");
}

// Fast settings: short reads only and few random nucleotides.
std::string makemodel(const std::string &args)
{
    // The arguments are pasted into a shell command as they are, so callers must quote every path
    // themselves. The -l 100 also fixes the shape of the threshold matrices, whose 101 columns the
    // first test relies on.
    return program("zorva-makemodel") + " -l 100 -n 3000 " + args;
}

// The smallest complete set of inputs: scores, codon usage and amino-acid frequencies. The output
// directory is not included and there is no space at the end, so callers add both.
std::string reference_inputs()
{
    return "-s " + shell_quote(reference("substitution_matrices/ncbi/BLOSUM62")) + " -u " +
           shell_quote(usage_table("Ecoli_K12_MG1655")) + " -f " +
           shell_quote(reference("aa_frequencies/aa_background.tsv"));
}

using matrix_ptr = owner<zorva_matrix, zorva_matrix_destroy>;

matrix_ptr load_matrix(const std::string &path)
{
    // The path goes in as an argument to "%s" and not as the format itself, so a percent sign in a
    // directory name is not taken for a conversion.
    return matrix_ptr(zorva_matrix_load(ZORVA_IO_GZIP, "%s", path.c_str()));
}

// Flattens a matrix row by row, so that tests can index cell (row, column) as row * cols + column;
// in a matrix of 101 columns, row 37 and column 60 are element 3797.
std::vector<double> values(const zorva_matrix *m)
{
    unsigned long rows, cols;
    zorva_matrix_dimensions(m, &rows, &cols);
    std::vector<double> v(rows * cols);
    // The column index runs on past the end of row 0 through the whole matrix. This relies on the
    // rows lying one after another in storage without gaps.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = zorva_matrix_get(m, 0, i);
    return v;
}

// An NCBI-style matrix whose rows and columns come in the given letter order
// (with the extra columns B and *) and whose score for the pair (x, y) is
// 100 * (index of x) + (index of y) in `letters`: no two pairs score alike.
std::string asymmetric_ncbi_matrix(const std::string &order)
{
    std::string cols = order;
    cols += "B*";
    std::string out = "# test matrix\n ";
    for (char c : cols) {
        out += "  ";
        out += c;
    }
    out += "\n";
    for (char x : cols) {
        out += x;
        for (char y : cols) {
            const size_t ix = letters.find(x), iy = letters.find(y);
            // R against A gives 100 and A against R gives 1, so a reader that swaps rows and
            // columns is caught. B and * are not in `letters`, and each pair with one of them gets
            // -9, a value no standard pair has.
            const long v = ix == std::string::npos || iy == std::string::npos ? -9 : long(100 * ix + iy);
            out += ' ';
            out += std::to_string(v);
        }
        out += "\n";
    }
    return out;
}

// Returns the last column of a codon usage table as text, in file order. The caller compares entry
// c with codon score c, so the table's lines must come in the order of the codon indices.
std::vector<std::string> reference_log2_odds(const std::string &genome)
{
    std::istringstream in(read_file(usage_table(genome)));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        // The rfind with position 0 only tests whether the line starts with "codon", which marks
        // the header; it does not search the rest of the line.
        if (line.empty() || line[0] == '#' || line.rfind("codon", 0) == 0)
            continue;
        out.push_back(line.substr(line.rfind('\t') + 1));
    }
    return out;
}

} // namespace

TEST(MakeModel, WritesAModelTheLibraryLoads)
{
    TempDir dir;
    const std::string out = dir.file("m");
    const RunResult r = run(makemodel(reference_inputs() + " " + shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + "/alphabet"), letters + "\n");

    // The two levels are loaded separately because each has a threshold file of its own; a fault
    // in one would not show when loading the other.
    for (int level : {1, 2}) {
        owner<zorva_model, zorva_model_destroy> m(zorva_model_load(out.c_str(), level));
        ASSERT_TRUE(m) << zorva_errmsg;
        unsigned long rows, cols;
        zorva_matrix_dimensions(zorva_model_orf_threshold(m.get()), &rows, &cols);
        // One row for each whole GC percentage from 0 to 100.
        EXPECT_EQ(rows, 101u);
        EXPECT_EQ(cols, 101u); // -l 100: columns 0 to 100
    }

    // Both levels come from the same random ORFs, so the stricter level is
    // never below the other anywhere.
    const auto e1 = values(load_matrix(out + "/orf_thresh_e1").get());
    const auto e2 = values(load_matrix(out + "/orf_thresh_e2").get());
    // The loop below indexes both vectors with one counter, so a difference in size has to stop
    // the test here.
    ASSERT_EQ(e1.size(), e2.size());
    size_t strictly_above = 0;
    for (size_t i = 0; i < e1.size(); ++i) {
        ASSERT_LE(e1[i], e2[i]) << "cell " << i;
        // Two identical files would pass the comparison above. Counting the cells that really
        // differ, and asking for more than half of them, shows that the second level is stricter
        // and not a copy.
        strictly_above += e2[i] > e1[i];
    }
    EXPECT_GT(strictly_above, e1.size() / 2);

    // -l 100 calibrates the lengths 60, 70, ..., 100: shorter reads take the
    // value of 60, lengths in between lie on the line between their neighbours.
    for (size_t row : {0u, 37u, 100u}) {
        const double *r = &e2[row * 101];
        for (size_t col = 0; col < 60; ++col)
            ASSERT_EQ(r[col], r[60]) << "row " << row << " column " << col;
        for (size_t col = 61; col < 100; ++col) {
            // Column 67 lies between 60 and 70 with t = 0.7, so it must hold 0.3 of the value at
            // 60 plus 0.7 of the value at 70. Multiples of ten are skipped, having nothing to
            // interpolate, and since col stays below 100, hi never passes the last column.
            const size_t lo = col / 10 * 10, hi = lo + 10;
            if (col == lo)
                continue;
            const double t = double(col - lo) / 10;
            EXPECT_NEAR(r[col], r[lo] + t * (r[hi] - r[lo]), 2e-6) << "row " << row << " column " << col;
        }
    }

    // aa_probs: the first value column of the table, in alphabet order.
    const auto probs = values(load_matrix(out + "/aa_probs").get());
    ASSERT_EQ(probs.size(), 20u);
    EXPECT_NEAR(probs[0], 0.074196, 1e-6);  // A
    EXPECT_NEAR(probs[10], 0.098929, 1e-6); // L
    EXPECT_NEAR(probs[17], 0.013217, 1e-6); // W
}

// Checks the whole path of a score: read from a compressed matrix, put in place by letter,
// multiplied by the weight of its position and stored with the query letter before the database
// letter.
TEST(MakeModel, SubstmatPairsQueryAndDatabaseLettersByAlphabet)
{
    TempDir dir;
    // Rows and columns in an order unlike the alphabet's, so that only a
    // lookup by letter puts the scores in place.
    std::string shuffled = letters;
    std::reverse(shuffled.begin(), shuffled.end());
    // Compressed, as any input may be.
    write_file(dir.file("mat"), asymmetric_ncbi_matrix(shuffled));
    // gzip replaces the file by mat.gz, which is why the command below names that file and not the
    // one just written.
    ASSERT_EQ(run("gzip " + shell_quote(dir.file("mat"))).status, 0);
    // Twelve different weights, 1 to 12, so that a weight applied to the wrong position changes
    // the result. At position 2, query R and database D (indices 1 and 3) must give 3 * 103 = 309.
    // All products are small whole numbers, which a double holds exactly, so the comparison needs
    // no tolerance.
    std::string weights = "[12, 1]\n";
    for (int pos = 0; pos < 12; ++pos)
        weights += std::to_string(pos + 1) + "\n";
    write_file(dir.file("weights"), weights);
    const std::string out = dir.file("m");
    const RunResult r = run(makemodel("-s " + shell_quote(dir.file("mat.gz")) + " -w " +
                                      shell_quote(dir.file("weights")) + " -u " +
                                      shell_quote(usage_table("Saureus_N315")) + " -f " +
                                      shell_quote(reference("aa_frequencies/aa_background.tsv")) + " " +
                                      shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    owner<zorva_substmat, zorva_substmat_destroy> sm(
        zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", out.c_str()));
    ASSERT_TRUE(sm);
    for (unsigned pos = 0; pos < 12; ++pos)
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                ASSERT_EQ(zorva_substmat_get(sm.get(), pos, x, y), (pos + 1.0) * (100 * x + y))
                    << "position " << pos << " query " << letters[x] << " database " << letters[y];
}

TEST(MakeModel, CodonScoresOfOneTableReproduceItsLogOdds)
{
    TempDir dir;
    const std::string out = dir.file("m");
    const RunResult r = run(makemodel(reference_inputs() + " " + shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto scores = values(load_matrix(out + "/codon_scores").get());
    // With a single usage table as input, the program's own calculation should arrive at the
    // log-odds that the table already lists, which makes the table an independent check.
    const auto expected = reference_log2_odds("Ecoli_K12_MG1655");
    ASSERT_EQ(scores.size(), 64u);
    ASSERT_EQ(expected.size(), 64u);
    // The table's background frequencies carry six decimals.
    for (size_t c = 0; c < 64; ++c)
        EXPECT_NEAR(scores[c], std::stod(expected[c]), 2e-3) << "codon " << c;
}

TEST(MakeModel, CodonScoresCountInternalCodonsAgainstTheBackground)
{
    TempDir dir;
    // Every codon as a genome record of its own: on both strands each
    // trinucleotide then occurs exactly twice, a uniform background.
    std::string genome;
    // A codon's index reads its letters as base-4 digits with A, C, G, T as 0 to 3, the first
    // letter counting 16. GCT is 2 * 16 + 1 * 4 + 3 = 39, the index used in the cases below. One
    // record per codon keeps trinucleotides from forming across neighbours.
    const char *b = "ACGT";
    for (int c = 0; c < 64; ++c)
        genome += std::string(">g") + std::to_string(c) + "\n" + b[c / 16] + b[c / 4 % 4] + b[c % 4] + "\n";
    write_file(dir.file("genome.fa"), genome);
    // Internal codons AAA, GCT, GCT (U reads as T); the starts and stops do not count.
    write_file(dir.file("cds.fa"), ">a\nATGAAATAA\n>b\natggcuGCTTGA\n");
    const std::string out = dir.file("m");
    const RunResult r = run(makemodel("-s " + shell_quote(reference("substitution_matrices/ncbi/BLOSUM62")) +
                                      " -c " + shell_quote(dir.file("cds.fa")) + " -g " +
                                      shell_quote(dir.file("genome.fa")) + " -f " +
                                      shell_quote(reference("aa_frequencies/aa_background.tsv")) + " " +
                                      shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto s = values(load_matrix(out + "/codon_scores").get());
    // Each codon counts with 0.5 added, 32 over all 64 codons. The genome has 64 trinucleotides on
    // each strand, 128 in all, two of each kind: 2.5 / 160 = 1/64.
    const double bg = 2.5 / (128 + 32);
    // There are three internal codons, so the total is 3 + 32 = 35. GCT, seen twice, gets log2(2.5
    // / 35 * 64), about 2.19; a codon not seen gets log2(0.5 / 35 * 64), about -0.13, and not
    // minus infinity.
    auto odds = [&](double count) { return std::log2((count + 0.5) / (3 + 32) / bg); };
    // ATG and TAA do occur in the file, but only as start and stop, so they are expected to score
    // like TTT, which does not occur at all.
    const struct {
        const char *codon;
        int index;
        double count;
    } cases[] = {{"AAA", 0, 1}, {"GCT", 39, 2}, {"ATG", 14, 0}, {"TAA", 48, 0}, {"TTT", 63, 0}};
    for (const auto &c : cases)
        EXPECT_NEAR(s[static_cast<size_t>(c.index)], odds(c.count), 1e-6) << c.codon;

    // Without -g the coding sequences are their own background.
    const std::string self = dir.file("self");
    ASSERT_EQ(run(makemodel("-s " + shell_quote(reference("substitution_matrices/ncbi/BLOSUM62")) + " -c " +
                            shell_quote(dir.file("cds.fa")) + " -f " +
                            shell_quote(reference("aa_frequencies/aa_background.tsv")) + " " + shell_quote(self)))
                  .status,
              0);
    // The inputs differ only in -g, so equal files would mean that the genome has no effect on the
    // scores.
    EXPECT_NE(read_file(self + "/codon_scores"), read_file(out + "/codon_scores"));
}

TEST(MakeModel, AaProbsFromProteinsFollowTheAlphabet)
{
    TempDir dir;
    // A, C and D three, two and one times; X and '*' are not counted.
    write_file(dir.file("p.fa"), ">p1\nAAXC\n>p2\nc*DA\n");
    // D, C and A come first and have different counts, so probabilities left in the default order
    // would land in the wrong places. The lower-case c counts too: 3 A, 2 C and 1 D make the 6
    // that the expected values divide by.
    const std::string alphabet = "DCARNQEGHILKMFPSTWYV";
    const std::string out = dir.file("m");
    const RunResult r = run(makemodel("-a " + alphabet + " -s " +
                                      shell_quote(reference("substitution_matrices/ncbi/BLOSUM62")) + " -u " +
                                      shell_quote(usage_table("Hpylori_Puno120")) + " -p " +
                                      shell_quote(dir.file("p.fa")) + " " + shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + "/alphabet"), alphabet + "\n");
    const auto probs = values(load_matrix(out + "/aa_probs").get());
    ASSERT_EQ(probs.size(), 20u);
    EXPECT_NEAR(probs[0], 1.0 / 6, 1e-6); // D
    EXPECT_NEAR(probs[1], 2.0 / 6, 1e-6); // C
    EXPECT_NEAR(probs[2], 3.0 / 6, 1e-6); // A
    // Exactly zero: unlike codon counts, these frequencies get nothing added for letters that were
    // not seen.
    for (size_t i = 3; i < 20; ++i)
        EXPECT_EQ(probs[i], 0.0);
}

TEST(MakeModel, SameInputsAndSeedGiveTheSameFilesOnAnyNumberOfThreads)
{
    TempDir dir;
    auto build = [&](const std::string &name, const std::string &extra) {
        const RunResult r = run(makemodel(extra + " " + reference_inputs() + " " + shell_quote(dir.file(name))));
        // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and cannot be
        // used in a lambda that returns a string.
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir.file(name) + "/orf_thresh_e1") + read_file(dir.file(name) + "/orf_thresh_e2");
    };
    // The first two runs differ only in the number of threads, the second and third only in the
    // seed. The seed must change the thresholds, or the equality of the first two would say little
    // about the random part.
    const std::string one = build("t1", "-t 1"), four = build("t4", "-t 4"), seed2 = build("s2", "-t 4 -r 2");
    // Two empty strings would compare equal and hide a failure to write the files.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one, four);
    EXPECT_NE(one, seed2);
}

// Families of related proteins: each a random protein of 150 letters and
// copies of it with a tenth of the letters replaced at random.
std::vector<std::string> labelled_proteins(int families, int members)
{
    // A fixed seed keeps the records the same from run to run, so that the expectations on the
    // learnt scores do not vary.
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> letter(0, letters.size() - 1);
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<std::string> records;
    for (int f = 0; f < families; ++f) {
        std::string base;
        for (int i = 0; i < 150; ++i)
            base += letters[letter(rng)];
        for (int m = 0; m < members; ++m) {
            // Each copy starts from the base and not from the previous copy, so all members are
            // equally far from it. A replacement can draw the letter already there, one time in
            // twenty, so about 14 of the 150 letters really change.
            std::string copy = base;
            for (char &c : copy)
                if (chance(rng) < 0.1)
                    c = letters[letter(rng)];
            // The first word of the header is the same throughout a family and differs between
            // families. The training test depends on this when it expects 12 families from 36
            // records.
            records.push_back(">fam" + std::to_string(f) + " member " + std::to_string(m) + "\n" + copy + "\n");
        }
    }
    return records;
}

TEST(MakeModel, TrainedScoresLoadAsAModelAndDoNotDependOnOrderOrThreads)
{
    TempDir dir;
    std::vector<std::string> records = labelled_proteins(12, 3);
    std::string forward, backward;
    for (const std::string &r : records)
        forward += r;
    // Whole records are put in reverse order; the sequences themselves stay as they are.
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        backward += *r;
    write_file(dir.file("train.fa"), forward);
    write_file(dir.file("reversed.fa"), backward);

    auto build = [&](const std::string &name, const std::string &extra) {
        const RunResult r = run(makemodel(extra + " " + reference_inputs() + " " + shell_quote(dir.file(name))));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.err;
    };
    build("published", "");
    const std::string log = build("trained", "-t 1 -H 0.3 -T " + shell_quote(dir.file("train.fa")));
    // Order and thread count both change against the "trained" run, so the one comparison of the
    // substmat files below covers both.
    build("reversed", "-t 3 -H 0.3 -T " + shell_quote(dir.file("reversed.fa")));
    EXPECT_NE(log.find("Held out "), std::string::npos) << log;
    EXPECT_NE(log.find("Scores learnt from 12 families"), std::string::npos) << log;
    const std::string trained = read_file(dir.file("trained") + "/substmat");
    ASSERT_FALSE(trained.empty());
    EXPECT_EQ(trained, read_file(dir.file("reversed") + "/substmat"));
    EXPECT_NE(trained, read_file(dir.file("published") + "/substmat"));
    // Training may only alter the substitution scores. The other files must match the untrained
    // model byte for byte.
    for (const char *file : {"alphabet", "codon_scores", "aa_probs", "orf_thresh_e2"})
        EXPECT_EQ(read_file(dir.file("trained") + "/" + file), read_file(dir.file("published") + "/" + file)) << file;

    owner<zorva_model, zorva_model_destroy> m(zorva_model_load(dir.file("trained").c_str(), 2));
    ASSERT_TRUE(m) << zorva_errmsg;
    owner<zorva_model, zorva_model_destroy> published(zorva_model_load(dir.file("published").c_str(), 2));
    ASSERT_TRUE(published) << zorva_errmsg;
    // The copies' letters were replaced by any letter alike, unlike what the
    // published matrix expects of related proteins: with a light prior the
    // learnt scores no longer put its likely substitutions (score 1 or more)
    // far above its unlikely ones (-3 or less).
    build("light", "-k 100 -H 0 -T " + shell_quote(dir.file("train.fa")));
    owner<zorva_model, zorva_model_destroy> light(zorva_model_load(dir.file("light").c_str(), 2));
    ASSERT_TRUE(light) << zorva_errmsg;
    // Mean score of the likely pairs minus that of the unlikely ones, over all 12 positions. The
    // published model decides which pairs belong to which group, whatever model is measured, so
    // the two gaps compare the same pairs. Identical letters are kept out of the likely group,
    // since only substitutions are of interest there.
    const auto gap = [&](const zorva_model *model) {
        const zorva_substmat *p = zorva_model_substitution_matrix(published.get());
        const zorva_substmat *sm = zorva_model_substitution_matrix(model);
        double likely = 0, unlikely = 0;
        int n_likely = 0, n_unlikely = 0;
        for (unsigned k = 0; k < 12; ++k)
            for (zorva_amino x = 0; x < 20; ++x)
                for (zorva_amino y = 0; y < 20; ++y) {
                    const double published_score = zorva_substmat_get(p, 0, x, y);
                    if (x != y && published_score >= 1) {
                        likely += zorva_substmat_get(sm, k, x, y);
                        ++n_likely;
                    } else if (published_score <= -3) {
                        unlikely += zorva_substmat_get(sm, k, x, y);
                        ++n_unlikely;
                    }
                }
        return likely / n_likely - unlikely / n_unlikely;
    };
    const double published_gap = gap(published.get());
    // The choice of pairs alone puts the published gap at position 0 at 1 - (-3) = 4 or more. It
    // serves as the yardstick for the learnt scores in the next check.
    EXPECT_GT(published_gap, 4);
    EXPECT_LT(gap(light.get()), published_gap / 2);
}

// Damages one input at a time, leaving the others valid, so that each run can only stop for the
// reason whose message is expected.
TEST(MakeModel, BadInputsFailWithAMessage)
{
    TempDir dir;
    const std::string blosum = reference("substitution_matrices/ncbi/BLOSUM62");
    const std::string table = usage_table("Ecoli_K12_MG1655");
    const std::string aa = reference("aa_frequencies/aa_background.tsv");

    std::string no_w = read_file(blosum);
    // Cuts from the line break before W up to the one before Y, which removes the row of W but
    // leaves its column in the header. If the marker were not found, erase would throw instead of
    // leaving the matrix unharmed.
    no_w.erase(no_w.find("\nW "), no_w.find("\nY ") - no_w.find("\nW "));
    write_file(dir.file("short_matrix"), no_w);
    std::string bad_score = read_file(blosum);
    bad_score.replace(bad_score.find("\nA  4"), 5, "\nA  x");
    write_file(dir.file("bad_score"), bad_score);
    std::string no_ttt = read_file(table);
    // Erases to the end of the file, which drops just one codon because TTT is the last line; the
    // same goes for V in the frequency table below.
    no_ttt.erase(no_ttt.find("\nTTT"));
    write_file(dir.file("no_ttt.tsv"), no_ttt + "\n");
    write_file(dir.file("no_count.tsv"), "codon\tfreq\nAAA\t0.1\n");
    std::string no_v = read_file(aa);
    no_v.erase(no_v.find("\nV\t"));
    write_file(dir.file("no_v.tsv"), no_v + "\n");
    write_file(dir.file("frame.fa"), ">odd\nATGAAAT\n");
    write_file(dir.file("empty.fa"), "");
    write_file(dir.file("w11"), "[11, 1]\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n");

    // Each piece starts with a space, so the cases can join them in any order. The destination
    // always comes last.
    const std::string s = " -s " + shell_quote(blosum), u = " -u " + shell_quote(table), f = " -f " + shell_quote(aa);
    const std::string dest = " " + shell_quote(dir.file("out"));
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {u + f + dest, "a substitution matrix (-s) is required"},
        {s + f + dest, "give coding sequences (-c) or codon usage tables (-u), not both"},
        {s + u + " -c " + shell_quote(dir.file("frame.fa")) + f + dest, "not both"},
        {s + u + dest, "give a protein file (-p) or an amino-acid frequency table (-f), not both"},
        {s + u + f + " -a ARNDCQEGHILKMFPSTWY" + dest, "-a requires 20 distinct upper-case letters"},
        {s + u + f + " -a ARNDCQEGHILKMFPSTWYA" + dest, "invalid alphabet"},
        {s + u + f + " -1 0.3 -2 0.5" + dest, "the share of -2 must not be above that of -1"},
        {s + u + f + " -1 0" + dest, "-1 requires a number above 0 and at most 1"},
        {" -s " + shell_quote(dir.file("missing")) + u + f + dest, "can't open"},
        {" -s " + shell_quote(dir.file("short_matrix")) + u + f + dest, "no score for the pair"},
        {" -s " + shell_quote(dir.file("bad_score")) + u + f + dest, "line 3: score \"x\" is not a number"},
        {s + " -u " + shell_quote(dir.file("no_ttt.tsv")) + f + dest, "no line for the codon TTT"},
        {s + " -u " + shell_quote(dir.file("no_count.tsv")) + f + dest, "header must name the columns"},
        {s + u + " -f " + shell_quote(dir.file("no_v.tsv")) + dest, "no value for V"},
        {s + " -c " + shell_quote(dir.file("frame.fa")) + f + dest, "\"odd\" is 7 nucleotides long"},
        {s + " -c " + shell_quote(dir.file("empty.fa")) + f + dest, "no sequences"},
        {s + u + " -p " + shell_quote(dir.file("empty.fa")) + dest, "no sequences"},
        {s + " -w " + shell_quote(dir.file("w11")) + u + f + dest, "11 values instead of 12"},
        {s + u + f + " -T " + shell_quote(dir.file("missing")) + dest, "can't open"},
        {s + u + f + " -T " + shell_quote(dir.file("empty.fa")) + dest, "no sequences in the training file"},
        {s + u + f + " -T " + shell_quote(dir.file("frame.fa")) + " -k 0" + dest, "-k requires a number above 0"},
        {s + u + f + " -T " + shell_quote(dir.file("frame.fa")) + " -H 1" + dest,
         "-H requires a number of at least 0 and below 1"},
    };
    for (const auto &c : cases) {
        const RunResult r = run(makemodel(c.args));
        // The status is checked as well as the text: a run that warns but goes on to write a model
        // must fail here.
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
    // Without DESTDIR the help goes to standard output.
    const RunResult r = run(makemodel(s + u + f));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("USAGE:"), std::string::npos);
}

namespace {

bool collect(const zorva_orf *orf, const char *, size_t, double, void *arg)
{
    // Short ORFs are left out, so the shares measured below are those of ORFs of length 20 or
    // more. The pointer must be the vector of doubles given to zorva_orfiter_create.
    if (orf->length >= 20)
        static_cast<std::vector<double> *>(arg)->push_back(orf->score);
    return false;
}

} // namespace

// The committed model's thresholds let through the share of random ORFs that
// they were calibrated for: measured here on reads drawn independently.
TEST(DefaultModel, ThresholdsPassTheirShareOfRandomOrfs)
{
    const std::string dir = source_path("data/model");
    const auto codon = load_matrix(dir + "/codon_scores");
    ASSERT_TRUE(codon);
    std::vector<double> table(4096);
    zorva_orf_codonscores(table.data(), codon.get());

    const struct {
        int gc_percent;
        int length;
    } cells[] = {{50, 150}, {38, 250}};
    // The GC percentage and the length serve twice: to draw the reads, and as row and column of
    // the threshold to test them against.
    for (const auto &cell : cells) {
        std::mt19937_64 gen(12345);
        // The half puts the GC content in the middle of the percent that the row stands for: 50.5
        // % for row 50, shared evenly between G and C.
        std::bernoulli_distribution is_gc((cell.gc_percent + 0.5) / 100);
        std::bernoulli_distribution coin(0.5);
        std::vector<double> scores;
        std::string read(static_cast<size_t>(cell.length), 'A');
        for (int n = 0; n < 6000; ++n) {
            for (char &c : read)
                c = is_gc(gen) ? (coin(gen) ? 'G' : 'C') : (coin(gen) ? 'A' : 'T');
            zorva_orfiter *it = zorva_orfiter_create(read.c_str(), table.data(), collect, &scores);
            ASSERT_TRUE(it);
            zorva_orf orf;
            // The body is empty because the callback gathers the scores; the loop only drives the
            // iterator to its end.
            while (zorva_orfiter_next(it, &orf) == 0) {
            }
            zorva_orfiter_destroy(it);
        }
        // With more than 5000 scores, the standard error of a share near one half is about 0.007,
        // well inside the tolerances used below.
        ASSERT_GT(scores.size(), 5000u);
        for (const auto &[file, share] : {std::pair{"orf_thresh_e1", 0.7}, std::pair{"orf_thresh_e2", 0.5}}) {
            const auto m = load_matrix(dir + "/" + file);
            ASSERT_TRUE(m);
            const double thresh = zorva_matrix_get(m.get(), static_cast<unsigned long>(cell.gc_percent),
                                                   static_cast<unsigned long>(cell.length));
            size_t pass = 0;
            for (double s : scores)
                pass += s >= thresh;
            // A score equal to the threshold passes. For the share 0.7 the smaller tail is 0.3, so
            // the observed value may lie between 0.67 and 0.73; for 0.5 it may lie between 0.45
            // and 0.55.
            const double observed = static_cast<double>(pass) / static_cast<double>(scores.size());
            // Within a tenth of the smaller tail, beyond what thousands of ORFs leave to chance.
            EXPECT_NEAR(observed, share, std::min(share, 1 - share) * 0.1)
                << file << " at GC " << cell.gc_percent << " %, length " << cell.length;
        }
    }
}
