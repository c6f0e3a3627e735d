// zorva-makedb as a user runs it: the database directory it writes, what a
// classifier then finds in it, and its messages and exit status.
#include "makedb_testutil.h"
#include "testutil.h"

#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/idmap.h"
#include "libzorva/list.h"
#include "libzorva/owner_internal.h"
#include "libzorva/protclass.h"
#include "libzorva/substmat.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace {

using testutil::fs::exists;
using testutil::read_file;
using testutil::run;
using testutil::shell_quote;
using testutil::TempDir;
using testutil::write_file;

std::string makedb(const std::string &args)
{
    return shell_quote(testutil::program("zorva-makedb")) + " " + args;
}

// The names in a directory, sorted.
std::vector<std::string> entries_of(const testutil::fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : testutil::fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MakedbProgram, BuildsADatabaseThatClassifiesAFragmentOfATrainingSequence)
{
    TempDir dir;
    const std::string model = dir.file("model"), db = dir.file("db");
    makedb_test::write_model(model);
    const auto seqs = makedb_test::family_sequences(3, 5, 120);
    write_file(dir.file("train.fasta"), makedb_test::fasta(seqs));
    // A database built without calibration has no thresholds: those of an
    // earlier database in DESTDIR go with it.
    testutil::fs::create_directory(db);
    write_file(db + "/prot_thresh_e2", "earlier");
    write_file(db + "/prot_thresh_e3", "earlier");

    const auto r = run("cd " + shell_quote(dir.path()) + " && " +
                       makedb("-n " + shell_quote(model) + " train.fasta " + shell_quote(db)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("fwd.ecurve: [####################] 100.0%\nStoring " + db +
                         "/fwd.ecurve... Done.\rrev.ecurve: ["),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Storing " + db + "/rev.ecurve... Done."), std::string::npos) << r.err;

    EXPECT_FALSE(exists(db + "/prot_thresh_e2"));
    EXPECT_FALSE(exists(db + "/prot_thresh_e3"));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"db", "model", "train.fasta"}));
    // The creation time is ctime's text, e.g. "Sun Dec 20 23:32:05 2026".
    std::istringstream info(read_file(db + "/info.txt"));
    std::string version, created, input, rest;
    std::getline(info, version);
    std::getline(info, created);
    std::getline(info, input);
    EXPECT_EQ(version, "version:    1.2.0");
    EXPECT_EQ(created.substr(0, 12), "created:    ");
    EXPECT_EQ(created.size(), 12u + 24u) << created;
    EXPECT_EQ(created[25], ':') << created;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(created.back()))) << created;
    EXPECT_EQ(input, "input file: train.fasta");
    EXPECT_FALSE(std::getline(info, rest)) << "a fourth line: " << rest;

    owner<zorva_idmap, zorva_idmap_destroy> idmap(zorva_idmap_load(ZORVA_IO_GZIP, "%s/idmap", db.c_str()));
    ASSERT_TRUE(idmap);
    ASSERT_EQ(zorva_idmap_size(idmap.get()), 3u);
    for (zorva_family f = 0; f < 3; ++f)
        EXPECT_EQ(zorva_idmap_str(idmap.get(), f), "fam" + std::to_string(f));

    // A failed re-calibration leaves the database as it was: here it fails
    // on a model without frequencies.
    write_file(db + "/prot_thresh_e2", "earlier");
    const std::string info_text = read_file(db + "/info.txt");
    const auto fwd_time = testutil::fs::last_write_time(db + "/fwd.ecurve");
    const std::string broken_model = dir.file("broken_model");
    makedb_test::write_model(broken_model);
    testutil::fs::remove(broken_model + "/aa_probs");
    const auto recalib = run(makedb("-c " + shell_quote(broken_model) + " absent.fasta " + shell_quote(db)));
    EXPECT_EQ(recalib.status, 1);
    EXPECT_NE(recalib.err.find(": error while calibrating: can't open"), std::string::npos) << recalib.err;
    EXPECT_EQ(read_file(db + "/info.txt"), info_text);
    EXPECT_EQ(testutil::fs::last_write_time(db + "/fwd.ecurve"), fwd_time);
    EXPECT_EQ(read_file(db + "/prot_thresh_e2"), "earlier");
    // So does a build whose calibration fails after the ecurves were made.
    const auto rebuild = run("cd " + shell_quote(dir.path()) + " && " +
                             makedb(shell_quote(broken_model) + " train.fasta " + shell_quote(db)));
    EXPECT_EQ(rebuild.status, 1);
    EXPECT_NE(rebuild.err.find("Done.\n"), std::string::npos) << rebuild.err; // the error on a line of its own
    EXPECT_NE(rebuild.err.find(": error while calibrating: can't open \"" + broken_model + "/aa_probs\""),
              std::string::npos)
        << rebuild.err;
    EXPECT_EQ(read_file(db + "/info.txt"), info_text);
    EXPECT_EQ(testutil::fs::last_write_time(db + "/fwd.ecurve"), fwd_time);
    EXPECT_EQ(read_file(db + "/prot_thresh_e2"), "earlier");
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"broken_model", "db", "model", "train.fasta"}));
    testutil::fs::remove(db + "/prot_thresh_e2");

    // zorva-prot, on this uncalibrated database (threshold level 0), puts a
    // fragment from the middle of a training sequence into that sequence's
    // family and no other. The sequences are drawn from four letters each,
    // which the masker would take for low complexity (-X), and a shuffle of
    // the fragment shares much of its family's words (-C).
    const auto &held_out = seqs[7]; // of family fam1
    const std::string fragment = held_out.data.substr(30, 50);
    write_file(dir.file("fragment.fasta"), ">fragment of training_8\n" + fragment + "\n");
    const auto prot = run(shell_quote(testutil::program("zorva-prot")) + " -X -C -P 0 -p -F hfs " +
                          shell_quote(db) + " " + shell_quote(model) + " " +
                          shell_quote(dir.file("fragment.fasta")));
    ASSERT_EQ(prot.status, 0) << prot.err;
    // Every position of the exact fragment is matched by its family's words.
    EXPECT_EQ(prot.out, "fragment," + held_out.family + ",50.000\n") << prot.out;

    // The same through the library, in best-family mode.
    using Ecurve = owner<zorva_ecurve, zorva_ecurve_destroy>;
    Ecurve fwd(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/fwd.ecurve", db.c_str()));
    Ecurve rev(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/rev.ecurve", db.c_str()));
    owner<zorva_substmat, zorva_substmat_destroy> substmat(
        zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", model.c_str()));
    ASSERT_TRUE(fwd && rev && substmat);
    owner<zorva_protclass, zorva_protclass_destroy> pc(
        zorva_protclass_create(ZORVA_PROTCLASS_MAX, fwd.get(), rev.get(), substmat.get(), nullptr, nullptr));
    ASSERT_TRUE(pc);
    zorva_list *results = nullptr;
    ASSERT_EQ(zorva_protclass_classify(pc.get(), fragment.c_str(), &results), 0);
    ASSERT_EQ(zorva_list_size(results), 1);
    zorva_protresult best;
    zorva_list_get(results, 0, &best);
    zorva_list_destroy(results);
    EXPECT_STREQ(zorva_idmap_str(idmap.get(), best.family), held_out.family.c_str());
    EXPECT_DOUBLE_EQ(best.score, 50.0);
}

// What each family kept goes to families.tsv and a summary line; a family of
// one protein whose words all sort beside another family's is found in a
// database built with every word (the default, or -a) and not with -S.
TEST(MakedbProgram, ReportsTheWordsOfEachFamilyAndKeepsLoneProteinsWithAllWords)
{
    TempDir dir;
    const std::string model = dir.file("model");
    makedb_test::write_model(model);
    const auto seqs = makedb_test::lone_protein_in_a_crowd(60);
    write_file(dir.file("train.fasta"), makedb_test::fasta(seqs));
    write_file(dir.file("lone.fasta"), ">query\n" + seqs[0].data + "\n");
    const std::string crowd_line = "crowd\t" + std::to_string(seqs.size() - 1) + "\t";
    const struct {
        const char *options;
        const char *lone_line, *summary, *found, *absent;
    } cases[] = {
        {"-n -S", "lone\t1\t0\t0\n", "1 of 2 families kept no word in either ecurve, 0 fewer than 10 words\n",
         "query,crowd", "query,lone"},
        {"-n", "lone\t1\t43\t43\n", "0 of 2 families kept no word in either ecurve, 0 fewer than 10 words\n",
         "query,lone", nullptr},
        {"-n -S -a", "lone\t1\t43\t43\n", "0 of 2 families kept no word in either ecurve, 0 fewer than 10 words\n",
         "query,lone", nullptr},
        {"-n -a -S", "lone\t1\t0\t0\n", "1 of 2 families kept no word in either ecurve, 0 fewer than 10 words\n",
         "query,crowd", "query,lone"},
    };
    for (const auto &c : cases) {
        const std::string db = dir.file(std::string("db") + c.options);
        const auto r = run(makedb(std::string(c.options) + " " + shell_quote(model) + " " +
                                  shell_quote(dir.file("train.fasta")) + " " + shell_quote(db)));
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        EXPECT_NE(r.err.find("/rev.ecurve... Done.\n" + std::string(c.summary)), std::string::npos)
            << c.options << ": " << r.err;
        const std::string table = read_file(db + "/families.tsv");
        EXPECT_EQ(table.rfind("family\tsequences\tforward_words\treverse_words\n" + std::string(c.lone_line) +
                                  crowd_line,
                              0),
                  0u)
            << c.options << ": " << table;

        // The families of the lone protein at threshold level 0.
        const auto prot = run(shell_quote(testutil::program("zorva-prot")) + " -P 0 -p -F hf " +
                              shell_quote(db) + " " + shell_quote(model) + " " +
                              shell_quote(dir.file("lone.fasta")));
        ASSERT_EQ(prot.status, 0) << prot.err;
        EXPECT_NE(prot.out.find(c.found), std::string::npos) << c.options << ": " << prot.out;
        if (c.absent) {
            EXPECT_EQ(prot.out.find(c.absent), std::string::npos) << c.options << ": " << prot.out;
        }
    }
}

// Runs that fail: what they print and what they leave behind.
// -u stores the ecurves uncompressed; zorva-prot -M maps them and answers as
// on the gzip database, and refuses to map gzip files.
TEST(MakedbProgram, UncompressedEcurvesAreMappedByTheClassifiers)
{
    TempDir dir;
    const std::string model = dir.file("model"), gz = dir.file("gz"), plain = dir.file("plain");
    makedb_test::write_model(model);
    const auto seqs = makedb_test::family_sequences(3, 5, 120);
    write_file(dir.file("train.fasta"), makedb_test::fasta(seqs));
    for (const auto &[flags, db] : {std::pair{"-n ", gz}, std::pair{"-n -u ", plain}}) {
        const auto r = run(makedb(flags + shell_quote(model) + " " + shell_quote(dir.file("train.fasta")) +
                                  " " + shell_quote(db)));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char *name : {"/fwd.ecurve", "/rev.ecurve"}) {
        ASSERT_EQ(run("gzip -dc " + shell_quote(gz + name) + " > " + shell_quote(dir.file("image"))).status, 0);
        EXPECT_TRUE(read_file(plain + name) == read_file(dir.file("image"))) << name;
    }
    std::string queries;
    for (size_t i = 0; i < seqs.size(); i += 4)
        queries += ">q" + std::to_string(i) + "\n" + seqs[i].data.substr(10, 60) + "\n";
    write_file(dir.file("q.fasta"), queries);
    // -X: the four-letter training sequences would be masked as low complexity.
    const auto classify = [&](const std::string &options, const std::string &db) {
        return run(shell_quote(testutil::program("zorva-prot")) + " -X -P 0 -p -F hfs " + options +
                   shell_quote(db) + " " + shell_quote(model) + " " + shell_quote(dir.file("q.fasta")));
    };
    const auto loaded = classify("", gz), mapped = classify("-M ", plain);
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_NE(loaded.out, "");
    EXPECT_EQ(mapped.out, loaded.out);
    const auto refused = classify("-M ", gz);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(gz + "/fwd.ecurve\": the file is gzip-compressed"), std::string::npos)
        << refused.err;
}

TEST(MakedbProgram, ReportsFailuresWithTheirCallerTexts)
{
    TempDir dir;
    const std::string model = dir.file("model"), train = dir.file("train.fasta"), db = dir.file("db");
    makedb_test::write_model(model);
    write_file(train, makedb_test::fasta(makedb_test::family_sequences(2, 2, 30)));
    write_file(dir.file("not_fasta"), "hello\n");
    write_file(dir.file("afile"), "");
    const std::string other_model = dir.file("other_model");

    const struct {
        const char *name;
        std::string setup; // shell commands run before the program
        std::string args;
        std::string message;
    } cases[] = {
        {"missing model alphabet", "rm -f " + shell_quote(other_model + "/alphabet"),
         shell_quote(other_model) + " " + shell_quote(train) + " " + shell_quote(db),
         ": error loading model: can't open"},
        {"empty model alphabet", ": > " + shell_quote(other_model + "/alphabet"),
         shell_quote(other_model) + " " + shell_quote(train) + " " + shell_quote(db),
         ": error loading model: no alphabet in"},
        {"short model alphabet", "echo ACDEFG > " + shell_quote(other_model + "/alphabet"),
         shell_quote(other_model) + " " + shell_quote(train) + " " + shell_quote(db),
         ": error building ecurves: string too short: 6 characters instead of 20"},
        {"short model alphabet with Windows line end", "printf 'ACDEFG\\r\\n' > " + shell_quote(other_model + "/alphabet"),
         shell_quote(other_model) + " " + shell_quote(train) + " " + shell_quote(db),
         ": error building ecurves: string too short: 6 characters instead of 20"},
        {"malformed training file", "",
         shell_quote(model) + " " + shell_quote(dir.file("not_fasta")) + " " + shell_quote(db),
         ": error building ecurves: Unknown sequence format: hello"},
        {"missing training file", "",
         shell_quote(model) + " " + shell_quote(dir.file("absent.fasta")) + " " + shell_quote(db),
         ": error building ecurves: can't open"},
        {"unwritable destination", "",
         shell_quote(model) + " " + shell_quote(train) + " " + shell_quote(dir.file("afile") + "/db"),
         ": error creating database: can't create a directory beside \"" + dir.file("afile") + "/db\""},
        {"destination is a file", "",
         shell_quote(model) + " " + shell_quote(train) + " " + shell_quote(dir.file("afile")),
         ": error creating database: can't replace \"" + dir.file("afile") + "\": Not a directory"},
        {"negative amino-acid probability",
         "printf '[20, 1]\\n0.1\\n-0.05\\n' > " + shell_quote(other_model + "/aa_probs") +
             " && for i in $(seq 18); do echo 0.05 >> " + shell_quote(other_model + "/aa_probs") + "; done",
         shell_quote(other_model) + " " + shell_quote(train) + " " + shell_quote(db),
         ": error while calibrating: " + other_model + "/aa_probs: value 2 is negative or not a finite number"},
        {"amino-acid probability not a number",
         "printf '[20, 1]\\nnan\\n' > " + shell_quote(other_model + "/aa_probs") +
             " && for i in $(seq 19); do echo 0.05 >> " + shell_quote(other_model + "/aa_probs") + "; done",
         shell_quote(other_model) + " " + shell_quote(train) + " " + shell_quote(db),
         ": error while calibrating: " + other_model + "/aa_probs: value 1 is negative or not a finite number"},
        // Calibration only: the training file is never opened, nothing is built.
        {"-c without a database", "",
         "-c " + shell_quote(model) + " " + shell_quote(dir.file("absent.fasta")) + " " + shell_quote(db),
         ": error while calibrating: can't open"},
        {"-c with -n still calibrates", "",
         "-n -c " + shell_quote(model) + " " + shell_quote(dir.file("absent.fasta")) + " " +
             shell_quote(db),
         ": error while calibrating: can't open"},
    };
    for (const auto &c : cases) {
        testutil::fs::remove_all(other_model);
        makedb_test::write_model(other_model);
        testutil::fs::remove_all(db);
        testutil::fs::create_directory(db);
        const auto r = run((c.setup.empty() ? "" : c.setup + " && ") + makedb(c.args));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(db + "/fwd.ecurve")) << c.name;
        EXPECT_FALSE(exists(db + "/idmap")) << c.name;
        EXPECT_FALSE(exists(db + "/info.txt")) << c.name;
        // Nothing is left beside the destination either.
        EXPECT_EQ(entries_of(dir.path()),
                  (std::vector<std::string>{"afile", "db", "model", "not_fasta", "other_model", "train.fasta"}))
            << c.name;
    }
}

// Every file of a directory, by name, with its content.
std::map<std::string, std::string> files_of(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : testutil::fs::directory_iterator(dir))
        files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

// A build or re-calibration stopped by a full disk, or interrupted by a
// signal, leaves the database it was to replace exactly as it was, and
// nothing beside it.
TEST(MakedbProgram, FullDisksAndSignalsLeaveTheDatabaseAsItWas)
{
    TempDir dir;
    const std::string model = dir.file("model"), db = dir.file("db"), train = dir.file("train.fasta");
    makedb_test::write_model(model);
    write_file(train, makedb_test::fasta(makedb_test::family_sequences(3, 5, 120)));
    ASSERT_EQ(run(makedb("-n " + shell_quote(model) + " " + shell_quote(train) + " " + shell_quote(db))).status, 0);
    write_file(db + "/prot_thresh_e2", "earlier");
    const auto before = files_of(db);
    const std::vector<std::string> entries = {"db", "model", "train.fasta"};
    const std::string program = testutil::program("zorva-makedb");

    // Files of at most 16 KB: the ecurves (megabytes) cannot be stored, nor
    // calibration's thresholds (5,000 values each); a re-calibration starts
    // from links to the database's files, which write nothing.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    } full[] = {
        {"build", {program, "-n", model, train, db},
         ": error building ecurves: " + db + "/fwd.ecurve: File too large"},
        {"re-calibration", {program, "-c", "-s", "20", model, "unused.fasta", db},
         ": error while calibrating: " + db + "/prot_thresh_e2: "},
    };
    for (const auto &c : full) {
        const auto r = testutil::run_with_file_size_limit(c.args, 16 << 10);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(testutil::ends_with_error_line(r.err, c.message)) << c.name;
        EXPECT_TRUE(files_of(db) == before) << c.name;
        EXPECT_EQ(entries_of(dir.path()), entries) << c.name;
    }

    // A signal while the training file is not yet open (a FIFO nobody
    // writes), and one while calibration runs with far too many sequences to
    // end: the program ends by that signal, its staged copy removed (in the
    // second case holding links to the database's files).
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *staged_file; // a file the staged copy holds before the signal, or ""
        int sig;
    } interrupted[] = {
        {"build", {program, "-n", model, fifo, db}, "", SIGINT},
        {"re-calibration", {program, "-c", "-t", "2", "-s", "2000000", model, "unused.fasta", db}, "fwd.ecurve", SIGTERM},
        {"re-calibration, hang-up", {program, "-c", "-t", "2", "-s", "2000000", model, "unused.fasta", db}, "idmap", SIGHUP},
    };
    for (const auto &c : interrupted) {
        testutil::Spawned p(c.args, dir.file("err"));
        const auto staged = [&] {
            for (const auto &entry : testutil::fs::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(".db.tmp-", 0) == 0 && exists(entry.path() / c.staged_file))
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(testutil::wait_until([&] { return staged() || !p.running(); })) << c.name;
        ASSERT_TRUE(p.running()) << c.name << ": " << read_file(dir.file("err"));
        p.signal_it(c.sig);
        const int status = p.wait_status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name << ": status " << status;
        testutil::fs::remove(dir.file("err"));
        EXPECT_TRUE(files_of(db) == before) << c.name;
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"db", "fifo", "model", "train.fasta"}))
            << c.name;
    }
}

// The help's paragraphs are word-wrapped: compare its words only.
// A small calibration (-s) of one database: a seed from the clock is printed,
// and given back with -r it repeats the thresholds on another number of
// threads. (That the seed alone decides them is tested on the calibration
// itself.)
TEST(MakedbProgram, PrintsTheClockSeedWhichRepeatsTheCalibration)
{
    TempDir dir;
    const std::string model = dir.file("model"), db = dir.file("db");
    makedb_test::write_model(model, 1.0, 0.0);
    write_file(dir.file("train.fasta"), makedb_test::fasta(makedb_test::family_sequences(3, 5, 120)));
    ASSERT_EQ(run(makedb("-n " + shell_quote(model) + " " + shell_quote(dir.file("train.fasta")) + " " +
                         shell_quote(db))).status, 0);
    const auto calibrate = [&](const std::string &options) {
        const auto r = run(makedb("-c -s 20 " + options + " " + shell_quote(model) + " unused.fasta " +
                                  shell_quote(db)));
        EXPECT_EQ(r.status, 0) << options << ": " << r.err;
        return std::make_pair(read_file(db + "/prot_thresh_e2") + read_file(db + "/prot_thresh_e3"), r.err);
    };
    const auto [clocked, clock_err] = calibrate("-t 3");
    const size_t at = clock_err.find("calibration seed: ");
    ASSERT_NE(at, std::string::npos) << clock_err;
    const std::string seed = clock_err.substr(at + 18, clock_err.find('\n', at) - at - 18);
    const auto [repeated, repeated_err] = calibrate("-r " + seed + " -t 2");
    EXPECT_TRUE(repeated == clocked) << "-r " << seed << " did not repeat it";
    EXPECT_EQ(repeated_err.find("calibration seed"), std::string::npos) << repeated_err;

    for (const auto &[option, message] :
         {std::pair{"-r -1", "-r requires an integer of at least 0"}, {"-t 0", "-t requires a positive integer"},
          {"-s x", "-s requires a positive integer"}}) {
        const auto r = run(makedb("-c " + std::string(option) + " " + shell_quote(model) + " unused.fasta " +
                                  shell_quote(db)));
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, std::string(message) + "\n") << option;
    }
}

std::string words_of(const std::string &text)
{
    std::istringstream in(text);
    std::string word, words;
    while (in >> word)
        words += (words.empty() ? "" : " ") + word;
    return words;
}

TEST(MakedbProgram, PrintsHelpAndVersion)
{
    const auto help = run(makedb("-h"));
    EXPECT_EQ(help.status, 0);
    const std::string words = words_of(help.out);
    for (const std::string &expected :
         {"zorva-makedb, version 1.2.0 USAGE: " + testutil::program("zorva-makedb") +
              " [options] MODELDIR SOURCEFILE DESTDIR Builds a Zorva database from the model in "
              "MODELDIR and a FASTA/FASTQ formatted SOURCEFILE and stores it in DESTDIR. GENERAL OPTIONS:",
          std::string("-n --no-calib Do not calibrate created database."),
          std::string("-c --calib Re-calibrate existing database (SOURCEFILE will be ignored)."),
          std::string("-S --sparse Keep only the words that have a word of their own family beside them"),
          std::string("-r SEED --seed SEED Seed of the calibration's random sequences"),
          std::string("-s N --sequences N Random sequences of length 2048"),
          std::string("-t N --threads N Number of threads of the word collection, the store and the calibration")})
        EXPECT_NE(words.find(expected), std::string::npos) << expected << "\nnot in\n" << help.out;

    // Too few arguments: the same help, but a failure.
    const auto usage = run(makedb("model train.fasta"));
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, help.out);

    const auto version = run(makedb("--version"));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zorva-makedb, version 1.2.0\n", 0), 0u) << version.out;

    const auto unknown = run(makedb("--frobnicate a b c"));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("frobnicate"), std::string::npos);
}

} // namespace
