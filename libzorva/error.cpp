#include "error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int kBufSize = 256;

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
constexpr int kNumCodes = sizeof error_strs / sizeof *error_strs;

struct error_state {
    int num = 0;
    char loc[kBufSize] = {};
    char msg[kBufSize] = {};
};

thread_local error_state state;

zorva_error_handler *error_handler = nullptr;
void *error_context = nullptr;

} // namespace

int zorva_error_(zorva_error_code num, const char *func, const char *file, int line, const char *fmt,
                 ...)
{
    error_state &s = state;
    s.num = num;
    // snprintf cuts at kBufSize - 1 characters and always terminates.
    std::snprintf(s.loc, sizeof s.loc, "%s() [%s:%d]", func ? func : "", file ? file : "", line);
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(s.msg, sizeof s.msg, fmt, ap);
        va_end(ap);
    } else {
        s.msg[0] = '\0';
    }
    if (num == ZORVA_SUCCESS)
        return 0;
    if (zorva_error_handler *handler = error_handler)
        handler(num, s.msg, s.loc, error_context);
    return -1;
}

int *zorva_error_errno_(void)
{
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
    } else if (s.num >= 0 && s.num < kNumCodes) {
        std::fprintf(stderr, "%s\n", error_strs[s.num]);
    } else {
        std::fprintf(stderr, "unknown error %d\n", s.num);
    }
}
