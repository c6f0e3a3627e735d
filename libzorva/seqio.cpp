#include "seqio.h"

#include "error.h"
#include "io_internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum seq_format { UNINITIALIZED = 0, FASTA = 1, FASTQ = 2 };

constexpr size_t initial_data_size = 8192;

// Growth at least doubles, so a record assembled line by line costs few
// reallocations.
bool reserve(char *&buf, size_t &size, size_t needed)
{
    return grow_buffer(buf, size, needed, buffer_growth::doubling);
}

} // namespace

struct zorva_seqiter_s {
    zorva_io_stream *stream = nullptr;
    char *line = nullptr;
    long line_len = 0; // -1 once the end of the input was hit
    size_t line_sz = 0;
    unsigned long line_no = 1; // one more than the number of lines read
    long offset = 0;           // stream position before the last line read
    char *header = nullptr;
    char *data = nullptr;
    size_t header_len = 0, seq_len = 0, header_sz = 0, data_sz = 0;
    int format = UNINITIALIZED;
    // The last line read: in `line`, or in `data` just past the sequence
    // assembled so far, where sequence lines are read to spare a copy.
    char *current = nullptr;

    ~zorva_seqiter_s()
    {
        std::free(line);
        std::free(header);
        std::free(data);
    }

    bool at_end() const { return line_len < 0; }
    bool starts_with(char c) const { return line_len > 0 && current[0] == c; }
    // Length of the current line's end: a newline, a carriage return and a
    // newline (Windows line ends), or nothing (an input's last line).
    size_t end_len() const
    {
        const size_t len = static_cast<size_t>(line_len);
        if (len == 0 || current[len - 1] != '\n')
            return 0;
        return len > 1 && current[len - 2] == '\r' ? 2 : 1;
    }
    // Length of the current line without its line end.
    size_t text_len() const { return static_cast<size_t>(line_len) - end_len(); }

    int read_line_at(char *&buf, size_t &size, size_t at);
    int read_line() { return read_line_at(line, line_sz, 0); }
    int read_sequence_line() { return read_line_at(data, data_sz, seq_len); }
    int keep_line();
    int start_record(char marker);
    int read_fasta(zorva_sequence *seq);
    int read_fastq(zorva_sequence *seq);
    void store(zorva_sequence *seq) const
    {
        seq->header = header;
        seq->data = data;
    }
};

// Reads the next line into buf at `at`. -1 when the read failed (already
// reported); the end of the input is not a failure and leaves line_len at -1.
int zorva_seqiter_s::read_line_at(char *&buf, size_t &size, size_t at)
{
    offset = zorva_io_tell(stream);
    line_len = io_getline_at(stream, buf, size, at, buffer_growth::doubling);
    current = buf ? buf + at : nullptr;
    if (line_len >= 0) {
        line_no++;
        return 0;
    }
    return zorva_errno == ZORVA_SUCCESS ? 0 : -1;
}

// Moves a line read into the sequence buffer (the next record's header)
// to `line`, where it outlives the record handed out.
int zorva_seqiter_s::keep_line()
{
    if (at_end() || current == line)
        return 0;
    const size_t bytes = static_cast<size_t>(line_len) + 1;
    if (!reserve(line, line_sz, bytes))
        return zorva_error(ZORVA_ENOMEM);
    std::memcpy(line, current, bytes);
    current = line;
    return 0;
}

// Takes the current line as the header (at least 3 characters, the marker
// first) and reads the line after it, which every record has, into the
// sequence buffer.
int zorva_seqiter_s::start_record(char marker)
{
    // At least the marker and one character before the line end, which
    // counts as one character whether or not it holds a carriage return.
    if (line_len < 0 || text_len() + (end_len() > 0 ? 1 : 0) < 3 || current[0] != marker) {
        return zorva_errorf(ZORVA_EINVAL, marker == '>' ? "expected fasta header in line %lu"
                                                        : "expected fastq header in line %lu",
                            line_no);
    }
    // A line cut at a NUL byte has no newline to drop.
    const size_t len = text_len() - 1;
    if (!reserve(header, header_sz, len + 1))
        return zorva_error(ZORVA_ENOMEM);
    std::memcpy(header, current + 1, len);
    header[len] = '\0';
    header_len = len;
    seq_len = 0;
    if (read_sequence_line() < 0)
        return -1;
    if (at_end())
        return zorva_errorf(ZORVA_EINVAL, "expected line after header (line %lu)", line_no);
    return 0;
}

int zorva_seqiter_s::read_fasta(zorva_sequence *seq)
{
    if (start_record('>') < 0)
        return -1;
    // Comment lines are only recognised directly after the header.
    while (starts_with(';')) {
        if (read_sequence_line() < 0)
            return -1;
    }
    // Each line is read where it joins the sequence; its newline is then
    // overwritten by the next line or the terminator.
    while (!at_end() && !starts_with('>')) {
        seq_len += text_len();
        if (read_sequence_line() < 0)
            return -1;
    }
    if (keep_line() < 0)
        return -1;
    data[seq_len] = '\0';
    store(seq);
    return 0;
}

int zorva_seqiter_s::read_fastq(zorva_sequence *seq)
{
    if (start_record('@') < 0)
        return -1;
    seq_len = text_len();
    data[seq_len] = '\0';

    if (read_line() < 0)
        return -1;
    if (!starts_with('+'))
        return zorva_errorf(ZORVA_EINVAL, "expected line beginning with '+' (line %lu)", line_no);
    // Qualities are read past, not checked against the sequence.
    if (read_line() < 0)
        return -1;
    if (at_end())
        return zorva_errorf(ZORVA_EINVAL, "expected \"qualities\" (line %lu)", line_no);
    if (read_line() < 0)
        return -1;
    store(seq);
    return 0;
}

zorva_seqiter *zorva_seqiter_create(zorva_io_stream *stream)
{
    auto *iter = new (std::nothrow) zorva_seqiter_s;
    if (iter)
        iter->data = static_cast<char *>(std::malloc(initial_data_size));
    if (!iter || !iter->data) {
        delete iter;
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    iter->stream = stream;
    iter->data_sz = initial_data_size;
    return iter;
}

void zorva_seqiter_destroy(zorva_seqiter *iter)
{
    delete iter;
}

int zorva_seqiter_next(zorva_seqiter *iter, struct zorva_sequence *seq)
{
    if (iter->at_end())
        return 1;
    seq->offset = iter->offset;
    if (iter->format == UNINITIALIZED) {
        if (!iter->line && iter->read_line() < 0)
            return -1;
        if (iter->at_end())
            return -1; // no line at all; the end of input is what is recorded
        if (iter->starts_with('>'))
            iter->format = FASTA;
        else if (iter->starts_with('@'))
            iter->format = FASTQ;
        else
            return zorva_errorf(ZORVA_EINVAL, "Unknown sequence format: %s", iter->current);
    }
    switch (iter->format) {
    case FASTA:
        return iter->read_fasta(seq);
    case FASTQ:
        return iter->read_fastq(seq);
    default:
        return zorva_errorf(ZORVA_EINVAL, "invalid sequence iterator");
    }
}

void zorva_seqio_write_fasta(zorva_io_stream *stream, const char *header, const char *seq, int width)
{
    if (zorva_io_printf(stream, ">%s\n", header) <= 0)
        return;
    if (width <= 0) {
        zorva_io_printf(stream, "%s\n", seq);
        return;
    }
    for (size_t left = std::strlen(seq); left > 0;) {
        const int n = left < static_cast<size_t>(width) ? static_cast<int>(left) : width;
        if (zorva_io_printf(stream, "%.*s\n", n, seq) <= 0)
            return;
        seq += n;
        left -= static_cast<size_t>(n);
    }
}

void zorva_sequence_init(struct zorva_sequence *seq)
{
    seq->header = nullptr;
    seq->data = nullptr;
    seq->offset = 0;
}

void zorva_sequence_free(struct zorva_sequence *seq)
{
    std::free(seq->header);
    std::free(seq->data);
    seq->header = nullptr;
    seq->data = nullptr;
}

int zorva_sequence_copy(struct zorva_sequence *dest, const struct zorva_sequence *src)
{
    char *header = strdup(src->header);
    char *data = header ? strdup(src->data) : nullptr;
    if (!data) {
        std::free(header);
        return zorva_error(ZORVA_ENOMEM);
    }
    dest->header = header;
    dest->data = data;
    dest->offset = src->offset;
    return 0;
}
