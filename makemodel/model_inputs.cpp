/*
 * Turns text, matrix and sequence files into checked numeric tables for building a model.
 * Line-based inputs go through line_reader, fields and parse_number; sequence inputs go through
 * for_each_sequence, which hands records to a callback. Codon statistics build up in a
 * caller-owned codon_usage: the add_ functions sum into it, so it must be filled before
 * codon_log_odds turns it into scores. Codon numbers from codon_index are the shared array index
 * throughout. Bad input ends in a thrown input_error rather than a partial return value.
 */
#include "model_inputs.h"

#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"
#include "libzorva/seqio.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

// Must be called before another library call can replace the error state. For ZORVA_ERRNO the
// system's errno text is appended, since the library message alone would not give the system's
// reason.
std::string library_error()
{
    std::string msg = zorva_errmsg ? zorva_errmsg : "";
    if (zorva_errno == ZORVA_ERRNO)
        msg += std::string(msg.empty() ? "" : ": ") + std::strerror(errno);
    return msg;
}

namespace {

using stream_ptr = owner<zorva_io_stream, zorva_io_close>;

stream_ptr open_input(const char *path)
{
    // The path is passed as an argument to "%s", so a percent sign in a file name is not taken as
    // a format directive.
    stream_ptr s(zorva_io_open("r", ZORVA_IO_GZIP, "%s", path));
    if (!s)
        throw input_error(library_error());
    return s;
}

// Lines of a file with their numbers, newline removed.
class line_reader {
  public:
    // Opening happens before any line buffer exists, so a throw from here leaves nothing for the
    // destructor to free.
    explicit line_reader(const char *path) : path_(path), stream_(open_input(path)) {}
    ~line_reader() { std::free(buf_); }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    // Returns false only at a clean end of input; a read error throws instead, so a caller's loop
    // cannot mistake a broken file for a short one. buf_ and size_ are kept between calls so that
    // the getline buffer can be reused.
    bool next(std::string *line)
    {
        const long len = zorva_io_getline(&buf_, &size_, stream_.get());
        if (len < 0) {
            if (zorva_errno != ZORVA_SUCCESS)
                fail("%s", library_error().c_str());
            return false;
        }
        ++number_;
        line->assign(buf_, static_cast<size_t>(len));
        // Strips both characters in a loop, so files with CRLF line ends give the same fields as
        // those with plain newlines.
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
            line->pop_back();
        return true;
    }

    // Reports the number of the last line read, so call it before asking for the next one. The
    // format attribute counts the hidden this pointer as argument 1, hence 2 and 3. Messages
    // longer than the buffer are cut off, not overrun.
    [[noreturn]] void fail(const char *fmt, ...) const __attribute__((format(printf, 2, 3)))
    {
        char msg[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, sizeof msg, fmt, ap);
        va_end(ap);
        throw input_error(path_ + ": line " + std::to_string(number_) + ": " + msg);
    }

  private:
    std::string path_;
    stream_ptr stream_;
    char *buf_ = nullptr;
    size_t size_ = 0;
    long number_ = 0;
};

// With a separator, empty fields in the middle are kept, so column positions hold: "a", tab, tab,
// "b" gives three fields. An empty field after a final separator is not reported. With sep 0 the
// line is split on runs of whitespace and no field is ever empty.
std::vector<std::string> fields(const std::string &line, char sep = 0)
{
    std::vector<std::string> out;
    if (sep) {
        std::string field;
        std::istringstream in(line);
        while (std::getline(in, field, sep))
            out.push_back(field);
        return out;
    }
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool is_comment_or_blank(const std::string &line)
{
    const size_t p = line.find_first_not_of(" \t");
    return p == std::string::npos || line[p] == '#';
}

// A whole field as a finite number.
bool parse_number(const std::string &s, double *value)
{
    if (s.empty())
        return false;
    char *end;
    // strtod reports overflow only through errno and never clears it, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // A leftover character means the field was not wholly a number: "1.5x" stops at x, and "abc"
    // stops at its first letter. The isfinite test refuses "inf" and "nan", which strtod accepts.
    if (*end || errno == ERANGE || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Base number 0 to 3 of A, C, G, T (U as T, either case), or -1.
int base_index(char c)
{
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T':
    case 'U': return 3;
    default: return -1;
    }
}

// Codon number of three letters, or -1 when one is not A, C, G, T or U.
int codon_index(const char *s)
{
    // Reads exactly three characters, so the caller must make sure they exist. For example CGT
    // gives 16 x 1 + 4 x 2 + 3 = 27.
    const int a = base_index(s[0]), b = base_index(s[1]), c = base_index(s[2]);
    return a < 0 || b < 0 || c < 0 ? -1 : 16 * a + 4 * b + c;
}

// Calls f(header, sequence) for every record of a FASTA/FASTQ file.
template <typename F> void for_each_sequence(const char *path, F f)
{
    stream_ptr stream = open_input(path);
    // Declared after the stream so that it is destroyed first, while the stream it reads from is
    // still open.
    owner<zorva_seqiter, zorva_seqiter_destroy> iter(zorva_seqiter_create(stream.get()));
    if (!iter)
        throw input_error(std::string(path) + ": " + library_error());
    zorva_sequence seq;
    size_t records = 0;
    int rc;
    while ((rc = zorva_seqiter_next(iter.get(), &seq)) == 0) {
        f(seq.header, seq.data);
        ++records;
    }
    // A negative code with no error set is the normal end of the file; with an error set, reading
    // failed. Records before the failure have already reached the callback.
    if (rc < 0 && zorva_errno != ZORVA_SUCCESS)
        throw input_error(std::string(path) + ": " + library_error());
    if (records == 0)
        throw input_error(std::string(path) + ": no sequences");
}

std::string first_word(const char *header)
{
    std::istringstream in(header);
    std::string w;
    in >> w;
    return w;
}

void add_trinucleotides(const std::string &s, std::array<double, codon_count> *counts)
{
    // Windows overlap and move by one base: ACGT yields ACG and CGT. The test is written as i + 3
    // <= size because size - 3 would wrap around for strings shorter than 3.
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        const int c = codon_index(&s[i]);
        if (c >= 0)
            (*counts)[static_cast<size_t>(c)] += 1;
    }
}

std::string reverse_complement(const std::string &s)
{
    // Indexed by base number, so A (0) maps to T and C (1) to G. AACG becomes CGTT. Other letters
    // become N, which keeps the length and lets codon_index reject the windows that contain them.
    static constexpr char comp[] = "TGCA";
    std::string out(s.size(), 'N');
    for (size_t i = 0; i < s.size(); ++i) {
        const int b = base_index(s[s.size() - 1 - i]);
        out[i] = b < 0 ? 'N' : comp[b];
    }
    return out;
}

} // namespace

score_matrix read_ncbi_matrix(const char *path, const zorva_alphabet *alpha)
{
    line_reader in(path);
    std::string line;
    std::vector<std::string> columns;
    score_matrix m;
    while (in.next(&line)) {
        if (is_comment_or_blank(line))
            continue;
        std::vector<std::string> f = fields(line);
        // The first line that is neither blank nor a comment sets the columns; later ones are
        // rows.
        if (columns.empty()) {
            for (const std::string &c : f)
                if (c.size() != 1)
                    in.fail("column header \"%s\" is not a single letter", c.c_str());
            columns = f;
            continue;
        }
        if (f.size() != columns.size() + 1 || f[0].size() != 1)
            in.fail("expected a row letter and %zu scores", columns.size());
        const char row = static_cast<char>(std::toupper(static_cast<unsigned char>(f[0][0])));
        for (size_t i = 0; i < columns.size(); ++i) {
            double v;
            if (!parse_number(f[i + 1], &v))
                in.fail("score \"%s\" is not a number", f[i + 1].c_str());
            const char col = static_cast<char>(std::toupper(static_cast<unsigned char>(columns[i][0])));
            // emplace leaves an existing entry alone and reports it, so a repeated row or column
            // is an error instead of a silent overwrite. Letters are upper-cased first, so "a" and
            // "A" count as the same one.
            if (!m.scores.emplace(std::make_pair(row, col), v).second)
                in.fail("second score for the pair %c %c", row, col);
        }
    }
    // Checks all ordered pairs up front, because score_matrix::at would otherwise throw a plain
    // out_of_range, with no file name, at some later lookup. Extra letters in the file are
    // harmless.
    for (int x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
        for (int y = 0; y < ZORVA_ALPHABET_SIZE; ++y) {
            const char a = static_cast<char>(zorva_alphabet_amino_to_char(alpha, x));
            const char b = static_cast<char>(zorva_alphabet_amino_to_char(alpha, y));
            if (!m.scores.count({a, b}))
                throw input_error(std::string(path) + ": no score for the pair " + a + " " + b);
        }
    return m;
}

std::vector<double> read_values(const char *path, size_t n)
{
    owner<zorva_matrix, zorva_matrix_destroy> m(
        zorva_matrix_load(ZORVA_IO_GZIP, "%s", path));
    if (!m)
        throw input_error(std::string(path) + ": " + library_error());
    unsigned long rows, cols;
    zorva_matrix_dimensions(m.get(), &rows, &cols);
    // Only the product is compared, so 64 values may come as 8 x 8 or 1 x 64. The loop below then
    // addresses them through row 0 with a running flat index.
    if (rows * cols != n)
        throw input_error(std::string(path) + ": " + std::to_string(rows * cols) +
                          " values instead of " + std::to_string(n));
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = zorva_matrix_get(m.get(), 0, i);
    return v;
}

void add_coding_sequences(const char *path, codon_usage *usage)
{
    for_each_sequence(path, [&](const char *header, const char *data) {
        const size_t len = std::strlen(data);
        if (len % 3)
            throw input_error(std::string(path) + ": coding sequence \"" + first_word(header) +
                              "\" is " + std::to_string(len) + " nucleotides long, no whole number of codons");
        // Starts at the second codon and stops before the last. With 12 nucleotides i takes the
        // values 3 and 6; with 6 or fewer nothing is counted. The length test above guarantees
        // that i stays in frame.
        for (size_t i = 3; i + 6 <= len; i += 3) {
            const int c = codon_index(data + i);
            if (c >= 0)
                usage->coding[static_cast<size_t>(c)] += 1;
        }
    });
}

void add_background(const char *path, codon_usage *usage)
{
    for_each_sequence(path, [&](const char *, const char *data) {
        const std::string s(data);
        add_trinucleotides(s, &usage->background);
        // Counting the reverse strand too makes the background independent of which strand the
        // file happens to give.
        add_trinucleotides(reverse_complement(s), &usage->background);
    });
}

void add_codon_usage_table(const char *path, codon_usage *usage)
{
    line_reader in(path);
    std::string line;
    long codon_col = -1, count_col = -1, freq_col = -1;
    std::array<double, codon_count> counts{}, freqs{};
    std::array<bool, codon_count> seen{};
    while (in.next(&line)) {
        if (is_comment_or_blank(line))
            continue;
        const std::vector<std::string> f = fields(line, '\t');
        // codon_col stays -1 until the header has been accepted, so it also serves as the "header
        // seen" flag, here and after the loop.
        if (codon_col < 0) {
            for (size_t i = 0; i < f.size(); ++i) {
                if (f[i] == "codon")
                    codon_col = static_cast<long>(i);
                else if (f[i] == "count")
                    count_col = static_cast<long>(i);
                else if (f[i] == "genome_trinucleotide_freq")
                    freq_col = static_cast<long>(i);
            }
            if (codon_col < 0 || count_col < 0 || freq_col < 0)
                in.fail("header must name the columns codon, count and genome_trinucleotide_freq");
            continue;
        }
        // Rows need to reach only the rightmost of the three columns used; further columns may be
        // missing or extra.
        const size_t need = static_cast<size_t>(std::max({codon_col, count_col, freq_col})) + 1;
        if (f.size() < need)
            in.fail("expected at least %zu fields", need);
        const std::string &name = f[static_cast<size_t>(codon_col)];
        const int c = name.size() == 3 ? codon_index(name.c_str()) : -1;
        if (c < 0)
            in.fail("\"%s\" is no codon", name.c_str());
        double count, freq;
        if (!parse_number(f[static_cast<size_t>(count_col)], &count) || count < 0)
            in.fail("count \"%s\" is not a number of at least 0", f[static_cast<size_t>(count_col)].c_str());
        if (!parse_number(f[static_cast<size_t>(freq_col)], &freq) || freq < 0)
            in.fail("frequency \"%s\" is not a number of at least 0", f[static_cast<size_t>(freq_col)].c_str());
        if (seen[static_cast<size_t>(c)])
            in.fail("second line for the codon %s", name.c_str());
        seen[static_cast<size_t>(c)] = true;
        counts[static_cast<size_t>(c)] = count;
        freqs[static_cast<size_t>(c)] = freq;
    }
    if (codon_col < 0)
        throw input_error(std::string(path) + ": no header line");
    double total = 0;
    // Completeness is checked before usage is touched, so a table that fails leaves the sums from
    // earlier sources unchanged. The message turns the number back into letters: 27 gives 27 / 16
    // = 1 (C), 27 / 4 % 4 = 2 (G), 27 % 4 = 3 (T).
    for (int c = 0; c < codon_count; ++c) {
        if (!seen[static_cast<size_t>(c)])
            throw input_error(std::string(path) + ": no line for the codon " + "ACGT"[c / 16] +
                              "ACGT"[c / 4 % 4] + "ACGT"[c % 4]);
        total += counts[static_cast<size_t>(c)];
    }
    for (size_t c = 0; c < codon_count; ++c) {
        usage->coding[c] += counts[c];
        // With a total count of 1000, a frequency of 0.02 adds 20 to the background.
        usage->background[c] += freqs[c] * total;
    }
}

std::array<double, codon_count> codon_log_odds(const codon_usage &usage, bool background_counted)
{
    double n_coding = 0, n_background = 0;
    for (size_t c = 0; c < codon_count; ++c) {
        n_coding += usage.coding[c];
        n_background += usage.background[c];
    }
    if (n_coding <= 0)
        throw input_error("no complete internal codon in the coding sequences");
    // Half a count would swamp frequencies that sum to about 1, so it is added only when the
    // background holds real counts.
    const double pseudo_bg = background_counted ? 0.5 : 0.0;
    std::array<double, codon_count> out{};
    for (size_t c = 0; c < codon_count; ++c) {
        // The denominator grows by the pseudocount once per codon, so the frequencies still sum to
        // 1. With 992 counts on each side both denominators are 1024; a codon seen once in coding
        // and never in the background scores log2(1.5 / 0.5), about 1.58.
        const double bg = (usage.background[c] + pseudo_bg) / (n_background + codon_count * pseudo_bg);
        // Written as a negated comparison so that NaN is caught as well, which is what 0 / 0 gives
        // for an empty background without pseudocounts.
        if (!(bg > 0))
            throw input_error(std::string("the background frequency of ") + "ACGT"[c / 16] +
                              "ACGT"[c / 4 % 4] + "ACGT"[c % 4] + " is 0");
        out[c] = std::log2((usage.coding[c] + 0.5) / (n_coding + codon_count * 0.5) / bg);
    }
    return out;
}

std::array<double, ZORVA_ALPHABET_SIZE> protein_composition(const char *path, const zorva_alphabet *alpha)
{
    std::array<double, ZORVA_ALPHABET_SIZE> counts{};
    double total = 0;
    for_each_sequence(path, [&](const char *, const char *data) {
        for (const char *p = data; *p; ++p) {
            const zorva_amino a = zorva_alphabet_char_to_amino(alpha, std::toupper(static_cast<unsigned char>(*p)));
            // total grows only with accepted letters, so the division below gives frequencies that
            // sum to 1 whatever else the sequences contain.
            if (a >= 0) {
                counts[static_cast<size_t>(a)] += 1;
                total += 1;
            }
        }
    });
    if (total == 0)
        throw input_error(std::string(path) + ": no letter of the alphabet");
    for (double &c : counts)
        c /= total;
    return counts;
}

std::array<double, ZORVA_ALPHABET_SIZE> read_aa_table(const char *path, const zorva_alphabet *alpha)
{
    line_reader in(path);
    std::string line;
    std::array<double, ZORVA_ALPHABET_SIZE> values{};
    std::array<bool, ZORVA_ALPHABET_SIZE> seen{};
    while (in.next(&line)) {
        if (is_comment_or_blank(line))
            continue;
        const std::vector<std::string> f = fields(line);
        // Longer first words are passed over as headers. A header whose first field is a single
        // letter of the alphabet would be read as data and fail on its value.
        if (f[0].size() != 1)
            continue;
        const zorva_amino a = zorva_alphabet_char_to_amino(alpha, std::toupper(static_cast<unsigned char>(f[0][0])));
        if (a < 0)
            continue;
        double v;
        if (f.size() < 2 || !parse_number(f[1], &v) || v < 0)
            in.fail("the value for %c is not a number of at least 0", f[0][0]);
        // The letter was upper-cased before lookup, so "a" and "A" on two lines collide here.
        if (seen[static_cast<size_t>(a)])
            in.fail("second line for %c", f[0][0]);
        seen[static_cast<size_t>(a)] = true;
        values[static_cast<size_t>(a)] = v;
    }
    double total = 0;
    for (int a = 0; a < ZORVA_ALPHABET_SIZE; ++a) {
        if (!seen[static_cast<size_t>(a)])
            throw input_error(std::string(path) + ": no value for " +
                              static_cast<char>(zorva_alphabet_amino_to_char(alpha, a)));
        total += values[static_cast<size_t>(a)];
    }
    // Single zeros are allowed; only an all-zero table is refused, since it could not be
    // normalised.
    if (!(total > 0))
        throw input_error(std::string(path) + ": the values sum to 0");
    for (double &v : values)
        v /= total;
    return values;
}
