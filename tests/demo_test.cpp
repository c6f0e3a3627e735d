// Regression guard on the demo set: a database built from the demo training
// proteins with the default model (full calibration, hence labelled slow)
// classifies the demo proteins and reads about as well as it did when the
// figures in the README were measured. The bounds are those figures with a
// margin, not tuned to pass.

#include "testutil.h"

#include <map>
#include <set>
#include <sstream>

using namespace testutil;

namespace {

struct quality {
    double precision = 0;     // correct results over all results
    double recall = 0;        // sequences of known families that got their family
    double negative_rate = 0; // sequences of no training family with any result
};

std::map<std::string, std::string> read_truth(const std::string &path)
{
    std::istringstream in(read_file(path));
    std::map<std::string, std::string> truth;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        truth[line.substr(0, comma)] = line.substr(comma + 1);
    }
    return truth;
}

// Result lines "header,family" against the truth table.
quality evaluate(const std::string &results, const std::map<std::string, std::string> &truth)
{
    std::set<std::pair<std::string, std::string>> predicted;
    std::set<std::string> hit;
    std::istringstream in(results);
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.find(',');
        predicted.emplace(line.substr(0, comma), line.substr(comma + 1));
        hit.insert(line.substr(0, comma));
    }
    size_t correct = 0, positives = 0, found = 0, negatives = 0, negative_hits = 0;
    for (const auto &[id, family] : predicted) {
        const auto t = truth.find(id);
        correct += t != truth.end() && t->second == family;
    }
    for (const auto &[id, family] : truth) {
        if (family.empty()) {
            ++negatives;
            negative_hits += hit.count(id);
        } else {
            ++positives;
            found += predicted.count({id, family});
        }
    }
    quality q;
    q.precision = predicted.empty() ? 0 : double(correct) / double(predicted.size());
    q.recall = positives ? double(found) / double(positives) : 0;
    q.negative_rate = negatives ? double(negative_hits) / double(negatives) : 0;
    return q;
}

} // namespace

TEST(Demo, ClassifiesTheDemoSetAsWellAsMeasured)
{
    TempDir dir;
    const std::string model = shell_quote(source_path("data/model"));
    const std::string db = shell_quote(dir.file("db"));
    const RunResult built = run(program("zorva-makedb") + " " + model + " " +
                                shell_quote(source_path("data/demo/train.fasta")) + " " + db);
    ASSERT_EQ(built.status, 0) << built.err;

    const struct {
        const char *program;
        const char *input;
        const char *truth;
        double min_precision, min_recall, max_negative_rate;
    } cases[] = {
        // Measured: precision 91.2 %, recall 92.2 %, no negative with a result.
        {"zorva-prot", "query_prot.fasta", "query_prot.truth.csv", 0.86, 0.86, 0.05},
        // Measured: 99.2 %, 97.0 %, 1 of 200.
        {"zorva-dna", "reads_150.fasta", "reads_150.truth.csv", 0.94, 0.92, 0.05},
        // Measured: 97.0 %, 96.5 %, none.
        {"zorva-dna", "reads_250.fasta", "reads_250.truth.csv", 0.92, 0.91, 0.05},
    };
    for (const auto &c : cases) {
        const RunResult r = run(program(c.program) + " -p -F hf " + db + " " + model + " " +
                                shell_quote(source_path(std::string("data/demo/") + c.input)));
        ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
        const quality q = evaluate(r.out, read_truth(source_path(std::string("data/demo/") + c.truth)));
        EXPECT_GE(q.precision, c.min_precision) << c.input;
        EXPECT_GE(q.recall, c.min_recall) << c.input;
        EXPECT_LE(q.negative_rate, c.max_negative_rate) << c.input;
    }
}
