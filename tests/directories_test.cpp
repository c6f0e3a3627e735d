// Loading database and model directories. The ecurves here are small
// plain-text files: each load still allocates a full prefix table, so the
// binary format is exercised by one test only.
#include "libzorva/database.h"
#include "libzorva/ecurve_internal.h"
#include "libzorva/ecurve_mmap.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"
#include "libzorva/owner_internal.h"
#include "libzorva/substmat.h"
#include "libzorva/word.h"

#include "testutil.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testutil::TempDir;
using testutil::write_file;
using database_ptr = owner<zorva_database, zorva_database_destroy>;
using model_ptr = owner<zorva_model, zorva_model_destroy>;

void put_file(const TempDir &dir, const std::string &name, const std::string &content, bool compressed)
{
    if (compressed)
        testutil::write_gzip_file(dir.file(name), content);
    else
        write_file(dir.file(name), content);
}

// The header "[rows, columns]" is followed by one value per line: {2.5, 2.0} gives "[2, 1]",
// "2.500000" and "2.000000". std::to_string keeps six decimals, so values that a test compares
// exactly must survive that rounding.
std::string matrix_text(const std::vector<double> &values)
{
    std::string text = "[";
    text += std::to_string(values.size()) + ", 1]\n";
    for (double v : values)
        text += std::to_string(v) + "\n";
    return text;
}

// A directory with some files changed, loaded at a level, and the error
// expected: its code and a part of its message.
struct broken_directory {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files; // empty content: removed
    int level;
    zorva_error_code code;
    const char *message_part;
};

// Removes the files given with empty content, overwrites the others.
void change_files(const TempDir &dir, const std::vector<std::pair<std::string, std::string>> &files)
{
    for (const auto &[name, content] : files) {
        if (content.empty())
            testutil::fs::remove(dir.file(name));
        else
            write_file(dir.file(name), content);
    }
}

// Looks at the library's last error, so it must follow the failing call before another library
// call can replace that error.
void expect_error(zorva_error_code code, const std::string &message_part)
{
    EXPECT_EQ(zorva_errno, code);
    EXPECT_NE(std::string(zorva_errmsg).find(message_part), std::string::npos)
        << "message \"" << zorva_errmsg << "\" lacks \"" << message_part << "\"";
}

// The accessors' names are part of their error location.
template <typename Accessor>
void expect_null_argument_error(Accessor accessor, const char *name, const char *message)
{
    // Cleared first so that an error left by an earlier call cannot pass for this one.
    zorva_errno = ZORVA_SUCCESS;
    EXPECT_EQ(accessor(nullptr), nullptr) << name;
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL) << name;
    EXPECT_STREQ(zorva_errmsg, message) << name;
    EXPECT_EQ(std::string(zorva_errloc).rfind(std::string(name) + "()", 0), 0u) << zorva_errloc;
}

// A model directory: substmat with distance (position 0, x = 1, y = 0) of 0.25,
// codon score of codon 5 of 1.5, and one distinct first ORF threshold per level.
void write_model(const TempDir &dir, bool plain = true)
{
    // 12 positions * 20 * 20 letters give 4800 distances, stored with x running fastest, so
    // (position 0, x = 1, y = 0) is entry 0 * 400 + 0 * 20 + 1 = 1. There is one score for each of
    // the 64 codons.
    std::vector<double> dists(4800, 0.0), codons(64, 0.0);
    dists[1] = 0.25;
    codons[5] = 1.5;
    const auto put = [&](const std::string &name, const std::string &content) {
        put_file(dir, name, content, !plain);
    };
    put("substmat", matrix_text(dists));
    put("codon_scores", matrix_text(codons));
    // The first value is 10 * level + 1, so a test can tell from it which file was loaded.
    put("orf_thresh_e1", matrix_text({11.0, 12.0}));
    put("orf_thresh_e2", matrix_text({21.0, 22.0}));
}

// Empty on failure; the caller then finds the reason in zorva_errno and zorva_errmsg.
model_ptr load_model(const TempDir &dir, int level)
{
    return model_ptr(zorva_model_load(dir.path().c_str(), level));
}

// Loads the same model from plain and from gzip files at each level and looks up the one nonzero
// entry of substmat and of codon_scores, which a wrong index or mixed-up files would miss.
TEST(ModelLoad, HandsOutEveryPartAtEachLevel)
{
    for (bool plain : {true, false}) {
        TempDir dir;
        write_model(dir, plain);
        for (int level : {0, 1, 2}) {
            auto model = load_model(dir, level);
            ASSERT_TRUE(model) << zorva_errmsg;
            EXPECT_EQ(zorva_substmat_get(zorva_model_substitution_matrix(model.get()), 0, 1, 0), 0.25);
            EXPECT_EQ(zorva_matrix_get(zorva_model_codon_scores(model.get()), 5, 0), 1.5);
            const zorva_matrix *thresh = zorva_model_orf_threshold(model.get());
            if (level == 0) {
                EXPECT_EQ(thresh, nullptr);
            } else {
                ASSERT_NE(thresh, nullptr);
                EXPECT_EQ(zorva_matrix_get(thresh, 0, 0), 10.0 * level + 1);
            }
        }
    }
}

TEST(ModelLoad, LevelZeroNeedsNoThresholdFiles)
{
    TempDir dir;
    write_model(dir);
    testutil::fs::remove(dir.file("orf_thresh_e1"));
    testutil::fs::remove(dir.file("orf_thresh_e2"));
    EXPECT_TRUE(load_model(dir, 0)) << zorva_errmsg;
    EXPECT_FALSE(load_model(dir, 2));
    expect_error(ZORVA_ERRNO, "orf_thresh_e2");
}

// The load order these cases pin down is substmat, codon_scores, the level, then the level's
// threshold file. A bad level is thus reported only after both matrices have loaded, unlike in
// databases, where the level comes first.
TEST(ModelLoad, FailsOnTheFirstProblemInLoadOrder)
{
    const std::vector<double> too_few(63, 0.0), too_many(65, 0.0);
    // Several cases break two things at once to show which is found first: with a short substmat
    // and no codon_scores, the error must be about substmat.
    const std::vector<broken_directory> cases = {
        {"level 3", {}, 3, ZORVA_EINVAL, "ORF threshold level must be 0, 1, or 2"},
        {"level -1", {}, -1, ZORVA_EINVAL, "ORF threshold level must be 0, 1, or 2"},
        {"level 3, substmat missing", {{"substmat", ""}}, 3, ZORVA_ERRNO, "substmat"},
        {"level 3, codon scores missing", {{"codon_scores", ""}}, 3, ZORVA_ERRNO, "codon_scores"},
        {"substmat too short", {{"substmat", matrix_text({1.0})}, {"codon_scores", ""}}, 0, ZORVA_EINVAL,
         "invalid substmat"},
        {"63 codon scores", {{"codon_scores", matrix_text(too_few)}}, 3, ZORVA_EINVAL,
         "invalid codon_scores (63 elements instead of 64)"},
        {"65 codon scores", {{"codon_scores", matrix_text(too_many)}}, 0, ZORVA_EINVAL,
         "invalid codon_scores (65 elements instead of 64)"},
        {"level 1 thresholds malformed", {{"orf_thresh_e1", "[x]\n"}}, 1, ZORVA_EINVAL, "invalid matrix header"},
    };
    for (const broken_directory &c : cases) {
        // A fresh directory for each case, since change_files alters it and no case may inherit
        // the damage of another.
        TempDir dir;
        write_model(dir);
        change_files(dir, c.files);
        zorva_errno = ZORVA_SUCCESS;
        EXPECT_FALSE(load_model(dir, c.level)) << c.what;
        // A failure inside expect_error is reported at the helper's own line, so the trace is what
        // names the case.
        SCOPED_TRACE(c.what);
        expect_error(c.code, c.message_part);
    }
}

TEST(ModelLoad, CodonScoresMayHaveAnyShapeOf64Values)
{
    TempDir dir;
    write_model(dir);
    // Value i is i itself, so reading 63 at row 0, column 63 shows that the values keep their file
    // order whatever shape the header gives.
    std::string square = "[8, 8]\n";
    for (int i = 0; i < 64; ++i)
        square += std::to_string(i) + ".0\n";
    write_file(dir.file("codon_scores"), square);
    auto model = load_model(dir, 0);
    ASSERT_TRUE(model) << zorva_errmsg;
    EXPECT_EQ(zorva_matrix_get(zorva_model_codon_scores(model.get()), 0, 63), 63.0);
}

TEST(ModelLoad, AccessorsRefuseNull)
{
    const char *msg = "model parameter must not be NULL";
    expect_null_argument_error(zorva_model_substitution_matrix, "zorva_model_substitution_matrix", msg);
    expect_null_argument_error(zorva_model_codon_scores, "zorva_model_codon_scores", msg);
    expect_null_argument_error(zorva_model_orf_threshold, "zorva_model_orf_threshold", msg);
    zorva_model_destroy(nullptr);
}

constexpr const char *kAlphabet = "ACDEFGHIKLMNPQRSTVWY";

// A plain-text ecurve holding one word per family given, in prefix order.
std::string plain_ecurve(const std::vector<zorva_family> &families)
{
    // Each word is a 6-letter prefix plus the 12-letter suffix KLMNPQRSTVWY, 18 letters in all.
    // Four prefixes are listed, so pass at most four families. {0, 2} stores AAAAAAKLMNPQRSTVWY
    // for family 0 and CAAAAAKLMNPQRSTVWY for family 2.
    static const char *const prefixes[] = {"AAAAAA", "CAAAAA", "DAAAAA", "EAAAAA"};
    std::string text = std::string(">> alphabet: ") + kAlphabet + "\n";
    for (size_t i = 0; i < families.size(); ++i)
        text += std::string(">") + prefixes[i] + "\nKLMNPQRSTVWY " + std::to_string(families[i]) + "\n";
    // The lone point ends the curve. With no families the text is just the alphabet line and this
    // mark, which still has to load.
    return text + ".\n";
}

// A database directory with three families; every file is written in the
// form the builder uses (ecurves and map compressed) unless plain is set.
void write_database(const TempDir &dir, bool plain = false)
{
    const auto put = [&](const std::string &name, const std::string &content) {
        put_file(dir, name, content, !plain);
    };
    // A family number is a place in this list, counted from 0: the forward curve holds alpha and
    // gamma, the reverse one beta. As the curves share no family, swapping them shows in a lookup.
    put("idmap", "[3]\nalpha\nbeta\ngamma\n");
    put("fwd.ecurve", plain_ecurve({0, 2}));
    put("rev.ecurve", plain_ecurve({1}));
    // Thresholds are written plain in either case. The two files differ in values and in row
    // count, so a test sees which one a level picked.
    write_file(dir.file("prot_thresh_e2"), matrix_text({2.5, 2.0}));
    write_file(dir.file("prot_thresh_e3"), matrix_text({3.5, 3.0, 1.0}));
}

database_ptr load_database(const TempDir &dir, int level, zorva_ecurve_format format = ZORVA_ECURVE_PLAIN)
{
    return database_ptr(zorva_database_load(dir.path().c_str(), level, format));
}

// The family of the stored word nearest to a query word.
zorva_family family_at(const zorva_ecurve *ecurve, const char *letters)
{
    zorva_alphabet *alpha = zorva_ecurve_alphabet(ecurve);
    struct zorva_word word, lower, upper;
    // No test stores this number, so a lookup that leaves the result unset cannot look like a real
    // family.
    zorva_family lower_family = 65535, upper_family = 65535;
    EXPECT_EQ(zorva_word_from_string(&word, letters, alpha), 0);
    // Demands an exact hit, so the query must be a stored word; lower_family is then its family,
    // and the upper neighbour is not looked at.
    EXPECT_EQ(zorva_ecurve_lookup(ecurve, &word, &lower, &lower_family, &upper, &upper_family),
              ZORVA_ECURVE_EXACT)
        << letters;
    return lower_family;
}

// Compressed and plain directories load alike; the level picks the file.
TEST(DatabaseLoad, HandsOutEveryPart)
{
    struct Case {
        bool plain;
        int level;
        std::vector<double> thresholds;
    };
    for (const Case &c : {Case{false, 2, {2.5, 2.0}}, Case{true, 3, {3.5, 3.0, 1.0}}}) {
        TempDir dir;
        write_database(dir, c.plain);
        auto db = load_database(dir, c.level);
        ASSERT_TRUE(db) << "level " << c.level << ": " << zorva_errmsg;
        zorva_idmap *idmap = zorva_database_idmap(db.get());
        ASSERT_EQ(zorva_idmap_size(idmap), 3u);
        EXPECT_STREQ(zorva_idmap_str(idmap, 2), "gamma");
        // AAAAAAKLMNPQRSTVWY is in both curves, as family 0 forward and as family 1 in reverse, so
        // mixing the curves up would fail here.
        EXPECT_EQ(family_at(zorva_database_ecurve_forward(db.get()), "AAAAAAKLMNPQRSTVWY"), 0);
        EXPECT_EQ(family_at(zorva_database_ecurve_forward(db.get()), "CAAAAAKLMNPQRSTVWY"), 2);
        EXPECT_EQ(family_at(zorva_database_ecurve_reverse(db.get()), "AAAAAAKLMNPQRSTVWY"), 1);

        const zorva_matrix *thresh = zorva_database_protein_threshold(db.get());
        ASSERT_NE(thresh, nullptr);
        unsigned long rows, cols;
        zorva_matrix_dimensions(thresh, &rows, &cols);
        ASSERT_EQ(rows, c.thresholds.size());
        for (unsigned long i = 0; i < rows; ++i)
            EXPECT_EQ(zorva_matrix_get(thresh, i, 0), c.thresholds[i]);
    }
}

// The control thresholds of the level are loaded when the file exists;
// databases calibrated without them load as before.
TEST(DatabaseLoad, ControlThresholdsAreOptional)
{
    TempDir dir;
    write_database(dir);
    for (int level : {0, 2, 3}) {
        auto db = load_database(dir, level);
        ASSERT_TRUE(db) << zorva_errmsg;
        EXPECT_EQ(zorva_database_control_threshold(db.get()), nullptr) << "level " << level;
    }
    // Only the level 3 file is added, so level 2 must still give null: the file of another level
    // does not stand in.
    write_file(dir.file("control_thresh_e3"), matrix_text({1.5, 0.5}));
    for (int level : {0, 2, 3}) {
        auto db = load_database(dir, level);
        ASSERT_TRUE(db) << zorva_errmsg;
        const zorva_matrix *control = zorva_database_control_threshold(db.get());
        if (level != 3) {
            EXPECT_EQ(control, nullptr) << "level " << level;
            continue;
        }
        ASSERT_NE(control, nullptr);
        unsigned long rows, cols;
        zorva_matrix_dimensions(control, &rows, &cols);
        ASSERT_EQ(rows, 2u);
        EXPECT_EQ(zorva_matrix_get(control, 0, 0), 1.5);
        EXPECT_EQ(zorva_matrix_get(control, 1, 0), 0.5);
    }
    // Null alone also means that there are no control thresholds, so zorva_errno has to tell a
    // refused argument from that case.
    EXPECT_EQ(zorva_database_control_threshold(nullptr), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
}

TEST(DatabaseLoad, BinaryEcurvesAsTheBuilderStoresThem)
{
    TempDir dir;
    write_database(dir);
    // Converts each curve in place: the gzip text is loaded in full before the binary form is
    // written over the same name. The database load below must then ask for ZORVA_ECURVE_BINARY,
    // as the caller states the format.
    for (const char *name : {"fwd.ecurve", "rev.ecurve"}) {
        owner<zorva_ecurve, zorva_ecurve_destroy> ecurve(
            zorva_ecurve_load(ZORVA_ECURVE_PLAIN, ZORVA_IO_GZIP, "%s/%s", dir.path().c_str(), name));
        ASSERT_TRUE(ecurve) << zorva_errmsg;
        ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/%s",
                                     dir.path().c_str(), name),
                  0)
            << zorva_errmsg;
    }
    // Level 0 needs no threshold files.
    testutil::fs::remove(dir.file("prot_thresh_e2"));
    testutil::fs::remove(dir.file("prot_thresh_e3"));
    auto db = load_database(dir, 0, ZORVA_ECURVE_BINARY);
    ASSERT_TRUE(db) << zorva_errmsg;
    EXPECT_EQ(zorva_database_protein_threshold(db.get()), nullptr);
    EXPECT_EQ(family_at(zorva_database_ecurve_forward(db.get()), "CAAAAAKLMNPQRSTVWY"), 2);
    EXPECT_EQ(family_at(zorva_database_ecurve_reverse(db.get()), "AAAAAAKLMNPQRSTVWY"), 1);
}

// Mapped, the uncompressed ecurves answer as loaded ones; compressed ones
// are refused with the file named.
TEST(DatabaseMap, MapsUncompressedEcurvesAndRefusesCompressedOnes)
{
    TempDir dir;
    write_database(dir);
    // Tried first on the curves as written, compressed. Both are unfit for mapping, and the
    // message must name the forward one.
    database_ptr gzip_db(zorva_database_map(dir.path().c_str(), 2));
    EXPECT_FALSE(gzip_db);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_NE(std::string(zorva_errmsg).find(dir.file("fwd.ecurve")), std::string::npos) << zorva_errmsg;
    for (const char *name : {"fwd.ecurve", "rev.ecurve"}) {
        std::unique_ptr<zorva_ecurve, decltype(&zorva_ecurve_destroy)> ecurve(
            zorva_ecurve_load(ZORVA_ECURVE_PLAIN, ZORVA_IO_GZIP, "%s/%s", dir.path().c_str(), name),
            zorva_ecurve_destroy);
        ASSERT_TRUE(ecurve) << zorva_errmsg;
        // Replaces the compressed file with one that can be mapped, under the same name. The idmap
        // stays compressed, since only the curves are mapped.
        ASSERT_EQ(zorva_ecurve_mmap_store(ecurve.get(), "%s/%s", dir.path().c_str(), name), 0);
    }
    database_ptr db(zorva_database_map(dir.path().c_str(), 2));
    ASSERT_TRUE(db) << zorva_errmsg;
    // A descriptor of 0 or more shows that the curve is really mapped; the lookups below would
    // pass for a curve read into memory too.
    EXPECT_GE(zorva_database_ecurve_forward(db.get())->mmap_fd, 0);
    EXPECT_EQ(family_at(zorva_database_ecurve_forward(db.get()), "AAAAAAKLMNPQRSTVWY"), 0);
    EXPECT_EQ(family_at(zorva_database_ecurve_forward(db.get()), "CAAAAAKLMNPQRSTVWY"), 2);
    EXPECT_EQ(family_at(zorva_database_ecurve_reverse(db.get()), "AAAAAAKLMNPQRSTVWY"), 1);
    EXPECT_STREQ(zorva_idmap_str(zorva_database_idmap(db.get()), 2), "gamma");
    EXPECT_NE(zorva_database_protein_threshold(db.get()), nullptr);
}

// The empty directory proves the order: a load that opened files first would report a missing file
// instead of the level. 1 is refused here although it is a valid ORF level for models.
TEST(DatabaseLoad, InvalidLevelsFailBeforeAnyFileIsRead)
{
    TempDir complete, empty;
    write_database(complete);
    for (int level : {1, -1, 4, -2147483647}) {
        for (const TempDir *dir : {&complete, &empty}) {
            zorva_errno = ZORVA_SUCCESS;
            EXPECT_FALSE(load_database(*dir, level)) << level;
            EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
            EXPECT_STREQ(zorva_errmsg, "protein threshold level must be 0, 2, or 3");
        }
    }
}

// Every handler call, with the thread it came from.
struct handler_calls {
    struct call {
        int num;
        std::string msg, loc;
        std::thread::id thread;
    };
    // The curves are read side by side, so calls might arrive from several threads at once; the
    // lock keeps the vector whole if they do.
    std::mutex mutex;
    std::vector<call> calls;

    // Static to fit the library's plain function pointer; the object comes back through the
    // context given to zorva_error_set_handler. The texts are copied into strings, so they stay
    // readable after the handler returns.
    static void record(zorva_error_code num, const char *msg, const char *loc, void *context)
    {
        auto *self = static_cast<handler_calls *>(context);
        const std::lock_guard lock(self->mutex);
        self->calls.push_back({num, msg, loc, std::this_thread::get_id()});
    }
};

// Each case breaks one or more files; the error is the first broken file's in
// load order (thresholds, map, forward, reverse), and nothing loaded before
// it is leaked (the sanitizer build checks for leaks). The two ecurves are
// read side by side, yet the handler hears of one failure only, on the
// calling thread.
TEST(DatabaseLoad, FailsOnTheFirstBrokenFileInLoadOrder)
{
    // The word itself is well formed, with prefix and suffix all A, but x stands where the family
    // number belongs.
    const std::string bad_ecurve = ">> alphabet: ACDEFGHIKLMNPQRSTVWY\n>AAAAAA\nAAAAAAAAAAAA x\n.\n";
    // Where both curves are broken the forward error must win, whichever reader fails first. The
    // same holds for the earlier steps: with thresholds and idmap both missing at level 3, only
    // prot_thresh_e3 is reported.
    const std::vector<broken_directory> cases = {
        {"reverse ecurve missing", {{"rev.ecurve", ""}}, 0, ZORVA_ERRNO, "rev.ecurve"},
        {"reverse ecurve malformed", {{"rev.ecurve", bad_ecurve}}, 2, ZORVA_EINVAL, "invalid family identifier"},
        {"forward ecurve missing", {{"fwd.ecurve", ""}}, 0, ZORVA_ERRNO, "fwd.ecurve"},
        {"both ecurves missing", {{"rev.ecurve", ""}, {"fwd.ecurve", ""}}, 0, ZORVA_ERRNO, "fwd.ecurve"},
        {"forward missing, reverse malformed", {{"fwd.ecurve", ""}, {"rev.ecurve", bad_ecurve}}, 0, ZORVA_ERRNO,
         "fwd.ecurve"},
        {"forward malformed, reverse missing", {{"fwd.ecurve", bad_ecurve}, {"rev.ecurve", ""}}, 0, ZORVA_EINVAL,
         "invalid family identifier"},
        {"map broken, ecurves missing", {{"idmap", "[2]\nx\n"}, {"fwd.ecurve", ""}, {"rev.ecurve", ""}}, 0,
         ZORVA_EINVAL, "unexpected end of file"},
        {"map missing", {{"idmap", ""}}, 3, ZORVA_ERRNO, "idmap"},
        {"level 3 thresholds missing", {{"prot_thresh_e3", ""}, {"idmap", ""}}, 3, ZORVA_ERRNO, "prot_thresh_e3"},
        {"level 2 thresholds malformed", {{"prot_thresh_e2", "[2, 1]\n1.0\n"}}, 2, ZORVA_EINVAL,
         "invalid value or EOF"},
        {"control thresholds malformed", {{"control_thresh_e2", "[2, 1]\n1.0\n"}}, 2, ZORVA_EINVAL,
         "invalid value or EOF"},
    };
    for (const broken_directory &c : cases) {
        TempDir dir;
        write_database(dir);
        change_files(dir, c.files);
        handler_calls handler;
        // Set only once the directory is ready and removed right after the load, because handler
        // lives for one pass of the loop and the library would otherwise keep a dangling context.
        zorva_error_set_handler(handler_calls::record, &handler);
        zorva_errno = ZORVA_SUCCESS;
        EXPECT_FALSE(load_database(dir, c.level)) << c.what;
        zorva_error_set_handler(nullptr, nullptr);
        SCOPED_TRACE(c.what);
        expect_error(c.code, c.message_part);
        // Stops the test unless there was exactly one call, as calls[0] is read next; a second
        // call would mean that both readers' failures came through.
        ASSERT_EQ(handler.calls.size(), 1u);
        EXPECT_EQ(handler.calls[0].num, zorva_errno);
        EXPECT_EQ(handler.calls[0].msg, zorva_errmsg);
        EXPECT_EQ(handler.calls[0].loc, zorva_errloc);
        EXPECT_EQ(handler.calls[0].thread, std::this_thread::get_id());
    }
}

TEST(DatabaseLoad, RefusesFamiliesTheMapDoesNotName)
{
    struct Case {
        std::vector<zorva_family> fwd, rev;
        const char *idmap;
        const char *message; // null: loads
    };
    // Three names cover families 0 to 2, so 3 is the first one refused. In the second case 5, 7
    // and 4 are all outside, and the message names the largest, 7. An empty map refuses even
    // family 0, yet loads with curves that hold no families.
    const std::vector<Case> cases = {
        {{0, 3}, {1}, "[3]\na\nb\nc\n", "family 3 not in idmap"},
        {{5}, {7, 4}, "[3]\na\nb\nc\n", "family 7 not in idmap"},
        {{0}, {}, "[0]\n", "family 0 not in idmap"},
        {{}, {}, "[0]\n", nullptr},
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_database(dir);
        write_file(dir.file("idmap"), c.idmap);
        write_file(dir.file("fwd.ecurve"), plain_ecurve(c.fwd));
        write_file(dir.file("rev.ecurve"), plain_ecurve(c.rev));
        zorva_errno = ZORVA_SUCCESS;
        auto db = load_database(dir, 0);
        if (!c.message) {
            EXPECT_TRUE(db) << zorva_errmsg;
            continue;
        }
        EXPECT_FALSE(db) << c.message;
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_STREQ(zorva_errmsg, c.message);
    }
}

// The accessor for control thresholds is tried with null in ControlThresholdsAreOptional; the four
// here are also held to the exact message and to naming themselves in the error location.
TEST(DatabaseLoad, AccessorsRefuseNull)
{
    const char *msg = "database parameter must not be NULL";
    expect_null_argument_error(zorva_database_ecurve_forward, "zorva_database_ecurve_forward", msg);
    expect_null_argument_error(zorva_database_ecurve_reverse, "zorva_database_ecurve_reverse", msg);
    expect_null_argument_error(zorva_database_idmap, "zorva_database_idmap", msg);
    expect_null_argument_error(zorva_database_protein_threshold, "zorva_database_protein_threshold", msg);
    zorva_database_destroy(nullptr);
}

} // namespace
