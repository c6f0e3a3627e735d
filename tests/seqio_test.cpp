/*
 * Checks that FASTA and FASTQ records come back with the right header, letters and byte offset,
 * whatever kind of stream carries them. The reading tests put text in a temporary file and go
 * through read_path, which drains one iterator and keeps the records together with the state that
 * ended the loop. That result is then compared with a table or with records built alongside the
 * text. The writing tests close their output stream first and then inspect the file, either as raw
 * text or by reading it back. The last test stays in memory and checks that a copied sequence is
 * independent of its source.
 */
#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/seqio.h"

#include "testutil.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using testutil::TempDir;

// Owns its strings, unlike zorva_sequence, which holds plain pointers, so a record stays usable
// after the iterator has moved on or been destroyed. The offset is the byte of the uncompressed
// text at which the record's '>' or '@' stands.
struct Record {
    std::string header;
    std::string data;
    long offset;

    // Vectors of records are compared through this, so a wrong offset fails a test just as a wrong
    // letter does.
    bool operator==(const Record &o) const
    {
        return header == o.header && data == o.data && offset == o.offset;
    }
};

// PrintToString quotes and escapes the strings, so a stray carriage return or NUL byte is visible
// in a failure message.
std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << "{" << testing::PrintToString(r.header) << ", " << testing::PrintToString(r.data)
              << ", " << r.offset << "}";
}

struct ReadResult {
    std::vector<Record> records;
    // 1 means a regular end and -1 an error or empty input. It stays 0 only if the stream could
    // not be opened, so a test that expects 1 or -1 fails then as well.
    int last = 0; // the result that ended the loop
    int code = 0; // the error code recorded then
    std::string message;
};

ReadResult read_path(const std::string &path, zorva_io_type type)
{
    ReadResult result;
    zorva_io_stream *stream = zorva_io_open("r", type, "%s", path.c_str());
    // ASSERT_NE would not compile here, since it returns without a value; hence the soft check
    // followed by an explicit return.
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return result;
    zorva_seqiter *iter = zorva_seqiter_create(stream);
    struct zorva_sequence seq;
    // The same seq is filled on each round, so its strings are copied into a Record before the
    // next call.
    while ((result.last = zorva_seqiter_next(iter, &seq)) == 0)
        result.records.push_back({seq.header, seq.data, seq.offset});
    // The error state is global, so it is saved before the further library calls below get a
    // chance to change it.
    result.code = zorva_errno;
    result.message = zorva_errmsg;
    // After the end every call keeps reporting it.
    if (result.last == 1) {
        EXPECT_EQ(zorva_seqiter_next(iter, &seq), 1);
    }
    // The iterator was created on the stream and therefore goes first.
    zorva_seqiter_destroy(iter);
    zorva_io_close(stream);
    return result;
}

// Reads the text as a plain file through a stream of the given type.
ReadResult read_text(const std::string &text, zorva_io_type type = ZORVA_IO_GZIP)
{
    TempDir dir;
    testutil::write_file(dir.file("in"), text);
    return read_path(dir.file("in"), type);
}

TEST(SeqIter, Records)
{
    // Ten thousand letters in one line, to show that line length is not limited to some small
    // buffer.
    const std::string long_line(10000, 'A');
    const struct {
        std::string input;
        std::vector<Record> expected;
    } cases[] = {
        {">s1 desc\nACG\nTT\n>s2\nGG", {{"s1 desc", "ACGTT", 0}, {"s2", "GG", 16}}},
        // Comments directly after the header are skipped, later ";" lines are data.
        {">s1\n;note\n;more\nACG\n", {{"s1", "ACG", 0}}},
        {">s1\nAC\n;x\nG\n", {{"s1", "AC;xG", 0}}},
        {">s\n;c\n", {{"s", "", 0}}},
        {">a\n>b\nTT\n", {{"a", "", 0}, {"b", "TT", 3}}},
        // Windows line ends: a carriage return right before the newline goes
        // with it; any other carriage return, blanks and empty lines stay.
        {">s\r\nAC\r\nGT\r\n", {{"s", "ACGT", 0}}},
        {">s d\r\nAC\r\r\nG\rT\r\n\r\nC\r", {{"s d", "AC\rG\rTC\r", 0}}},
        {">a\r\n>b\r\nTT\r\n", {{"a", "", 0}, {"b", "TT", 4}}},
        {">s\nA C\n\nG \n", {{"s", "A CG ", 0}}},
        // A NUL byte ends its line.
        {std::string(">hd\0x\nAC\0GT\nTT\n", 15), {{"hd", "ACTT", 0}}},
        {">x\n" + long_line + "\n" + long_line + "C\n>y\nA\n",
         {{"x", long_line + long_line + "C", 0}, {"y", "A", 20006}}},
        {"@r1\nACGT\n+\nIIII\n@r2\nGG\n+r2\nII\n", {{"r1", "ACGT", 0}, {"r2", "GG", 16}}},
        // Qualities are not compared with the sequence; the last line may lack its newline.
        {"@r\nACGT\n+\nII\n@s\nA\n+\nIIII", {{"r", "ACGT", 0}, {"s", "A", 13}}},
        {"@r\r\nAC\r\n+\r\nII\r\n@s\r\nG\r\n+\r\nI\r\n", {{"r", "AC", 0}, {"s", "G", 15}}},
    };
    for (const auto &c : cases) {
        const ReadResult r = read_text(c.input);
        EXPECT_EQ(r.records, c.expected) << testing::PrintToString(c.input);
        // Comparing the records alone would not notice an error raised after the last good one.
        EXPECT_EQ(r.last, 1) << r.message;
    }
}

TEST(SeqIter, Errors)
{
    const struct {
        std::string input;
        size_t records_before;
        int code;
        std::string message;
    } cases[] = {
        {"", 0, ZORVA_SUCCESS, ""},
        {"ACGT\n", 0, ZORVA_EINVAL, "Unknown sequence format: ACGT\n"},
        {">\nACGT\n", 0, ZORVA_EINVAL, "expected fasta header in line 2"},
        {">\r\nACGT\r\n", 0, ZORVA_EINVAL, "expected fasta header in line 2"},
        {"@\r\nA\r\n+\r\nI\r\n", 0, ZORVA_EINVAL, "expected fastq header in line 2"},
        {">s1\n", 0, ZORVA_EINVAL, "expected line after header (line 2)"},
        {">s1\nAC\n>s2\n", 1, ZORVA_EINVAL, "expected line after header (line 4)"},
        {"@r1\n", 0, ZORVA_EINVAL, "expected line after header (line 2)"},
        {"@r1\nACGT\nIIII\n", 0, ZORVA_EINVAL, "expected line beginning with '+' (line 4)"},
        {"@r1\nACGT\n", 0, ZORVA_EINVAL, "expected line beginning with '+' (line 3)"},
        {"@r1\nACGT\n+\n", 0, ZORVA_EINVAL, "expected \"qualities\" (line 4)"},
        {"@r1\nA\n+\nI\nr2\nC\n+\nI\n", 1, ZORVA_EINVAL, "expected fastq header in line 6"},
        {"@\nA\n+\nI\n", 0, ZORVA_EINVAL, "expected fastq header in line 2"},
    };
    for (const auto &c : cases) {
        const ReadResult r = read_text(c.input);
        EXPECT_EQ(r.last, -1) << c.input;
        EXPECT_EQ(r.records.size(), c.records_before) << c.input;
        EXPECT_EQ(r.code, c.code) << c.input;
        EXPECT_EQ(r.message, c.message) << c.input;
    }
}

TEST(SeqIter, StreamTypesAgree)
{
    // The sequence of s3 is a single empty line, which makes it a valid record without letters.
    // The offset of s4 is 16 for the first record, plus 7 for s2 and 5 for s3, which gives 28.
    const std::string text = ">s1 desc\nACG\nTT\n>s2\nGG\n>s3\n\n>s4\nA\n";
    TempDir dir;
    testutil::write_file(dir.file("plain"), text);
    testutil::write_gzip_file(dir.file("packed.gz"), text);
    const ReadResult plain = read_path(dir.file("plain"), ZORVA_IO_STDIO);
    // A plain file opened as a gzip stream has to be passed through unchanged; read_text relies on
    // this by default.
    const ReadResult through_gzip = read_path(dir.file("plain"), ZORVA_IO_GZIP);
    const ReadResult packed = read_path(dir.file("packed.gz"), ZORVA_IO_GZIP);
    ASSERT_EQ(plain.records.size(), 4u);
    EXPECT_EQ(plain.records[3], (Record{"s4", "A", 28}));
    EXPECT_EQ(through_gzip.records, plain.records);
    EXPECT_EQ(packed.records, plain.records); // offsets count uncompressed bytes
    EXPECT_EQ(packed.last, 1);
}

TEST(SeqIter, LargeInputsReadAlikeInEveryLayout)
{
    // Megabytes of records of every size, wrapped or on one line, so that
    // lines and records straddle the stream's buffer refills.
    std::mt19937 rng(3);
    // Both texts are built from the same headers and sequences, but their offsets differ, so each
    // has its own list of expected records.
    std::string fasta, fastq;
    std::vector<Record> fasta_records, fastq_records;
    while (fasta.size() < (1u << 20)) {
        const std::string header = "r" + std::to_string(fasta_records.size()) + " " +
                                   std::string(rng() % 40, 'h');
        // Three quarters of the sequences stay below 200 letters and the rest can reach almost
        // 20000; a length of zero is possible in both groups.
        std::string seq(rng() % 4 ? rng() % 200 : rng() % 20000, 'A');
        for (char &c : seq)
            c = "ACGT"[rng() % 4];

        // Pushed before the text grows, so that the current size is the offset of the header about
        // to be appended.
        fasta_records.push_back({header, seq, static_cast<long>(fasta.size())});
        fasta += ">" + header + "\n";
        if (rng() % 8 == 0)
            fasta += ";comment\n";
        // For an empty sequence the width can be 0, but then the loop below does not run at all,
        // so it cannot get stuck. The FASTA record is left with no sequence line, while the FASTQ
        // one gets an empty line.
        const size_t width = rng() % 2 ? 60 : seq.size();
        for (size_t k = 0; k < seq.size(); k += width)
            fasta += seq.substr(k, width) + "\n";

        fastq_records.push_back({header, seq, static_cast<long>(fastq.size())});
        fastq += "@" + header + "\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
    }
    // A record with no sequence line may not come last.
    fasta_records.push_back({"last", "ACGT", static_cast<long>(fasta.size())});
    fasta += ">last\nACGT\n";

    TempDir dir;
    for (const auto &[text, expected] :
         {std::pair{&fasta, &fasta_records}, std::pair{&fastq, &fastq_records}}) {
        testutil::write_file(dir.file("plain"), *text);
        testutil::write_gzip_file(dir.file("packed.gz"), *text);
        // Deduction turns both literals into const char pointers, which gives the pairs one common
        // type although the names differ in length.
        for (const auto &[file, type] : {std::pair{"plain", ZORVA_IO_STDIO},
                                         std::pair{"plain", ZORVA_IO_GZIP},
                                         std::pair{"packed.gz", ZORVA_IO_GZIP}}) {
            SCOPED_TRACE(std::string(file) + (type == ZORVA_IO_GZIP ? " via gzip" : " via stdio") +
                         ((*text)[0] == '>' ? " fasta" : " fastq"));
            const ReadResult r = read_path(dir.file(file), type);
            EXPECT_EQ(r.last, 1) << r.message;
            // Has to stop the test on a mismatch, because the loop below indexes both vectors with
            // the same i.
            ASSERT_EQ(r.records.size(), expected->size());
            for (size_t i = 0; i < r.records.size(); ++i)
                ASSERT_EQ(r.records[i], (*expected)[i]) << "record " << i;
        }
    }
}

TEST(SeqIter, DamagedGzipInputIsAnErrorNotAnEnd)
{
    // One record of about 780 kB, so the cut falls inside its sequence. A reader that took the
    // broken stream for a normal end would return a shortened record and report success.
    std::string text = ">s\n";
    for (int i = 0; i < 20000; i++)
        text += "ACGTTGCAAGGCTTACCGATTAGCAGCTTACGGATCCA\n";
    TempDir dir;
    testutil::write_gzip_file(dir.file("whole.gz"), text);
    const std::string packed = testutil::read_file(dir.file("whole.gz"));
    testutil::write_file(dir.file("cut.gz"), packed.substr(0, packed.size() / 2));

    const ReadResult r = read_path(dir.file("cut.gz"), ZORVA_IO_GZIP);
    // Not even the letters read before the damage may come out as a record.
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.last, -1);
    EXPECT_EQ(r.code, ZORVA_EIO);
}

std::string written(const char *header, const char *seq, int width)
{
    TempDir dir;
    zorva_io_stream *out = zorva_io_open("w", ZORVA_IO_STDIO, "%s", dir.file("out").c_str());
    EXPECT_NE(out, nullptr);
    zorva_seqio_write_fasta(out, header, seq, width);
    // Closed before the file is read back, so that nothing written is still held in the stream.
    zorva_io_close(out);
    return testutil::read_file(dir.file("out"));
}

TEST(SeqioWriteFasta, LineWidths)
{
    // A width of 0 puts the whole sequence on one line. A length that is a multiple of the width
    // must not add an empty line, as with 6 letters at width 3. An empty sequence gives no line at
    // width 60, but an empty one at width 0.
    const struct {
        const char *seq;
        int width;
        const char *expected;
    } cases[] = {
        {"ACGTACG", 3, ">h\nACG\nTAC\nG\n"},
        {"ACGTAC", 3, ">h\nACG\nTAC\n"},
        {"ACGTACG", 0, ">h\nACGTACG\n"},
        {"ACGTACG", 60, ">h\nACGTACG\n"},
        {"", 60, ">h\n"},
        {"", 0, ">h\n\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(written("h", c.seq, c.width), c.expected) << c.seq << " " << c.width;
}

TEST(SeqioWriteFasta, ReadsBackAsWritten)
{
    // The first sequence wraps into 20 full lines and one of 34 letters. The empty one stands in
    // the middle because at width 60 it is written as a bare header, which the reader refuses at
    // the end of a file.
    const std::vector<std::pair<std::string, std::string>> records = {
        {"first one", std::string(1234, 'K')}, {"empty", ""}, {"last", "MKV"}};
    TempDir dir;
    zorva_io_stream *out = zorva_io_open("w", ZORVA_IO_GZIP, "%s", dir.file("out.gz").c_str());
    ASSERT_NE(out, nullptr);
    for (const auto &[header, seq] : records)
        zorva_seqio_write_fasta(out, header.c_str(), seq.c_str(), 60);
    ASSERT_EQ(zorva_io_close(out), 0);

    const ReadResult r = read_path(dir.file("out.gz"), ZORVA_IO_GZIP);
    EXPECT_EQ(r.last, 1);
    ASSERT_EQ(r.records.size(), records.size());
    for (size_t i = 0; i < records.size(); i++) {
        EXPECT_EQ(r.records[i].header, records[i].first);
        EXPECT_EQ(r.records[i].data, records[i].second);
    }
}

TEST(Sequence, CopyOwnsItsStrings)
{
    // The source strings are writable arrays, so they can be changed after the copy; a copy that
    // merely shared the pointers would then show the 'X'.
    char header[] = "h1", data[] = "ACGT";
    const struct zorva_sequence src = {header, data, 42};
    struct zorva_sequence copy;
    zorva_sequence_init(&copy);
    EXPECT_EQ(copy.header, nullptr);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.offset, 0);
    ASSERT_EQ(zorva_sequence_copy(&copy, &src), 0);
    header[0] = data[0] = 'X';
    EXPECT_STREQ(copy.header, "h1");
    EXPECT_STREQ(copy.data, "ACGT");
    EXPECT_EQ(copy.offset, 42);
    zorva_sequence_free(&copy);
    // Freeing also resets the pointers, so none is left dangling.
    EXPECT_EQ(copy.header, nullptr);
    EXPECT_EQ(copy.data, nullptr);
}

} // namespace
