/*
 * FASTA and FASTQ reading, FASTA writing.
 *
 * A sequence iterator reads records from a stream it does not own; the
 * format is fixed by the first line (">" FASTA, "@" FASTQ). A record filled
 * by zorva_seqiter_next borrows the iterator's buffers until the next call or
 * the iterator's destruction; a record filled by zorva_sequence_copy owns its
 * strings and is released with zorva_sequence_free.
 *
 * Thread safety: an iterator is used by one thread at a time; records that
 * go to other threads are copied first.
 */
#ifndef ZORVA_SEQIO_H
#define ZORVA_SEQIO_H

#include "common.h"
#include "io.h"

ZORVA_BEGIN_DECLS

struct zorva_sequence {
    char *header; /* header line without its marker and line terminator */
    char *data;   /* all sequence lines joined, without their newlines */
    long offset;  /* stream position of the record's header line */
};

typedef struct zorva_seqiter_s zorva_seqiter;

/* The iterator reads from stream, which must outlive it. Null after
 * reporting ZORVA_ENOMEM. */
ZORVA_API zorva_seqiter *zorva_seqiter_create(zorva_io_stream *stream);

/* Accepts null. Does not close the stream. */
ZORVA_API void zorva_seqiter_destroy(zorva_seqiter *iter);

/* 0: a record was stored in seq; 1: no more records; -1: an error was
 * reported, or the input holds no line at all (ZORVA_SUCCESS recorded). */
ZORVA_API int zorva_seqiter_next(zorva_seqiter *iter, struct zorva_sequence *seq);

/* Writes ">header" and the sequence in lines of width characters; width 0
 * writes it on one line. Write failures end the output silently. */
ZORVA_API void zorva_seqio_write_fasta(zorva_io_stream *stream, const char *header, const char *seq,
                                       int width);

/* Sets both strings to null and the offset to 0. */
ZORVA_API void zorva_sequence_init(struct zorva_sequence *seq);

/* Frees both strings and sets them to null. */
ZORVA_API void zorva_sequence_free(struct zorva_sequence *seq);

/* Fills dest with fresh copies of src's strings (both non-null) and its
 * offset, overwriting dest's pointers without freeing them. -1 after
 * reporting ZORVA_ENOMEM, dest untouched. */
ZORVA_API int zorva_sequence_copy(struct zorva_sequence *dest, const struct zorva_sequence *src);

ZORVA_END_DECLS

#endif
