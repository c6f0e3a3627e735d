// Loading database and model directories.
#include "libzorva/error.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"
#include "libzorva/substmat.h"

#include "testutil.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testutil::TempDir;
using testutil::write_file;
using model_ptr = std::unique_ptr<zorva_model, decltype(&zorva_model_destroy)>;

void write_gz(const std::string &path, const std::string &content)
{
    gzFile gz = gzopen(path.c_str(), "wb");
    ASSERT_NE(gz, nullptr) << path;
    ASSERT_EQ(gzwrite(gz, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);
}

void put_file(const TempDir &dir, const std::string &name, const std::string &content, bool compressed)
{
    if (compressed)
        write_gz(dir.file(name), content);
    else
        write_file(dir.file(name), content);
}

std::string matrix_text(const std::vector<double> &values)
{
    std::string text = "[";
    text += std::to_string(values.size()) + ", 1]\n";
    for (double v : values)
        text += std::to_string(v) + "\n";
    return text;
}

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
    std::vector<double> dists(4800, 0.0), codons(64, 0.0);
    dists[1] = 0.25;
    codons[5] = 1.5;
    const auto put = [&](const std::string &name, const std::string &content) {
        put_file(dir, name, content, !plain);
    };
    put("substmat", matrix_text(dists));
    put("codon_scores", matrix_text(codons));
    put("orf_thresh_e1", matrix_text({11.0, 12.0}));
    put("orf_thresh_e2", matrix_text({21.0, 22.0}));
}

model_ptr load_model(const TempDir &dir, int level)
{
    return model_ptr(zorva_model_load(dir.path().c_str(), level), zorva_model_destroy);
}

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

TEST(ModelLoad, FailsOnTheFirstProblemInLoadOrder)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files; // empty content: removed
        int level;
        zorva_error_code code;
        const char *message_part;
    };
    const std::vector<double> too_few(63, 0.0), too_many(65, 0.0);
    const std::vector<Case> cases = {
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
    for (const Case &c : cases) {
        TempDir dir;
        write_model(dir);
        change_files(dir, c.files);
        zorva_errno = ZORVA_SUCCESS;
        EXPECT_FALSE(load_model(dir, c.level)) << c.what;
        SCOPED_TRACE(c.what);
        expect_error(c.code, c.message_part);
    }
}

TEST(ModelLoad, CodonScoresMayHaveAnyShapeOf64Values)
{
    TempDir dir;
    write_model(dir);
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

} // namespace
