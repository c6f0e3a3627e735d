// zorva-orf run as a user runs it: FASTA in, the accepted ORFs as FASTA out,
// with and without a model (whose codon scores make an ORF's score its
// length, see testdb.h).
#include "testdb.h"
#include "testutil.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

namespace {

using testutil::run;
using testutil::shell_quote;
using testutil::TempDir;
using testutil::write_file;

// Quoted because the tests append options and file names to it to form one command line for run().
std::string orf() { return shell_quote(testutil::program("zorva-orf")); }

// header is the line after '>', description included. The defaulted comparison lets whole vectors
// of records be compared, so content and order are checked together.
struct record {
    std::string header, seq;
    bool operator==(const record &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// record.
void PrintTo(const record &r, std::ostream *os)
{
    *os << ">" << r.header << " " << r.seq;
}

// Sequence lines are joined until the next header, so comparisons do not depend on how the program
// wraps its lines. Text before the first header is dropped.
std::vector<record> parse_fasta(const std::string &text)
{
    std::vector<record> records;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '>')
            records.push_back({line.substr(1), ""});
        else if (!records.empty())
            records.back().seq += line;
    }
    return records;
}

TEST(OrfProgram, ShortReadGivesItsSixFramesInOrder)
{
    const std::string input = ">read1 some description\nATGTAA\n";
    const auto r = run(orf() + " -L 1", input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // Each forward frame is followed by its reverse-strand partner. ATGTAA reads ATG (M) and then
    // a stop; its reverse complement TTACAT reads TTA CAT (LH). TGT and ACA give C and T, GTA and
    // TAC give V and Y.
    for (const char *frame : {"M", "LH", "C", "T", "V", "Y"})
        expected += std::string(">read1 some description\n") + frame + "\n";
    EXPECT_EQ(r.out, expected);

    // Without -L the default minimum length drops all six ORFs, and an empty result still counts
    // as success.
    const auto by_default = run(orf(), input);
    EXPECT_EQ(by_default.status, 0);
    EXPECT_EQ(by_default.out, "");
}

// Reads whose frames hold ORFs of many lengths around the model's level-2
// threshold (25) and the default minimum length (20), and two longest ORFs
// of equal length.
class OrfModes : public ::testing::Test {
  protected:
    // Runs once for the suite. The ORFs found here with -L 1 and no model are the reference from
    // which the tests compute their expected output.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        std::filesystem::create_directory(dir_->file("model"));
        testdb::write_model(dir_->file("model"));
        // The fixed seed gives the same reads on every run.
        testdb::Rng rng(7);
        std::string fasta;
        for (int i = 0; i < 6; ++i) {
            std::string dna;
            // The lengths sit on both sides of the limits: 19 is just under 20, 24 just under 25,
            // and 25 exactly on it. The varying one runs 18, 20, 22, 24, 26, 28 over the six
            // reads. TAA closes each planted ORF, and the two 150s make the tie.
            for (int len : {150, 24, 19, 25, 18 + 2 * i, 150})
                dna += testdb::reverse_translate(rng, testdb::random_text(rng, len, testdb::alphabet)) +
                       "TAA";
            fasta += ">read" + std::to_string(i) + "\n" + dna + "\n";
        }
        input_ = dir_->file("reads.fa");
        write_file(input_, fasta);
        const auto all = run(orf() + " -L 1 " + shell_quote(input_));
        ASSERT_EQ(all.status, 0) << all.err;
        all_ = parse_fasta(all.out);
        // Six reads with six planted ORFs each make 36, so a larger count means that other frames
        // contributed ORFs too.
        ASSERT_GT(all_.size(), 36u);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string model() { return "-m " + shell_quote(dir_->file("model")); }

    // The unfiltered ORFs, in output order, whose length passes.
    static std::vector<record> all_where(const std::function<bool(size_t)> &keep)
    {
        // Filtering keeps the order of all_, so comparing with the result also checks the output
        // order. Lengths can stand in for scores because of the test model.
        std::vector<record> kept;
        for (const record &r : all_)
            if (keep(r.seq.size()))
                kept.push_back(r);
        return kept;
    }

    // options goes into the command unquoted so that it can hold several arguments; paths inside
    // it must already be quoted.
    static std::vector<record> orfs(const std::string &options)
    {
        const auto r = run(orf() + " " + options + " " + shell_quote(input_));
        // A fatal ASSERT needs a function returning void, so a failed run is recorded here and its
        // output is still parsed.
        EXPECT_EQ(r.status, 0) << options << ": " << r.err;
        return parse_fasta(r.out);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the directory,
    // reads and reference are shared by all of them.
    static TempDir *dir_;
    static std::string input_;
    static std::vector<record> all_;
};

TempDir *OrfModes::dir_ = nullptr;
std::string OrfModes::input_;
std::vector<record> OrfModes::all_;

TEST_F(OrfModes, ThresholdsFromModelOrFixedValue)
{
    // The inner lambda captures n by value, so it stays valid after at_least returns.
    const auto at_least = [](size_t n) { return [n](size_t len) { return len >= n; }; };
    EXPECT_EQ(orfs(""), all_where(at_least(20)));
    EXPECT_EQ(orfs("-L 22"), all_where(at_least(22)));
    // The model's level 2 by default; level 0 scores but keeps every ORF.
    EXPECT_EQ(orfs(model()), all_where(at_least(25)));
    EXPECT_EQ(orfs("-O 2 " + model()), all_where(at_least(25)));
    // The default minimum length still applies at level 0, hence 20 and not every ORF in all_.
    EXPECT_EQ(orfs("-O 0 " + model()), all_where(at_least(20)));
    EXPECT_EQ(orfs("-O 1 " + model()), std::vector<record>{});
    // A fixed threshold applies to every read, under the minimum length.
    EXPECT_EQ(orfs(model() + " -S 22.5"), all_where(at_least(23)));
    // Scores are whole numbers here, so a bound of 2.5 first passes length 3. -L 1 is needed, or
    // the default minimum would hide the short ORFs.
    EXPECT_EQ(orfs("-L 1 " + model() + " -S 2.5"), all_where(at_least(3)));
    // The value starts with a dash and must still be taken as the argument of -S.
    EXPECT_EQ(orfs("-L 1 " + model() + " -S -1e300"), all_);
}

TEST_F(OrfModes, MaxKeepsTheLastBestOrfOfEachRead)
{
    // Expects one record per read, relying on a read's ORFs being adjacent in all_. The >= lets a
    // later ORF of equal length replace the earlier one: of two with 150 letters, the second
    // stays.
    std::vector<record> expected;
    for (const record &r : all_where([](size_t len) { return len >= 20; })) {
        if (!expected.empty() && expected.back().header == r.header) {
            if (r.seq.size() >= expected.back().seq.size())
                expected.back() = r;
        } else {
            expected.push_back(r);
        }
    }
    ASSERT_EQ(expected.size(), 6u);
    // Most reads have two best ORFs (the planted 150-codon frames), so the
    // later one must win.
    size_t ties = 0;
    // Counts the reads that have another ORF as long as the best but with a different sequence;
    // the > 0 makes each read add at most one. Without such ties, the test could not tell the last
    // best from the first.
    for (const record &best : expected)
        ties += std::count_if(all_.begin(), all_.end(), [&](const record &r) {
                    return r.header == best.header && r.seq.size() == best.seq.size() && r.seq != best.seq;
                }) > 0;
    ASSERT_GE(ties, 3u);
    EXPECT_EQ(orfs("-M " + model()), expected);
    // -m never overrides a mode already chosen.
    EXPECT_EQ(orfs(model() + " -M"), expected);
    // Level 1 alone lets nothing through on these reads, so getting the best ORFs shows that -M
    // replaced it. The 1e9 bound below works the same way.
    EXPECT_EQ(orfs("-O 1 -M " + model()), expected);
    EXPECT_EQ(orfs("-S 1e9 -M " + model()), expected);
    // The last of -O, -S and -M decides.
    EXPECT_EQ(orfs("-M -O 1 " + model()), std::vector<record>{});
    // Several ORFs per read return here, so the earlier -M must no longer be in effect.
    EXPECT_EQ(orfs("-M -O 0 " + model()), all_where([](size_t len) { return len >= 20; }));
    EXPECT_EQ(orfs("-M " + model() + " -S 25"), all_where([](size_t len) { return len >= 25; }));
}

TEST(OrfProgram, RejectsBadArguments)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("model"));
    testdb::write_model(dir.file("model"));
    // The -O and -S cases with malformed values pass a valid model, so that the bad value is the
    // only thing left to complain about.
    const std::string model = "-m " + shell_quote(dir.file("model"));
    const struct {
        std::string options, message;
    } cases[] = {
        {"-L 0", "-L requires a positive integer\n"},
        {"-L -3", "-L requires a positive integer\n"},
        {"-L x", "-L requires a positive integer\n"},
        {"-L 5x", "-L requires a positive integer\n"},
        {"-L ''", "-L requires a positive integer\n"},
        {"-O 3 " + model, "-O argument must be 0, 1 or 2\n"},
        {"-O two " + model, "-O argument must be 0, 1 or 2\n"},
        {"-O -1 " + model, "-O argument must be 0, 1 or 2\n"},
        {"-S '' " + model, "-S argument must be a decimal number\n"},
        {"-S 1.5e " + model, "-S argument must be a decimal number\n"},
        {"-S 2x " + model, "-S argument must be a decimal number\n"},
        {"-O 1", "Error: -O, -S or -M used without -m.\n"},
        {"-S 2.5", "Error: -O, -S or -M used without -m.\n"},
        {"-M", "Error: -O, -S or -M used without -m.\n"},
    };
    for (const auto &c : cases) {
        const auto r = run(orf() + " " + c.options, ">r\nATGTAA\n");
        EXPECT_EQ(r.status, 1) << c.options;
        EXPECT_EQ(r.err, c.message) << c.options;
        EXPECT_EQ(r.out, "") << c.options;
    }
    // For an unknown option, a missing argument and a model path that was never created, only the
    // failure and some message are required, not its wording.
    for (const std::string &options :
         std::vector<std::string>{"--no-such-option", "-L", "-m " + shell_quote(dir.file("none"))}) {
        const auto r = run(orf() + " " + options, ">r\nATGTAA\n");
        EXPECT_EQ(r.status, 1) << options;
        EXPECT_NE(r.err, "") << options;
        EXPECT_EQ(r.out, "") << options;
    }
}

TEST(OrfProgram, InputsAndOutputs)
{
    TempDir dir;
    const std::string a = dir.file("a.fa"), empty = dir.file("empty.fa"), bad = dir.file("bad.fa");
    write_file(a, ">a\nATGTAA\n");
    write_file(empty, "");
    write_file(bad, "this is no sequence file\n");
    const std::string stdin_reads = ">s\nATGTAA\n";

    // Files in order; "-" is standard input and may be named twice.
    auto r = run(orf() + " -L 2 " + shell_quote(a) + " - " + shell_quote(empty) + " -", stdin_reads);
    EXPECT_EQ(r.status, 0) << r.err;
    // LH is the only ORF of ATGTAA with two letters, so -L 2 leaves one record per read. The
    // second "-" finds standard input used up and the empty file holds no read, yet neither fails
    // the run.
    EXPECT_EQ(r.out, ">a\nLH\n>s\nLH\n");

    // A file that cannot be read is reported, the others are still done, and
    // the run fails.
    r = run(orf() + " -L 2 " + shell_quote(bad) + " " + shell_quote(a) + " " + shell_quote(bad));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ">a\nLH\n");
    // The unreadable file is named before and after the good one, so two reports show that the run
    // went on past the first failure.
    size_t reports = 0;
    for (size_t at = r.err.find("error reading input: "); at != std::string::npos;
         at = r.err.find("error reading input: ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << r.err;
    EXPECT_NE(r.err.find("Unknown sequence format"), std::string::npos) << r.err;

    r = run(orf() + " " + shell_quote(a) + " " + shell_quote(dir.file("missing.fa")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error opening " + dir.file("missing.fa") + ": No such file or directory\n");

    // -o writes plain text, -z gzip; the later one wins.
    r = run(orf() + " -L 2 -o " + shell_quote(dir.file("out.fa")) + " " + shell_quote(a));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testutil::read_file(dir.file("out.fa")), ">a\nLH\n");
    r = run(orf() + " -L 2 -o " + shell_quote(dir.file("first.fa")) + " -z " +
            shell_quote(dir.file("out.fa.gz")) + " " + shell_quote(a));
    EXPECT_EQ(r.status, 0) << r.err;
    // The file named by the overridden -o receives no records; they all go to the gzip file.
    EXPECT_EQ(testutil::read_file(dir.file("first.fa")), "");
    EXPECT_EQ(testutil::read_gzip_file(dir.file("out.fa.gz")), ">a\nLH\n");

    // An output that cannot be opened ends the run before any input is read.
    r = run(orf() + " -o " + shell_quote(dir.file("no/such/dir")) + " " + shell_quote(dir.file("missing.fa")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open"), std::string::npos) << r.err;
    // The input is missing as well, so trying to open it would have added this message. Its
    // absence shows that the output was opened first.
    EXPECT_EQ(r.err.find("error opening"), std::string::npos) << r.err;
}

TEST(OrfProgram, HelpVersionAndLibraryReport)
{
    auto r = run(orf() + " -h");
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.out.rfind("zorva-orf, version 1.2.0\n\nUSAGE: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("-M       --max                Only output the ORF with the maximum score."),
              std::string::npos)
        << r.out;
    r = run(orf() + " -v");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("zorva-orf, version 1.2.0\n", 0), 0u);
    r = run(orf() + " --libversion");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("1.2.0"), std::string::npos);
}

} // namespace
