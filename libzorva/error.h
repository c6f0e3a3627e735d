/*
 * Error reporting.
 *
 * A failing library function records a code, a message and the source
 * location of the report in the calling thread's error state, notifies the
 * process-wide handler if one is set, and returns -1 or a null pointer.
 *
 * Thread safety: the error state is per thread. The handler is process-wide
 * and unsynchronised: set it once before starting threads. The handler may be
 * called from several threads at once.
 */
#ifndef ZORVA_ERROR_H
#define ZORVA_ERROR_H

#include "common.h"

ZORVA_BEGIN_DECLS

typedef enum zorva_error_code {
    ZORVA_SUCCESS = 0,
    ZORVA_FAILURE = 1,
    ZORVA_ERRNO = 2,
    ZORVA_ENOMEM = 3,
    ZORVA_EINVAL = 4,
    ZORVA_ENOENT = 5,
    ZORVA_EEXIST = 6,
    ZORVA_EIO = 7,
    ZORVA_ENOTSUP = 8
} zorva_error_code;

/* Called synchronously on the reporting thread with that thread's buffers. */
typedef void zorva_error_handler(zorva_error_code num, const char *msg, const char *loc, void *context);

/* Records a report; returns 0 for ZORVA_SUCCESS and -1 for every other code.
 * Use the zorva_error() and zorva_errorf() forms, which fill in the location. */
ZORVA_API int zorva_error_(zorva_error_code num, const char *func, const char *file, int line,
                           const char *fmt, ...) ZORVA_PRINTF(5, 6);

/* The calling thread's error code (assignable), message and location. */
ZORVA_API int *zorva_error_errno_(void);
ZORVA_API const char *zorva_error_errmsg_(void);
ZORVA_API const char *zorva_error_errloc_(void);

/* Replaces the process-wide handler; null turns notification off. */
ZORVA_API void zorva_error_set_handler(zorva_error_handler *handler, void *context);

/* Prints the calling thread's last error to standard error:
 * "LOCATION: [CALLER TEXT: ][MESSAGE: ]CODE TEXT\n". */
ZORVA_API void zorva_perror(const char *fmt, ...) ZORVA_PRINTF(1, 2);

ZORVA_END_DECLS

/* Report a code without message / with a printf-style message. */
#define zorva_error(num) zorva_error_((num), __func__, __FILE__, __LINE__, NULL)
#define zorva_errorf(num, ...) zorva_error_((num), __func__, __FILE__, __LINE__, __VA_ARGS__)

/* Shorthands for the calling thread's error state. */
#define zorva_errno (*zorva_error_errno_())
#define zorva_errmsg (zorva_error_errmsg_())
#define zorva_errloc (zorva_error_errloc_())

#endif
