// make_classify_data DIR: the classifying programs' test database and model
// in DIR/db and DIR/model (see classify_data.h).
#include "classify_data.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 1;
    }
    try {
        std::filesystem::remove_all(argv[1]);
        classify_data::write(argv[1], classify_data::make_sequences());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
