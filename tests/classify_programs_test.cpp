// zorva-prot and zorva-dna run as a user runs them: command lines, standard
// streams, files and exit status, on a small database built here.
#include "classify_data.h"
#include "testdb.h"
#include "testutil.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

namespace {

using testutil::read_file;
using testutil::run;
using testutil::RunResult;
using testutil::shell_quote;
using testutil::TempDir;
using testutil::write_file;

using classify_data::family_names;

std::string prot() { return shell_quote(testutil::program("zorva-prot")); }
std::string dna() { return shell_quote(testutil::program("zorva-dna")); }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace fs = std::filesystem;

// One database and model for all tests; a few inputs with known answers.
class Programs : public ::testing::Test {
  protected:
    // Under CTest every case is a process of its own and the database comes
    // from the fixture that built it for this run (ZORVA_CLASSIFY_DATA); run
    // directly, the test program builds its own copy.
    static void SetUpTestSuite()
    {
        const classify_data::sequences s = classify_data::make_sequences();
        proteins_ = s.families;
        unrelated_ = s.unrelated;
        if (const char *dir = std::getenv("ZORVA_CLASSIFY_DATA")) {
            data_ = dir;
            return;
        }
        own_data_ = new TempDir;
        classify_data::write(own_data_->path().string(), s);
        data_ = own_data_->path().string();
    }
    static void TearDownTestSuite()
    {
        proteins_.clear();
        delete own_data_;
        own_data_ = nullptr;
    }

    static std::string db_dir() { return data_ + "/db"; }
    static std::string model_dir() { return data_ + "/model"; }
    static std::string dbs() { return shell_quote(db_dir()) + " " + shell_quote(model_dir()); }
    static std::string fam(int f, size_t from, size_t len) { return proteins_[f].substr(from, len); }

    // Queries whose scores are known exactly (see testdb.h): every fragment
    // scores its length for its own family; X is outside the alphabet.
    static std::string protein_queries()
    {
        return ">q1 first query\n" + fam(0, 0, 100) + "\n" +
               ">q2,tagged\tx\n" + fam(1, 0, 300) + "\n" + fam(1, 300, 300) + "\n" +
               ">q3\n" + fam(2, 10, 60) + "X" + fam(0, 200, 60) + "\n" +
               ">q4\n" + fam(3, 0, 50) + std::string(150, 'X') + "\n" +
               ">q5 too short\n" + fam(0, 0, 17) + "\n" +
               ">q6 unrelated\n" + unrelated_ + "\n" +
               "> q7 longer than the threshold table\n" + proteins_[0] + std::string(400, 'X') + "\n" +
               ">q8 exactly at the level-2 threshold\n" + fam(1, 400, 40) + std::string(60, 'X') + "\n";
    }

    static TempDir *own_data_;
    static std::string data_;
    static std::vector<std::string> proteins_;
    static std::string unrelated_;
};

TempDir *Programs::own_data_ = nullptr;
std::string Programs::data_;
std::vector<std::string> Programs::proteins_;
std::string Programs::unrelated_;

TEST_F(Programs, HelpTextOfBothBuilds)
{
    // Run from the program's directory so that the usage line (which names
    // the program as invoked) fits on one line.
    const std::string cd = "cd " + shell_quote(ZORVA_BIN_DIR) + " && ";
    // Laid out by the help printer's rules: descriptions below their option,
    // wrapped before column 76; broken lines keep the blank of their last word.
    for (const std::string name : {"zorva-prot", "zorva-dna"}) {
        const std::string invocation = "./" + name;
        const std::string golden = name + ".help";
        const RunResult help = run(cd + invocation + " -h");
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(testutil::matches_golden(help.out, golden, {{"@INVOCATION@", invocation}}));
        EXPECT_EQ(help.err, "");

        // Too few positional arguments: the same help, but failure.
        const RunResult only_db = run(cd + invocation + " --counts " + shell_quote(db_dir()));
        EXPECT_EQ(only_db.status, 1);
        EXPECT_TRUE(testutil::matches_golden(only_db.out, golden, {{"@INVOCATION@", invocation}}));
    }
}

TEST_F(Programs, VersionAndLibraryVersion)
{
    const RunResult v = run(dna() + " -v");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(lines_of(v.out).at(0), "zorva-dna, version 1.2.0");
    EXPECT_EQ(lines_of(v.out).size(), 8u);
    EXPECT_EQ(lines_of(run(prot() + " --version").out).at(0), "zorva-prot, version 1.2.0");

    const RunResult lib = run(prot() + " -V");
    EXPECT_EQ(lib.status, 0);
    const auto lines = lines_of(lib.out);
    ASSERT_EQ(lines.size(), 4u) << lib.out;
    EXPECT_EQ(lines[0], "libzorva version 1.2.0");
    EXPECT_EQ(lines[3], "mmap:   yes");
}

// Every rejected command line ends before anything is loaded (the database
// path does not even exist).
TEST_F(Programs, ValidationMessagesAndStatus)
{
    struct Case {
        std::string program;
        std::string args;
        std::string err; // exact standard error, or empty: getopt's diagnostic
    };
    const std::string t_msg = "-t requires a positive integer\n";
    const std::string p_msg = "-P argument must be 0, 2 or 3\n";
    const std::string o_msg = "-O argument must be 0, 1 or 2\n";
    const std::vector<Case> cases = {
        {prot(), "-t 0", t_msg},       {prot(), "-t -3", t_msg},     {dna(), "-t 2x", t_msg},
        {dna(), "--threads=", t_msg},  {dna(), "-t ' '", t_msg},     {prot(), "-P 1", p_msg},
        {dna(), "-P 4", p_msg},        {prot(), "-P 1 -h", p_msg},   {dna(), "-P 2x", p_msg},
        {dna(), "-O 3", o_msg},        {dna(), "--othresh -1", o_msg},
        {prot(), "-s", ""},            {prot(), "-l", ""},           {prot(), "-O 1", ""},
        {dna(), "--bogus", ""},        {dna(), "-t", ""},            {prot(), "-x", ""},
    };
    for (const Case &c : cases) {
        const RunResult r = run(c.program + " " + c.args + " /nonexistent/db /nonexistent/model");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        if (c.err.empty())
            EXPECT_NE(r.err, "") << c.args;
        else
            EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Programs, LibraryErrorsEndTheRunWithStatus1)
{
    // The output is opened while the options are read, before any loading.
    RunResult r = run(prot() + " -o /nonexistent/dir/out.csv /nonexistent/db /nonexistent/model");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open \"/nonexistent/dir/out.csv\" with mode \"w\""), std::string::npos)
        << r.err;

    r = run(dna() + " /nonexistent/db " + shell_quote(model_dir()), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/db/"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    r = run(prot() + " " + dbs() + " /nonexistent/input.fa");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open \"/nonexistent/input.fa\" with mode \"r\""), std::string::npos)
        << r.err;
}

TEST_F(Programs, ProteinResultsStatsAndCountsAtEachThresholdLevel)
{
    TempDir tmp;
    const std::string queries = tmp.file("q.fa");
    write_file(queries, protein_queries());
    struct Case {
        std::string args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"-P 3 -p -f -c",
         "1,q1,100,alpha,100.000\n"
         "2,q2,600,beta,600.000\n"
         "7, q7,1000,alpha,600.000\n"
         "3,5,8\n"
         "alpha,2\n"
         "beta,1\n"},
        // Order of the options does not change the order of the sections.
        {"-c -f -p -P 2",
         "1,q1,100,alpha,100.000\n"
         "2,q2,600,beta,600.000\n"
         "3,q3,121,alpha,60.000\n"
         "3,q3,121,gamma,60.000\n"
         "7, q7,1000,alpha,600.000\n"
         "8,q8,100,beta,40.000\n"
         "5,3,8\n"
         "alpha,3\n"
         "beta,2\n"
         "gamma,1\n"},
        // Equal counts in ascending family number, not by name.
        {"-P 0", "alpha,3\nbeta,2\ngamma,1\ndelta,1\n"},
        {"-P 0 -n -p -c",
         "1,q1,100,0,100.000\n"
         "2,q2,600,1,600.000\n"
         "3,q3,121,0,60.000\n"
         "3,q3,121,2,60.000\n"
         "4,q4,200,3,50.000\n"
         "7, q7,1000,0,600.000\n"
         "8,q8,100,1,40.000\n"
         "0,3\n1,2\n2,1\n3,1\n"},
        {"-f", "3,5,8\n"},
    };
    for (const Case &c : cases) {
        const RunResult r = run(prot() + " " + c.args + " " + dbs() + " " + shell_quote(queries));
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

TEST_F(Programs, FormatLetters)
{
    TempDir tmp;
    const std::string query = tmp.file("q.fa");
    write_file(query, ">q1 x\n" + fam(0, 0, 100) + "\n");
    const std::string read = tmp.file("r.fa");
    testdb::Rng rng(5);
    write_file(read, ">r1 x\n" + testdb::reverse_translate(rng, fam(0, 0, 50)) + "\n");
    struct Case {
        std::string program, format, file, out;
    };
    const std::vector<Case> cases = {
        {prot(), "fzs", query, "alpha,100.000\n"}, // z is no field: nothing, no comma
        {prot(), "s", query, "100.000\n"},
        {prot(), "nz", query, "1,\n"},
        {prot(), "snnh", query, "100.000,1,1,q1\n"},
        {prot(), "", query, "\n"},
        {prot(), "FILs", query, "100.000\n"}, // no ORF fields in the protein build
        {dna(), "FILhs", read, "1,1,50,r1,50.000\n"},
    };
    for (const Case &c : cases) {
        const RunResult r =
            run(c.program + " -p -F " + shell_quote(c.format) + " " + dbs() + " " + shell_quote(c.file));
        EXPECT_EQ(r.status, 0) << c.format << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.program << " -F " << c.format;
    }
}

TEST_F(Programs, InputFromFilesStdinGzipAndFastq)
{
    TempDir tmp;
    const std::string gz = tmp.file("q.fa.gz");
    testutil::write_gzip_file(gz, protein_queries());
    const std::string fastq = tmp.file("q.fq");
    const std::string q1 = fam(0, 0, 100), q2 = fam(2, 100, 40);
    write_file(fastq, "@fq1 desc\n" + q1 + "\n+\n" + std::string(q1.size(), 'I') + "\n" +
                          "@fq2\n" + q2 + "\n+fq2\n" + std::string(q2.size(), 'I') + "\n");
    const std::string expected_queries = "1,q1,100,alpha,100.000\n"
                                         "2,q2,600,beta,600.000\n"
                                         "7, q7,1000,alpha,600.000\n";

    // Gzip file, standard input (plain), FASTQ file: numbers run on.
    RunResult r = run(prot() + " -p -f " + dbs() + " " + shell_quote(gz) + " - " + shell_quote(fastq),
                      ">stdin1\n" + fam(3, 0, 100) + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_queries +
                         "9,stdin1,100,delta,100.000\n"
                         "10,fq1,100,alpha,100.000\n"
                         "11,fq2,40,gamma,40.000\n"
                         "6,5,11\n");

    // No input file: standard input, here gzip-compressed.
    r = run("cat " + shell_quote(gz) + " | " + prot() + " -p " + dbs());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_queries);

    // An empty input adds nothing.
    r = run(prot() + " -f -c " + dbs(), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0,0,0\n");
}

TEST_F(Programs, OutputFilesAndCompression)
{
    TempDir tmp;
    const std::string query = tmp.file("q.fa");
    write_file(query, ">q1\n" + fam(1, 0, 100) + "\n");
    const std::string expected = "1,q1,100,beta,100.000\nbeta,1\n";
    const std::string args = " -p -c " + dbs() + " " + shell_quote(query);

    // -o then -z: the first file is created but never written.
    RunResult r = run(prot() + " -o " + shell_quote(tmp.file("plain.csv")) + " -z " +
                      shell_quote(tmp.file("out.csv.gz")) + args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::exists(tmp.file("plain.csv")));
    EXPECT_EQ(read_file(tmp.file("plain.csv")), "");
    EXPECT_EQ(run("gzip -dc " + shell_quote(tmp.file("out.csv.gz"))).out, expected);

    r = run(prot() + " --output=" + shell_quote(tmp.file("plain.csv")) + args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tmp.file("plain.csv")), expected);

    // "-" is standard output, compressed with -z, plain with -o.
    r = run(prot() + " -z -" + args + " | gzip -dc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    r = run(prot() + " -z " + shell_quote(tmp.file("x.gz")) + " -o -" + args);
    EXPECT_EQ(r.out, expected);
}

TEST_F(Programs, FailedWritesAreErrors)
{
    TempDir tmp;
    const std::string query = tmp.file("q.fa");
    write_file(query, ">q1\n" + fam(1, 0, 100) + "\n");
    for (const char *opt : {"-o", "-z"}) {
        const RunResult r = run(prot() + " -p " + opt + " /dev/full " + dbs() + " " + shell_quote(query));
        EXPECT_EQ(r.status, 1) << opt;
        EXPECT_NE(r.err, "") << opt;
    }
    // Compressed standard output that cannot be finished: a full disk, or a
    // reader that went away while SIGPIPE is ignored. One error line naming
    // the cause, status 1 (not a crash at exit).
    for (const std::string &program : {prot(), dna()}) {
        const std::string cmd = program + " -p -z - " + dbs() + " " + shell_quote(query);
        const RunResult full = run(cmd + " > /dev/full");
        const RunResult pipe = testutil::run_into_closed_pipe(cmd);
        for (const auto &[r, cause] : {std::pair{full, "No space left on device"}, {pipe, "Broken pipe"}}) {
            EXPECT_EQ(r.status, 1) << cmd << "\n" << r.err;
            EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find(std::string("error closing gz stream: ") + cause), std::string::npos) << r.err;
        }
    }
}

// A directory of links to the files of `from`, except `file`, which holds
// `content`: a damaged copy of a database or model at little cost.
std::string damaged_copy(const TempDir &tmp, const std::string &name, const std::string &from,
                         const std::string &file, const std::string &content)
{
    const fs::path dir = tmp.path() / name;
    fs::create_directory(dir);
    for (const auto &entry : fs::directory_iterator(from)) {
        if (entry.path().filename() != file)
            fs::create_symlink(entry.path(), dir / entry.path().filename());
    }
    write_file((dir / file).string(), content);
    return dir.string();
}

std::string gzip_text(const std::string &text)
{
    TempDir tmp;
    testutil::write_gzip_file(tmp.file("z"), text);
    return read_file(tmp.file("z"));
}

// Every damaged database or model file ends the run with one line naming
// the file and the cause, and status 1.
TEST_F(Programs, DamagedFilesAreNamedWithTheirCause)
{
    TempDir tmp;
    const std::string fwd = read_file(db_dir() + "/fwd.ecurve");
    // Compressed data with a deflate block of type 3, which does not exist.
    std::string bad_block = gzip_text(fwd.substr(0, 100000));
    bad_block[10] = static_cast<char>(bad_block[10] | 0x06);
    std::string bad_letter = fwd;
    bad_letter[28 + 7] = static_cast<char>(bad_letter[28 + 7] | 0x0f); // the first suffix's top letter >= 20
    struct damage {
        const char *dir; // "db" or "model"
        const char *file;
        std::string content;
        const char *cause;
        const char *program = "zorva-prot";
    };
    const damage cases[] = {
        {"db", "fwd.ecurve", "", "unexpected end of file"},
        {"db", "fwd.ecurve", fwd.substr(0, 5000), "unexpected end of file"},
        {"db", "fwd.ecurve", bad_block, "invalid block type"},
        {"db", "fwd.ecurve", bad_letter, "invalid letter in ecurve suffixes"},
        {"db", "fwd.ecurve", bad_letter, "invalid letter in ecurve suffixes", "zorva-dna"},
        {"db", "rev.ecurve", fwd.substr(0, 36), "unexpected end of file"},
        {"db", "idmap", "[9]\nalpha\n", "unexpected end of file"},
        {"db", "prot_thresh_e3", "[30000, 30000]\n1\n", "invalid value or EOF"},
        {"model", "substmat", "[2, 1]\n1\n2\n", "invalid substmat (2 elements instead of 4800)"},
        {"model", "codon_scores", "[30000, 30000]\n", "invalid value or EOF"},
        {"model", "codon_scores", "[2, 32]\n" + std::string("1\n") + "nan\n" + [] {
             std::string rest;
             for (int i = 0; i < 62; ++i)
                 rest += "-1.5\n";
             return rest;
         }(),
         "invalid codon_scores (value 2 is not a finite number)"},
        {"model", "orf_thresh_e2", "[1 2]\n", "invalid matrix header", "zorva-dna"},
    };
    const std::string query = tmp.file("q.fa");
    write_file(query, ">q1\n" + fam(1, 0, 100) + "\n");
    int n = 0;
    for (const damage &d : cases) {
        const bool in_db = std::string(d.dir) == "db";
        const std::string dir = damaged_copy(tmp, std::to_string(n++), in_db ? db_dir() : model_dir(),
                                             d.file, d.content);
        const std::string dirs = shell_quote(in_db ? dir : db_dir()) + " " + shell_quote(in_db ? model_dir() : dir);
        const RunResult r = run(shell_quote(testutil::program(d.program)) + " " + dirs + " " + shell_quote(query));
        SCOPED_TRACE(std::string(d.program) + " " + d.file + ": " + d.cause);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(dir + "/" + d.file + ": " + d.cause), std::string::npos) << r.err;
    }
}

TEST_F(Programs, DnaReadModesAndOrfThresholds)
{
    TempDir tmp;
    testdb::Rng rng(9);
    const std::string reads = tmp.file("reads.fa");
    const std::string two_orfs =
        testdb::reverse_translate(rng, fam(0, 0, 32)) + "TAA" + testdb::reverse_translate(rng, fam(1, 0, 28));
    // r5 encodes 19 amino acids: too short an ORF in every mode. r6 encodes
    // 20: long enough, but its ORF score (20) is below the level-2 threshold
    // (25), which r7's ORF score reaches exactly.
    write_file(reads, ">r1 forward\n" + testdb::reverse_translate(rng, fam(0, 0, 50)) + "\n" +
                          ">r2 reverse\n" +
                          testdb::reverse_complement(testdb::reverse_translate(rng, fam(1, 100, 50))) + "\n" +
                          ">r3 noise\n" + testdb::random_text(rng, 150, "ACGT") + "\n" +
                          ">r4 two ORFs\n" + two_orfs + "\n" +
                          ">r5 short\n" + testdb::reverse_translate(rng, fam(2, 0, 19)) + "\n" +
                          ">r6 threshold\n" + testdb::reverse_translate(rng, fam(3, 0, 20)) + "\n" +
                          ">r7 at the threshold\n" + testdb::reverse_translate(rng, fam(0, 100, 25)) + "\n");
    const std::string r1 = "1,r1,150,1,1,50,alpha,50.000\n";
    const std::string r4_all = "4,r4,183,1,1,32,alpha,32.000\n"
                               "4,r4,183,1,100,28,beta,28.000\n";
    const std::string r4_best = "4,r4,183,1,1,32,alpha,32.000\n";
    const std::string r6 = "6,r6,60,1,1,20,delta,20.000\n";
    const std::string r7 = "7,r7,75,1,1,25,alpha,25.000\n";
    struct Case {
        std::string args;
        std::string rest; // after the lines of r1 and r2
    };
    const std::vector<Case> cases = {
        {"", r4_all + r7 + "4,3,7\nalpha,3\nbeta,2\n"},
        // Short reads: every ORF, only the best family.
        {"-s", r4_best + r6 + r7 + "5,2,7\nalpha,3\nbeta,1\ndelta,1\n"},
        {"-O 1 -l -s", r4_best + r6 + r7 + "5,2,7\nalpha,3\nbeta,1\ndelta,1\n"},
        {"-O 0", r4_all + r6 + r7 + "5,2,7\nalpha,3\nbeta,2\ndelta,1\n"},
    };
    // The reverse strand's ORF position is the ORF iterator's business.
    auto is_r2_line = [](const std::string &line) {
        const std::string head = "2,r2,150,4,", tail = ",50,beta,50.000";
        return line.size() > head.size() + tail.size() && line.rfind(head, 0) == 0 &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
               std::all_of(line.begin() + head.size(), line.end() - tail.size(), ::isdigit);
    };
    for (const Case &c : cases) {
        const RunResult r = run(dna() + " -p -f -c " + c.args + " " + dbs() + " " + shell_quote(reads));
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        const auto lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0] + "\n", r1) << c.args;
        EXPECT_TRUE(is_r2_line(lines[1])) << c.args << ": " << lines[1];
        EXPECT_EQ(r.out.substr(lines[0].size() + lines[1].size() + 2), c.rest) << c.args;
    }
    // Long-read mode with out-of-reach ORF thresholds accepts no ORF.
    const RunResult none = run(dna() + " -f -O 1 -s -l " + dbs() + " " + shell_quote(reads));
    EXPECT_EQ(none.out, "0,7,7\n");
}

// A few thousand reads with known families: coding fragments of every family
// on both strands and in every frame, and noise.
struct ReadSet {
    std::vector<std::string> fasta; // one record each
    std::vector<int> family;        // -1 for noise
};

ReadSet make_reads(const std::vector<std::string> &proteins, size_t n)
{
    testdb::Rng rng(42);
    ReadSet set;
    for (size_t i = 0; i < n; ++i) {
        std::string read;
        int family = -1;
        if (rng.below(5) == 0) {
            read = testdb::random_text(rng, 150, "ACGT");
        } else {
            family = static_cast<int>(rng.below(proteins.size()));
            const size_t frame = rng.below(3);
            read = testdb::random_text(rng, frame, "ACGT") +
                   testdb::reverse_translate(rng, proteins[family].substr(rng.below(550), 49)) +
                   testdb::random_text(rng, 3 - frame, "ACGT");
            if (rng.below(2))
                read = testdb::reverse_complement(read);
        }
        set.fasta.push_back(">read" + std::to_string(i + 1) + " family " + std::to_string(family) +
                            "\n" + read + "\n");
        set.family.push_back(family);
    }
    return set;
}

std::string join(const std::vector<std::string> &records, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to; ++i)
        s += records[i];
    return s;
}

// Checks a -p -f -c run over the reads against what they were built from:
// numbers run on over the files, each read names exactly its family, and
// the table is sorted by count, ties by family number.
void check_against_truth(const std::string &out, const ReadSet &reads)
{
    const auto lines = lines_of(out);
    std::map<size_t, std::set<std::string>> found;
    size_t i = 0;
    for (; i < lines.size() && std::count(lines[i].begin(), lines[i].end(), ',') == 7; ++i) {
        std::vector<std::string> f;
        std::stringstream ss(lines[i]);
        for (std::string field; std::getline(ss, field, ',');)
            f.push_back(field);
        ASSERT_EQ(f[1], "read" + f[0]) << lines[i];
        found[std::stoul(f[0])].insert(f[6]);
    }
    size_t coding = 0;
    std::map<std::string, unsigned long> per_family;
    for (size_t r = 0; r < reads.family.size(); ++r) {
        const int fam = reads.family[r];
        std::set<std::string> expected;
        if (fam >= 0) {
            expected.insert(family_names[fam]);
            ++per_family[family_names[fam]];
            ++coding;
        }
        ASSERT_EQ(found[r + 1], expected) << "read" << r + 1;
    }
    ASSERT_LT(i, lines.size());
    EXPECT_EQ(lines[i], std::to_string(coding) + "," + std::to_string(reads.family.size() - coding) +
                            "," + std::to_string(reads.family.size()));
    std::vector<std::pair<unsigned long, int>> table; // (count, family number)
    for (size_t f = 0; f < family_names.size(); ++f)
        table.push_back({per_family[family_names[f]], static_cast<int>(f)});
    std::sort(table.begin(), table.end(),
              [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::string expected_table;
    for (const auto &[count, f] : table)
        expected_table += family_names[f] + "," + std::to_string(count) + "\n";
    std::string actual_table;
    for (size_t k = i + 1; k < lines.size(); ++k)
        actual_table += lines[k] + "\n";
    EXPECT_EQ(actual_table, expected_table);
}

// A family whose training protein holds a tandem repeat: a query of the
// repeat alone matches it word for word, yet masked it starts no word (its
// first copy is shorter than a word). Both programs mask unless -X; zorva-dna
// also takes -m, the last of -m and -X counting.
TEST_F(Programs, MaskingKeepsRepeatsFromBeingCalled)
{
    TempDir tmp;
    testdb::Rng rng(21);
    std::string repeat;
    for (int i = 0; i < 8; ++i)
        repeat += "PEDASTKLPQR";
    const std::string plain = testdb::random_text(rng, 300, testdb::alphabet);
    fs::create_directories(tmp.file("db"));
    testdb::write_database(tmp.file("db"), {"rep", "plain"},
                           testdb::training_set{{0, testdb::random_text(rng, 60, testdb::alphabet) + repeat +
                                                        testdb::random_text(rng, 60, testdb::alphabet)},
                                                {1, plain}},
                           ZORVA_IO_STDIO);
    const std::string dirs = shell_quote(tmp.file("db")) + " " + shell_quote(model_dir());
    const std::string proteins = tmp.file("q.fa"), reads = tmp.file("r.fa");
    write_file(proteins, ">q1\n" + repeat + "\n>q2\n" + plain.substr(0, 100) + "\n");
    write_file(reads, ">r1\n" + testdb::reverse_translate(rng, repeat.substr(0, 50)) + "\n>r2\n" +
                          testdb::reverse_translate(rng, plain.substr(0, 50)) + "\n");
    const std::string q1 = "q1,rep,88.000\n", q2 = "q2,plain,100.000\n";
    const std::string r1 = "r1,rep,50.000\n", r2 = "r2,plain,50.000\n";
    struct Case {
        std::string program, args, input, out;
    };
    const std::vector<Case> cases = {
        {prot(), "", proteins, q2},
        {prot(), "-X", proteins, q1 + q2},
        {dna(), "", reads, r2},
        {dna(), "-X", reads, r1 + r2},
        {dna(), "-m", reads, r2},
        {dna(), "-m -X", reads, r1 + r2},
        {dna(), "-X -m", reads, r2},
    };
    for (const Case &c : cases) {
        const RunResult r = run(c.program + " -p -F hfs " + c.args + " " + dirs + " " + shell_quote(c.input));
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.program << " " << c.args;
    }
}

// A family trained on sequences of two letters only is reached by any
// other such sequence through its composition alone, and by that sequence's
// shuffle as much: the shuffle control drops the call unless -C, and keeps
// the call of an ordinary protein's own family.
TEST_F(Programs, ShuffleControlDropsCallsOfCompositionAlone)
{
    TempDir tmp;
    testdb::Rng rng(5);
    const std::string plain = testdb::random_text(rng, 300, testdb::alphabet);
    fs::create_directories(tmp.file("db"));
    testdb::training_set training{{1, plain}};
    for (int i = 0; i < 10; ++i)
        training.emplace_back(0, testdb::random_text(rng, 300, "IL"));
    testdb::write_database(tmp.file("db"), {"helix", "plain"}, training, ZORVA_IO_STDIO);
    const std::string dirs = shell_quote(tmp.file("db")) + " " + shell_quote(model_dir());
    const std::string alike = testdb::random_text(rng, 100, "IL");
    const std::string proteins = tmp.file("q.fa"), reads = tmp.file("r.fa");
    write_file(proteins, ">alike\n" + alike + "\n>own\n" + plain.substr(100, 100) + "\n");
    write_file(reads, ">alike\n" + testdb::reverse_translate(rng, alike.substr(0, 50)) + "\n>own\n" +
                          testdb::reverse_translate(rng, plain.substr(100, 50)) + "\n");
    // -X: the two-letter sequences are low complexity to the masker too.
    for (const std::string &program : {prot(), dna(), dna() + " -s"}) {
        const std::string input = program == prot() ? proteins : reads;
        const RunResult controlled = run(program + " -X -P 2 -p -F hf " + dirs + " " + shell_quote(input));
        const RunResult uncontrolled = run(program + " -X -P 2 -p -F hf -C " + dirs + " " + shell_quote(input));
        EXPECT_EQ(controlled.status, 0) << controlled.err;
        EXPECT_EQ(controlled.out, "own,plain\n") << program;
        EXPECT_EQ(uncontrolled.out, "alike,helix\nown,plain\n") << program;
    }
}

TEST_F(Programs, ThreadsAndChunkSizesGiveIdenticalOutput)
{
    const ReadSet reads = make_reads(proteins_, 3000);
    TempDir tmp;
    // Several files, one of them empty, one exactly one chunk of 7 and one
    // of three (a number of chunks that leaves every buffer filled).
    write_file(tmp.file("a.fa"), join(reads.fasta, 0, 1000));
    write_file(tmp.file("empty.fa"), "");
    write_file(tmp.file("b.fa"), join(reads.fasta, 1000, 1007));
    write_file(tmp.file("d.fa"), join(reads.fasta, 1007, 1028));
    write_file(tmp.file("c.fa"), join(reads.fasta, 1028, reads.fasta.size()));
    std::string files;
    for (const char *name : {"a.fa", "empty.fa", "b.fa", "d.fa", "c.fa"}) {
        files += ' ';
        files += shell_quote(tmp.file(name));
    }

    // -X: the check wants every read found, and a few of the random
    // proteins' fragments hold a stretch that masking takes away.
    auto classify = [&](int threads, const std::string &chunk) {
        const std::string env = chunk.empty() ? "" : "ZORVA_CHUNK_SIZE=" + chunk + " ";
        return run(env + dna() + " -X -t " + std::to_string(threads) + " -p -f -c " + dbs() + files);
    };
    const RunResult reference = classify(1, "");
    ASSERT_EQ(reference.status, 0) << reference.err;
    check_against_truth(reference.out, reads);

    const std::vector<std::pair<int, std::string>> settings = {
        {2, "1"}, {2, "7"}, {8, "7"}, {8, ""}, {8, "1"}, {3, "16384"}};
    for (const auto &[threads, chunk] : settings) {
        const RunResult r = classify(threads, chunk);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == reference.out) << "-t " << threads << " chunk " << chunk;
    }
}

// Sequence lines wrapped at 60 columns, with line ends "\n" or "\r\n".
std::string wrapped(const std::string &fasta, const std::string &line_end)
{
    std::string out;
    std::istringstream in(fasta);
    for (std::string line; std::getline(in, line);) {
        for (size_t at = 0; at < line.size() || at == 0; at += line[0] == '>' ? line.size() : 60)
            out += line.substr(at, line[0] == '>' ? std::string::npos : 60) + line_end;
    }
    return out;
}

// Windows line ends read like Unix ones: the same lengths, words across the
// line ends and results.
TEST_F(Programs, WindowsLineEndsGiveTheSameResults)
{
    const ReadSet reads = make_reads(proteins_, 300);
    TempDir tmp;
    const struct {
        std::string program, fasta;
    } inputs[] = {{prot(), protein_queries()}, {dna(), join(reads.fasta, 0, reads.fasta.size())}};
    for (const auto &input : inputs) {
        write_file(tmp.file("lf.fa"), wrapped(input.fasta, "\n"));
        write_file(tmp.file("crlf.fa"), wrapped(input.fasta, "\r\n"));
        const RunResult lf = run(input.program + " -p " + dbs() + " " + shell_quote(tmp.file("lf.fa")));
        const RunResult crlf = run(input.program + " -p " + dbs() + " " + shell_quote(tmp.file("crlf.fa")));
        EXPECT_EQ(lf.status, 0) << lf.err;
        EXPECT_EQ(crlf.status, 0) << crlf.err;
        ASSERT_GE(lines_of(lf.out).size(), 3u);
        EXPECT_EQ(crlf.out, lf.out) << input.program;
    }
}

// A malformed record ends the run with the reader's message; the output
// written until then is complete and, compressed, properly finished.
TEST_F(Programs, MalformedInputEndsTheRunAndKeepsTheOutput)
{
    const ReadSet reads = make_reads(proteins_, 2000);
    TempDir tmp;
    const std::string input = tmp.file("bad.fa");
    write_file(input, join(reads.fasta, 0, reads.fasta.size()) + ">\nACGT\n");
    write_file(tmp.file("good.fa"), join(reads.fasta, 0, reads.fasta.size()));
    const std::string complete = run(dna() + " -t 1 -p " + dbs() + " " + shell_quote(tmp.file("good.fa"))).out;
    ASSERT_FALSE(complete.empty());

    for (const char *threads : {"1", "4"}) {
        const std::string out = tmp.file(std::string("out") + threads + ".gz");
        const RunResult r = run("ZORVA_CHUNK_SIZE=7 " + dna() + " -t " + threads + " -p -z " +
                                shell_quote(out) + " " + dbs() + " " + shell_quote(input));
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_NE(r.err.find("expected fasta header in line"), std::string::npos) << r.err;
        const RunResult unpacked = run("gzip -dc " + shell_quote(out));
        EXPECT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(complete.compare(0, unpacked.out.size(), unpacked.out), 0) << "-t " << threads;
        EXPECT_TRUE(unpacked.out.empty() || unpacked.out.back() == '\n');
    }
}

// -T gives every input the column that a run over that input alone would
// count (-c and -f), and leaves everything else the run writes unchanged.
TEST_F(Programs, PerInputTableCountsEachInputAsItsOwnRunDoes)
{
    const ReadSet reads = make_reads(proteins_, 700);
    TempDir tmp;
    write_file(tmp.file("a.fasta"), join(reads.fasta, 0, 300));
    testutil::write_gzip_file(tmp.file("b.fq.gz"), join(reads.fasta, 300, 320)); // FASTA despite its name
    write_file(tmp.file("empty.fastq"), "");
    write_file(tmp.file("reads.txt"), join(reads.fasta, 320, 400) + protein_queries());
    const std::string from_stdin = join(reads.fasta, 400, 700);
    write_file(tmp.file("stdin.fa"), from_stdin);
    const std::string cd = "cd " + shell_quote(tmp.path().string()) + " && ";
    const std::string inputs = "a.fasta b.fq.gz empty.fastq - reads.txt";
    const std::vector<std::string> columns = {"a", "b", "empty", "-", "reads.txt"};
    const std::vector<std::string> alone = {"a.fasta", "b.fq.gz", "empty.fastq", "stdin.fa", "reads.txt"};

    const struct {
        std::string program, args;
    } cases[] = {{dna(), ""}, {dna(), "-s -t 1"}, {prot(), "-P 2 -t 3"}};
    for (const auto &c : cases) {
        const std::string cmd = c.program + " " + c.args + " -p -f -c ";
        // Family numbers -> count per input, and per input its unclassified
        // and total sequences.
        std::map<int, std::vector<unsigned long>> counts;
        std::vector<unsigned long> unclassified, total;
        for (size_t i = 0; i < alone.size(); ++i) {
            const RunResult r = run(cd + c.program + " " + c.args + " -n -f -c " + dbs() + " " + alone[i]);
            ASSERT_EQ(r.status, 0) << r.err;
            const auto lines = lines_of(r.out);
            ASSERT_FALSE(lines.empty()) << alone[i];
            unsigned long classified, none, all;
            ASSERT_EQ(std::sscanf(lines[0].c_str(), "%lu,%lu,%lu", &classified, &none, &all), 3);
            unclassified.push_back(none);
            total.push_back(all);
            for (size_t k = 1; k < lines.size(); ++k) {
                int fam;
                unsigned long n;
                ASSERT_EQ(std::sscanf(lines[k].c_str(), "%d,%lu", &fam, &n), 2) << lines[k];
                counts.try_emplace(fam, alone.size()).first->second[i] = n;
            }
        }
        ASSERT_GE(counts.size(), 2u) << c.program << " " << c.args;
        std::vector<std::pair<unsigned long, int>> order; // (total, family number)
        for (const auto &[fam, n] : counts)
            order.push_back({std::accumulate(n.begin(), n.end(), 0UL), fam});
        std::sort(order.begin(), order.end(),
                  [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
        auto expected_table = [&](bool numeric) {
            std::string t = "family";
            for (const std::string &col : columns)
                t += "\t" + col;
            t += "\n";
            auto row = [&t](const std::string &label, const std::vector<unsigned long> &values) {
                t += label;
                for (unsigned long v : values)
                    t += "\t" + std::to_string(v);
                t += "\n";
            };
            for (const auto &[sum, fam] : order)
                row(numeric ? std::to_string(fam) : family_names.at(fam), counts[fam]);
            row("unclassified", unclassified);
            row("total", total);
            return t;
        };

        const RunResult without = run(cd + cmd + dbs() + " " + inputs, from_stdin);
        const RunResult named = run(cd + cmd + "-T t.tsv " + dbs() + " " + inputs, from_stdin);
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_TRUE(named.out == without.out) << c.args;
        EXPECT_EQ(read_file(tmp.file("t.tsv")), expected_table(false)) << c.args;

        const RunResult numeric = run(cd + cmd + "-n -T t.tsv.gz " + dbs() + " " + inputs, from_stdin);
        ASSERT_EQ(numeric.status, 0) << numeric.err;
        EXPECT_EQ(read_file(tmp.file("t.tsv.gz")).substr(0, 2), "\x1f\x8b") << c.args;
        EXPECT_EQ(testutil::read_gzip_file(tmp.file("t.tsv.gz")), expected_table(true)) << c.args;
    }
    // A table that cannot be created ends the run before anything is read.
    const RunResult unwritable = run(dna() + " -T " + shell_quote(tmp.file("no/such/dir.tsv")) + " " + dbs(), "");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("no/such/dir.tsv"), std::string::npos) << unwritable.err;
}

} // namespace
