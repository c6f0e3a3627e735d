// The per-input count table that zorva-dna and zorva-prot write with -T and
// zorva-merge reads and writes: tab-separated, a header "family" followed by
// one column name per input, one row per family with its count in every
// column, then the rows "unclassified" and "total".
#pragma once

#include "libzorva/io.h"

#include <string>
#include <vector>

struct count_table {
    struct row {
        std::string family;
        // Breaks ties between rows of equal total: the family number, or
        // another rank that follows it.
        unsigned long order = 0;
        std::vector<unsigned long> counts; // one per column
        unsigned long total() const;
    };
    std::vector<std::string> columns;
    std::vector<row> rows;
    std::vector<unsigned long> unclassified; // one per column
    std::vector<unsigned long> total;        // one per column
};

// The column of an input file: its base name without a trailing ".gz" and
// then one FASTA/FASTQ extension; "-" (standard input) stays "-".
std::string count_column_name(const char *path);

// Larger total first; equal totals in ascending order.
void sort_count_rows(std::vector<count_table::row> &rows);

// Writes the table as it stands (rows already sorted). 0, or -1 when a write
// failed.
int write_count_table(const count_table &table, zorva_io_stream *out);

// Reads a table from a stream. Fills every row's order with its position and
// returns an empty text, or the reason why the text is not a count table.
std::string read_count_table(zorva_io_stream *in, count_table &table);
