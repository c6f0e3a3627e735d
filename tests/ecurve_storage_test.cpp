#include "libzorva/ecurve_blocked_internal.h"
#include "libzorva/ecurve_mmap.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/error_internal.h"

#include "ecurve_testutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>
#include <omp.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <zlib.h>

namespace {

using namespace ecurve_testutil;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

constexpr size_t table_bytes = 384000000;
constexpr double last = ZORVA_PREFIX_COUNT - 1;

// The callback has no context argument: it records into this.
struct progress_log {
    size_t calls = 0;
    bool increasing = true;
    std::vector<double> head; // the first calls
    double previous = -1, final = -1, at_middle = -1;

    static constexpr size_t head_size = 10000;
    static constexpr size_t middle_call = 3 + 32000000; // table entry 32,000,000 of a binary run
};
progress_log plog;

void record(double percent)
{
    if (percent < plog.final)
        plog.increasing = false;
    if (plog.calls < progress_log::head_size)
        plog.head.push_back(percent);
    if (plog.calls == progress_log::middle_call)
        plog.at_middle = percent;
    plog.previous = plog.final;
    plog.final = percent;
    plog.calls++;
}

// A binary load or store: 0.1, 25, 50, one call per table entry, 100.
void expect_binary_progress()
{
    EXPECT_EQ(plog.calls, 4 + size_t{ZORVA_PREFIX_COUNT});
    ASSERT_GE(plog.head.size(), 5u);
    EXPECT_EQ(plog.head[0], 0.1);
    EXPECT_EQ(plog.head[1], 25.0);
    EXPECT_EQ(plog.head[2], 50.0);
    EXPECT_EQ(plog.head[3], 50.0);
    EXPECT_DOUBLE_EQ(plog.head[4], 50.0 + 50.0 / last);
    EXPECT_DOUBLE_EQ(plog.at_middle, 50.0 + 32000000.0 * 50.0 / last);
    EXPECT_EQ(plog.previous, 100.0); // the last table entry
    EXPECT_EQ(plog.final, 100.0);
    EXPECT_TRUE(plog.increasing);
}

void expect_same(const zorva_ecurve *a, const zorva_ecurve *b)
{
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(zorva_alphabet_str(a->alphabet), zorva_alphabet_str(b->alphabet));
    ASSERT_EQ(a->suffix_count, b->suffix_count);
    const size_t n = a->suffix_count;
    EXPECT_EQ(std::memcmp(a->suffixes, b->suffixes, n * sizeof(zorva_suffix)), 0);
    EXPECT_EQ(std::memcmp(a->families, b->families, n * sizeof(zorva_family)), 0);
    EXPECT_TRUE(same_tables(a, b));
    // b was loaded or mapped: only a mapped one holds a table, and it is left
    // unread, so only one of the ecurve's own is ranked.
    EXPECT_EQ(b->prefixes != nullptr, b->mmap_fd >= 0);
    if (a->mmap_fd < 0 && b->mmap_fd < 0)
        EXPECT_TRUE(same_ranks(a, b));
    else
        EXPECT_EQ((a->mmap_fd < 0 ? b : a)->ranks, nullptr);
}

// The plain text of a word list, put together without the library's writer.
std::string plain_text(const std::vector<stored_word> &words, const zorva_alphabet *alpha)
{
    std::string text = std::string(">> alphabet: ") + alphabet + "\n";
    for (size_t i = 0; i < words.size(); i++) {
        char letters[ZORVA_WORD_LENGTH + 1];
        const zorva_word w{words[i].prefix, words[i].suffix};
        zorva_word_to_string(letters, &w, alpha);
        if (i == 0 || words[i - 1].prefix != words[i].prefix)
            text.append(">").append(letters, 6).append("\n");
        text.append(letters + 6, 12).append(" ").append(std::to_string(words[i].family)).append("\n");
    }
    return text + ".\n";
}

// The file's contents, uncompressed if it is a gzip file.
std::string uncompressed(const std::string &path)
{
    std::string text;
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz)
        return text;
    char buf[4096];
    for (int got; (got = gzread(gz, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(got));
    gzclose(gz);
    return text;
}

void expect_error(int code, const std::string &message)
{
    EXPECT_EQ(zorva_errno, code);
    EXPECT_EQ(std::string(zorva_errmsg), message);
}

TEST(EcurveBinary, RoundTripsThroughFilesAndGzipStreams)
{
    const std::vector<stored_word> words = varied_words();
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    const size_t n = words.size();
    TempDir dir;
    const std::string path = dir.file("e.bin");

    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s/%s",
                                 dir.path().c_str(), "e.bin"),
              0)
        << zorva_errmsg;
    EXPECT_EQ(std::filesystem::file_size(path), 384000028 + 10 * n);
    char header[28];
    std::ifstream(path, std::ios::binary).read(header, sizeof header);
    EXPECT_EQ(std::string(header, 20), alphabet);
    uint64_t stored_n;
    std::memcpy(&stored_n, header + 20, 8);
    EXPECT_EQ(stored_n, n);
    {
        const zorva_ecurve_ptr loaded(
            zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", path.c_str()));
        ASSERT_TRUE(loaded) << zorva_errmsg;
        expect_same(ecurve.get(), loaded.get());
    }

    // Through gzip streams, as a database keeps its ecurves, with progress.
    {
        plog = {};
        ASSERT_EQ(zorva_ecurve_storep(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, record,
                                      "%s.gz", path.c_str()),
                  0);
        expect_binary_progress();
        zorva_io_stream *in = zorva_io_open("rb", ZORVA_IO_GZIP, "%s.gz", path.c_str());
        ASSERT_TRUE(in);
        plog = {};
        const zorva_ecurve_ptr loaded(zorva_ecurve_loadps(ZORVA_ECURVE_BINARY, record, in));
        zorva_io_close(in);
        ASSERT_TRUE(loaded) << zorva_errmsg;
        expect_binary_progress();
        expect_same(ecurve.get(), loaded.get());
    }

    // Writing stops at the first failed block.
    EXPECT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "/dev/full"),
              -1);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
}

// Entries at hand-worked places of a small ecurve, byte for byte: the three
// kinds of empty entry (with distances capped at 65,535) and the non-empty
// ones, after the alphabet, the count and the two arrays.
TEST(EcurveBinary, LaysOutTheFileByteForByte)
{
    const std::vector<stored_word> words = {{100, 1, 10},       {100, 2, 11}, {100, 3, 12},
                                            {200, 5, 13},       {300000, 7, 14},
                                            {300000, 0x0123456789abcdefu, 0xbeef}};
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string path = dir.file("e.bin");
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s",
                                 path.c_str()),
              0);
    std::ifstream in(path, std::ios::binary);
    const auto bytes_at = [&](size_t offset, size_t len) {
        std::string b(len, '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(b.data(), static_cast<std::streamsize>(len));
        return b;
    };
    const auto hex = [](std::initializer_list<int> b) {
        return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(bytes_at(0, 28), std::string(alphabet) + hex({6, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes_at(28 + 8 * 5, 8), hex({0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01}));
    EXPECT_EQ(bytes_at(28 + 8 * 6, 12), hex({10, 0, 11, 0, 12, 0, 13, 0, 14, 0, 0xef, 0xbe}));
    const size_t table = 28 + 10 * 6;
    const std::pair<zorva_prefix, std::string> entries[] = {
        {0, hex({0, 0, 100, 0, 0xff, 0xff})},              // below the first: next only
        {99, hex({0, 0, 1, 0, 0xff, 0xff})},
        {100, hex({0, 0, 0, 0, 3, 0})},                    // first 0, three words
        {150, hex({50, 0, 50, 0, 0, 0})},                  // gap: prev, then next
        {200, hex({3, 0, 0, 0, 1, 0})},
        {100000, hex({0xff, 0xff, 0xff, 0xff, 0, 0})},     // both distances capped
        {250000, hex({0xff, 0xff, 0x50, 0xc3, 0, 0})},     // next 50,000
        {300000, hex({4, 0, 0, 0, 2, 0})},
        {300001, hex({1, 0, 0, 0, 0xff, 0xff})},           // above the last: prev only
        {last_prefix, hex({0xff, 0xff, 0, 0, 0xff, 0xff})},
    };
    for (const auto &[prefix, want] : entries)
        EXPECT_EQ(bytes_at(table + 6 * size_t{prefix}, 6), want) << prefix;
}

TEST(EcurveBinary, RefusesDamagedFiles)
{
    const std::vector<stored_word> words = words_at({{100, 3}, {200, 1}, {300000, 2}}, 17);
    const size_t n = words.size();
    TempDir dir;
    const std::string path = dir.file("e.bin");
    {
        const zorva_ecurve_ptr ecurve = build(words);
        ASSERT_TRUE(ecurve);
        ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s",
                                     path.c_str()),
                  0);
        ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s.gz",
                                     path.c_str()),
                  0);
    }

    // One entry of the table made inconsistent with the arrays.
    const size_t table_at = 28 + 10 * n;
    const zorva_prefix damaged = 150; // a gap between two stored prefixes
    const auto set_count_byte = [&](char value) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(table_at + 6 * damaged + 4));
        f.put(value);
    };
    set_count_byte(1);
    EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", path.c_str()), nullptr);
    expect_error(ZORVA_EINVAL, path + ": corrupt ecurve prefix table");
    set_count_byte(0);

    // Suffixes no word can have: a letter 20 to 31 in any place, or a bit
    // above the twelve letters. The words in front stay as they are.
    const std::string intact = read_file(path);
    const struct {
        size_t index;
        zorva_suffix value;
    } bad_suffixes[] = {
        {0, (words[0].suffix & ~zorva_suffix{31}) | 20},
        {n - 1, (words[n - 1].suffix & ~(zorva_suffix{31} << 55)) | (zorva_suffix{31} << 55)},
        {2, words[2].suffix | (zorva_suffix{1} << 63)},
    };
    for (const auto &bad : bad_suffixes) {
        std::string damaged_file = intact;
        std::memcpy(damaged_file.data() + 28 + 8 * bad.index, &bad.value, 8);
        write_file(path, damaged_file);
        EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", path.c_str()), nullptr)
            << bad.index;
        expect_error(ZORVA_EINVAL, path + ": invalid letter in ecurve suffixes");
    }
    write_file(path, intact);

    // Cut anywhere: in the alphabet, the count, the arrays or the table.
    for (size_t cut : {table_at + table_bytes - 1, table_at + 6 * 32000000 + 3, 28 + 8 * n + 1, size_t{28 + 8 + 3},
                       size_t{27}, size_t{10}}) {
        std::filesystem::resize_file(path, cut);
        zorva_error(ZORVA_SUCCESS);
        EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", path.c_str()),
                  nullptr)
            << cut;
        EXPECT_EQ(zorva_errno, ZORVA_ERRNO) << cut;
    }
    // A gzip file cut short.
    const std::string gz = read_file(path + ".gz");
    write_file(path + ".gz", gz.substr(0, gz.size() / 2));
    EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s.gz", path.c_str()), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
}

TEST(EcurveBinary, RefusesBadHeaders)
{
    TempDir dir;
    struct header_case {
        const char *name;
        std::string alphabet;
        uint64_t n;
        int code;
        const char *message;
    };
    const header_case cases[] = {
        {"count beyond 32 bits", alphabet, uint64_t{1} << 32, ZORVA_EINVAL, "too many suffixes"},
        {"invalid alphabet", "AACDEFGHIKLMNPQRSTVW", 0, ZORVA_EINVAL, "duplicate character 'A'"},
    };
    for (const header_case &c : cases) {
        std::string header = c.alphabet;
        header.append(reinterpret_cast<const char *>(&c.n), 8);
        write_file(dir.file("h"), header);
        EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", dir.file("h").c_str()),
                  nullptr)
            << c.name;
        expect_error(c.code, dir.file("h") + ": " + c.message);
    }
    EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", dir.file("none").c_str()),
              nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
}

// A header claiming 4,294,967,295 words (40 GB) in front of 4 KB of data:
// the load fails on the missing data, having allocated only for what it read,
// even where the claimed arrays could never be allocated.
TEST(EcurveBinaryDeathTest, MemoryFollowsTheDataReadNotTheHeader)
{
    TempDir dir;
    const std::string path = dir.file("claims.bin");
    std::string file = alphabet;
    const uint64_t claimed = ZORVA_ECURVE_MAX_SUFFIXES;
    file.append(reinterpret_cast<const char *>(&claimed), 8);
    file.append(4096, '\0');
    write_file(path, file);
    EXPECT_EXIT(
        {
            testutil::limit_address_space(size_t{2} << 30); // room for the 384 MB table
            const bool failed =
                zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()) == nullptr;
            std::fprintf(stderr, "code %d\n", zorva_errno);
            std::_Exit(failed && zorva_errno == ZORVA_ERRNO ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "code 2");
}

TEST(EcurvePlain, RoundTripsWordForWord)
{
    const std::vector<stored_word> words = varied_words();
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string path = dir.file("e.txt");

    plog = {};
    ASSERT_EQ(zorva_ecurve_storep(ecurve.get(), ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, record, "%s",
                                  path.c_str()),
              0);
    EXPECT_EQ(read_file(path), plain_text(words, ecurve->alphabet));
    // After each prefix's lines, then at the end.
    std::vector<double> expected;
    for (size_t i = 0; i < words.size(); i++)
        if (i + 1 == words.size() || words[i + 1].prefix != words[i].prefix)
            expected.push_back(words[i].prefix * 100.0 / last);
    expected.push_back(100);
    EXPECT_EQ(plog.head, expected);

    plog = {};
    const zorva_ecurve_ptr loaded(
        zorva_ecurve_loadp(ZORVA_ECURVE_PLAIN, ZORVA_IO_GZIP, record, "%s", path.c_str()));
    ASSERT_TRUE(loaded) << zorva_errmsg;
    expect_same(ecurve.get(), loaded.get());
    EXPECT_EQ(plog.head, expected); // after each prefix line, then at the end

    // A suffix with a letter beyond the alphabet cannot be written; the
    // path form names the file.
    const zorva_suffix saved = ecurve->suffixes[0];
    ecurve->suffixes[0] = zorva_suffix{31} << 55;
    EXPECT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, "%s",
                                 path.c_str()),
              -1);
    expect_error(ZORVA_EINVAL, path + ": invalid word");
    zorva_io_stream *sink = zorva_io_open("w", ZORVA_IO_STDIO, "/dev/null");
    ASSERT_TRUE(sink);
    EXPECT_EQ(zorva_ecurve_stores(ecurve.get(), ZORVA_ECURVE_PLAIN, sink), -1);
    expect_error(ZORVA_EINVAL, "invalid word"); // the stream form has no name to give
    zorva_io_close(sink);
    ecurve->suffixes[0] = saved;
    // However late the stream finds out that the disk is full.
    for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
        zorva_error(ZORVA_SUCCESS);
        EXPECT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_PLAIN, type, "/dev/full"), -1);
        EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
    }
}

// A file written out by hand: the writer must give exactly these characters,
// and the reader must take them back to the same words. The alphabet is not
// in letter order, so that letters are taken by their place in it.
TEST(EcurvePlain, WritesAndReadsAHandWrittenFile)
{
    const char *order = "ARNDCQEGHILKMFPSTWYV";
    const auto suffix_of = [](std::initializer_list<int> letters) {
        zorva_suffix s = 0;
        for (int l : letters)
            s = s << ZORVA_AMINO_BITS | static_cast<zorva_suffix>(l);
        return s;
    };
    // "RNDCQE" is 1, 2, 3, 4, 5, 6 in base 20.
    const zorva_prefix rndcqe = 3200000 + 2 * 160000 + 3 * 8000 + 4 * 400 + 5 * 20 + 6;
    const std::vector<stored_word> words = {
        {0, 0, 0},
        {0, 1, 65533},
        {rndcqe, 0, 42},
        {rndcqe, suffix_of({7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}), 1234},
        {last_prefix, suffix_of({19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19}), 7},
    };
    const std::string expected = ">> alphabet: ARNDCQEGHILKMFPSTWYV\n"
                                 ">AAAAAA\n"
                                 "AAAAAAAAAAAA 0\n"
                                 "AAAAAAAAAAAR 65533\n"
                                 ">RNDCQE\n"
                                 "AAAAAAAAAAAA 42\n"
                                 "GHILKMFPSTWY 1234\n"
                                 ">VVVVVV\n"
                                 "VVVVVVVVVVVV 7\n"
                                 ".\n";

    const zorva_ecurve_ptr ecurve = build(words, order);
    ASSERT_TRUE(ecurve) << zorva_errmsg;
    TempDir dir;
    for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
        ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_PLAIN, type, "%s",
                                     dir.file("out.txt").c_str()),
                  0);
        const std::string written = read_file(dir.file("out.txt"));
        EXPECT_EQ(written.rfind("\x1f\x8b", 0) == 0, type == ZORVA_IO_GZIP) << type;
        EXPECT_EQ(uncompressed(dir.file("out.txt")), expected) << "stream type " << type;
    }

    write_file(dir.file("in.txt"), expected);
    const zorva_ecurve_ptr loaded(
        zorva_ecurve_load(ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, "%s", dir.file("in.txt").c_str()));
    ASSERT_TRUE(loaded) << zorva_errmsg;
    EXPECT_STREQ(zorva_alphabet_str(loaded->alphabet), order);
    ASSERT_EQ(loaded->suffix_count, words.size());
    for (const stored_word &w : words) {
        const lookup_result r = lookup(loaded.get(), {w.prefix, w.suffix});
        EXPECT_TRUE((r == lookup_result{ZORVA_ECURVE_EXACT,
                                        {w.prefix, w.suffix},
                                        {w.prefix, w.suffix},
                                        w.family,
                                        w.family}))
            << w.prefix << " " << w.suffix;
    }
}

TEST(EcurvePlain, ReadsCommentsAnywhereAndNothingAfterTheEnd)
{
    TempDir dir;
    const std::string text = "# made by hand\n"
                             ">> alphabet: ACDEFGHIKLMNPQRSTVWY\n"
                             ">CCCCCC\n" // no words: ignored
                             ">AAAAAC\n"
                             "AAAAAAAAAAAC 3\n"
                             "#" + std::string(3000, 'A') + " 1\n"
                             "AAAAAAAAAAADx65533\n"
                             ">CCCCCC the rest of a prefix line is ignored\n"
                             "CCCCCCCCCCCC\t  12 and so is the rest of a suffix line\n"
                             ".\n"
                             "not a line of this format\n";
    write_file(dir.file("e.txt"), text);
    plog = {};
    const zorva_ecurve_ptr ecurve(
        zorva_ecurve_loadp(ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, record, "%s", dir.file("e.txt").c_str()));
    ASSERT_TRUE(ecurve) << zorva_errmsg;
    EXPECT_EQ(ecurve->suffix_count, 3u);

    const zorva_alphabet *alpha = ecurve->alphabet;
    const std::pair<const char *, zorva_family> stored[] = {
        {"AAAAACAAAAAAAAAAAC", 3}, {"AAAAACAAAAAAAAAAAD", 65533}, {"CCCCCCCCCCCCCCCCCC", 12}};
    for (const auto &[letters, family] : stored) {
        zorva_word w;
        ASSERT_EQ(zorva_word_from_string(&w, letters, alpha), 0);
        const lookup_result r = lookup(ecurve.get(), w);
        EXPECT_EQ(r.result, ZORVA_ECURVE_EXACT) << letters;
        EXPECT_EQ(r.lower_class, family) << letters;
    }
    zorva_word cccccc, aaaaac;
    zorva_word_from_string(&cccccc, "CCCCCCAAAAAAAAAAAA", alpha);
    zorva_word_from_string(&aaaaac, "AAAAACAAAAAAAAAAAA", alpha);
    const std::vector<double> expected = {cccccc.prefix * 100.0 / last, aaaaac.prefix * 100.0 / last,
                                          cccccc.prefix * 100.0 / last, 100};
    EXPECT_EQ(plog.head, expected);
}

TEST(EcurvePlain, RefusesMalformedFiles)
{
    const std::string header = ">> alphabet: ACDEFGHIKLMNPQRSTVWY\n";
    struct bad_file {
        const char *name;
        std::string text;
        const char *message;
    };
    const bad_file cases[] = {
        {"empty file", "", "unexpected end of file: no header"},
        {"comments only", "# nothing\n", "unexpected end of file: no header"},
        {"no end line", header + ">AAAAAA\nAAAAAAAAAAAA 1\n", "unexpected end of file: no end line \".\""},
        {"header without colon", ">> alphabet ACDEFGHIKLMNPQRSTVWY\n",
         "invalid header: \">> alphabet ACDEFGHIKLMNPQRSTVWY\n\""},
        // Scanning takes what there is of the 20 characters: the alphabet refuses it.
        {"short alphabet", ">> alphabet: ACDEF\n", "string too short: 6 characters instead of 20"},
        {"alphabet without A", ">> alphabet: CDEFGHIKLMNPQRSTVWYB\n>CCCCCC\n",
         "invalid amino acid 'A'"},
        {"empty line after the header", header + "\n", "invalid amino acid '\n'"},
        {"letter outside the alphabet", header + ">AAZAAA\n", "invalid amino acid 'Z'"},
        {"short prefix line at the end", header + ">AA", "string too short (14 chars instead of 18)"},
        {"family not a number", header + ">AAAAAA\nAAAAAAAAAAAA xyz\n",
         "invalid family identifier: \"xyz\n\""},
        {"family too large", header + ">AAAAAA\nAAAAAAAAAAAA 65534\n",
         "invalid family identifier: \"65534\n\""},
        {"family far too large", header + ">AAAAAA\nAAAAAAAAAAAA 99999999999999999999\n",
         "invalid family identifier: \"99999999999999999999\n\""},
        {"negative family", header + ">AAAAAA\nAAAAAAAAAAAA -1\n",
         "invalid family identifier: \"-1\n\""},
        {"no family at the end of input", header + ">AAAAAA\nAAAAAAAAAAAA",
         "invalid family identifier: \"\""},
        {"suffix line before any prefix line", header + "AAAAAAAAAAAA 1\n.\n",
         "suffix line before the first prefix line: \"AAAAAAAAAAAA 1\n\""},
        {"prefixes out of order", header + ">AAAAAC\nAAAAAAAAAAAA 1\n>AAAAAA\nAAAAAAAAAAAA 1\n.\n",
         "new prefix must be greater than last nonempty"},
    };
    TempDir dir;
    for (const bad_file &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("e.txt"), c.text);
        plog = {};
        EXPECT_EQ(zorva_ecurve_loadp(ZORVA_ECURVE_PLAIN, ZORVA_IO_GZIP, record, "%s",
                                     dir.file("e.txt").c_str()),
                  nullptr);
        expect_error(ZORVA_EINVAL, dir.file("e.txt") + ": " + c.message);
    }
    // A file that merely ends early still reports its progress to the end.
    write_file(dir.file("e.txt"), cases[2].text);
    plog = {};
    EXPECT_EQ(zorva_ecurve_loadp(ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, record, "%s",
                                 dir.file("e.txt").c_str()),
              nullptr);
    EXPECT_EQ(plog.final, 100.0);
}

TEST(EcurveStorage, EmptyEcurveRoundTripsInBothFormats)
{
    zorva_ecurve_ptr ecurve(zorva_ecurve_create(alphabet, 0));
    ASSERT_TRUE(ecurve);
    ASSERT_EQ(zorva_ecurve_finalize(ecurve.get()), 0);
    TempDir dir;
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, "%s",
                                 dir.file("e.txt").c_str()),
              0);
    EXPECT_EQ(read_file(dir.file("e.txt")), std::string(">> alphabet: ") + alphabet + "\n.\n");
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s",
                                 dir.file("e.bin").c_str()),
              0);
    EXPECT_EQ(std::filesystem::file_size(dir.file("e.bin")), 384000028u);
    ecurve.reset();
    for (auto format : {ZORVA_ECURVE_PLAIN, ZORVA_ECURVE_BINARY}) {
        const char *name = format == ZORVA_ECURVE_PLAIN ? "e.txt" : "e.bin";
        const zorva_ecurve_ptr loaded(
            zorva_ecurve_load(format, ZORVA_IO_STDIO, "%s", dir.file(name).c_str()));
        ASSERT_TRUE(loaded) << name << ": " << zorva_errmsg;
        EXPECT_EQ(loaded->suffix_count, 0u);
        const lookup_result r = lookup(loaded.get(), {123, 456});
        EXPECT_TRUE((r == lookup_result{ZORVA_ECURVE_OOB, {0, 0}, {0, 0}, 0, 0})) << name;
    }
}

// A failed load or store reports its own cause, not an earlier report nor
// the gzip layer's complaint on closing the broken stream afterwards.
TEST(EcurveStorage, FailuresReportTheirOwnCause)
{
    // More plain text than a stdio buffer holds, so that writing fails before closing.
    const zorva_ecurve_ptr ecurve = build(words_at({{5, 30000}}, 21));
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string bin = dir.file("e.bin.gz");
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", bin.c_str()), 0);
    write_file(bin, read_file(bin).substr(0, 1 << 16));
    // Closed after the checks: closing reports on its own.
    zorva_io_stream *full_plain = zorva_io_open("w", ZORVA_IO_STDIO, "/dev/full");
    zorva_io_stream *full_gzip = zorva_io_open("w", ZORVA_IO_GZIP, "/dev/full");
    ASSERT_TRUE(full_plain && full_gzip);
    struct failure {
        const char *name;
        std::function<bool()> attempt; // true when it (wrongly) succeeded
        int code;
        const char *reporter;
    };
    const failure failures[] = {
        {"cut gzip binary file",
         [&] { return zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", bin.c_str()); },
         ZORVA_ERRNO, "load_binary()"},
        {"binary to a full disk through gzip",
         [&] { return zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "/dev/full") == 0; },
         ZORVA_ERRNO, "store_binary()"},
        {"plain to a full disk through gzip",
         [&] { return zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_PLAIN, ZORVA_IO_GZIP, "/dev/full") == 0; },
         ZORVA_ERRNO, "store_plain()"},
        {"plain to an open plain stream on a full disk",
         [&] { return zorva_ecurve_stores(ecurve.get(), ZORVA_ECURVE_PLAIN, full_plain) == 0; },
         ZORVA_ERRNO,
         "store_plain()"},
        {"plain to an open gzip stream on a full disk",
         [&] { return zorva_ecurve_stores(ecurve.get(), ZORVA_ECURVE_PLAIN, full_gzip) == 0; },
         ZORVA_ERRNO,
         "store_plain()"},
    };
    for (const failure &f : failures) {
        SCOPED_TRACE(f.name);
        zorva_errorf(ZORVA_EINVAL, "an earlier report");
        EXPECT_FALSE(f.attempt());
        EXPECT_EQ(zorva_errno, f.code) << zorva_errmsg;
        EXPECT_EQ(std::string(zorva_errloc).rfind(f.reporter, 0), 0u) << zorva_errloc;
    }
    // A store to a path names the file, and its cause is the disk's, also
    // when the failed write ran on another thread.
    for (const zorva_ecurve_format format : {ZORVA_ECURVE_BINARY, ZORVA_ECURVE_PLAIN}) {
        for (const zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", type " << type);
            errno = 0;
            EXPECT_EQ(zorva_ecurve_store(ecurve.get(), format, type, "/dev/full"), -1);
            EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
            EXPECT_EQ(errno, ENOSPC);
            EXPECT_EQ(std::string(zorva_errmsg).rfind("/dev/full", 0), 0u) << zorva_errmsg;
        }
    }
    zorva_io_close(full_plain);
    zorva_io_close(full_gzip);
}

// Database files are gzip members of fixed image size deflated side by
// side: any gzip reader takes them as one stream, and the loader inflates
// them side by side again.
TEST(EcurveBlocked, StoresTheSameBytesOnAnyThreadsAndGzipReadsThem)
{
    const zorva_ecurve_ptr ecurve = build(varied_words());
    ASSERT_TRUE(ecurve);
    TempDir dir;
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s",
                                 dir.file("e.bin").c_str()),
              0);
    const int threads = omp_get_max_threads();
    for (int t : {1, 8}) {
        omp_set_num_threads(t);
        ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/%d.gz",
                                     dir.path().c_str(), t),
                  0)
            << zorva_errmsg;
    }
    omp_set_num_threads(threads);
    const std::string one = read_file(dir.file("1.gz"));
    EXPECT_EQ(one, read_file(dir.file("8.gz")));
    // Smaller than the image, and many members, each framed with its size.
    EXPECT_LT(one.size(), table_bytes / 2);
    EXPECT_GT(one.size(), 0u);
    EXPECT_EQ(one.substr(0, 4), std::string("\x1f\x8b\x08\x04", 4));
    ASSERT_EQ(std::system(("gzip -dc " + dir.file("1.gz") + " > " + dir.file("unpacked")).c_str()), 0);
    EXPECT_TRUE(read_file(dir.file("unpacked")) == read_file(dir.file("e.bin")));
    for (int t : {1, 8}) {
        omp_set_num_threads(t);
        const zorva_ecurve_ptr loaded(
            zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", dir.file("8.gz").c_str()));
        expect_same(ecurve.get(), loaded.get());
    }
    omp_set_num_threads(threads);
}

// Whatever the members: one gzip member of a whole file (as databases were
// written before), gzip members without sizes, members across the borders
// of the arrays and the table with a last member of odd size, the file
// uncompressed.
TEST(EcurveBlocked, LoadsEveryLayoutOfTheImage)
{
    const zorva_ecurve_ptr ecurve = build(words_at({{100, 3}, {200, 1}, {300000, 2}}, 5));
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string bin = dir.file("e.bin");
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", bin.c_str()), 0);
    const std::string image = read_file(bin);
    ASSERT_EQ(std::system(("gzip -1 -c " + bin + " > " + dir.file("one.gz")).c_str()), 0);
    {
        const std::string half = dir.file("half");
        write_file(half, image.substr(0, image.size() / 2));
        write_file(dir.file("rest"), image.substr(image.size() / 2));
        ASSERT_EQ(std::system(("gzip -1 -c " + half + " > " + dir.file("two.gz") + " && gzip -1 -c " +
                               dir.file("rest") + " >> " + dir.file("two.gz"))
                                  .c_str()),
                  0);
    }
    {
        // One part: members ignore where the arrays end.
        const std::vector<blocked::const_part> whole = {{image.data(), image.size()}};
        std::string out;
        ASSERT_EQ(blocked::write(whole, 3, [&](const char *p, size_t len) { out.append(p, len); return true; }, {}),
                  blocked::status::ok);
        ASSERT_NE(image.size() % blocked::member_bytes, 0u);
        write_file(dir.file("across.gz"), out);
    }
    for (const char *name : {"one.gz", "two.gz", "across.gz", "e.bin"}) {
        SCOPED_TRACE(name);
        plog = {};
        const zorva_ecurve_ptr loaded(zorva_ecurve_loadp(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, record,
                                                         "%s", dir.file(name).c_str()));
        ASSERT_TRUE(loaded) << zorva_errmsg;
        expect_same(ecurve.get(), loaded.get());
        expect_binary_progress();
    }
}

TEST(EcurveBlocked, RefusesADamagedMemberNamingTheFile)
{
    const zorva_ecurve_ptr ecurve = build(words_at({{100, 3}, {200, 1}, {300000, 2}}, 5));
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string path = dir.file("e.gz");
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()), 0);
    std::string file = read_file(path);
    // A byte inside the compressed data of a member in the middle.
    file[file.size() / 2] = static_cast<char>(file[file.size() / 2] ^ 0x5a);
    write_file(path, file);
    EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EIO);
    EXPECT_NE(std::string(zorva_errmsg).find("damaged gzip member"), std::string::npos) << zorva_errmsg;
    EXPECT_NE(std::string(zorva_errmsg).find(path), std::string::npos) << zorva_errmsg;
}

// A load checks each member's stretch of the table as it inflates it; an
// entry that lies across two members, or next to where they meet, is
// checked all the same.
TEST(EcurveBlocked, RefusesATableWrongWhereMembersMeet)
{
    const zorva_ecurve_ptr ecurve = build(words_at({{100, 3}, {200, 1}, {300000, 2}}, 5));
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string path = dir.file("e.gz");
    // The table starts a member of its own; of the members that follow, one
    // starts inside an entry and one at an entry's start.
    for (size_t member : {size_t{20}, size_t{51}}) {
        // The entry holding the member's first byte, and the one before.
        const size_t across = member * blocked::member_bytes / 6;
        for (size_t entry : {across - 1, across}) {
            SCOPED_TRACE(entry);
            zorva_ecurve_pfxtable &e = ecurve->prefixes[entry];
            const zorva_ecurve_pfxtable saved = e;
            e.next = 1; // an edge entry above the last word points nowhere
            ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()), 0);
            e = saved;
            EXPECT_EQ(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()), nullptr);
            expect_error(ZORVA_EINVAL, path + ": corrupt ecurve prefix table");
        }
    }
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()), 0);
    const zorva_ecurve_ptr loaded(zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", path.c_str()));
    expect_same(ecurve.get(), loaded.get());
}

// Whether two files hold the same bytes, read a megabyte at a time.
bool same_file(const std::string &a, const std::string &b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y)
        return false;
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0)
            return false;
    }
    return !x && !y;
}

// The ways in which a binary file is loaded: straight from the file (the
// bytes as they are, or inflated member by member) or as a stream (plain,
// or through the gzip layer); `file` is the uncompressed file or, for the
// gzip paths, the file of members.
struct binary_path {
    const char *name;
    bool gzip;
    bool stream;
};
constexpr binary_path binary_paths[] = {
    {"file", false, false}, {"members", true, false}, {"stream", false, true}, {"gzip stream", true, true}};

zorva_ecurve_ptr load_by(const binary_path &way, const std::string &file)
{
    const zorva_io_type type = way.gzip ? ZORVA_IO_GZIP : ZORVA_IO_STDIO;
    if (!way.stream)
        return zorva_ecurve_ptr(zorva_ecurve_load(ZORVA_ECURVE_BINARY, type, "%s", file.c_str()));
    zorva_io_stream *in = zorva_io_open("rb", type, "%s", file.c_str());
    if (!in)
        return nullptr;
    zorva_ecurve_ptr loaded(zorva_ecurve_loads(ZORVA_ECURVE_BINARY, in));
    zorva_error_report cause;
    zorva_error_save(&cause);
    zorva_io_close(in);
    zorva_error_replay(&cause);
    return loaded;
}

// A loaded ecurve keeps no prefix table: what it stores is regenerated from
// its rank index, and must be the file it came from byte for byte, however
// it was read, in every format and by both writers. Words at rank-line and
// 64-bit word borders, at the first and last prefix or leaving long edges,
// gaps of exactly the capped distance and one more or less, and no words.
TEST(EcurveBinary, LoadedEcurveKeepsNoTableAndStoresTheFileItCameFrom)
{
    const zorva_prefix g = 768 + 65535;
    const struct {
        const char *name;
        std::vector<std::pair<zorva_prefix, int>> prefixes;
    } fixtures[] = {
        {"borders", {{0, 1}, {63, 2}, {64, 1}, {383, 1}, {384, 3}, {385, 1}, {767, 1}, {768, 700}, {g, 1},
                     {g + 65536, 2}, {g + 65536 + 65534, 1}, {40000000, 1}, {last_prefix - 1, 1}, {last_prefix, 2}}},
        {"edges", {{65535, 1}, {65536 + 384, 4}, {50000000, 1}, {last_prefix - 65535, 2}}},
        {"no words", {}},
    };
    TempDir dir;
    const std::string bin = dir.file("e.bin"), gz = dir.file("e.gz"), txt = dir.file("e.txt");
    const std::string out = dir.file("out");
    for (const auto &fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const std::vector<stored_word> words = words_at(fixture.prefixes, 4);
        zorva_ecurve_ptr built = build(words);
        ASSERT_TRUE(built);
        ASSERT_EQ(zorva_ecurve_store(built.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", bin.c_str()), 0);
        ASSERT_EQ(zorva_ecurve_store(built.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", gz.c_str()), 0);
        ASSERT_EQ(zorva_ecurve_store(built.get(), ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, "%s", txt.c_str()), 0);
        const std::vector<zorva_word> probes = probe_words(words, 300, 6);
        const auto expect_loaded = [&](const zorva_ecurve *loaded, bool gzip_store) {
            ASSERT_TRUE(loaded) << zorva_errmsg;
            EXPECT_EQ(loaded->prefixes, nullptr);
            EXPECT_EQ(loaded->ranks != nullptr, !words.empty());
            EXPECT_TRUE(zorva_ecurve_table_valid(loaded));
            for (const zorva_word &q : probes)
                EXPECT_TRUE(lookup(loaded, q) == lookup(built.get(), q)) << q.prefix << " " << q.suffix;
            ASSERT_EQ(zorva_ecurve_store(loaded, ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", out.c_str()), 0);
            EXPECT_TRUE(same_file(out, bin));
            ASSERT_EQ(zorva_ecurve_store(loaded, ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, "%s", out.c_str()), 0);
            EXPECT_EQ(read_file(out), read_file(txt));
            if (gzip_store) {
                ASSERT_EQ(zorva_ecurve_store(loaded, ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", out.c_str()), 0);
                EXPECT_TRUE(same_file(out, gz));
            }
        };
        for (const binary_path &way : binary_paths) {
            SCOPED_TRACE(way.name);
            const zorva_ecurve_ptr loaded = load_by(way, way.gzip ? gz : bin);
            expect_loaded(loaded.get(), !way.stream);
        }
        SCOPED_TRACE("plain text");
        const zorva_ecurve_ptr loaded(zorva_ecurve_load(ZORVA_ECURVE_PLAIN, ZORVA_IO_STDIO, "%s", txt.c_str()));
        expect_loaded(loaded.get(), false);
    }
}

// The table is checked as it is read and not kept, in stretches that are
// whatever each reader met at once: a wrong entry inside a gap, at the
// edges, in a gap whose distances are both capped, or where the stream's
// blocks meet, is refused by every reader with the same report.
TEST(EcurveBinary, EveryReaderRefusesACorruptTableAlike)
{
    const zorva_ecurve_ptr ecurve = build(words_at({{100, 3}, {200, 1}, {300000, 2}}, 17));
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string bin = dir.file("e.bin"), gz = dir.file("e.gz");
    using edit = std::function<void(zorva_ecurve_pfxtable &)>;
    const struct {
        zorva_prefix at;
        edit change;
    } corruptions[] = {
        {150, [](auto &e) { e.count = 1; }},          // a gap's entry made non-empty
        {0, [](auto &e) { e.next = 99; }},            // the edge below
        {65535, [](auto &e) { e.prev = 65534; }},     // the last entry of a block, capped both ways
        {65536, [](auto &e) { e.next = 65534; }},     // and the first of the next
        {last_prefix, [](auto &e) { e.prev = 7; }},   // the edge above
    };
    for (const auto &c : corruptions) {
        SCOPED_TRACE(c.at);
        zorva_ecurve_pfxtable &entry = ecurve->prefixes[c.at];
        const zorva_ecurve_pfxtable saved = entry;
        c.change(entry);
        ASSERT_FALSE(zorva_ecurve_table_valid(ecurve.get()));
        ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", bin.c_str()), 0);
        ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", gz.c_str()), 0);
        entry = saved;
        for (const binary_path &way : binary_paths) {
            SCOPED_TRACE(way.name);
            const std::string file = way.gzip ? gz : bin;
            zorva_error(ZORVA_SUCCESS);
            EXPECT_EQ(load_by(way, file), nullptr);
            expect_error(ZORVA_EINVAL, way.stream ? "corrupt ecurve prefix table" : file + ": corrupt ecurve prefix table");
        }
    }
    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", bin.c_str()), 0);
    for (const binary_path &way : binary_paths) {
        if (!way.gzip) {
            EXPECT_TRUE(load_by(way, bin)) << way.name;
        }
    }
}

// A mapped ecurve answers as a loaded one; files that are not uncompressed
// sound ecurves are refused with the file named.
TEST(EcurveMmap, MapsTheUncompressedFileAndRefusesOthers)
{
    const std::vector<stored_word> words = varied_words();
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string path = dir.file("e.map");
    ASSERT_EQ(zorva_ecurve_mmap_store(ecurve.get(), "%s/%s", dir.path().c_str(), "e.map"), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 384000028 + 10 * words.size());
    zorva_ecurve *mapped = zorva_ecurve_mmap("%s", path.c_str());
    ASSERT_TRUE(mapped) << zorva_errmsg;
    EXPECT_GE(mapped->mmap_fd, 0);
    EXPECT_NE(mapped->mmap_ptr, nullptr);
    expect_same(ecurve.get(), mapped);
    for (const zorva_word &q : probe_words(words, 500, 8))
        EXPECT_TRUE(lookup(mapped, q) == lookup(ecurve.get(), q)) << q.prefix;
    zorva_ecurve_munmap(mapped);

    ASSERT_EQ(zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s.gz", path.c_str()), 0);
    std::string image = read_file(path);
    image[28 + 10 * words.size() + 6 * 150 + 4] = 1; // a gap entry's count
    write_file(dir.file("corrupt"), image);
    std::string letters = read_file(path);
    letters[28 + 7] = static_cast<char>(0xf8); // the first suffix's top letter 31
    write_file(dir.file("letters"), letters);
    write_file(dir.file("short"), image.substr(0, image.size() - 1));
    struct refusal {
        std::string file;
        int code;
        const char *says;
    };
    const refusal refusals[] = {
        {path + ".gz", ZORVA_EINVAL, "gzip-compressed"},
        {dir.file("corrupt"), ZORVA_EINVAL, "corrupt ecurve prefix table"},
        {dir.file("letters"), ZORVA_EINVAL, "invalid letter in ecurve suffixes"},
        {dir.file("short"), ZORVA_EINVAL, "size"},
        {dir.file("none"), ZORVA_ERRNO, "can't open"},
    };
    for (const refusal &r : refusals) {
        EXPECT_EQ(zorva_ecurve_mmap("%s", r.file.c_str()), nullptr) << r.file;
        EXPECT_EQ(zorva_errno, r.code) << r.file;
        EXPECT_NE(std::string(zorva_errmsg).find(r.says), std::string::npos) << zorva_errmsg;
        EXPECT_NE(std::string(zorva_errmsg).find(r.file), std::string::npos) << zorva_errmsg;
    }
    // An ecurve that is not mapped is left alone.
    zorva_ecurve_munmap(ecurve.get());
    EXPECT_EQ(ecurve->mmap_fd, -1);
    EXPECT_EQ(lookup(ecurve.get(), {words[0].prefix, words[0].suffix}).result, ZORVA_ECURVE_EXACT);
}

// A mapping remembers a sound table in a record of the user's own, and
// checks again whatever such a record does not vouch for.
TEST(EcurveMmap, RemembersASoundTableOnlyForTheUnchangedFile)
{
    const std::vector<stored_word> words = varied_words();
    const zorva_ecurve_ptr ecurve = build(words);
    ASSERT_TRUE(ecurve);
    TempDir dir;
    const std::string records = dir.file("records"), path = dir.file("e.map");
    ASSERT_EQ(mkdir(records.c_str(), 0700), 0);
    ASSERT_EQ(zorva_ecurve_mmap_store(ecurve.get(), "%s", path.c_str()), 0);
    const zorva_ecurve_record_place at_once{records.c_str(), 0}, settled{records.c_str(), 3600};
    const auto status = [&] {
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st;
    };
    const auto maps = [&](const zorva_ecurve_record_place *place) {
        zorva_ecurve *mapped = zorva_ecurve_map_file(path.c_str(), 2, place);
        zorva_ecurve_munmap(mapped);
        return mapped != nullptr;
    };
    const struct stat sound = status();
    const std::string record = zorva_ecurve_record_path(records.c_str(), sound);

    // A file changed within the settling time is checked but not remembered.
    EXPECT_TRUE(maps(&settled));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(maps(&at_once));
    EXPECT_EQ(read_file(record), zorva_ecurve_record_text(sound, words.size()));
    EXPECT_EQ(std::filesystem::status(record).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The same file damaged in place, with a time of change of its own.
    std::string image = read_file(path);
    image[28 + 10 * words.size() + 6 * 150 + 4] = 1; // a gap entry's count
    write_file(path, image);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const struct stat damaged = status();
    ASSERT_EQ(damaged.st_ino, sound.st_ino);
    const struct {
        const char *what;
        std::string text;
        mode_t mode;
        bool maps;
    } cases[] = {
        {"the record of the file before the change", zorva_ecurve_record_text(sound, words.size()), 0600, false},
        {"a record that others may change", zorva_ecurve_record_text(damaged, words.size()), 0644, false},
        {"a record of another word count", zorva_ecurve_record_text(damaged, words.size() + 1), 0600, false},
        // Proof that the record is what spares the check.
        {"a record that vouches for the damaged file", zorva_ecurve_record_text(damaged, words.size()), 0600, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(record, c.text);
        ASSERT_EQ(chmod(record.c_str(), c.mode), 0);
        EXPECT_EQ(maps(&at_once), c.maps);
        if (!c.maps) {
            EXPECT_NE(std::string(zorva_errmsg).find("corrupt ecurve prefix table"), std::string::npos) << zorva_errmsg;
        }
    }
    EXPECT_FALSE(maps(nullptr));
}

} // namespace
