/*
 * Ecurve files: a binary format that is a direct image of the ecurve's arrays
 * and prefix table, and a plain-text format listing the words prefix by
 * prefix. Either may be gzip-compressed on disk (the stream type decides).
 *
 * A load returns a new finalised ecurve owned by the caller (release it with
 * zorva_ecurve_destroy), or null after reporting an error. A store only reads
 * the ecurve and returns 0 or -1; on failure the stream keeps whatever had
 * been written. Paths are printf-style formats with their arguments.
 *
 * Thread safety: a load or store touches only its own ecurve and stream;
 * several threads may store the same finalised ecurve at once, each to its
 * own stream.
 */
#ifndef ZORVA_ECURVE_STORAGE_H
#define ZORVA_ECURVE_STORAGE_H

#include "common.h"
#include "ecurve.h"
#include "io.h"

#include <stdarg.h>

ZORVA_BEGIN_DECLS

/* Any other value is taken as plain text. */
typedef enum zorva_ecurve_format {
    ZORVA_ECURVE_PLAIN = 0,
    ZORVA_ECURVE_BINARY = 1
} zorva_ecurve_format;

/* Progress report: the percentage done, 0 to 100. A binary load or store
 * calls it once per prefix table entry (64,000,000 times): keep it cheap. */
typedef void zorva_ecurve_progress(double percent);

ZORVA_API zorva_ecurve *zorva_ecurve_loads(zorva_ecurve_format format, zorva_io_stream *stream);
ZORVA_API zorva_ecurve *zorva_ecurve_loadps(zorva_ecurve_format format,
                                            zorva_ecurve_progress *progress,
                                            zorva_io_stream *stream);
ZORVA_API zorva_ecurve *zorva_ecurve_load(zorva_ecurve_format format, zorva_io_type type,
                                          const char *fmt, ...) ZORVA_PRINTF(3, 4);
ZORVA_API zorva_ecurve *zorva_ecurve_loadp(zorva_ecurve_format format, zorva_io_type type,
                                           zorva_ecurve_progress *progress, const char *fmt, ...)
    ZORVA_PRINTF(4, 5);
ZORVA_API zorva_ecurve *zorva_ecurve_loadv(zorva_ecurve_format format, zorva_io_type type,
                                           const char *fmt, va_list ap) ZORVA_PRINTF(3, 0);
ZORVA_API zorva_ecurve *zorva_ecurve_loadpv(zorva_ecurve_format format, zorva_io_type type,
                                            zorva_ecurve_progress *progress, const char *fmt,
                                            va_list ap) ZORVA_PRINTF(4, 0);

ZORVA_API int zorva_ecurve_stores(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                                  zorva_io_stream *stream);
ZORVA_API int zorva_ecurve_storeps(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                                   zorva_ecurve_progress *progress, zorva_io_stream *stream);
ZORVA_API int zorva_ecurve_store(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                                 zorva_io_type type, const char *fmt, ...) ZORVA_PRINTF(4, 5);
ZORVA_API int zorva_ecurve_storep(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                                  zorva_io_type type, zorva_ecurve_progress *progress,
                                  const char *fmt, ...) ZORVA_PRINTF(5, 6);
ZORVA_API int zorva_ecurve_storev(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                                  zorva_io_type type, const char *fmt, va_list ap)
    ZORVA_PRINTF(4, 0);
ZORVA_API int zorva_ecurve_storepv(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                                   zorva_io_type type, zorva_ecurve_progress *progress,
                                   const char *fmt, va_list ap) ZORVA_PRINTF(5, 0);

ZORVA_END_DECLS

#endif
