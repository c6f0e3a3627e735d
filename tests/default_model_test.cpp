// The committed default model is exactly what its build script makes from
// the committed reference tables. A full calibration: labelled slow.

#include "testutil.h"

using namespace testutil;

TEST(DefaultModel, RebuildsByteForByte)
{
    TempDir dir;
    const std::string out = dir.file("model");
    const RunResult r = run("sh " + shell_quote(source_path("data/model/build.sh")) + " " +
                            shell_quote(program("zorva-makemodel")) + " " + shell_quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"alphabet", "substmat", "codon_scores", "aa_probs", "orf_thresh_e1", "orf_thresh_e2"}) {
        const std::string built = read_file(out + "/" + name);
        ASSERT_FALSE(built.empty()) << name;
        EXPECT_TRUE(built == read_file(source_path("data/model/") + name)) << name << " differs";
    }
}
