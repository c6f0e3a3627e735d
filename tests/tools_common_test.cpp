// The programs' shared helpers: argument parsing, header trimming, the
// progress bar, output closing, classifier set-up arguments and the error
// handler that ends a program.
#include "../tools/common.h"
#include "testutil.h"

#include "libzorva/idmap.h"
#include "libzorva/owner_internal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using testutil::read_file;
using testutil::TempDir;

// Pins down the accepted syntax: leading blanks and a sign are fine, anything left after the
// digits is not. A number too large for int is no error but is clamped, so "99999999999" succeeds
// with 2147483647.
TEST(ToolsCommon, ParseInt)
{
    struct Case {
        const char *arg;
        int ok;
        int value;
    };
    const Case cases[] = {
        {"42", 0, 42},       {"  7", 0, 7},       {"-12", 0, -12},   {"+3", 0, 3},
        {"99999999999", 0, 2147483647},           {"-99999999999", 0, -2147483647 - 1},
        {"", -1, 0},         {"5x", -1, 0},       {"5 ", -1, 0},     {" ", -1, 0},
        {"-", -1, 0},        {"0x10", -1, 0},
    };
    for (const Case &c : cases) {
        // No case expects 1234, so finding it afterwards proves that a rejected argument leaves
        // the caller's variable untouched.
        int x = 1234;
        EXPECT_EQ(parse_int(c.arg, &x), c.ok) << '"' << c.arg << '"';
        EXPECT_EQ(x, c.ok == 0 ? c.value : 1234) << '"' << c.arg << '"';
    }
}

// The two parsers accept different sets: protein levels are 0, 2 and 3, ORF levels 0, 1 and 2. The
// preset -7 is no valid level, so it shows whether a refused argument wrote to the output.
TEST(ToolsCommon, ThresholdLevels)
{
    for (const char *level : {"0", "2", "3"}) {
        int x = -7;
        EXPECT_EQ(parse_prot_thresh_level(level, &x), 0);
        EXPECT_EQ(x, std::atoi(level));
    }
    for (const char *level : {"1", "4", "-1", "", "2a"}) {
        int x = -7;
        EXPECT_EQ(parse_prot_thresh_level(level, &x), -1) << level;
        EXPECT_EQ(x, -7);
    }
    for (const char *level : {"0", "1", "2"}) {
        int x = -7;
        EXPECT_EQ(parse_orf_thresh_level(level, &x), 0);
        EXPECT_EQ(x, std::atoi(level));
    }
    for (const char *level : {"3", "-1", "x"}) {
        int x = -7;
        EXPECT_EQ(parse_orf_thresh_level(level, &x), -1) << level;
        EXPECT_EQ(x, -7);
    }
}

TEST(ToolsCommon, TrimHeader)
{
    // The cut falls at the first blank or comma that comes after some other character; separators
    // at the start are kept. In " , \tseq1\rx" the four leading characters stay and the text ends
    // at \r, while "   " has nothing to cut after and stays whole.
    const std::pair<const char *, const char *> cases[] = {
        {"seq1 description", "seq1"}, {"seq1,more", "seq1"},   {"seq1\tx", "seq1"},
        {"seq1", "seq1"},             {" seq1 x", " seq1"},    {",seq1,x", ",seq1"},
        {" , \tseq1\rx", " , \tseq1"}, {"a\vb", "a"},          {"a\fb", "a"},
        {"   ", "   "},
    };
    for (const auto &[in, out] : cases) {
        std::string s = in;
        // Trimming happens in place, so it needs a writable copy. The std::string keeps its old
        // size, which is why the check below compares c_str() and not the string itself.
        trim_header(s.data());
        EXPECT_STREQ(s.c_str(), out) << '"' << in << '"';
    }
}

// The calls form one sequence and their order matters: label, last drawn value and whether a line
// is still open carry over from call to call. A null label means going on with the current bar.
TEST(ToolsCommon, ProgressBar)
{
    TempDir dir;
    const std::string path = dir.file("progress");
    zorva_io_stream *s = zorva_io_open("w", ZORVA_IO_STDIO, "%s", path.c_str());
    ASSERT_TRUE(s);
    progress(s, "load", 10.0);
    progress(s, nullptr, 10.04); // too close to the last drawn value
    // Just far enough from 10.0 to be drawn again, and it appears as 10.1 after rounding to one
    // decimal.
    progress(s, nullptr, 10.05);
    progress(s, nullptr, 37.5);
    progress(s, nullptr, -3); // negative: nothing
    progress(s, nullptr, 100);
    end_progress_line(); // a finished bar ended its line: nothing
    progress(s, nullptr, 100); // finished: nothing until a new label
    progress(s, nullptr, 120);
    progress(s, "two", -1); // only sets the label
    progress(s, nullptr, 50);
    progress(s, "two", 50); // a new label always draws
    end_progress_line(); // ends the open line, once
    end_progress_line();
    // Closing comes before reading, so that text still held in the stream's buffer has reached the
    // file.
    zorva_io_close(s);
    // The bar has 20 places of 5% each and only full ones are marked: 37.5% is 7.5 places and
    // shows 7. Each redraw starts with a carriage return; a line end comes only at 100% or from
    // end_progress_line().
    EXPECT_EQ(read_file(path), "\rload: [##                  ]  10.0%"
                               "\rload: [##                  ]  10.1%"
                               "\rload: [#######             ]  37.5%"
                               "\rload: [####################] 100.0%\n"
                               "\rtwo: [##########          ]  50.0%"
                               "\rtwo: [##########          ]  50.0%\n");
}

// Result fields are written as printf writes them, rounding of halfway
// cases, signed zeros, infinities, NaNs and the longest values included.
TEST(ToolsCommon, AppendedNumbersAreThoseOfPrintf)
{
    // 0.0625 and 0.1875 are exact in binary and lie halfway between two three-digit results;
    // printf rounds them to the even digit, 0.062 and 0.188. -0.0004 must keep its sign and become
    // -0.000.
    std::vector<double> scores = {0.0, -0.0, 0.0005, 0.0015, 0.0625, 0.1875, 2.5625, -2.5625, 1.0625e3,
                                  -0.0004, 0.9995, 999.9995, 1e-320, 1e22, 123456789.0125,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    // Where the written digits come from integer arithmetic on the bits and
    // where that stops: at 2^52 and at the smallest values that can round up.
    for (const double edge : {0x1p52, 0x1p53, 0x1p-11, 0x1p-10, 0x1p-12, 0.0005000000000000001, 4503599627370495.5,
                              std::numeric_limits<double>::denorm_min()}) {
        // Takes each edge with its direct neighbours below and above, in both signs, so that a
        // boundary test off by a single bit shows up.
        for (const double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 1e300)}) {
            scores.push_back(v);
            scores.push_back(-v);
        }
    }
    // A fixed seed, so that a failing value turns up again in the next run.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> usual(-5000.0, 5000.0);
    for (int i = 0; i < 20000; i++)
        scores.push_back(usual(rng) * (i % 2 ? 1.0 : 1e-3));
    for (int i = 0; i < 20000; i++) {
        // Any bit pattern, and values near the scores' usual range with
        // many exactly halfway cases (multiples of 1/2048).
        const uint64_t bits = rng();
        // Copying the bits reaches values no distribution would give, such as subnormals,
        // infinities and NaNs.
        double any;
        std::memcpy(&any, &bits, sizeof(any));
        scores.push_back(any);
        // The cast to a signed type must come before the subtraction, or values below 200000 would
        // wrap to huge unsigned numbers. The result lies within about ±97.7; a numerator of 128
        // gives 0.0625, one of the halfway cases.
        scores.push_back(static_cast<double>(static_cast<int64_t>(rng() % 400000) - 200000) / 2048.0);
    }
    // Room for the longest text: the lowest double takes a sign, 309 digits and ".000", plus the
    // leading x and the terminating zero, 316 bytes in all.
    char expected[400];
    for (double score : scores) {
        // Starting with a character already in the line shows that the number is appended and does
        // not replace what is there.
        std::string line = "x";
        append_score(line, score);
        std::snprintf(expected, sizeof(expected), "x%1.3f", score);
        ASSERT_EQ(line, expected) << score;
    }
    // Covers the step from one digit to two, both sides of the 32-bit limit and the largest value.
    for (unsigned long n : {0ul, 1ul, 9ul, 10ul, 4294967295ul, 4294967296ul, ULONG_MAX, rng(), rng() % 100000}) {
        std::string line = "x";
        append_number(line, n);
        std::snprintf(expected, sizeof(expected), "x%lu", n);
        EXPECT_EQ(line, expected);
    }
}

TEST(ToolsCommon, FamilyLabelFallsBackToTheNumber)
{
    owner<zorva_idmap, zorva_idmap_destroy> map(zorva_idmap_create());
    ASSERT_TRUE(map);
    ASSERT_EQ(zorva_idmap_family(map.get(), "alpha"), 0);
    ASSERT_EQ(zorva_idmap_family(map.get(), "beta"), 1);
    // Eight bytes hold the longest number tested, "65535", with its terminating zero.
    char buf[8];
    EXPECT_STREQ(family_label(map.get(), 1, buf), "beta");
    EXPECT_STREQ(family_label(map.get(), 2, buf), "2"); // first number past the map
    EXPECT_STREQ(family_label(map.get(), 5, buf), "5");
    EXPECT_STREQ(family_label(map.get(), 65535, buf), "65535");
    // Without a map even family 0 is labelled by its number.
    EXPECT_STREQ(family_label(nullptr, 0, buf), "0");
}

TEST(ToolsCommon, CloseOutputReportsLostWrites)
{
    TempDir dir;
    zorva_io_stream *ok = open_write(dir.file("ok.txt").c_str(), ZORVA_IO_STDIO);
    ASSERT_TRUE(ok);
    zorva_io_printf(ok, "data\n");
    EXPECT_EQ(close_output(ok), 0);
    EXPECT_EQ(read_file(dir.file("ok.txt")), "data\n");

    // More than the buffers hold, and incompressible: writes fail before closing.
    std::mt19937 rng(3);
    std::string noise(2 << 20, ' ');
    for (char &c : noise)
        c = static_cast<char>(rng());
    // Writing to /dev/full fails with "no space left on device", which stands for a full disk.
    for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
        zorva_io_stream *full = open_write("/dev/full", type);
        ASSERT_TRUE(full);
        // The result is ignored on purpose: close_output() has to report a write that failed
        // earlier, even if nobody checked it then.
        zorva_io_write(noise.data(), noise.size(), 1, full);
        EXPECT_EQ(close_output(full), -1) << type;
        EXPECT_NE(zorva_errno, ZORVA_SUCCESS);
        EXPECT_NE(std::string(zorva_errmsg).find("failed to write output"), std::string::npos)
            << zorva_errmsg;
    }
}

TEST(ToolsCommon, CreateClassifiersNeedsDatabaseAndModel)
{
    protclass_owner pc;
    dnaclass_owner dc;
    int dummy;
    // The address of an int stands in for a model, which works only as long as the null check
    // comes before any use of the other argument.
    EXPECT_EQ(create_classifiers(pc, &dc, nullptr, reinterpret_cast<zorva_model *>(&dummy), false), -1);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "database parameter must not be NULL");
    EXPECT_EQ(std::string(zorva_errloc).rfind("create_classifiers() [", 0), 0u) << zorva_errloc;
    EXPECT_EQ(create_classifiers(pc, nullptr, reinterpret_cast<zorva_database *>(&dummy), nullptr, true), -1);
    EXPECT_STREQ(zorva_errmsg, "model parameter must not be NULL");
    // Both owners must still be empty after the refused calls.
    EXPECT_EQ(pc, nullptr);
    EXPECT_EQ(dc, nullptr);
}

TEST(ToolsCommon, MakeDir)
{
    TempDir dir;
    const std::string path = dir.file("sub");
    EXPECT_EQ(make_dir(path.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // An existing directory counts as a failure, and the next check shows that missing parents are
    // not created.
    EXPECT_EQ(make_dir(path.c_str()), -1);
    EXPECT_EQ(make_dir(dir.file("no/parents").c_str()), -1);
}

// Runs `body` in a child process with standard error in a file; returns the
// child's exit status (-1 unless it exited) and what it wrote there.
std::pair<int, std::string> in_child(const std::function<void()> &body)
{
    TempDir dir;
    const std::string err = dir.file("stderr");
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
    // and could write it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(err.c_str(), "w", stderr);
        body();
        // Uses _exit so that the child neither runs the test runner's exit handlers nor destroys
        // its copy of dir, which would delete the directory the parent is about to read. Status 99
        // tells a body that returned from one that ended the process with 1.
        _exit(99); // body was expected to end the process
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

// Several threads fail at once: one error line, status 1.
TEST(ToolsCommon, BailEndsTheProcessOnceFromAnyNumberOfThreads)
{
    // Repeated because a race between the threads may not show in a single round.
    for (int round = 0; round < 5; ++round) {
        const auto [status, err] = in_child([] {
            zorva_error_set_handler(errhandler_bail, nullptr);
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&go, i] {
                    // All threads spin here until go is set, so that their errors fall as close
                    // together as possible.
                    while (!go)
                        ;
                    zorva_errorf(ZORVA_EINVAL, "failure %d", i);
                });
            go = true;
            // If the handler failed to end the process, the joins would finish, the body would
            // return and the status would be 99 instead of 1.
            for (auto &t : threads)
                t.join();
        });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(": invalid argument\n"), std::string::npos) << err;
    }
}

// The registered output is finished (here: a gzip file) and a write in
// progress under lock_output is completed before the process ends.
TEST(ToolsCommon, BailFinishesTheOutputAfterTheCurrentWrite)
{
    TempDir dir;
    const std::string path = dir.file("out.gz");
    const auto [status, err] = in_child([&path] {
        zorva_error_set_handler(errhandler_bail, nullptr);
        zorva_io_stream *out = open_write(path.c_str(), ZORVA_IO_GZIP);
        bail_set_output(out);
        zorva_io_printf(out, "first line\n");
        std::atomic<bool> writing{false};
        std::thread writer([&] {
            auto lock = lock_output();
            zorva_io_printf(out, "second ");
            // Set while the lock is held and the line is half written; the sleep then leaves the
            // main thread time to raise its error in that gap.
            writing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            zorva_io_printf(out, "line\n");
        });
        while (!writing)
            ;
        // The handler has to wait for the writer's lock before it finishes the gzip stream.
        // Without that wait, "second " could be cut off from "line".
        zorva_errorf(ZORVA_EIO, "reader failed");
        writer.join();
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("reader failed: I/O error\n"), std::string::npos) << err;
    // Unpacking with the gzip program also checks the end of the stream: a file that was never
    // finished would give a nonzero status.
    const auto unpacked = testutil::run("gzip -dc " + testutil::shell_quote(path));
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, "first line\nsecond line\n");
}

} // namespace

// The command-line helpers end the program with the fixed message and
// status 1 on a bad argument, and return the value otherwise.
TEST(ToolsCommon, OptionArguments)
{
    // Valid arguments return normally, so these run in the test process itself; the failing ones
    // below need a child because they end the process.
    EXPECT_EQ(positive_int_option("7", "unused"), 7);
    EXPECT_EQ(prot_thresh_option("2"), 2);
    EXPECT_EQ(orf_thresh_option("0"), 0);
    struct Case {
        std::function<void()> parse;
        const char *message;
    };
    // "0" is a well-formed number but not positive, and "3y" is no number at all; both lead to the
    // message the caller passed in. The threshold options bring their own messages.
    const Case cases[] = {
        {[] { positive_int_option("0", "-x requires a positive integer"); }, "-x requires a positive integer\n"},
        {[] { positive_int_option("3y", "-x requires a positive integer"); }, "-x requires a positive integer\n"},
        {[] { prot_thresh_option("1"); }, "-P argument must be 0, 2 or 3\n"},
        {[] { orf_thresh_option("3"); }, "-O argument must be 0, 1 or 2\n"},
        {[] { usage_error("no operands"); }, "no operands\n"},
    };
    for (const Case &c : cases) {
        const auto [status, err] = in_child(c.parse);
        EXPECT_EQ(status, 1) << c.message;
        // Compares the whole of standard error, so any extra prefix or usage text would fail the
        // test.
        EXPECT_EQ(err, c.message);
    }
}

TEST(ToolsCommon, InputPathsDefaultToStandardInput)
{
    const char *argv[] = {"prog", "db", "a.fa", "b.fa"};
    const auto named = input_paths(4, argv, 2);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_STREQ(named[0], "a.fa");
    EXPECT_STREQ(named[1], "b.fa");
    // The last argument is the index of the first operand. When it equals argc no operands are
    // left, and the single path "-" is returned.
    const auto none = input_paths(4, argv, 4);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_STREQ(none[0], "-");
}

TEST(ToolsCommon, ForEachSequenceSaysHowTheInputEnded)
{
    TempDir dir;
    testutil::write_file(dir.file("two.fa"), ">a\nAC\n>b\nGT\n");
    testutil::write_file(dir.file("empty.fa"), "");
    testutil::write_file(dir.file("bad.fa"), "not a sequence file\n");
    std::vector<std::string> seen;
    // The callback's result decides whether reading goes on: true asks for the next sequence,
    // false stops.
    auto collect = [&](const zorva_sequence &seq) {
        seen.push_back(std::string(seq.header) + "=" + seq.data);
        return true;
    };
    EXPECT_EQ(for_each_sequence(dir.file("two.fa").c_str(), collect), input_end::done);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=AC", "b=GT"}));
    seen.clear();
    // An empty file is a normal end without any sequence, unlike the malformed one below, which
    // opens but fails on reading.
    EXPECT_EQ(for_each_sequence(dir.file("empty.fa").c_str(), collect), input_end::done);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(for_each_sequence(dir.file("bad.fa").c_str(), collect), input_end::read_failed);
    EXPECT_NE(zorva_errno, ZORVA_SUCCESS);

    int calls = 0;
    // The first call makes calls 1, and 1 < 1 is false, so reading stops there although the file
    // holds a second sequence.
    EXPECT_EQ(for_each_sequence(dir.file("two.fa").c_str(), [&](const zorva_sequence &) { return ++calls < 1; }),
              input_end::stopped);
    EXPECT_EQ(calls, 1);

    // Cleared first, so that the ENOENT checked below must come from this call.
    errno = 0;
    EXPECT_EQ(for_each_sequence(dir.file("missing.fa").c_str(), collect), input_end::open_failed);
    EXPECT_EQ(errno, ENOENT);
}

// Each -o/-z opens its file at once; only the last one is current. Whether
// the replaced ones are closed shows in a replaced gzip output: closed, it
// holds an empty member; kept open, nothing has been written to it yet.
TEST(ToolsCommon, OutputOptionKeepsTheLastOutput)
{
    for (bool close_replaced : {true, false}) {
        TempDir dir;
        output_option output(close_replaced);
        EXPECT_TRUE(output.stream->stdstream);
        // An option letter other than the output ones is refused, which lets the caller handle it
        // itself.
        EXPECT_FALSE(output.handle('n', "ignored"));
        ASSERT_TRUE(output.handle('z', dir.file("first.gz").c_str()));
        ASSERT_TRUE(output.handle('o', dir.file("second.txt").c_str()));
        EXPECT_FALSE(output.stream->stdstream);
        EXPECT_EQ(output.stream->type, ZORVA_IO_STDIO);
        zorva_io_printf(output.stream, "text\n");
        EXPECT_EQ(close_output(output.stream), 0);
        EXPECT_EQ(read_file(dir.file("second.txt")), "text\n");
        // With close_replaced true the first file must have content, with false it must still be
        // empty. In both cases it unpacks to nothing, as the next check shows.
        EXPECT_EQ(read_file(dir.file("first.gz")).empty(), !close_replaced) << close_replaced;
        EXPECT_EQ(testutil::read_gzip_file(dir.file("first.gz")), "");
    }
    // Runs in a child because an output that cannot be opened ends the program inside handle().
    const auto [status, err] = in_child([] {
        output_option output(true);
        output.handle('o', "/nonexistent/dir/out");
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("can't open"), std::string::npos) << err;
}
