/*
 * Memory-mapped ecurve files. This build does not support mapping: the
 * functions exist so that callers can ask, and report ZORVA_ENOTSUP.
 *
 * Thread safety: the functions touch no shared state.
 */
#ifndef ZORVA_ECURVE_MMAP_H
#define ZORVA_ECURVE_MMAP_H

#include "common.h"
#include "ecurve.h"

#include <stdarg.h>

ZORVA_BEGIN_DECLS

/* Null after reporting ZORVA_ENOTSUP (or ZORVA_ENOMEM for the path). */
ZORVA_API zorva_ecurve *zorva_ecurve_mmap(const char *fmt, ...) ZORVA_PRINTF(1, 2);
ZORVA_API zorva_ecurve *zorva_ecurve_mmapv(const char *fmt, va_list ap) ZORVA_PRINTF(1, 0);

/* -1 after reporting ZORVA_ENOTSUP (or ZORVA_ENOMEM for the path). */
ZORVA_API int zorva_ecurve_mmap_store(const zorva_ecurve *ecurve, const char *fmt, ...)
    ZORVA_PRINTF(2, 3);
ZORVA_API int zorva_ecurve_mmap_storev(const zorva_ecurve *ecurve, const char *fmt, va_list ap)
    ZORVA_PRINTF(2, 0);

/* Does nothing: no ecurve is ever mapped. */
ZORVA_API void zorva_ecurve_munmap(zorva_ecurve *ecurve);

ZORVA_END_DECLS

#endif
