/*
 * Dense matrices of doubles in row-major order, and their text format: a
 * header line "[ROWS, COLS]" followed by one value per line with six
 * decimals. A vector is a matrix of one column: a 1 x n request, in memory
 * or in a file, yields an n x 1 matrix.
 *
 * A matrix belongs to whoever created or loaded it and is released with
 * zorva_matrix_destroy. Concurrent reads are safe; writes need exclusive use.
 */
#ifndef ZORVA_MATRIX_H
#define ZORVA_MATRIX_H

#include "common.h"
#include "io.h"

#include <stdarg.h>

ZORVA_BEGIN_DECLS

typedef struct zorva_matrix_s zorva_matrix;

/* values holds rows x cols doubles in row-major order, or is null for
 * zeros. Null after reporting ZORVA_EINVAL (a zero dimension, or "matrix
 * too large") or ZORVA_ENOMEM. */
ZORVA_API zorva_matrix *zorva_matrix_create(unsigned long rows, unsigned long cols,
                                            const double *values);

/* Accepts null. */
ZORVA_API void zorva_matrix_destroy(zorva_matrix *m);

/* Nothing is checked: the caller keeps row and col inside the matrix. Row 0
 * with col i reaches flat index i of a matrix of any shape. */
ZORVA_API double zorva_matrix_get(const zorva_matrix *m, unsigned long row, unsigned long col);
ZORVA_API void zorva_matrix_set(zorva_matrix *m, unsigned long row, unsigned long col, double value);

ZORVA_API void zorva_matrix_dimensions(const zorva_matrix *m, unsigned long *rows,
                                       unsigned long *cols);

/* Reads a matrix in text form. Null after reporting ZORVA_EINVAL ("invalid
 * matrix header", "invalid value or EOF", "matrix too large") or ZORVA_ENOMEM. */
ZORVA_API zorva_matrix *zorva_matrix_loads(zorva_io_stream *stream);

/* Opens the path built from fmt ("r", the given stream type) and loads. */
ZORVA_API zorva_matrix *zorva_matrix_load(zorva_io_type type, const char *fmt, ...)
    ZORVA_PRINTF(2, 3);
ZORVA_API zorva_matrix *zorva_matrix_loadv(zorva_io_type type, const char *fmt, va_list ap)
    ZORVA_PRINTF(2, 0);

/* Writes the text form; values are rounded to six decimals. 0, or -1 when
 * a write failed (not reported). */
ZORVA_API int zorva_matrix_stores(const zorva_matrix *m, zorva_io_stream *stream);

/* Opens the path built from fmt ("w", the given stream type) and stores. */
ZORVA_API int zorva_matrix_store(const zorva_matrix *m, zorva_io_type type, const char *fmt, ...)
    ZORVA_PRINTF(3, 4);
ZORVA_API int zorva_matrix_storev(const zorva_matrix *m, zorva_io_type type, const char *fmt,
                                  va_list ap) ZORVA_PRINTF(3, 0);

ZORVA_END_DECLS

#endif
