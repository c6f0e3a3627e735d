/*
 * Memory-mapped ecurve files: an uncompressed binary ecurve file mapped
 * read-only and shared, so that processes on one machine use one copy of
 * its prefix table and families through the page cache. A mapped ecurve is
 * checked as a load checks it and looks words up as a loaded one does; the
 * file must not change while it is mapped.
 *
 * Thread safety: the functions touch no shared state.
 */
#ifndef ZORVA_ECURVE_MMAP_H
#define ZORVA_ECURVE_MMAP_H

#include "common.h"
#include "ecurve.h"

#include <stdarg.h>

ZORVA_BEGIN_DECLS

/* Maps an uncompressed binary ecurve file. Null after reporting why: the
 * file cannot be opened or mapped (ZORVA_ERRNO), it is gzip-compressed, of
 * the wrong size or its table is corrupt (ZORVA_EINVAL, file named), or
 * memory ran out (ZORVA_ENOMEM). Release it with zorva_ecurve_munmap or
 * zorva_ecurve_destroy. */
ZORVA_API zorva_ecurve *zorva_ecurve_mmap(const char *fmt, ...) ZORVA_PRINTF(1, 2);
ZORVA_API zorva_ecurve *zorva_ecurve_mmapv(const char *fmt, va_list ap) ZORVA_PRINTF(1, 0);

/* Writes the ecurve as a file zorva_ecurve_mmap maps: the uncompressed binary
 * file. -1 after reporting why, as zorva_ecurve_store does. */
ZORVA_API int zorva_ecurve_mmap_store(const zorva_ecurve *ecurve, const char *fmt, ...)
    ZORVA_PRINTF(2, 3);
ZORVA_API int zorva_ecurve_mmap_storev(const zorva_ecurve *ecurve, const char *fmt, va_list ap)
    ZORVA_PRINTF(2, 0);

/* Unmaps and frees a mapped ecurve; an ecurve that is not mapped is left
 * alone. */
ZORVA_API void zorva_ecurve_munmap(zorva_ecurve *ecurve);

ZORVA_END_DECLS

#endif
