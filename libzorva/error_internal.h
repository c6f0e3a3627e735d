/*
 * Handing an error report from a helper thread to the thread that started
 * it. A function that splits its work over threads holds the helpers'
 * reports back from the handler, saves them, and replays on the calling
 * thread the one its sequential version would have made. Not installed.
 *
 * Thread safety: every function acts on the calling thread's own state.
 */
#ifndef ZORVA_ERROR_INTERNAL_H
#define ZORVA_ERROR_INTERNAL_H

#include "error.h"

#include <stdbool.h>

ZORVA_BEGIN_DECLS

#define ZORVA_ERROR_BUFSIZE 256

struct zorva_error_report {
    int num;
    char loc[ZORVA_ERROR_BUFSIZE];
    char msg[ZORVA_ERROR_BUFSIZE];
    int sys_errno; /* the standard library's errno, which ZORVA_ERRNO reports print */
};

/* While held, reports on the calling thread are recorded but the handler is
 * not called. Returns the previous setting. */
bool zorva_error_hold(bool hold);

/* Copies the calling thread's last report. */
void zorva_error_save(struct zorva_error_report *report);

/* Makes a saved report the calling thread's last one (errno included) and
 * calls the handler as the original report would have; 0 for ZORVA_SUCCESS,
 * else -1. */
int zorva_error_replay(const struct zorva_error_report *report);

/* Puts NAME and ": " in front of a saved report's message (NAME alone when
 * the message was empty), cut to the buffer like every message: the report
 * then says which file it is about. */
void zorva_error_name(struct zorva_error_report *report, const char *name);

ZORVA_END_DECLS

#endif
