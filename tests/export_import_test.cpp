// zorva-export and zorva-import run as a user runs them, on a small database
// built here: a round trip must give back the same database, and every
// failure must name the section where it happened.
#include "testdb.h"
#include "testutil.h"

#include "libzorva/database.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::run;
using testutil::shell_quote;
using testutil::TempDir;
using testutil::write_file;

std::string exporter() { return shell_quote(testutil::program("zorva-export")); }
std::string importer() { return shell_quote(testutil::program("zorva-import")); }

bool is_gzip(const std::string &path)
{
    const std::string head = read_file(path).substr(0, 2);
    return head == "\x1f\x8b";
}

const std::string info_text = "database built for the tests\nsource: synthetic\n\nlast line\n";

class ExportImport : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // Few letters keep the words' prefixes in the lowest part of the
        // prefix table, so that its files compress fast.
        testdb::Rng rng(5);
        std::vector<std::string> proteins;
        for (int i = 0; i < 3; ++i)
            proteins.push_back(testdb::random_text(rng, 200, "ACDE"));
        fs::create_directory(db());
        testdb::write_database(db(), {"first family", "second", "third,one"}, proteins, ZORVA_IO_STDIO);
        write_file(db() + "/info.txt", info_text);

        // The plain export every other test compares with.
        const auto r = run(exporter() + " -n " + shell_quote(db()) + " " + shell_quote(plain()));
        ASSERT_EQ(r.status, 0) << r.err;
        exported_ = read_file(plain());
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string db() { return dir_->file("db"); }
    static std::string plain() { return dir_->file("db.txt"); }

    // The plain export of a database directory.
    static std::string export_of(const std::string &dir)
    {
        const auto r = run(exporter() + " -n " + shell_quote(dir) + " -");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    static TempDir *dir_;
    static std::string exported_;
};

TempDir *ExportImport::dir_ = nullptr;
std::string ExportImport::exported_;

TEST_F(ExportImport, RoundTripGivesTheSameDatabase)
{
    // The export file holds the six sections in order, thresholds with six
    // decimals, the ecurves in plain text.
    EXPECT_EQ(exported_.rfind("[500, 1]\n0.000000\n0.400000\n0.800000\n", 0), 0u);
    const size_t idmap_at = exported_.find("[3]\nfirst family\nsecond\nthird,one\n>> alphabet: ");
    ASSERT_NE(idmap_at, std::string::npos);
    EXPECT_EQ(exported_.find(">> alphabet: ", idmap_at + 40), exported_.find(".\n>> alphabet: ") + 2);
    EXPECT_EQ(exported_.substr(exported_.size() - info_text.size() - 2), ".\n" + info_text);

    TempDir tmp;
    const std::string file = tmp.file("db.txt.gz"), copy = tmp.file("copy");
    auto r = run(exporter() + " " + shell_quote(db()) + " " + shell_quote(file));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_gzip(file));
    EXPECT_EQ(testutil::read_gzip_file(file), exported_);

    r = run(importer() + " " + shell_quote(file) + " " + shell_quote(copy));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    for (const char *name : {"prot_thresh_e2", "prot_thresh_e3", "idmap", "fwd.ecurve", "rev.ecurve"})
        EXPECT_TRUE(is_gzip(copy + "/" + name)) << name;
    EXPECT_EQ(read_file(copy + "/info.txt"), info_text);
    for (int level : {2, 3}) {
        zorva_database *loaded = zorva_database_load(copy.c_str(), level, ZORVA_ECURVE_BINARY);
        EXPECT_NE(loaded, nullptr) << level;
        zorva_database_destroy(loaded);
    }
    // Everything the copy holds reads back exactly as the original did.
    EXPECT_EQ(export_of(copy), exported_);

    // Progress goes to standard error: a status line per section, and the
    // ecurves' progress bars.
    size_t at = 0;
    for (const char *name :
         {"prot_thresh_e2", "prot_thresh_e3", "idmap", "fwd.ecurve", "rev.ecurve", "info.txt"}) {
        at = r.err.find("importing " + copy + "/" + name + "\n", at);
        EXPECT_NE(at, std::string::npos) << name;
    }
    EXPECT_NE(r.err.find("Loading: ["), std::string::npos);
    EXPECT_NE(r.err.find("Storing: [####################] 100.0%\n"), std::string::npos);
}

TEST_F(ExportImport, StandardStreamsAndMissingInfo)
{
    // Without info.txt the last section is empty, and so is the imported
    // file. Plain text goes to standard output and is read back from
    // standard input.
    TempDir tmp;
    const std::string bare = tmp.file("bare"), copy = tmp.file("copy");
    fs::create_directory(bare);
    for (const char *name : {"prot_thresh_e2", "prot_thresh_e3", "idmap", "fwd.ecurve", "rev.ecurve"})
        fs::create_symlink(db() + "/" + name, bare + "/" + name);
    const std::string without_info = exported_.substr(0, exported_.size() - info_text.size());
    auto r = run(exporter() + " -n " + shell_quote(bare) + " -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, without_info);
    EXPECT_EQ(r.err.rfind("exporting " + bare + "/prot_thresh_e2\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("exporting " + bare + "/info.txt\n"), std::string::npos) << r.err;

    r = run(importer() + " - " + shell_quote(copy), without_info);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(copy + "/info.txt"));
    EXPECT_EQ(read_file(copy + "/info.txt"), "");
    EXPECT_EQ(export_of(copy), without_info);
}

TEST_F(ExportImport, ExportFailuresNameTheSection)
{
    TempDir tmp;
    const std::string uncalibrated = tmp.file("uncalibrated");
    fs::create_directory(uncalibrated);
    for (const char *name : {"prot_thresh_e3", "idmap", "fwd.ecurve", "rev.ecurve", "info.txt"})
        fs::copy(db() + "/" + name, uncalibrated + "/" + name);

    // Nothing reaches the export file before the failure.
    for (const std::string option : {"-n", ""}) {
        const std::string out = tmp.file("out" + option);
        const auto r = run(exporter() + " " + option + " " + shell_quote(uncalibrated) + " " + shell_quote(out));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(": error exporting matrix: "), std::string::npos) << r.err;
        EXPECT_EQ(testutil::read_gzip_file(out), "") << option;
    }

    const struct {
        const char *damaged, *message;
    } cases[] = {
        {"prot_thresh_e3", ": error exporting matrix: "},
        {"idmap", ": error exporting idmap: "},
        {"fwd.ecurve", ": error exporting forward ecurve: "},
        {"rev.ecurve", ": error exporting reverse ecurve: "},
    };
    for (const auto &c : cases) {
        const std::string broken = tmp.file(std::string("broken_") + c.damaged);
        fs::copy(db(), broken);
        write_file(broken + "/" + c.damaged, "[garbage\n");
        const auto r = run(exporter() + " -n " + shell_quote(broken) + " -");
        EXPECT_EQ(r.status, 1) << c.damaged;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    // Output that cannot be written or opened.
    auto r = run(exporter() + " " + shell_quote(db()) + " /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    r = run(exporter() + " " + shell_quote(db()) + " " + shell_quote(tmp.file("no/such/file")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": error opening " + tmp.file("no/such/file") + ": "), std::string::npos) << r.err;
}

TEST_F(ExportImport, ImportOfATruncatedFileFailsInItsSection)
{
    // Cut in each section: right after the first line of a matrix, inside
    // the family map, inside each ecurve.
    const size_t e3 = exported_.find("[500, 1]", 1);
    const size_t idmap = exported_.find("[3]\n");
    const size_t fwd = exported_.find(">> alphabet: ");
    const size_t rev = exported_.find(">> alphabet: ", fwd + 1);
    const struct {
        size_t cut;
        const char *message;
    } cases[] = {
        {0, ": error importing matrix: "},
        {20, ": error importing matrix: "},
        {e3 + 20, ": error importing matrix: "},
        {idmap + 10, ": error importing idmap: "},
        {fwd + 500, ": error importing forward ecurve: "},
        {rev - 2, ": error importing forward ecurve: "},
        {rev + 500, ": error importing reverse ecurve: "},
    };
    for (const auto &c : cases) {
        TempDir tmp;
        const auto r = run(importer() + " - " + shell_quote(tmp.file("db")), exported_.substr(0, c.cut));
        EXPECT_EQ(r.status, 1) << c.cut;
        // Also after an ecurve's progress bar, on a line of its own.
        EXPECT_TRUE(testutil::ends_with_error_line(r.err, c.message)) << c.cut;
    }
}

// An import that fails, whichever section it fails in, leaves an existing
// database exactly as it was and nothing beside it.
TEST_F(ExportImport, FailedImportLeavesTheExistingDatabase)
{
    TempDir tmp;
    const std::string dest = tmp.file("dest");
    auto r = run(importer() + " " + shell_quote(plain()) + " " + shell_quote(dest));
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t fwd = exported_.find(">> alphabet: ");
    const size_t rev = exported_.find(">> alphabet: ", fwd + 1);
    // Every file of the directory, by name.
    const auto files_of = [](const std::string &dir) {
        std::map<std::string, std::string> files;
        for (const auto &entry : fs::directory_iterator(dir))
            files[entry.path().filename().string()] = read_file(entry.path().string());
        return files;
    };
    const auto before = files_of(dest);
    // Another database: its first threshold differs.
    std::string other = exported_;
    other[other.find('\n') + 1] = '9';
    ASSERT_NE(other, exported_);
    for (const size_t cut : {exported_.find("[3]\n") + 10, rev + 500, exported_.size() - info_text.size() - 2}) {
        // Imported over this one, cut short.
        r = run(importer() + " - " + shell_quote(dest), other.substr(0, cut));
        EXPECT_EQ(r.status, 1) << cut;
        EXPECT_TRUE(files_of(dest) == before) << cut;
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(tmp.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"dest"}) << cut;
    }
    // Nor does one that finds the disk full (files of at most 16 KB: the
    // ecurves, megabytes, cannot be stored).
    r = testutil::run_with_file_size_limit({testutil::program("zorva-import"), plain(), dest}, 16 << 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testutil::ends_with_error_line(r.err, ": error importing forward ecurve: " + dest +
                                                          "/fwd.ecurve: File too large"));
    EXPECT_TRUE(files_of(dest) == before);
    // Nor one ended by a signal while it waits for its input (a FIFO that
    // nobody writes).
    const std::string fifo = tmp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const int sig : {SIGINT, SIGTERM}) {
        testutil::Spawned p({testutil::program("zorva-import"), fifo, dest}, tmp.file("err"));
        const auto staged = [&] {
            for (const auto &entry : fs::directory_iterator(tmp.path())) {
                if (entry.path().filename().string().rfind(".dest.tmp-", 0) == 0)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(testutil::wait_until([&] { return staged() || !p.running(); })) << sig;
        ASSERT_TRUE(p.running()) << sig << ": " << read_file(tmp.file("err"));
        p.signal_it(sig);
        const int status = p.wait_status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
        fs::remove(tmp.file("err"));
        EXPECT_TRUE(files_of(dest) == before) << sig;
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(tmp.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dest", "fifo"})) << sig;
    }
    // Complete, it replaces the database as a whole.
    r = run(importer() + " - " + shell_quote(dest), other);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(export_of(dest), other);
}

TEST_F(ExportImport, ImportFailuresNameTheFile)
{
    TempDir tmp;
    const std::string dest = tmp.file("dest");
    fs::create_directory(dest);
    // A destination that cannot be created.
    write_file(tmp.file("afile"), "");
    auto r = run(importer() + " " + shell_quote(plain()) + " " + shell_quote(tmp.file("afile") + "/db"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": error creating database: can't create a directory beside \"" + tmp.file("afile") +
                         "/db\": Not a directory"),
              std::string::npos)
        << r.err;

    r = run(importer() + " " + shell_quote(tmp.file("missing")) + " " + shell_quote(dest));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": error opening " + tmp.file("missing") + ": "), std::string::npos) << r.err;
}

TEST(ExportImportOptions, HelpVersionAndArguments)
{
    const struct {
        std::string program, usage;
    } programs[] = {
        {exporter(), "zorva-export, version 1.2.0\n\nUSAGE: "},
        {importer(), "zorva-import, version 1.2.0\n\nUSAGE: "},
    };
    for (const auto &p : programs) {
        auto r = run(p.program + " -h");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(p.usage, 0), 0u) << r.out;
        r = run(p.program + " only-one");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.rfind(p.usage, 0), 0u) << r.out;
        r = run(p.program + " -v");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(p.usage.substr(0, 26), 0), 0u) << r.out;
        r = run(p.program + " -V");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("1.2.0"), std::string::npos);
        r = run(p.program + " --bogus a b");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_NE(run(exporter() + " -h").out.find("-n   --nocompress     Store without gzip compression."),
              std::string::npos);
    const auto r = run(importer() + " -n a b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

} // namespace
