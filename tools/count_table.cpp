/*
 * Turns count tables into text and back, and derives the column names and row order they use.
 * Writing checks nothing but the stream: rows go out in the order they hold, so sort_count_rows
 * has to run first, or the reader will refuse the result. Reading splits the whole input into
 * fields, checks the header and the two closing rows, converts the counts and finally tests the
 * table as a whole with check_counts. Failures come back as a text for the caller to report, and
 * the table may then be partly filled.
 */
#include "count_table.h"

#include "libzorva/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

constexpr const char *family_header = "family";
constexpr const char *unclassified_label = "unclassified";
constexpr const char *total_label = "total";

// The suffix must be shorter than the string, so a file called just ".gz" keeps its name instead
// of ending up empty.
bool ends_with(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// Yields one field more than there are tabs: "a\t\tb" gives "a", "" and "b". Even an empty line
// gives one empty field, so reading field 0 needs no check.
std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // Without a further tab the length is huge, and substr cuts it to the rest of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A count: decimal digits only, within unsigned long.
bool parse_count(const std::string &text, unsigned long *value)
{
    // strtoul alone would skip leading blanks and accept a sign, turning "-1" into a huge value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an older error would
    // reject a good number.
    errno = 0;
    *value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0;
}

std::string row_line(const std::string &label, const std::vector<unsigned long> &counts)
{
    std::string line = label;
    for (unsigned long n : counts) {
        line += '\t';
        line += std::to_string(n);
    }
    line += '\n';
    return line;
}


// What every table the programs write satisfies: each family once, rows by
// descending total, and in each column no more unclassified than total
// sequences and at least one family count per classified sequence.
std::string check_counts(const count_table &table)
{
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const count_table::row &r = table.rows[i];
        if (!seen.insert(r.family).second)
            return "family " + r.family + " has more than one row";
        // Only a rise in total is an error; rows with equal totals may stand in any order.
        if (i > 0 && table.rows[i - 1].total() < r.total())
            return "the rows are not sorted by their total count (family " + r.family + ")";
    }
    for (size_t c = 0; c < table.columns.size(); ++c) {
        unsigned long assigned = 0;
        for (const count_table::row &r : table.rows)
            assigned += r.counts[c];
        // The first test keeps the subtraction from wrapping below zero. With total 10 and
        // unclassified 4, at least 6 family counts are needed; 7 also pass, as one sequence may
        // count for several families.
        if (table.unclassified[c] > table.total[c] ||
            assigned < table.total[c] - table.unclassified[c])
            return "the counts of column " + table.columns[c] + " do not add up";
    }
    return "";
}

} // namespace

unsigned long count_table::row::total() const
{
    unsigned long sum = 0;
    for (unsigned long n : counts)
        sum += n;
    return sum;
}

std::string count_column_name(const char *path)
{
    std::string name = path;
    if (name == "-")
        return name;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (ends_with(name, ".gz"))
        name.erase(name.size() - 3);
    for (const char *ext : {".fasta", ".fas", ".fa", ".fna", ".faa", ".ffn", ".fastq", ".fq"}) {
        if (ends_with(name, ext)) {
            name.erase(name.size() - std::strlen(ext));
            // One extension at most is cut: "x.fq.fa" becomes "x.fq", which a later pass would
            // otherwise shorten again.
            break;
        }
    }
    return name;
}

void sort_count_rows(std::vector<count_table::row> &rows)
{
    // Sorts pointers paired with totals, so each total is summed once and rows stay put until
    // their final move. The pointers are valid only while rows is not resized.
    std::vector<std::pair<unsigned long, count_table::row *>> keyed;
    keyed.reserve(rows.size());
    for (count_table::row &r : rows)
        keyed.emplace_back(r.total(), &r);
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second->order < b.second->order;
    });
    std::vector<count_table::row> sorted;
    sorted.reserve(rows.size());
    for (auto &k : keyed)
        sorted.push_back(std::move(*k.second));
    rows = std::move(sorted);
}

int write_count_table(const count_table &table, zorva_io_stream *out)
{
    std::string header = family_header;
    for (const std::string &c : table.columns)
        header += '\t' + c;
    header += '\n';
    auto put = [out](const std::string &line) {
        return zorva_io_write(line.data(), line.size(), 1, out) == 1;
    };
    // After the first failed write, ok short-circuits the remaining ones.
    bool ok = put(header);
    for (const count_table::row &r : table.rows)
        ok = ok && put(row_line(r.family, r.counts));
    ok = ok && put(row_line(unclassified_label, table.unclassified));
    ok = ok && put(row_line(total_label, table.total));
    return ok ? 0 : -1;
}

std::string read_count_table(zorva_io_stream *in, count_table &table)
{
    table = count_table();
    std::vector<std::vector<std::string>> lines;
    char *buf = nullptr;
    size_t cap = 0;
    long len;
    while ((len = zorva_io_getline(&buf, &cap, in)) >= 0) {
        std::string line(buf, static_cast<size_t>(len));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(split_tabs(line));
    }
    std::free(buf);

    // The size test demands at least one column besides the label.
    if (lines.empty() || lines[0][0] != family_header || lines[0].size() < 2)
        return "the first line is not a header \"family\" followed by column names";
    table.columns.assign(lines[0].begin() + 1, lines[0].end());
    const size_t n_columns = table.columns.size();
    // Three lines are the minimum, header and two closing rows, so a table without families is
    // accepted.
    if (lines.size() < 3 || lines[lines.size() - 2][0] != unclassified_label ||
        lines.back()[0] != total_label)
        return "the last two rows are not \"unclassified\" and \"total\"";

    std::vector<std::vector<unsigned long>> values;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> &fields = lines[i];
        if (fields.size() != n_columns + 1)
            return "line " + std::to_string(i + 1) + " has " + std::to_string(fields.size()) +
                   " fields, the header " + std::to_string(n_columns + 1);
        std::vector<unsigned long> counts(n_columns);
        for (size_t c = 0; c < n_columns; ++c) {
            if (!parse_count(fields[c + 1], &counts[c]))
                return "line " + std::to_string(i + 1) + " has a count that is not a number: \"" +
                       fields[c + 1] + "\"";
        }
        values.push_back(std::move(counts));
    }
    // The closing rows are taken off from the back, total first. What remains in values are the
    // families, with values[i] belonging to lines[i + 1].
    table.total = std::move(values.back());
    values.pop_back();
    table.unclassified = std::move(values.back());
    values.pop_back();
    // Using the position as order means that sorting again keeps rows of equal total as they were
    // read.
    for (size_t i = 0; i < values.size(); ++i)
        table.rows.push_back({lines[i + 1][0], i, std::move(values[i])});
    return check_counts(table);
}

