// zorva-detailed run as a user runs it, on a database whose families are
// reached in one direction only: its lines must split each family's score
// in the classifier among the neighbours that gave the best value at each
// position.
#include "testdb.h"
#include "testutil.h"
#include "tools/common.h"

#include "libzorva/database.h"
#include "libzorva/list.h"
#include "libzorva/model.h"
#include "libzorva/protclass.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

using testutil::run;
using testutil::shell_quote;
using testutil::TempDir;
using testutil::write_file;

std::string detailed() { return shell_quote(testutil::program("zorva-detailed")); }

// The place in this list is the family number: with -n the report prints 0, 1 or 2, and a test
// turns those back into names by indexing here.
const std::vector<std::string> family_names = {"forward_only", "reverse_only", "both_ways"};

// Distances for equal letters, distinct at every suffix position so that no
// two neighbours of a family reach the same best value at one position.
constexpr double weights[12] = {3, 11, 5, 2, 13, 7, 1, 17, 4, 9, 6, 8};

// One row of the report. seq_num counts from 1 over all input, while index counts from 0 and marks
// where the 18-letter window starts in the query as written, for reversed words too.
struct line {
    unsigned long seq_num;
    std::string header, family, word, direction;
    size_t index;
    double contribution;
};

std::vector<std::string> split_fields(const std::string &s)
{
    // Starts with one empty field, so an empty string gives one field and a trailing comma gives a
    // last empty one. Nothing is quoted: a comma inside a header would shift the fields after it.
    std::vector<std::string> fields(1);
    for (char c : s) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Lines of "number,header,family,word,fwd|rev,index,contribution".
std::vector<line> parse_report(const std::string &text)
{
    std::vector<line> lines;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s);) {
        const auto f = split_fields(s);
        // The point must stand six places before the end, which leaves five characters after it:
        // "12.50000" has size 8 and its point at 2.
        const bool valid = f.size() == 7 && f[3].size() == 18 &&
                           f[3].find_first_not_of(testdb::alphabet) == std::string::npos &&
                           (f[4] == "fwd" || f[4] == "rev") && f[6].find('.') == f[6].size() - 6;
        // A bad row is reported and dropped before std::stoul and std::stod could throw on it.
        // ASSERT_TRUE would not compile here, since the function returns a value.
        EXPECT_TRUE(valid) << s;
        if (valid)
            lines.push_back({std::stoul(f[0]), f[1], f[2], f[3], f[4], std::stoul(f[5]), std::stod(f[6])});
    }
    return lines;
}

class Detailed : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // The fixed seed gives the same proteins in every run. All three are drawn from one
        // stream, so changing a length or the order changes the ones after it.
        testdb::Rng rng(11);
        fwd_protein_ = testdb::random_text(rng, 40, testdb::alphabet);
        rev_protein_ = testdb::random_text(rng, 30, testdb::alphabet);
        both_protein_ = testdb::random_text(rng, 40, testdb::alphabet);
        std::filesystem::create_directory(db());
        std::filesystem::create_directory(model());
        // Family 0 goes only into the forward set and family 1 only into the reverse set, while
        // family 2 goes into both. A 40-letter protein holds 40 - 18 + 1 = 23 words, the 30-letter
        // one 13.
        testdb::write_database(db(), family_names, {{0, fwd_protein_}, {2, both_protein_}},
                               {{1, rev_protein_}, {2, both_protein_}}, ZORVA_IO_STDIO);
        testdb::write_model(model());
        // 12 * 20 * 20 = 4800 values with x running fastest: the distance for (pos, y, x) lies at
        // pos * 400 + y * 20 + x. Unequal letters get -50, far below each weight, so a mismatch
        // never beats a match at the same position.
        std::vector<double> substmat;
        for (int pos = 0; pos < 12; ++pos)
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    substmat.push_back(x == y ? weights[pos] : -50.0);
        testdb::store_matrix(12, 400, substmat, model() + "/substmat");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string db() { return dir_->file("db"); }
    static std::string model() { return dir_->file("model"); }
    static std::string dirs() { return shell_quote(db()) + " " + shell_quote(model()); }

    // For each sequence, family number to score, as the protein classifier
    // reports them.
    static std::vector<std::map<std::string, double>> classifier_scores(const std::vector<std::string> &seqs,
                                                                        int level)
    {
        owner<zorva_database, zorva_database_destroy> database(
            zorva_database_load(db().c_str(), level, ZORVA_ECURVE_BINARY));
        owner<zorva_model, zorva_model_destroy> m(zorva_model_load(model().c_str(), 0));
        protclass_owner pc;
        EXPECT_EQ(create_classifiers(pc, nullptr, database.get(), m.get(), false), 0);
        // One list serves all the calls: each is handed the list of the call before, so the
        // results are copied into the map before the next sequence is classified.
        owner<zorva_list, zorva_list_destroy> results;
        std::vector<std::map<std::string, double>> scores;
        for (const std::string &seq : seqs) {
            EXPECT_EQ(zorva_protclass_classify(pc.get(), seq.c_str(), inout_ptr(results)), 0);
            // Added even when the sequence gets no result, so that scores[i] stays with seqs[i].
            scores.emplace_back();
            for (int32_t i = 0; i < zorva_list_size(results.get()); ++i) {
                zorva_protresult r;
                zorva_list_get_safe(results.get(), i, &r, sizeof(r));
                scores.back()[std::to_string(r.family)] = r.score;
            }
        }
        return scores;
    }

    static TempDir *dir_;
    static std::string fwd_protein_, rev_protein_, both_protein_;
};

TempDir *Detailed::dir_ = nullptr;
std::string Detailed::fwd_protein_, Detailed::rev_protein_, Detailed::both_protein_;

// Runs the program once per level on all three sequences, then adds up the contributions to each
// expected family and compares the sum with the score the library's classifier gives at the same
// level.
TEST_F(Detailed, ContributionsOfOneWayFamiliesAddUpToTheirScores)
{
    // Sequences 1 and 2 are reached by their family only through words of
    // one direction; sequence 3 is one window whose forward and reversed
    // word both hit their family, at overlapping positions.
    const struct {
        std::string seq, family;
    } cases[] = {{fwd_protein_, "0"}, {rev_protein_, "1"}, {both_protein_.substr(0, 18), "2"}};
    TempDir tmp;
    std::vector<std::string> seqs;
    std::string fasta;
    for (const auto &c : cases) {
        seqs.push_back(c.seq);
        fasta += ">q\n" + c.seq + "\n";
    }
    write_file(tmp.file("q.fa"), fasta);
    for (int level : {0, 3}) {
        const auto r = run(detailed() + " -n -P " + std::to_string(level) + " " + dirs() + " " +
                           shell_quote(tmp.file("q.fa")));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = parse_report(r.out);
        const auto scores = classifier_scores(seqs, level);
        for (size_t i = 0; i < seqs.size(); ++i) {
            const auto &c = cases[i];
            ASSERT_TRUE(scores[i].count(c.family)) << c.family;
            double sum = 0;
            size_t n = 0;
            for (const line &l : lines) {
                if (l.seq_num != i + 1)
                    continue;
                EXPECT_NE(l.contribution, 0.0);
                EXPECT_TRUE(scores[i].count(l.family)) << "unreported family " << l.family;
                if (l.family != c.family)
                    continue;
                ++n;
                sum += l.contribution;
                // Every word of the query is stored, so each neighbour is the
                // query's own word at that index.
                std::string word = c.seq.substr(l.index, 18);
                // The index still names the window's left end: index 2 covers letters 2 to 19, and
                // the reversed word reads them from 19 down to 2.
                if (l.direction == "rev")
                    std::reverse(word.begin(), word.end());
                EXPECT_EQ(l.word, word) << l.index;
            }
            EXPECT_GT(n, 0u);
            // The distances are whole numbers, so the five printed decimals lose nothing and the
            // sum can be held to the four units in the last place that EXPECT_DOUBLE_EQ allows.
            EXPECT_DOUBLE_EQ(sum, scores[i].at(c.family)) << "sequence " << i + 1 << " level " << level;
        }
    }
}

TEST_F(Detailed, NumbersSequencesAcrossFilesAndTrimsHeaders)
{
    TempDir tmp;
    const std::string first = tmp.file("first.fa"), second = tmp.file("second.fa");
    // The second protein has 17 letters, one fewer than a word, so it yields no row but still uses
    // up number 2.
    write_file(first, ">seq1 a description\n" + fwd_protein_ + "\n>too_short\nACDEFGHIKLMNPQRST\n");
    write_file(second, ">a,b\n" + rev_protein_ + "\n");
    // The lone - reads standard input at its place among the files, hence number 3 for its
    // sequence and 4 for the one in the second file.
    const auto numeric = run(detailed() + " -n " + dirs() + " " + shell_quote(first) + " - " +
                                 shell_quote(second),
                             ">from stdin\n" + fwd_protein_ + "\n");
    ASSERT_EQ(numeric.status, 0) << numeric.err;
    std::map<unsigned long, std::string> headers;
    for (const line &l : parse_report(numeric.out))
        headers[l.seq_num] = l.header;
    // Headers end at the first blank or comma, so ">a,b" becomes a and cannot add a field to the
    // row.
    const std::map<unsigned long, std::string> expected = {{1, "seq1"}, {3, "from"}, {4, "a"}};
    EXPECT_EQ(headers, expected);

    // Names instead of numbers; otherwise the same lines, also into a file.
    const auto named = run(detailed() + " -o " + shell_quote(tmp.file("out.csv")) + " " + dirs() +
                               " " + shell_quote(first) + " - " + shell_quote(second),
                           ">from stdin\n" + fwd_protein_ + "\n");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "");
    std::string renamed;
    std::istringstream lines(numeric.out);
    for (std::string s; std::getline(lines, s);) {
        auto f = split_fields(s);
        ASSERT_EQ(f.size(), 7u) << s;
        f[2] = family_names.at(std::stoul(f[2]));
        for (size_t i = 0; i < f.size(); ++i)
            renamed += f[i] + (i + 1 < f.size() ? "," : "\n");
    }
    EXPECT_EQ(testutil::read_file(tmp.file("out.csv")), renamed);
    // If the program printed no rows, both texts would be empty and the comparison above would
    // pass, so the renaming must have changed something.
    EXPECT_NE(renamed, numeric.out);
}

// A protein given twice in a row: masked (the default), the second copy
// starts no word, so only windows of the first copy explain the family;
// with -X both copies do.
TEST_F(Detailed, MaskedRepeatsExplainNothingUnlessX)
{
    const std::string query = dir_->file("repeat.fa");
    write_file(query, ">q\n" + fwd_protein_ + fwd_protein_ + "\n");
    size_t last_index[2] = {0, 0};
    for (int unmasked = 0; unmasked < 2; ++unmasked) {
        const auto r = run(detailed() + " -P 0 " + (unmasked ? "-X " : "") + dirs() + " " + shell_quote(query));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<line> lines = parse_report(r.out);
        // Needed because last_index starts at 0 and would satisfy the masked check below with no
        // rows at all.
        EXPECT_FALSE(lines.empty()) << unmasked;
        for (const line &l : lines)
            last_index[unmasked] = std::max(last_index[unmasked], l.index);
    }
    // The first copy ends at 40 and the bound is 42, so a masked word may run at most 2 letters
    // into the second copy, which makes 24 the highest index allowed. With -X some word must start
    // at 40 or later.
    EXPECT_LE(last_index[0] + 18, fwd_protein_.size() + 2);
    EXPECT_GE(last_index[1], fwd_protein_.size());
}

TEST_F(Detailed, OptionsAndFailures)
{
    // The quotes put around the level keep the empty one as an argument of its own; without them
    // the shell would drop it and -P would take the next word.
    for (const std::string level : {"1", "4", "x", ""}) {
        const auto r = run(detailed() + " -P '" + level + "' " + dirs(), "");
        EXPECT_EQ(r.status, 1) << level;
        EXPECT_EQ(r.err, "-P argument must be 0, 2 or 3\n") << level;
    }
    // Too few arguments print the usage on standard output but end with status 1, whereas -h ends
    // with 0. Comparing rfind(text, 0) with 0 tests for a prefix.
    auto r = run(detailed() + " " + shell_quote(db()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("zorva-detailed, version 1.2.0\n\nUSAGE: ", 0), 0u) << r.out;
    r = run(detailed() + " -h");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n-P N     --pthresh    N       \n    Protein threshold level. Allowed values:\n"
                         "        0   fixed threshold of 0.0\n"),
              std::string::npos)
        << r.out;
    r = run(detailed() + " -V");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("1.2.0"), std::string::npos);
    r = run(detailed() + " --bogus " + dirs());
    EXPECT_EQ(r.status, 1);

    // Library failures end the run with the library's message.
    r = run(detailed() + " " + shell_quote(model()) + " " + shell_quote(model()), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open"), std::string::npos) << r.err;
    r = run(detailed() + " " + dirs() + " " + shell_quote(db() + "/missing.fa"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.fa"), std::string::npos) << r.err;

    // Compressed standard output that cannot be finished (full disk, reader
    // gone with SIGPIPE ignored): one error line and status 1, no crash.
    const std::string query = dir_->file("out-fails.fa");
    write_file(query, ">q\n" + fwd_protein_ + "\n");
    const std::string cmd = detailed() + " -P 0 -z - " + dirs() + " " + shell_quote(query);
    // /dev/full is a Linux device that fails each write with ENOSPC. The r bound here hides the
    // outer one.
    for (const auto &[r, cause] : {std::pair{run(cmd + " > /dev/full"), "No space left on device"},
                                   {testutil::run_into_closed_pipe(cmd), "Broken pipe"}}) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(std::string("error closing gz stream: ") + cause), std::string::npos) << r.err;
    }
}

} // namespace
