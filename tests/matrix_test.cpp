/*
 * Exercises the zorva matrix calls from creation through text files and back, and checks how they
 * refuse bad sizes, headers, values and paths. Results are read through dims and flat, so a
 * comparison covers both the shape and the row-major order of the values. On disk a matrix is a
 * "[rows, columns]" line followed by one value per line, written plain or gzip-compressed. Failure
 * shows as a null matrix or -1, with the reason in zorva_errno and zorva_errmsg; these outlive a
 * call, so tests that depend on the code being fresh reset it just before the call under test.
 */
#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

using Matrix = owner<zorva_matrix, zorva_matrix_destroy>;

// Both sizes come back through out-parameters, and packing them in a pair lets a single EXPECT_EQ
// compare the whole shape.
std::pair<unsigned long, unsigned long> dims(const zorva_matrix *m)
{
    unsigned long rows = 0, cols = 0;
    zorva_matrix_dimensions(m, &rows, &cols);
    return {rows, cols};
}

// All values in row-major order.
std::vector<double> flat(const zorva_matrix *m)
{
    const auto [rows, cols] = dims(m);
    std::vector<double> out;
    for (unsigned long r = 0; r < rows; ++r)
        for (unsigned long c = 0; c < cols; ++c)
            out.push_back(zorva_matrix_get(m, r, c));
    return out;
}

// Returns the decompressed content. A file that can't be opened gives an empty string, and a read
// error ends the loop just as the end of the file does, so a failure here shows up as a text
// mismatch in the caller.
std::string gunzip(const std::string &path)
{
    gzFile gz = gzopen(path.c_str(), "rb");
    std::string out;
    char buf[4096];
    int n;
    while (gz && (n = gzread(gz, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    if (gz)
        gzclose(gz);
    return out;
}

TEST(Matrix, CreateShapesAndValues)
{
    // Holds twelve values although most cases need fewer: create takes just the first rows * cols
    // of them, so 2x3 must give 1 to 6. A null pointer instead of values asks for a matrix of
    // zeros.
    const double v[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const struct {
        unsigned long rows, cols;
        const double *values;
        unsigned long want_rows, want_cols;
        std::vector<double> want;
    } cases[] = {
        {1, 5, v, 5, 1, {1, 2, 3, 4, 5}}, // a row request becomes a column
        {5, 1, v, 5, 1, {1, 2, 3, 4, 5}},
        {1, 1, v, 1, 1, {1}},
        {2, 3, v, 2, 3, {1, 2, 3, 4, 5, 6}},
        {3, 4, nullptr, 3, 4, std::vector<double>(12, 0.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        Matrix m(zorva_matrix_create(c.rows, c.cols, c.values));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(dims(m.get()), std::make_pair(c.want_rows, c.want_cols));
        EXPECT_EQ(flat(m.get()), c.want);
    }

    // Row 0 reaches every element by its flat index; set and get agree.
    Matrix m(zorva_matrix_create(3, 4, v));
    // With 4 columns, (0, 9) and (2, 1) are the same element, since 2 * 4 + 1 = 9, and v[9] is 10.
    // The set at (1, 3) below likewise lands on flat index 1 * 4 + 3 = 7.
    EXPECT_EQ(zorva_matrix_get(m.get(), 0, 9), 10.0);
    EXPECT_EQ(zorva_matrix_get(m.get(), 2, 1), 10.0);
    zorva_matrix_set(m.get(), 1, 3, -0.25);
    EXPECT_EQ(zorva_matrix_get(m.get(), 0, 7), -0.25);
    // Destroying a null matrix must be harmless.
    zorva_matrix_destroy(nullptr);
}

TEST(Matrix, CreateRefusesZeroAndOverflowingSizes)
{
    // The sizes assume a 64-bit unsigned long. In the last case the element count 2^61 still fits,
    // but at 8 bytes each the size is 2^64, which wraps to exactly 0, so checking the count alone
    // would let it through.
    const struct {
        unsigned long rows, cols;
        const char *message;
    } cases[] = {
        {0, 3, "invalid matrix size"},
        {3, 0, "invalid matrix size"},
        {1, 0, "invalid matrix size"},
        {ULONG_MAX, 2, "matrix too large"},      // element count overflows
        {1ul << 62, 1, "matrix too large"},      // byte count overflows
        {1ul << 31, 1ul << 30, "matrix too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        // Reset for each case, otherwise the code left by the previous case would satisfy the
        // check.
        zorva_errno = ZORVA_SUCCESS;
        EXPECT_EQ(zorva_matrix_create(c.rows, c.cols, nullptr), nullptr);
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_STREQ(zorva_errmsg, c.message);
    }
}

TEST(Matrix, StoreWritesHeaderAndSixDecimals)
{
    TempDir dir;
    const double v[] = {0.5, 1e-7, -2, 1234.5678901, 0.0000004, 3.0000005};
    Matrix m(zorva_matrix_create(2, 3, v));
    ASSERT_EQ(zorva_matrix_store(m.get(), ZORVA_IO_STDIO, "%s/%s", dir.path().c_str(), "m"), 0);
    EXPECT_EQ(read_file(dir.file("m")),
              "[2, 3]\n0.500000\n0.000000\n-2.000000\n1234.567890\n0.000000\n3.000001\n");

    // The 1x2 request is held as a column, so the header written is "[2, 1]".
    Matrix vec(zorva_matrix_create(1, 2, v));
    ASSERT_EQ(zorva_matrix_store(vec.get(), ZORVA_IO_GZIP, "%s", dir.file("v.gz").c_str()), 0);
    EXPECT_EQ(gunzip(dir.file("v.gz")), "[2, 1]\n0.500000\n0.000000\n");
}

TEST(Matrix, RoundTripRoundsToSixDecimals)
{
    TempDir dir;
    std::vector<double> v;
    // The first term spreads values over about -13.5 to 13.5; the i * 1e-8 adds digits beyond the
    // sixth decimal, which the store has to round away. For i = 1 it is 419 / 37 + 1e-8.
    for (int i = 0; i < 300; ++i)
        v.push_back((i * 7919 % 1000 - 500) / 37.0 + i * 1e-8);
    const struct {
        unsigned long rows, cols;
        zorva_io_type type;
    } cases[] = {{20, 15, ZORVA_IO_STDIO}, {20, 15, ZORVA_IO_GZIP}, {1, 300, ZORVA_IO_GZIP}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " type " +
                     std::to_string(c.type));
        Matrix m(zorva_matrix_create(c.rows, c.cols, v.data()));
        // Every case writes to the same path, so a store also has to replace what the previous
        // case left there.
        const std::string path = dir.file("rt");
        ASSERT_EQ(zorva_matrix_store(m.get(), c.type, "%s", path.c_str()), 0);
        Matrix back(zorva_matrix_load(c.type, "%s", path.c_str()));
        ASSERT_NE(back, nullptr) << zorva_errmsg;
        EXPECT_EQ(dims(back.get()), dims(m.get()));
        const std::vector<double> got = flat(back.get());
        ASSERT_EQ(got.size(), v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            char text[64];
            // The expected value is the original printed with six decimals and parsed again, so
            // the comparison can be exact. The looser check after it bounds the loss by half a
            // unit of the sixth decimal.
            std::snprintf(text, sizeof text, "%.6f", v[i]);
            EXPECT_EQ(got[i], std::strtod(text, nullptr)) << i;
            EXPECT_NEAR(got[i], v[i], 5e-7);
        }
    }
}

TEST(Matrix, LoadAcceptsTolerantText)
{
    // Loading stops after rows * columns values, which is why the 99 is never looked at, and a
    // "[1, 4]" header follows the same row-to-column rule as create.
    const struct {
        const char *name;
        std::string text;
        unsigned long rows, cols;
        std::vector<double> values;
    } cases[] = {
        {"plain", "[2, 3]\n1\n2\n3\n4\n5\n6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"no blanks", "[2,3]\n1\n2\n3\n4\n5\n6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"blanks around comma", "[3 , 1]\n1\n2\n3\n", 3, 1, {1, 2, 3}},
        {"no closing bracket", "[2,3\n1\n2\n3\n4\n5\n6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"extra value ignored", "[2, 1]\n1\n2\n99\n", 2, 1, {1, 2}},
        {"trailing text on a value", "[1, 1]\n1.5 and more\n", 1, 1, {1.5}},
        {"leading blanks and exponent", "[2, 1]\n   -2e3\n\t0.25\n", 2, 1, {-2000, 0.25}},
        {"row header becomes a column", "[1, 4]\n4\n3\n2\n1\n", 4, 1, {4, 3, 2, 1}},
        {"last value without newline", "[1, 2]\n7\n8", 2, 1, {7, 8}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("m"), c.text);
        // Read the way the programs read: uncompressed text through gzip.
        Matrix m(zorva_matrix_load(ZORVA_IO_GZIP, "%s", dir.file("m").c_str()));
        ASSERT_NE(m, nullptr) << zorva_errmsg;
        EXPECT_EQ(dims(m.get()), std::make_pair(c.rows, c.cols));
        EXPECT_EQ(flat(m.get()), c.values);
    }
}

// Every value line gives the double that sscanf's "%lf" gives, bit for bit:
// the digits of model files with and without exponents, the shortest and
// longest roundings, what overflows or underflows, and the forms only
// strtod knows (a leading plus, hexadecimal, inf, nan, a dangling exponent).
TEST(Matrix, LoadReadsEveryValueAsScanfDoes)
{
    // Some lines convert only in part: "1-2" stops at the second sign and gives 1.
    const char *lines[] = {
        "5.373561", "-0", "0", "-2.250000", "1e+05", "1E-05", "123456789012345678901234567890",
        "0.1", "2.2250738585072011e-308", "4.9406564584124654e-324", "1.7976931348623157e308",
        "0.30000000000000004441", "9007199254740993", ".5", "5.", "1e400", "-1e400", "1e-400",
        "+1.5", "0x1p3", "inf", "-nan", "1.5e", "1.5e+", "1-2", "  7.25  ", "3\r",
    };
    // The row count is taken from the array, so the header stays right when a line is added.
    std::string text = "[";
    text.append(std::to_string(std::size(lines))).append(", 1]\n");
    for (const char *line : lines)
        text.append(line).append("\n");
    TempDir dir;
    write_file(dir.file("m"), text);
    Matrix m(zorva_matrix_load(ZORVA_IO_GZIP, "%s", dir.file("m").c_str()));
    ASSERT_NE(m, nullptr) << zorva_errmsg;
    const std::vector<double> got = flat(m.get());
    ASSERT_EQ(got.size(), std::size(lines));
    for (size_t i = 0; i < got.size(); i++) {
        double want = 0;
        ASSERT_EQ(std::sscanf(lines[i], "%lf", &want), 1) << lines[i];
        // Comparing bytes tells -0 from 0 and lets a NaN match itself; == would do neither.
        EXPECT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << lines[i] << ": " << got[i] << " for " << want;
    }
}

TEST(Matrix, LoadRefusesBadText)
{
    // A blank line counts as a bad value instead of being skipped. The two overflow headers hold
    // 2^64 - 1, whose double doesn't fit in 64 bits, and 2^62, which fits as a count but not as
    // 8-byte values.
    const struct {
        const char *name;
        std::string text;
        const char *message;
    } cases[] = {
        {"empty file", "", "invalid matrix header"},
        {"no comma", "[3 4]\n1\n", "invalid matrix header"},
        {"no bracket", "3, 4\n1\n", "invalid matrix header"},
        {"one number", "[3]\n1\n2\n3\n", "invalid matrix header"},
        {"zero rows", "[0, 3]\n", "invalid matrix header"},
        {"zero columns", "[3, 0]\n1\n", "invalid matrix header"},
        {"value missing", "[2, 3]\n1\n2\n3\n4\n5\n", "invalid value or EOF"},
        {"not a number", "[2, 1]\n1\nabc\n", "invalid value or EOF"},
        {"blank value line", "[2, 1]\n1\n\n2\n", "invalid value or EOF"},
        {"count overflows", "[18446744073709551615, 2]\n", "matrix too large"},
        {"bytes overflow", "[4611686018427387904, 1]\n", "matrix too large"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("m"), c.text);
        zorva_io_stream *s = zorva_io_open("r", ZORVA_IO_STDIO, "%s", dir.file("m").c_str());
        ASSERT_NE(s, nullptr);
        // Cleared after the open, so the code checked below can only come from the load.
        zorva_errno = ZORVA_SUCCESS;
        EXPECT_EQ(zorva_matrix_loads(s), nullptr);
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_STREQ(zorva_errmsg, c.message);
        // The stream remains the caller's to close even when the load fails.
        zorva_io_close(s);
    }
}

// A header claiming 900 million values (7.2 GB) in a file of a few bytes:
// the load fails on the missing values, having allocated only for the ones
// it read, even where the claimed size could never be allocated.
TEST(MatrixDeathTest, MemoryFollowsTheValuesReadNotTheHeader)
{
    // EXPECT_EXIT runs its block in a child process, so the 1 GiB limit doesn't touch the other
    // tests. The child reports through its exit code and through stderr, which is matched against
    // the message; _Exit ends it without running destructors or exit handlers.
    TempDir dir;
    const std::string path = dir.file("m");
    write_file(path, "[30000, 30000]\n1.5\n2.5\n");
    EXPECT_EXIT(
        {
            testutil::limit_address_space(size_t{1} << 30);
            const bool failed = zorva_matrix_load(ZORVA_IO_GZIP, "%s", path.c_str()) == nullptr;
            std::fprintf(stderr, "%s\n", zorva_errmsg);
            std::_Exit(failed && zorva_errno == ZORVA_EINVAL ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "invalid value or EOF");
}

TEST(Matrix, PathFailuresAreFailures)
{
    TempDir dir;
    EXPECT_EQ(zorva_matrix_load(ZORVA_IO_GZIP, "%s/%s", dir.path().c_str(), "missing"), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
    // The message must carry the path after formatting, not the "%s/%s" pattern.
    EXPECT_EQ(std::string(zorva_errmsg),
              "can't open \"" + dir.file("missing") + "\" with mode \"r\"");

    const double v[] = {1, 2};
    Matrix m(zorva_matrix_create(2, 1, v));
    EXPECT_EQ(zorva_matrix_store(m.get(), ZORVA_IO_STDIO, "%s/no/such/dir", dir.path().c_str()), -1);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);

    // A small matrix fits in the stream's buffer: the full device shows only
    // when the stream is closed, and the store must still fail.
    if (access("/dev/full", W_OK) == 0) {
        for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
            SCOPED_TRACE(type);
            // The text is just 25 bytes before any compression: 7 for the header line and 9 for
            // each value. The writes themselves can therefore succeed, and a store that ignored
            // the result of closing would return 0 here.
            EXPECT_EQ(zorva_matrix_store(m.get(), type, "/dev/full"), -1);
        }
    }
}

} // namespace
