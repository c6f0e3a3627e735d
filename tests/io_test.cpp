#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/io_internal.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <omp.h>
#include <sys/stat.h>
#include <thread>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace {

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// How a test file is laid down on disk and the stream type that reads it.
struct Layout {
    const char *name;
    zorva_io_type type;
    bool compressed;
};

constexpr Layout kLayouts[] = {
    {"plain", ZORVA_IO_STDIO, false},
    {"gzip", ZORVA_IO_GZIP, true},
    {"uncompressed_through_gzip", ZORVA_IO_GZIP, false},
};

class LayoutTest : public ::testing::TestWithParam<Layout> {
  protected:
    // Writes content as the layout says and opens it for reading.
    zorva_io_stream *open_with(const std::string &content)
    {
        const std::string path = dir.file("input");
        if (GetParam().compressed)
            testutil::write_gzip_file(path, content);
        else
            write_file(path, content);
        zorva_io_stream *s = zorva_io_open("r", GetParam().type, "%s", path.c_str());
        EXPECT_NE(s, nullptr) << zorva_errmsg;
        return s;
    }

    // Every line zorva_io_getline returns until -1, then the recorded code.
    std::vector<std::string> all_lines(zorva_io_stream *s, int *final_errno)
    {
        std::vector<std::string> lines;
        char *line = nullptr;
        size_t n = 0;
        long len;
        while ((len = zorva_io_getline(&line, &n, s)) >= 0)
            lines.emplace_back(line, static_cast<size_t>(len));
        *final_errno = zorva_errno;
        std::free(line);
        return lines;
    }

    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Io, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(LayoutTest, GetlineAssemblesLongLineInExactlySizedBuffer)
{
    const std::string longline(10000, 'x');
    zorva_io_stream *s = open_with(longline + "\nshort\n");
    char *line = nullptr;
    size_t n = 0;

    ASSERT_EQ(zorva_io_getline(&line, &n, s), 10001);
    EXPECT_EQ(std::string(line), longline + "\n");
    EXPECT_EQ(n, 10002u);

    // A shorter line reuses the buffer as it is.
    char *const before = line;
    ASSERT_EQ(zorva_io_getline(&line, &n, s), 6);
    EXPECT_STREQ(line, "short\n");
    EXPECT_EQ(line, before);
    EXPECT_EQ(n, 10002u);

    zorva_errno = ZORVA_EIO;
    EXPECT_EQ(zorva_io_getline(&line, &n, s), -1);
    EXPECT_EQ(zorva_errno, ZORVA_SUCCESS);
    std::free(line);
    EXPECT_EQ(zorva_io_close(s), 0);
}

TEST_P(LayoutTest, GetlineSplitsInput)
{
    const std::string chunk(4096, 'c');
    const struct {
        const char *name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"last line without newline", "one\ntwo", {"one\n", "two"}},
        {"empty lines", "\n\na\n", {"\n", "\n", "a\n"}},
        {"line of exactly one chunk", chunk + "\nz\n", {chunk + "\n", "z\n"}},
        {"chunk-long last line without newline", chunk, {chunk}},
        // A NUL ends the line's text; what follows it up to the newline is gone.
        {"NUL inside a line", std::string("ab\0cd\nef\n", 9), {"ab", "ef\n"}},
        {"NUL at the start of a line", std::string("\0x\ny\n", 5), {"", "y\n"}},
        {"NUL starting the second chunk", chunk + std::string("\0rest\nz\n", 8), {chunk, "z\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_io_stream *s = open_with(c.content);
        int final_errno = -1;
        EXPECT_EQ(all_lines(s, &final_errno), c.lines);
        EXPECT_EQ(final_errno, ZORVA_SUCCESS);
        zorva_io_close(s);
    }
}

// Lines as zorva_io_getline must cut them, written independently: chunks
// of up to 4096 characters, each through a newline if one comes first; a NUL
// ends the line, and the rest of its chunk is gone. Each line comes with the
// input position after it.
std::vector<std::pair<std::string, long>> model_lines(const std::string &text)
{
    std::vector<std::pair<std::string, long>> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        std::string line;
        bool ended = false;
        while (!ended && pos < text.size()) {
            size_t end = pos;
            while (end < text.size() && end - pos < 4096) {
                if (text[end++] == '\n')
                    break;
            }
            const std::string chunk = text.substr(pos, end - pos);
            pos = end;
            const size_t nul = chunk.find('\0');
            line += chunk.substr(0, nul);
            ended = nul != std::string::npos || chunk.size() < 4096 || chunk.back() == '\n';
        }
        lines.emplace_back(line, static_cast<long>(pos));
    }
    return lines;
}

TEST_P(LayoutTest, GetlineMatchesModelAcrossBufferRefills)
{
    // Several zlib buffers' worth of short, chunk-sized and long lines and
    // a few NULs, so that lines and chunks straddle every kind of refill.
    std::mt19937 rng(11);
    std::string text;
    const size_t lengths[] = {0, 1, 60, 150, 4094, 4095, 4096, 4097, 9000};
    while (text.size() < 20 * gz_buffer_size) {
        size_t len = lengths[rng() % std::size(lengths)];
        if (rng() % 2)
            len = rng() % 300;
        for (size_t i = 0; i < len; ++i)
            text += static_cast<char>(rng() % 500 == 0 ? '\0' : 'a' + rng() % 26);
        if (rng() % 50 != 0)
            text += '\n';
    }
    const auto expected = model_lines(text);

    zorva_io_stream *s = open_with(text);
    char *line = nullptr;
    size_t n = 0, longest = 0;
    long len;
    size_t i = 0;
    while ((len = zorva_io_getline(&line, &n, s)) >= 0) {
        ASSERT_LT(i, expected.size());
        ASSERT_EQ(std::string(line, static_cast<size_t>(len)), expected[i].first) << "line " << i;
        ASSERT_EQ(zorva_io_tell(s), expected[i].second) << "line " << i;
        longest = std::max(longest, static_cast<size_t>(len));
        // The buffer is always exactly as large as the longest line so far.
        ASSERT_EQ(n, longest + 1) << "line " << i;
        ++i;
    }
    EXPECT_EQ(zorva_errno, ZORVA_SUCCESS);
    EXPECT_EQ(i, expected.size());
    std::free(line);
    zorva_io_close(s);
}

TEST_P(LayoutTest, GetlineInterleavesWithReadsAndSeeks)
{
    zorva_io_stream *s = open_with("alpha\nbeta\ngamma\ndelta\n");
    char *line = nullptr;
    size_t n = 0;
    char two[2];

    ASSERT_EQ(zorva_io_getline(&line, &n, s), 6);
    ASSERT_EQ(zorva_io_read(two, 1, 2, s), 2u);
    EXPECT_EQ(std::string(two, 2), "be");
    ASSERT_EQ(zorva_io_getline(&line, &n, s), 3);
    EXPECT_STREQ(line, "ta\n");
    EXPECT_EQ(zorva_io_tell(s), 11);

    ASSERT_EQ(zorva_io_seek(s, 6, ZORVA_IO_SEEK_SET), 0);
    ASSERT_EQ(zorva_io_getline(&line, &n, s), 5);
    EXPECT_STREQ(line, "beta\n");
    ASSERT_EQ(zorva_io_seek(s, 2, ZORVA_IO_SEEK_CUR), 0);
    ASSERT_EQ(zorva_io_getline(&line, &n, s), 4);
    EXPECT_STREQ(line, "mma\n");
    ASSERT_EQ(zorva_io_getline(&line, &n, s), 6);
    EXPECT_STREQ(line, "delta\n");
    EXPECT_EQ(zorva_io_getline(&line, &n, s), -1);
    EXPECT_EQ(zorva_errno, ZORVA_SUCCESS);
    EXPECT_NE(zorva_io_eof(s), 0);
    std::free(line);
    zorva_io_close(s);
}

TEST_P(LayoutTest, ReadCountsWholeElementsOnly)
{
    std::string bytes(76, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 1);
    zorva_io_stream *s = open_with(bytes);
    char buf[80] = {};

    EXPECT_EQ(zorva_io_read(buf, 8, 10, s), 9u);
    EXPECT_EQ(std::string(buf, 76), bytes); // the partial element is still delivered
    EXPECT_EQ(zorva_io_tell(s), 76);
    EXPECT_NE(zorva_io_eof(s), 0);
    EXPECT_EQ(zorva_io_read(buf, 8, 0, s), 0u);
    zorva_io_close(s);
}

TEST_P(LayoutTest, SeekAndTellCountUncompressedBytes)
{
    zorva_io_stream *s = open_with("0123456789abcdef\n");
    char c = 0;

    EXPECT_EQ(zorva_io_seek(s, 10, ZORVA_IO_SEEK_SET), 0);
    EXPECT_EQ(zorva_io_tell(s), 10);
    ASSERT_EQ(zorva_io_read(&c, 1, 1, s), 1u);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(zorva_io_seek(s, 2, ZORVA_IO_SEEK_CUR), 0);
    ASSERT_EQ(zorva_io_read(&c, 1, 1, s), 1u);
    EXPECT_EQ(c, 'd');

    // An origin relative to the end is refused before the stream is touched.
    zorva_io_seek_whence from_end;
    const int two = 2;
    std::memcpy(&from_end, &two, sizeof two);
    EXPECT_EQ(zorva_io_seek(s, 0, from_end), -1);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "invalid `whence` argument");
    EXPECT_EQ(zorva_io_tell(s), 14);
    zorva_io_close(s);
}

TEST(Io, WriteThenReadBackLargeBlocks)
{
    TempDir dir;
    // 3 MB of varied bytes: larger than every buffer on the way.
    std::vector<uint64_t> data(3 << 17);
    uint64_t x = 88172645463325252ull;
    for (auto &v : data) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        v = x % 1000; // compressible but not constant
    }
    for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
        SCOPED_TRACE(type);
        zorva_io_stream *out = zorva_io_open("wb", type, "%s/%s", dir.path().c_str(), "block");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(zorva_io_write(data.data(), sizeof data[0], data.size(), out), data.size());
        EXPECT_EQ(zorva_io_write(data.data(), sizeof data[0], 0, out), 0u);
        ASSERT_EQ(zorva_io_close(out), 0);

        const std::string path = dir.file("block");
        const std::string raw = type == ZORVA_IO_GZIP ? testutil::read_gzip_file(path) : read_file(path);
        ASSERT_EQ(raw.size(), data.size() * sizeof data[0]);
        EXPECT_EQ(std::memcmp(raw.data(), data.data(), raw.size()), 0);

        std::vector<uint64_t> back(data.size() + 1);
        zorva_io_stream *in = zorva_io_open("rb", type, "%s", path.c_str());
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(zorva_io_read(back.data(), sizeof back[0], back.size(), in), data.size());
        back.pop_back();
        EXPECT_EQ(back, data);
        zorva_io_close(in);
    }
}

TEST(Io, PrintfAndPutsPerStreamType)
{
    TempDir dir;
    const std::string wide(100000, 'w'); // far beyond zlib's formatting buffer
    const struct {
        zorva_io_type type;
        std::string expected_puts;
    } cases[] = {{ZORVA_IO_STDIO, "ab"}, {ZORVA_IO_GZIP, "ab\n"}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string path = dir.file(c.type == ZORVA_IO_GZIP ? "out.gz" : "out");
        zorva_io_stream *s = zorva_io_open("w", c.type, "%s", path.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(zorva_io_printf(s, "[%s, %lu]\n", "x", 42ul), 8);
        EXPECT_EQ(zorva_io_printf(s, "<%s>", wide.c_str()), static_cast<int>(wide.size() + 2));
        const int put = zorva_io_puts("ab", s);
        if (c.type == ZORVA_IO_GZIP) {
            EXPECT_EQ(put, 3);
        } else {
            EXPECT_GE(put, 0);
        }
        EXPECT_EQ(zorva_io_putc('!', s), '!');
        ASSERT_EQ(zorva_io_close(s), 0);

        const std::string written = c.type == ZORVA_IO_GZIP ? testutil::read_gzip_file(path) : read_file(path);
        EXPECT_EQ(written, "[x, 42]\n<" + wide + ">" + c.expected_puts + "!");
        if (c.type == ZORVA_IO_GZIP) {
            EXPECT_NE(read_file(path).substr(0, 2), "[x"); // really compressed
        }
    }
}

TEST(Io, OpenMissingFileReportsPathAndMode)
{
    TempDir dir;
    for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(zorva_io_open("r", type, "%s/%s", dir.path().c_str(), "missing"), nullptr);
        EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
        EXPECT_EQ(std::string(zorva_errmsg),
                  "can't open \"" + dir.file("missing") + "\" with mode \"r\"");
    }
    // "-" is an ordinary file name to the library.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    write_file("-", "dash\n");
    zorva_io_stream *dash = zorva_io_open("r", ZORVA_IO_GZIP, "-");
    std::filesystem::current_path(cwd);
    ASSERT_NE(dash, nullptr);
    char buf[16];
    EXPECT_STREQ(zorva_io_gets(buf, sizeof buf, dash), "dash\n");
    zorva_io_close(dash);
}

TEST(Io, ReadFailuresStayReported)
{
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    testutil::write_gzip_file(dir.file("full.gz"), text);
    const std::string gz = read_file(dir.file("full.gz"));
    write_file(dir.file("truncated.gz"), gz.substr(0, gz.size() / 2));
    std::string corrupt = gz;
    for (size_t i = gz.size() / 3; i < gz.size() / 3 + 64; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    write_file(dir.file("corrupt.gz"), corrupt);

    const struct {
        const char *file;
        zorva_io_type type;
        const char *message_start;
    } cases[] = {
        {"truncated.gz", ZORVA_IO_GZIP, "failed to read from gz stream: -5 "},
        {"corrupt.gz", ZORVA_IO_GZIP, "failed to read from gz stream: -3 "},
        {".", ZORVA_IO_GZIP, "failed to read from gz stream: -1 "},
        {".", ZORVA_IO_STDIO, "failed to read from stream"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        zorva_io_stream *s = zorva_io_open("r", c.type, "%s/%s", dir.path().c_str(), c.file);
        ASSERT_NE(s, nullptr);
        char *line = nullptr;
        size_t n = 0;
        size_t lines = 0;
        while (zorva_io_getline(&line, &n, s) >= 0)
            ++lines;
        EXPECT_LT(lines, 20000u);
        // A damaged input must not look like a clean end.
        EXPECT_EQ(zorva_errno, ZORVA_EIO);
        EXPECT_EQ(std::string(zorva_errmsg).rfind(c.message_start, 0), 0u) << zorva_errmsg;
        std::free(line);
        zorva_io_close(s);
    }

    // A block read in one go counts what element-by-element reads through
    // the same buffer count at a cut-off end, and delivers what they deliver;
    // after damaged data it counts no element past the damage.
    for (const char *file : {"truncated.gz", "corrupt.gz"}) {
        SCOPED_TRACE(file);
        const std::string path = dir.file(file);
        gzFile one_by_one = gzopen(path.c_str(), "rb");
        ASSERT_NE(one_by_one, nullptr);
        gzbuffer(one_by_one, gz_buffer_size);
        std::vector<uint64_t> elements;
        uint64_t element;
        while (gzread(one_by_one, &element, sizeof element) == sizeof element)
            elements.push_back(element);
        gzclose(one_by_one);

        zorva_io_stream *s = zorva_io_open("rb", ZORVA_IO_GZIP, "%s", path.c_str());
        ASSERT_NE(s, nullptr);
        std::vector<uint64_t> block(text.size() / 8);
        const size_t got = zorva_io_read(block.data(), 8, block.size(), s);
        EXPECT_LT(got, block.size());
        if (std::string(file) == "truncated.gz") {
            EXPECT_EQ(got, elements.size());
        } else {
            EXPECT_LE(got, elements.size());
        }
        ASSERT_LE(got, elements.size());
        EXPECT_EQ(std::memcmp(block.data(), elements.data(), got * 8), 0);
        zorva_io_close(s);
    }
}

// gzip files built member by member, with the header fields and trailers
// chosen by the test.
struct Member {
    std::string data;
    int level = 6;
    unsigned char flags = 0; // FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16, reserved from 32
    bool bad_crc = false, bad_size = false, bad_header_crc = false;
    // A subfield with the member's size (after any other): 'Z' four bytes of
    // it, 'B' two bytes of it less one; claimed `size_lie` bytes off.
    char sized = 0;
    long size_lie = 0;
};

std::string gzip_member(const Member &m)
{
    const unsigned char flags = m.flags | (m.sized ? 4 : 0);
    std::string out = {'\x1f', '\x8b', '\x08', static_cast<char>(flags), 0, 0, 0, 0, 0, '\xff'};
    std::string extra;
    if (m.flags & 4)
        extra += std::string("ZV" "\x02\x00" "ab", 6); // a subfield of 2 bytes, no size
    const size_t size_at = out.size() + 2 + extra.size() + 4;
    if (m.sized == 'Z')
        extra += std::string("ZV" "\x04\x00" "\0\0\0\0", 8);
    else if (m.sized == 'B')
        extra += std::string("BC" "\x02\x00" "\0\0", 6);
    if (flags & 4)
        out += std::string{static_cast<char>(extra.size()), 0} + extra;
    if (m.flags & 8)
        out += std::string("reads.fq", 9);
    if (m.flags & 16)
        out += std::string("sample 7", 9);
    if (m.flags & 2) {
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(out.data()), static_cast<uInt>(out.size()));
        const unsigned hcrc = (crc & 0xffff) ^ (m.bad_header_crc ? 1u : 0u);
        out += static_cast<char>(hcrc & 0xff);
        out += static_cast<char>(hcrc >> 8);
    }
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, m.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string body(deflateBound(&z, m.data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m.data.data()));
    z.avail_in = static_cast<uInt>(m.data.size());
    z.next_out = reinterpret_cast<Bytef *>(body.data());
    z.avail_out = static_cast<uInt>(body.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    body.resize(z.total_out);
    deflateEnd(&z);
    out += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(m.data.data()), static_cast<uInt>(m.data.size()));
    for (const uLong word : {crc ^ (m.bad_crc ? 1u : 0u), (m.data.size() + (m.bad_size ? 1 : 0)) & 0xffffffffu})
        for (int shift = 0; shift < 32; shift += 8)
            out += static_cast<char>((word >> shift) & 0xff);
    const unsigned long claim = static_cast<unsigned long>(static_cast<long>(out.size()) + m.size_lie) -
                                (m.sized == 'B' ? 1 : 0);
    for (int i = 0; m.sized && i < (m.sized == 'Z' ? 4 : 2); ++i)
        out[size_at + static_cast<size_t>(i)] = static_cast<char>((claim >> (8 * i)) & 0xff);
    return out;
}

// The text in members of `piece` bytes (the last shorter) made alike from
// `shape`, each with its own data; `change` may alter the i-th member.
std::string gzip_members(const std::string &text, size_t piece, Member shape,
                         const std::function<void(size_t, Member &)> &change = {})
{
    std::string out;
    for (size_t at = 0, i = 0; at < text.size(); at += piece, ++i) {
        Member m = shape;
        m.data = text.substr(at, piece);
        if (change)
            change(i, m);
        out += gzip_member(m);
    }
    return out;
}

// What reading a stream to its end shows: the text, and the report that
// ended it (end of input or failure), by lines, by blocks of 8 bytes and
// by small line reads.
struct ReadOutcome {
    std::string lines, blocks, pieces;
    size_t block_count = 0;
    int code = 0, block_code = 0;
    std::string message;
    long tell = 0;
    int eof = 0;
    bool ahead_to_the_end = false;
    uint64_t apart = 0; // members inflated side by side, by the line reads
};

template <typename Open>
ReadOutcome read_outcome(Open open)
{
    ReadOutcome r;
    zorva_io_stream *s = open();
    char *line = nullptr;
    size_t n = 0;
    long len;
    while ((len = zorva_io_getline(&line, &n, s)) >= 0)
        r.lines.append(line, static_cast<size_t>(len));
    std::free(line);
    r.code = zorva_errno;
    r.message = zorva_errmsg;
    r.tell = zorva_io_tell(s);
    r.eof = zorva_io_eof(s);
    r.ahead_to_the_end = io_reads_ahead(s);
    r.apart = io_members_apart(s);
    zorva_io_close(s);

    s = open();
    std::vector<uint64_t> block(1 << 19);
    for (size_t got; (got = zorva_io_read(block.data(), 8, block.size(), s)) > 0;) {
        r.block_count += got;
        r.blocks.append(reinterpret_cast<const char *>(block.data()), got * 8);
        if (got < block.size())
            break;
    }
    r.block_code = zorva_errno;
    zorva_io_close(s);

    s = open();
    char piece[7];
    while (zorva_io_gets(piece, sizeof piece, s))
        r.pieces += piece;
    zorva_io_close(s);
    return r;
}

// How a gzip input reaches the reader: a file opened by name, a named pipe,
// or standard input as a file or a pipe.
struct arrival {
    const char *name;
    bool pipe, standard_input;
};
constexpr arrival arrivals[] = {
    {"by name", false, false},
    {"named pipe", true, false},
    {"standard input, a file", false, true},
    {"standard input, a pipe", true, true},
};

// Writes bytes into a pipe's write end on a thread of its own, until they
// are all written or the reader has gone; opens a named pipe first.
class PipeWriter {
  public:
    PipeWriter(std::string path_or_empty, int fd, std::string bytes)
        : thread_([path = std::move(path_or_empty), fd, bytes = std::move(bytes)] {
              const int out = path.empty() ? fd : open(path.c_str(), O_WRONLY);
              for (size_t done = 0; out >= 0 && done < bytes.size();) {
                  const ssize_t n = write(out, bytes.data() + done, bytes.size() - done);
                  if (n <= 0)
                      break;
                  done += static_cast<size_t>(n);
              }
              if (out >= 0)
                  close(out);
          })
    {
    }
    ~PipeWriter() { thread_.join(); }

  private:
    std::thread thread_;
};

// Reads `file` as it arrives in the way given, through the library (with its
// reader ahead) and through a record over zlib's own handle, opened the same
// way, which nothing reads ahead. `ahead`: whether the reader ahead starts
// at the open (for pipes it always does).
std::pair<ReadOutcome, ReadOutcome> read_both_ways(TempDir &dir, const arrival &how, const std::string &file,
                                                   bool ahead)
{
    const std::string path = dir.file(how.pipe ? "in.pipe" : "in.gz");
    unlink(path.c_str());
    if (how.pipe && !how.standard_input)
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (!how.pipe)
        write_file(path, file);
    struct sigaction ignore{}, saved_pipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_pipe); // readers that stop early
    const int saved_stdin = dup(STDIN_FILENO);
    std::vector<std::unique_ptr<PipeWriter>> writers;
    // Closing a gzip record of standard input closes the descriptor, which
    // the next one opened may then take.
    const auto make_stdin = [](int fd) {
        if (fd != STDIN_FILENO) {
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
    };
    // Standard input, or the named pipe, made ready for one more read. A
    // writer still at work would put its bytes into the next reading.
    const auto arrive = [&] {
        writers.clear();
        if (how.standard_input && how.pipe) {
            int fds[2];
            EXPECT_EQ(pipe(fds), 0);
            make_stdin(fds[0]);
            writers.push_back(std::make_unique<PipeWriter>("", fds[1], file));
        } else if (how.standard_input) {
            make_stdin(open(path.c_str(), O_RDONLY));
        } else if (how.pipe) {
            writers.push_back(std::make_unique<PipeWriter>(path, -1, file));
        }
    };
    const ReadOutcome with_ahead = read_outcome([&] {
        arrive();
        zorva_io_stream *s = how.standard_input ? zorva_io_stdstream_gz(stdin)
                                                : zorva_io_open("r", ZORVA_IO_GZIP, "%s", path.c_str());
        EXPECT_EQ(io_reads_ahead(s), ahead || how.pipe);
        return s;
    });
    zorva_io_stream zlib_only{};
    const ReadOutcome zlib = read_outcome([&] {
        arrive();
        zlib_only = zorva_io_stream{ZORVA_IO_GZIP, {nullptr}, true};
        if (how.standard_input) {
            zlib_only.s.gz = gzdopen(STDIN_FILENO, "r");
        } else {
            zlib_only.s.gz = gzopen(path.c_str(), "r");
            gzbuffer(zlib_only.s.gz, gz_buffer_size);
        }
        EXPECT_FALSE(io_reads_ahead(&zlib_only));
        return &zlib_only;
    });
    writers.clear();
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    return {with_ahead, zlib};
}

// The two readings agree: wholly, or where the data is damaged, up to where
// each stopped (each delivers the data in pieces of its own size up to the
// damage).
void expect_alike(const ReadOutcome &ahead, const ReadOutcome &zlib, bool damaged)
{
    if (!damaged) {
        EXPECT_TRUE(ahead.lines == zlib.lines && ahead.pieces == zlib.pieces && ahead.blocks == zlib.blocks);
        EXPECT_EQ(ahead.block_count, zlib.block_count);
        EXPECT_EQ(ahead.tell, zlib.tell);
        EXPECT_EQ(ahead.eof, zlib.eof);
        return;
    }
    const std::pair<const std::string &, const std::string &> reads[] = {
        {ahead.lines, zlib.lines}, {ahead.blocks, zlib.blocks}, {ahead.pieces, zlib.pieces}};
    for (const auto &[a, z] : reads) {
        const size_t common = std::min(a.size(), z.size());
        EXPECT_EQ(a.compare(0, common, z, 0, common), 0);
    }
}

TEST(Io, GzipFilesReadAheadAsZlibReadsThem)
{
    std::string text;
    std::mt19937 rng(11);
    for (int i = 0; text.size() < (3u << 19); ++i) { // a few of the reader's windows
        text += "@r" + std::to_string(i) + "\n";
        const size_t len = i % 997 == 0 ? 9000 : 100 + rng() % 80; // some lines longer than a chunk
        for (size_t k = 0; k < len; ++k)
            text += "ACGT"[rng() % 4];
        text += "\n+\n" + std::string(len, 'F') + "\n";
    }
    const std::string head = text.substr(0, 100000), tail = text.substr(100000);
    const std::string one = gzip_member({text});
    const std::string first = gzip_member({head, 1});
    const std::string two = first + gzip_member({tail, 9});
    // Members with their sizes: small ones as other blocked writers make
    // them, some batches' worth, and a few larger than one read of them.
    constexpr size_t small = 65280, large = 400000;
    const size_t smalls = (text.size() + small - 1) / small, middle = smalls / 2;
    const Member sized_b{"", 6, 0, false, false, false, 'B'};
    const std::string blocked = gzip_members(text, small, sized_b);
    // The i-th small member changed as given.
    const auto blocked_but = [&](size_t i, const std::function<void(Member &)> &change) {
        return gzip_members(text, small, sized_b, [&](size_t k, Member &m) {
            if (k == i)
                change(m);
        });
    };
    const std::string damaged_middle = [&] {
        std::string d = blocked;
        const size_t at = gzip_members(text.substr(0, middle * small), small, sized_b).size() + 5000;
        for (size_t i = at; i < at + 64; ++i)
            d[i] = static_cast<char>(d[i] ^ 0x5a);
        return d;
    }();
    // intact: every byte arrives; cut: every byte before the cut, then a
    // failure; damaged: a failure, the data before it as zlib inflates it.
    enum outcome { intact, cut, damaged };
    const struct {
        const char *name;
        std::string file;
        outcome kind;
        bool ahead; // read by the reader ahead from the start
        uint64_t apart = 0; // members inflated side by side, of a file
    } cases[] = {
        {"one member", one, intact, true},
        {"members of levels 1, 9 and 0", gzip_member({head, 1}) + gzip_member({tail.substr(0, 5000), 9}) +
                                              gzip_member({tail.substr(5000), 0}), intact, true},
        {"every header field", gzip_member({head, 6, 2 | 4 | 8 | 16}) + gzip_member({tail, 6, 4}), intact, true},
        {"empty members", gzip_member({""}) + gzip_member({text}) + gzip_member({""}), intact, true},
        {"trailing garbage", one + "garbage\n", intact, true},
        {"trailing magic byte", one + "\x1f", intact, true},
        {"trailing zeros", one + std::string(4096, '\0'), intact, true},
        {"not compressed", text, intact, false},
        {"cut in the data", one.substr(0, one.size() / 2), cut, true},
        {"cut in the trailer", one.substr(0, one.size() - 3), cut, true},
        {"cut in the second header", two.substr(0, first.size() + 5), cut, true},
        {"cut after the magic bytes", one + "\x1f\x8b", cut, true},
        {"bad check value", gzip_member({head}) + gzip_member({tail, 6, 0, true}), damaged, true},
        {"bad length", gzip_member({head}) + gzip_member({tail, 6, 0, false, true}), damaged, true},
        {"bad header check", gzip_member({head}) + gzip_member({tail, 6, 2, false, false, true}), damaged, true},
        {"reserved flag", gzip_member({head}) + gzip_member({tail, 6, 32}), damaged, true},
        {"another magic, unknown method", one + "\x1f\x8b\x07\x00" + std::string(20, 'x'), damaged, true},
        {"damaged data", [&] {
             std::string d = two;
             for (size_t i = d.size() * 2 / 3; i < d.size() * 2 / 3 + 64; ++i)
                 d[i] = static_cast<char>(d[i] ^ 0x5a);
             return d;
         }(), damaged, true},
        {"members with their sizes", blocked, intact, true, smalls},
        {"large members with their sizes", gzip_members(text, large, {"", 1, 8 | 16, false, false, false, 'Z'}),
         intact, true, (text.size() + large - 1) / large},
        {"sized members and an empty one", blocked + gzip_member(sized_b), intact, true, smalls + 1},
        {"sized, unsized, sized", gzip_member({head, 6, 0, false, false, false, 'B'}) +
                                      gzip_member({tail.substr(0, 5000)}) + gzip_members(tail.substr(5000), small, sized_b),
         intact, true, 1},
        {"size claimed too small", blocked_but(middle, [](Member &m) { m.size_lie = -1000; }), intact, true, middle},
        {"size claimed too large", blocked_but(middle, [](Member &m) { m.size_lie = 1000; }), intact, true, middle},
        // Then the count of data bytes is the next member's, of as many.
        {"size claimed over the next member", blocked_but(middle, [&](Member &m) {
             Member next = sized_b;
             next.data = text.substr((middle + 1) * small, small);
             m.size_lie = static_cast<long>(gzip_member(next).size());
         }), intact, true, middle},
        {"size claimed past the end", blocked_but(smalls - 1, [](Member &m) { m.size_lie = 100000; }), intact,
         true, smalls - 1},
        {"damaged sized member", damaged_middle, damaged, true, middle},
        {"bad check value, sized", blocked_but(middle, [](Member &m) { m.bad_crc = true; }), damaged, true, middle},
        {"bad length, sized", blocked_but(middle, [](Member &m) { m.bad_size = true; }), damaged, true, middle},
        {"bad header check, sized", blocked_but(middle, [](Member &m) { m.flags = 2, m.bad_header_crc = true; }),
         damaged, true, middle},
        {"cut in the last sized member", blocked.substr(0, blocked.size() - 100), cut, true, smalls - 1},
        {"cut in a sized header", blocked + gzip_member(sized_b).substr(0, 14), cut, true, smalls},
    };
    TempDir dir;
    for (const arrival how : arrivals) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(how.name) + ": " + c.name);
            const auto [ahead, zlib] = read_both_ways(dir, how, c.file, c.ahead);
            EXPECT_EQ(ahead.code, zlib.code);
            EXPECT_EQ(ahead.message, zlib.message);
            EXPECT_EQ(ahead.block_code, zlib.block_code);
            EXPECT_EQ(ahead.code, c.kind == intact ? ZORVA_SUCCESS : ZORVA_EIO);
            if (c.kind == intact) {
                // zlib had no part in it, unless the file is not compressed.
                EXPECT_EQ(ahead.ahead_to_the_end, c.ahead);
                EXPECT_TRUE(ahead.lines == text && ahead.pieces == text);
                EXPECT_EQ(ahead.blocks, text.substr(0, text.size() / 8 * 8));
            }
            expect_alike(ahead, zlib, c.kind == damaged);
            if (c.kind != damaged) {
                EXPECT_EQ(text.compare(0, ahead.lines.size(), ahead.lines), 0);
            }
            // Up to the first member not as its frame says; pipes read on one thread.
            EXPECT_EQ(ahead.apart, how.pipe ? 0 : c.apart);
        }
    }
}

// However many threads inflate members with their sizes, the data comes
// out in order, and damage ends it as zlib ends it.
TEST(Io, SizedMembersReadAlikeOnAnyNumberOfThreads)
{
    std::string text;
    std::mt19937 rng(3);
    while (text.size() < (6u << 20)) { // batches for every thread, several times over
        for (int k = 0; k < 150; ++k)
            text += "ACGT"[rng() % 4];
        text += '\n';
    }
    constexpr size_t piece = 65280;
    const size_t members = (text.size() + piece - 1) / piece;
    const Member shape{"", 6, 0, false, false, false, 'B'};
    const std::string intact = gzip_members(text, piece, shape);
    const std::string damaged = gzip_members(text, piece, shape, [&](size_t i, Member &m) {
        m.bad_crc = i == members - 5;
    });
    TempDir dir;
    const int threads = omp_get_max_threads();
    for (const int t : {1, 2, 8}) {
        SCOPED_TRACE(t);
        omp_set_num_threads(t);
        const auto [whole, zlib_whole] = read_both_ways(dir, arrivals[0], intact, true);
        EXPECT_TRUE(whole.lines == text && whole.pieces == text);
        EXPECT_EQ(whole.apart, members);
        const auto [cut_short, zlib] = read_both_ways(dir, arrivals[0], damaged, true);
        EXPECT_EQ(cut_short.code, zlib.code);
        EXPECT_EQ(cut_short.message, zlib.message);
        EXPECT_EQ(cut_short.apart, members - 5);
        expect_alike(cut_short, zlib, true);
    }
    omp_set_num_threads(threads);
}

// A pipe's member longer than the reader keeps for zlib: where it ends as
// cut off or with a wrong check value, zlib is told so by a stand-in and the
// reads come out as zlib's own.
TEST(Io, LongMembersFromPipesEndAsZlibEndsThem)
{
    std::string text;
    std::mt19937 rng(5);
    while (text.size() < (20u << 20)) { // stored: as many compressed bytes
        for (int k = 0; k < 99; ++k)
            text += static_cast<char>('!' + rng() % 90);
        text += '\n';
    }
    const std::string member = gzip_member({text, 0});
    const struct {
        const char *name;
        std::string file;
        bool damaged;
    } cases[] = {
        {"cut near the end", member.substr(0, member.size() - 1000), false},
        {"bad check value", gzip_member({text, 0, 0, true}), true},
    };
    TempDir dir;
    for (const arrival how : {arrivals[1], arrivals[3]}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(how.name) + ": " + c.name);
            const auto [ahead, zlib] = read_both_ways(dir, how, c.file, true);
            EXPECT_EQ(ahead.code, ZORVA_EIO);
            EXPECT_EQ(ahead.code, zlib.code);
            EXPECT_EQ(ahead.message, zlib.message);
            EXPECT_EQ(ahead.block_code, zlib.block_code);
            EXPECT_TRUE(ahead.lines.size() > (16u << 20));
            expect_alike(ahead, zlib, c.damaged);
        }
    }
}

TEST(Io, SeekOnAGzipFileReadAheadGoesOnFromThere)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "line " + std::to_string(i) + "\n";
    TempDir dir;
    const std::string path = dir.file("in.gz");
    write_file(path, gzip_member({text}));
    zorva_io_stream *s = zorva_io_open("r", ZORVA_IO_GZIP, "%s", path.c_str());
    ASSERT_TRUE(io_reads_ahead(s));
    std::string got(100, '\0');
    ASSERT_EQ(zorva_io_read(got.data(), 1, 100, s), 100u);
    EXPECT_EQ(got, text.substr(0, 100));
    const struct {
        long offset;
        zorva_io_seek_whence whence;
        long at;
    } seeks[] = {{1000000, ZORVA_IO_SEEK_SET, 1000000}, {-500, ZORVA_IO_SEEK_CUR, 1000100 - 500}, {7, ZORVA_IO_SEEK_SET, 7}};
    for (const auto &k : seeks) {
        ASSERT_EQ(zorva_io_seek(s, k.offset, k.whence), 0);
        EXPECT_EQ(zorva_io_tell(s), k.at);
        ASSERT_EQ(zorva_io_read(got.data(), 1, 100, s), 100u);
        EXPECT_EQ(got, text.substr(static_cast<size_t>(k.at), 100));
    }
    zorva_io_close(s);
}

// Writes to a gzip file are compressed on a thread of the stream's own; the
// file must come out byte for byte as zlib writes it from the same calls,
// small and large ones mixed, with positions that count every byte.
TEST(Io, GzipWritesCompressedBehindGiveZlibsBytes)
{
    std::mt19937 rng(5);
    std::string big(100000, '\0'); // above the size that goes to zlib directly
    for (char &c : big)
        c = "ACGT\n"[rng() % 5];
    TempDir dir;
    const auto write_all = [&](zorva_io_stream *s) {
        std::vector<long> positions;
        for (int i = 0; i < 30000; ++i) {
            switch (i % 5) {
            case 0: zorva_io_printf(s, "%d,read%d,%s\n", i, i * 7, big.substr(i % 5000, 40 + i % 300).c_str()); break;
            case 1: zorva_io_puts(big.substr(i % 777, i % 90).c_str(), s); break;
            case 2: zorva_io_putc('A' + i % 26, s); break;
            case 3: zorva_io_write(big.data() + i % 1000, 1 + i % 50, 1 + i % 4, s); break;
            default:
                if (i % 2000 == 4)
                    zorva_io_write(big.data(), 1, big.size(), s);
                if (i % 9000 == 4)
                    positions.push_back(zorva_io_tell(s));
            }
        }
        positions.push_back(zorva_io_tell(s));
        EXPECT_EQ(zorva_io_close(s), 0);
        return positions;
    };
    zorva_io_stream *behind = zorva_io_open("w", ZORVA_IO_GZIP, "%s", dir.file("behind.gz").c_str());
    ASSERT_NE(behind, nullptr);
    const std::vector<long> behind_positions = write_all(behind);
    // The reference: a record over zlib's own handle, which writes at once.
    zorva_io_stream zlib_only{ZORVA_IO_GZIP, {nullptr}, true};
    zlib_only.s.gz = gzopen(dir.file("zlib.gz").c_str(), "w");
    gzbuffer(zlib_only.s.gz, gz_buffer_size);
    const std::vector<long> zlib_positions = write_all(&zlib_only);
    EXPECT_EQ(behind_positions, zlib_positions);
    const std::string file = read_file(dir.file("behind.gz"));
    EXPECT_GT(file.size(), 100000u);
    EXPECT_TRUE(file == read_file(dir.file("zlib.gz")));
}

TEST(Io, WriteFailuresShowInResults)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // Incompressible, so that zlib must reach the device before the close.
    std::string big(4 << 20, '\0');
    uint32_t x = 2463534242u;
    for (char &c : big) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(1 + x % 255);
    }

    zorva_io_stream *gz = zorva_io_open("w", ZORVA_IO_GZIP, "/dev/full");
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(zorva_io_printf(gz, "%s", big.c_str()), 0);
    EXPECT_EQ(zorva_io_close(gz), -1);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);
    EXPECT_STREQ(zorva_errmsg, "error closing gz stream");

    // Small writes, compressed behind the writer, fail from the first one
    // after the compressor met the failure; closing reports it.
    gz = zorva_io_open("w", ZORVA_IO_GZIP, "/dev/full");
    ASSERT_NE(gz, nullptr);
    int failed = 0;
    for (int round = 0; round < 2; ++round)
        for (size_t at = 0; at < big.size(); at += 1000)
            failed += zorva_io_write(big.data() + at, 1000, 1, gz) == 0;
    EXPECT_GT(failed, 0);
    EXPECT_EQ(zorva_io_putc('x', gz), -1);
    EXPECT_EQ(zorva_io_close(gz), -1);
    EXPECT_STREQ(zorva_errmsg, "error closing gz stream");

    zorva_io_stream *fp = zorva_io_open("w", ZORVA_IO_STDIO, "/dev/full");
    ASSERT_NE(fp, nullptr);
    zorva_io_puts("x", fp);
    zorva_errno = ZORVA_ENOENT;
    EXPECT_EQ(zorva_io_close(fp), -1);
    EXPECT_EQ(zorva_errno, ZORVA_ENOENT); // a failed fclose is not reported
}

TEST(Io, UnknownStreamTypeIsRefusedEverywhere)
{
    // What a C caller can store; C++ cannot name such an enum value.
    zorva_io_stream bad{};
    const int seven = 7;
    std::memcpy(&bad.type, &seven, sizeof seven);
    char buf[16];
    char *line = nullptr;
    size_t n = 0;
    const struct {
        const char *op;
        long result, expected;
    } cases[] = {
        {"printf", zorva_io_printf(&bad, "x"), -1},
        {"putc", zorva_io_putc('x', &bad), -1},
        {"puts", zorva_io_puts("x", &bad), -1},
        {"seek", zorva_io_seek(&bad, 0, ZORVA_IO_SEEK_SET), -1},
        {"tell", zorva_io_tell(&bad), -1},
        {"read", static_cast<long>(zorva_io_read(buf, 1, 1, &bad)), 0},
        {"write", static_cast<long>(zorva_io_write(buf, 1, 1, &bad)), 0},
        {"eof", zorva_io_eof(&bad), 0},
        {"gets", zorva_io_gets(buf, sizeof buf, &bad) == nullptr ? 0 : 1, 0},
        {"getline", zorva_io_getline(&line, &n, &bad), -1},
        {"close", zorva_io_close(&bad), -1}, // and not freed: bad lives on the stack
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.op;
    zorva_errno = ZORVA_SUCCESS;
    zorva_io_tell(&bad);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "invalid stream");
    EXPECT_EQ(zorva_io_close(nullptr), 0);
    EXPECT_EQ(line, nullptr);
}

TEST(Io, PlainStandardStreamRecords)
{
    zorva_io_stream *in = zorva_io_stdstream(stdin);
    zorva_io_stream *out = zorva_io_stdstream(stdout);
    zorva_io_stream *err = zorva_io_stdstream(stderr);
    EXPECT_EQ(in->s.fp, stdin);
    EXPECT_EQ(out->s.fp, stdout);
    EXPECT_EQ(err->s.fp, stderr);
    for (zorva_io_stream *s : {in, out, err}) {
        EXPECT_EQ(s->type, ZORVA_IO_STDIO);
        EXPECT_TRUE(s->stdstream);
    }
    EXPECT_NE(in, out);
    EXPECT_NE(out, err);
    EXPECT_EQ(zorva_io_stdstream(stdout), out);

    FILE *other = std::tmpfile();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(zorva_io_stdstream(other), err);
    EXPECT_EQ(err->s.fp, stderr);
    std::fclose(other);
}

// Closing a standard stream happens in a child process, which reports
// through its exit status which check failed (0 for none).
TEST(IoDeathTest, ClosingStandardRecordClosesStreamButKeepsRecord)
{
    EXPECT_EXIT(
        {
            zorva_io_stream *out = zorva_io_stdstream(stdout);
            int failed = 0;
            if (zorva_io_close(out) != 0)
                failed = 1;
            else if (out->s.fp != nullptr || !out->stdstream)
                failed = 2;
            else if (fcntl(STDOUT_FILENO, F_GETFD) != -1)
                failed = 3;
            else if (zorva_io_close(out) != 1)
                failed = 4;
            std::_Exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(IoDeathTest, GzipStandardStreams)
{
    TempDir dir;
    const std::string in_path = dir.file("in.gz"), out_path = dir.file("out.gz");
    testutil::write_gzip_file(in_path, "compressed input\n");
    const std::string long_text(20000, 'o');

    // Standard output is finished by the exit handler, without any close.
    EXPECT_EXIT(
        {
            int failed = 0;
            const int in_fd = open(in_path.c_str(), O_RDONLY);
            const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in_fd, STDIN_FILENO);
            dup2(out_fd, STDOUT_FILENO);
            char *line = nullptr;
            size_t n = 0;
            zorva_io_stream *in = zorva_io_stdstream_gz(stdin);
            zorva_io_stream *out = zorva_io_stdstream_gz(stdout);
            if (!in->stdstream || in->type != ZORVA_IO_GZIP || !in->s.gz || !out->s.gz)
                failed = 1;
            else if (zorva_io_getline(&line, &n, in) != 17 || std::strcmp(line, "compressed input\n"))
                failed = 2;
            else if (zorva_io_stdstream_gz(stderr) == out || zorva_io_stdstream_gz(stdout) != out)
                failed = 3;
            else if (zorva_io_stdstream_gz(nullptr) != nullptr || in->s.gz || out->s.gz)
                failed = 4;
            else if (zorva_io_stdstream_gz(stdin) != in || !in->s.gz)
                failed = 5; // a closed record binds again
            // The descriptor was closed with the first gzip handle: write anew.
            dup2(out_fd, STDOUT_FILENO);
            out = zorva_io_stdstream_gz(stdout);
            zorva_io_printf(out, "%s|%d\n", long_text.c_str(), failed);
            std::exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string out = testutil::read_gzip_file(out_path);
    EXPECT_EQ(out.size(), long_text.size() + 3);
    EXPECT_TRUE(out == long_text + "|0\n") << out.substr(out.size() > 8 ? out.size() - 8 : 0);
}

} // namespace

namespace {

void exit_on_report(zorva_error_code, const char *, const char *, void *)
{
    std::exit(1);
}

// A handler that ends the process while the gzip standard output fails to
// close: the exit-time close must not close the same handle again (which
// aborts the process instead of letting it exit with status 1).
TEST(IoDeathTest, FailingCloseOfGzipStandardOutputLeavesNothingToCloseAgain)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EXIT(
        {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            zorva_io_stream *out = zorva_io_stdstream_gz(stdout);
            zorva_error_set_handler(exit_on_report, nullptr);
            zorva_io_printf(out, "%s\n", "some output");
            zorva_io_close(out);
            std::_Exit(2); // the close must have failed and reported
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
