/*
 * Streams: one record type for plain standard-library file streams and zlib
 * gzip streams, through which every file of the system is read and written.
 *
 * A record from zorva_io_open belongs to the caller and is released by
 * zorva_io_close. The six standard-stream records (plain and gzip, for
 * standard input, output and error) belong to the library and live for the
 * whole process; closing one closes the underlying stream but keeps the
 * record, and a later request binds it again.
 *
 * Thread safety: none. A record is used by one thread at a time, and the
 * first request for each standard stream must not race with another.
 */
#ifndef ZORVA_IO_H
#define ZORVA_IO_H

#include "common.h"

#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <zlib.h>

ZORVA_BEGIN_DECLS

typedef enum zorva_io_type {
    ZORVA_IO_STDIO = 0, /* standard-library FILE stream */
    ZORVA_IO_GZIP = 1   /* zlib gzFile; reading also accepts uncompressed data */
} zorva_io_type;

/* There is no origin relative to the end. */
typedef enum zorva_io_seek_whence {
    ZORVA_IO_SEEK_SET = 0,
    ZORVA_IO_SEEK_CUR = 1
} zorva_io_seek_whence;

typedef struct zorva_io_stream {
    zorva_io_type type;
    union {
        FILE *fp;  /* when type is ZORVA_IO_STDIO */
        gzFile gz; /* when type is ZORVA_IO_GZIP */
    } s;           /* null once closed */
    bool stdstream; /* library-owned standard-stream record, never freed */
} zorva_io_stream;

/* Opens the path built from fmt and its arguments with a standard-library
 * mode ("r", "w", "rb", "wb", ...). Null after reporting ZORVA_ERRNO
 * ("can't open ...") or ZORVA_ENOMEM. A gzip file opened for reading is
 * inflated ahead on a thread of its own; members that carry their
 * compressed size in an extra field, as blocked gzip writers make them, on
 * up to omp_get_max_threads() threads (as the opening thread sees it, at
 * most 8). */
ZORVA_API zorva_io_stream *zorva_io_open(const char *mode, zorva_io_type type, const char *fmt, ...)
    ZORVA_PRINTF(3, 4);
ZORVA_API zorva_io_stream *zorva_io_openv(const char *mode, zorva_io_type type, const char *fmt,
                                          va_list ap) ZORVA_PRINTF(3, 0);

/* Closes the stream and frees the record unless it is a standard-stream
 * record. 0 on success and for null, 1 when the record was already closed,
 * -1 on failure. */
ZORVA_API int zorva_io_close(zorva_io_stream *stream);

/* Characters written; negative (plain) or 0 (gzip) on failure. A gzip
 * stream writes formatted texts of any length. */
ZORVA_API int zorva_io_printf(zorva_io_stream *stream, const char *fmt, ...) ZORVA_PRINTF(2, 3);

/* Number of whole elements transferred; short counts are not reported. */
ZORVA_API size_t zorva_io_read(void *ptr, size_t size, size_t nmemb, zorva_io_stream *stream);
ZORVA_API size_t zorva_io_write(const void *ptr, size_t size, size_t nmemb, zorva_io_stream *stream);

/* Reads at most size - 1 characters, up to and including a newline. The
 * buffer, or null at end of input or after reporting ZORVA_EIO. */
ZORVA_API char *zorva_io_gets(char *s, int size, zorva_io_stream *stream);

/* Reads a whole line of any length, newline included, into *lineptr
 * (grown as needed, *n its allocated size; both may start as null and 0).
 * A NUL byte ends the line's text. The line's length, or -1: at end of
 * input with ZORVA_SUCCESS recorded, else after a report. */
ZORVA_API long zorva_io_getline(char **lineptr, size_t *n, zorva_io_stream *stream);

/* As fputc/gzputc. */
ZORVA_API int zorva_io_putc(int c, zorva_io_stream *stream);

/* Writes the string; a gzip stream adds a newline. Negative on failure. */
ZORVA_API int zorva_io_puts(const char *s, zorva_io_stream *stream);

/* 0, or -1 on failure (an invalid origin is reported as ZORVA_EINVAL). */
ZORVA_API int zorva_io_seek(zorva_io_stream *stream, long offset, zorva_io_seek_whence whence);

/* Current position (for gzip, in the uncompressed data), or -1. A gzip file
 * opened for writing compresses small writes on a thread of its own, in
 * order, with the same zlib calls; this and every call but such a write
 * first waits for them, so that the zlib handle then shows all of them. A
 * failed write shows in the results of later writes and of closing. */
ZORVA_API long zorva_io_tell(zorva_io_stream *stream);

/* Nonzero once the end-of-input indicator is set. */
ZORVA_API int zorva_io_eof(zorva_io_stream *stream);

/* The library's plain record for stdin or stdout; anything else gives the
 * standard-error record. */
ZORVA_API zorva_io_stream *zorva_io_stdstream(FILE *stream);

/* The library's gzip record for stdin ("r"), stdout or stderr ("w"), bound
 * on request; its handle stays null when binding failed. With null, closes
 * every bound gzip standard stream and returns null (also done at exit). */
ZORVA_API zorva_io_stream *zorva_io_stdstream_gz(FILE *stream);

ZORVA_END_DECLS

#endif
