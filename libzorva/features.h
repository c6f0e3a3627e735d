/*
 * Library version and the optional facilities the library was built with.
 *
 * All values are fixed when the library is built; the strings are static and
 * belong to the library. Safe to call from any thread.
 */
#ifndef ZORVA_FEATURES_H
#define ZORVA_FEATURES_H

#include "common.h"
#include "io.h"

#include <stdbool.h>

ZORVA_BEGIN_DECLS

/* The library version, "1.2.0". */
ZORVA_API const char *zorva_features_version(void);
/* Whether gzip streams are available. */
ZORVA_API bool zorva_features_zlib(void);
/* The version of the zlib headers the library was built with. */
ZORVA_API const char *zorva_features_zlib_version(void);
/* Whether memory-mapped ecurve files are available. */
ZORVA_API bool zorva_features_mmap(void);
/* The OpenMP version the library was built with, as yyyymm; 0 without OpenMP. */
ZORVA_API int zorva_features_openmp(void);
/* Writes the four-line version and feature report to stream; write failures
 * are not looked at. */
ZORVA_API void zorva_features_print(zorva_io_stream *stream);

ZORVA_END_DECLS

#endif
