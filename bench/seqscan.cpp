// Reads FASTA/FASTQ files (plain or gzip; "-" for standard input) through
// the library's sequence reader and prints the number of records and
// residues: the library's side of whole-program reading comparisons
// (bench/compare_reading.sh, bench/gzip_reading_speed.sh).
#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/seqio.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    unsigned long records = 0, residues = 0;
    for (int i = 1; i < argc; i++) {
        const bool dash = std::strcmp(argv[i], "-") == 0;
        zorva_io_stream *in = dash ? zorva_io_stdstream_gz(stdin) : zorva_io_open("r", ZORVA_IO_GZIP, "%s", argv[i]);
        if (!in) {
            zorva_perror("seqscan");
            return 1;
        }
        zorva_seqiter *iter = zorva_seqiter_create(in);
        struct zorva_sequence seq;
        int rc;
        while ((rc = zorva_seqiter_next(iter, &seq)) == 0) {
            records++;
            residues += std::strlen(seq.data);
        }
        zorva_seqiter_destroy(iter);
        zorva_io_close(in);
        if (rc < 0 && zorva_errno != ZORVA_SUCCESS) {
            zorva_perror("seqscan: %s", argv[i]);
            return 1;
        }
    }
    std::printf("%lu records, %lu residues\n", records, residues);
    return 0;
}
