#include "libzorva/features.h"
#include "libzorva/io.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

TEST(FeaturesTest, ReportsWhatTheLibraryWasBuiltWith)
{
    EXPECT_STREQ(zorva_features_version(), "1.2.0");
    EXPECT_TRUE(zorva_features_zlib());
    EXPECT_STREQ(zorva_features_zlib_version(), ZLIB_VERSION);
    EXPECT_TRUE(zorva_features_mmap());
    // The tests are built by the same compiler with OpenMP on, as the library is.
    EXPECT_EQ(zorva_features_openmp(), _OPENMP);
    EXPECT_GE(zorva_features_openmp(), 200505);
}

// The report as written through a stream of the given type and read back.
std::string printed(zorva_io_type type, const std::string &path)
{
    zorva_io_stream *out = zorva_io_open("w", type, "%s", path.c_str());
    EXPECT_NE(out, nullptr);
    if (!out)
        return {};
    zorva_features_print(out);
    EXPECT_EQ(zorva_io_close(out), 0);

    zorva_io_stream *in = zorva_io_open("r", ZORVA_IO_GZIP, "%s", path.c_str());
    EXPECT_NE(in, nullptr);
    std::string text;
    char *line = nullptr;
    size_t n = 0;
    while (in && zorva_io_getline(&line, &n, in) >= 0)
        text += line;
    std::free(line);
    zorva_io_close(in);
    return text;
}

TEST(FeaturesTest, PrintWritesFourAlignedLines)
{
    // Values of lines 2 to 4 start in the ninth column.
    const std::string expected = std::string("libzorva version 1.2.0\n") + "zlib:   " + ZLIB_VERSION + "\n" +
                                 "OpenMP: " + std::to_string(_OPENMP) + "\n" + "mmap:   yes\n";
    testutil::TempDir dir;
    for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
        SCOPED_TRACE(type);
        const std::string path = dir.file("report");
        const std::string text = printed(type, path);
        EXPECT_EQ(text, expected);
        if (type == ZORVA_IO_GZIP) {
            EXPECT_NE(testutil::read_file(path), expected); // really compressed
        }
    }
}

} // namespace
