// The database and model the classifying programs' tests run on: four
// families of random proteins (testdb.h's scoring), built by
// make_classify_data as a CTest fixture before those tests, so that every
// test run uses a database of the tree it was built from.
#pragma once

#include "testdb.h"

#include <filesystem>
#include <string>
#include <vector>

namespace classify_data {

inline const std::vector<std::string> family_names = {"alpha", "beta", "gamma", "delta"};

struct sequences {
    std::vector<std::string> families; // one protein per family
    std::string unrelated;             // scores far below every threshold
};

inline sequences make_sequences()
{
    testdb::Rng rng(1);
    sequences s;
    for (size_t i = 0; i < family_names.size(); ++i)
        s.families.push_back(testdb::random_text(rng, 600, testdb::alphabet));
    s.unrelated = testdb::random_text(rng, 80, testdb::alphabet);
    return s;
}

// Writes DIR/db and DIR/model.
inline void write(const std::string &dir, const sequences &s)
{
    const std::filesystem::path root(dir);
    std::filesystem::create_directories(root / "db");
    std::filesystem::create_directories(root / "model");
    testdb::write_database((root / "db").string(), family_names, s.families, ZORVA_IO_STDIO);
    testdb::write_model((root / "model").string());
}

} // namespace classify_data
