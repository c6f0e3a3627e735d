/*
 * Records the last report of the calling thread in fixed buffers and turns it into a return value,
 * a handler call or a line on standard error. Direct reports and replayed ones both fill the
 * thread's state first and then end in notify, so the two reach the handler by the same path. A
 * helper thread's report travels by being held, saved into a plain struct, optionally given a
 * name, and replayed on another thread.
 */
#include "error.h"

#include "error_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int buf_size = ZORVA_ERROR_BUFSIZE;

// Indexed by error code, so the order must follow zorva_error_code; a new code needs its text at
// its own position.
constexpr const char *error_strs[] = {
    "success",
    "unspecified error",
    "", // ZORVA_ERRNO is printed through the standard library
    "memory allocation failed",
    "invalid argument",
    "no such object",
    "object already exists",
    "I/O error",
    "operation not supported",
};
constexpr int num_codes = sizeof error_strs / sizeof *error_strs;

struct error_state {
    int num = 0;
    char loc[buf_size] = {};
    char msg[buf_size] = {};
    bool held = false; // reports stay away from the handler (error_internal.h)
};

thread_local error_state state;

zorva_error_handler *error_handler = nullptr;
void *error_context = nullptr;

// The end of every report: the handler hears of failures only.
int notify(error_state &s)
{
    if (s.num == ZORVA_SUCCESS)
        return 0;
    if (zorva_error_handler *handler = error_handler; handler && !s.held)
        handler(static_cast<zorva_error_code>(s.num), s.msg, s.loc, error_context);
    return -1;
}

} // namespace

int zorva_error_(zorva_error_code num, const char *func, const char *file, int line, const char *fmt,
                 ...)
{
    error_state &s = state;
    s.num = num;
    // snprintf cuts at buf_size - 1 characters and always terminates.
    std::snprintf(s.loc, sizeof s.loc, "%s() [%s:%d]", func ? func : "", file ? file : "", line);
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(s.msg, sizeof s.msg, fmt, ap);
        va_end(ap);
    } else {
        // Without this, a report that has no message would still show the text of the previous
        // one.
        s.msg[0] = '\0';
    }
    return notify(s);
}

int *zorva_error_errno_(void)
{
    // Assigning through this pointer changes the code alone; message and location stay those of
    // the last report, and no handler is called.
    return &state.num;
}

const char *zorva_error_errmsg_(void)
{
    return state.msg;
}

const char *zorva_error_errloc_(void)
{
    return state.loc;
}

void zorva_error_set_handler(zorva_error_handler *handler, void *context)
{
    error_handler = handler;
    error_context = context;
}

void zorva_perror(const char *fmt, ...)
{
    // errno describes the failed call, not whatever our own printing does to it.
    const int saved_errno = errno;
    const error_state &s = state;
    std::fprintf(stderr, "%s: ", s.loc);
    if (fmt && *fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(stderr, fmt, ap);
        va_end(ap);
        std::fputs(": ", stderr);
    }
    if (s.msg[0])
        std::fprintf(stderr, "%s: ", s.msg);
    if (s.num == ZORVA_ERRNO) {
        errno = saved_errno;
        std::perror("");
    } else if (s.num >= 0 && s.num < num_codes) {
        std::fprintf(stderr, "%s\n", error_strs[s.num]);
    } else {
        std::fprintf(stderr, "unknown error %d\n", s.num);
    }
}

bool zorva_error_hold(bool hold)
{
    const bool was = state.held;
    state.held = hold;
    return was;
}

void zorva_error_save(struct zorva_error_report *report)
{
    const error_state &s = state;
    report->num = s.num;
    std::memcpy(report->loc, s.loc, sizeof report->loc);
    std::memcpy(report->msg, s.msg, sizeof report->msg);
    report->sys_errno = errno;
}

int zorva_error_replay(const struct zorva_error_report *report)
{
    error_state &s = state;
    s.num = report->num;
    std::memcpy(s.loc, report->loc, sizeof s.loc);
    std::memcpy(s.msg, report->msg, sizeof s.msg);
    // Restored before notify, so a handler that looks at errno sees the value of the original
    // failure.
    errno = report->sys_errno;
    return notify(s);
}

void zorva_error_name(struct zorva_error_report *report, const char *name)
{
    // Joined in a separate string because report->msg is both a source and the destination. A
    // 10-character name and a 250-character message make 262 characters with the separator, of
    // which the first 255 are kept.
    std::string msg = name;
    if (report->msg[0])
        msg.append(": ").append(report->msg);
    const size_t len = std::min(msg.size(), sizeof report->msg - 1);
    std::memcpy(report->msg, msg.data(), len);
    report->msg[len] = '\0';
}
