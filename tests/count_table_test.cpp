// The column names of the per-input count table.
#include "../tools/count_table.h"

#include <gtest/gtest.h>

TEST(CountTable, ColumnIsTheBaseNameWithoutSequenceAndGzipExtensions)
{
    const struct {
        const char *path, *column;
    } cases[] = {
        {"-", "-"},
        {"reads.fastq.gz", "reads"},
        {"/data/run 7/S1_R1.fq.gz", "S1_R1"},
        {"a/b/sample.fasta", "sample"},
        {"x.fa", "x"}, {"x.fas", "x"}, {"x.fna", "x"}, {"x.faa", "x"}, {"x.ffn", "x"}, {"x.fq", "x"},
        {"x.gz", "x"},
        {"x.fa.fq", "x.fa"},         // one sequence extension only
        {"x.gz.fa", "x.gz"},         // .gz only as the last one
        {"x.txt", "x.txt"},          // other extensions stay
        {"x.FASTQ", "x.FASTQ"},      // compared as written
        {".fa", ".fa"},              // nothing would be left
        {"dir.fa/reads", "reads"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(count_column_name(c.path), c.column) << c.path;
}
