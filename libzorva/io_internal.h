// Stream internals: line reading shared by zorva_io_getline and the
// sequence reader, which reads lines straight into its own record buffers,
// and the buffer size the tests mirror. Not installed.
#pragma once

#include "error_internal.h"
#include "io.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The zlib buffer of gzip files opened by name. zlib reads into an output
// buffer of twice this size; one that stays in the processor's cache
// takes the kernel's copies far faster than a larger one, and block reads
// of any size go around it.
constexpr unsigned gz_buffer_size = 32768;

// How a buffer grows when what it must hold does not fit.
enum class buffer_growth {
    exact,   // to exactly the bytes needed: the sizes zorva_io_getline shows
    doubling // to at least twice the old size, for buffers callers never see
};

// Makes room for `needed` bytes in a malloc'ed buffer (null with size 0 to
// start). False when the allocation failed; the buffer is then unchanged.
bool grow_buffer(char *&buf, size_t &size, size_t needed, buffer_growth growth);

// Reads the next line exactly as zorva_io_getline does, storing it with a
// terminator at buf + at (buf grown as needed). Same results and reports as
// zorva_io_getline, which is this with `at` 0 and exact growth.
long io_getline_at(zorva_io_stream *stream, char *&buf, size_t &size, size_t at,
                   buffer_growth growth);

// Why a block read came up short, for the report of the reader: zlib's or
// the system's description of the failure, or "unexpected end of file".
// errno is left describing it (EIO where the system has no word for it), as
// ZORVA_ERRNO reports print it.
const char *io_read_failure(zorva_io_stream *stream);

// Whether a gzip stream's data comes from the reader that inflates ahead
// on its own thread (inflate_ahead_internal.h) rather than from zlib.
bool io_reads_ahead(zorva_io_stream *stream);
// How many members of a gzip stream read so far were inflated side by side
// (members that carry their sizes, in a file).
uint64_t io_members_apart(zorva_io_stream *stream);

// The path a printf-style format and its arguments name; nothing when they
// cannot be formatted. ap is not used up.
std::optional<std::string> format_path(const char *fmt, va_list ap);

// Opens the file the format names, lets load(stream) read it and closes it;
// the result of load, null after a report. A report of the load names the
// file in front of its message ("PATH: MESSAGE") and reaches the handler
// only then, so that whoever prints it can say which file is at fault. A
// file that cannot be opened is reported by the open, with its path.
template <typename Load>
auto load_file(const char *mode, zorva_io_type type, const char *fmt, va_list ap, Load load)
    -> decltype(load(static_cast<zorva_io_stream *>(nullptr)))
{
    const std::optional<std::string> formatted = format_path(fmt, ap);
    if (!formatted) {
        zorva_errorf(ZORVA_EINVAL, "invalid path format");
        return nullptr;
    }
    const std::string &path = *formatted;
    zorva_io_stream *stream = zorva_io_open(mode, type, "%s", path.c_str());
    if (!stream)
        return nullptr;
    const bool held = zorva_error_hold(true);
    auto result = load(stream);
    zorva_error_report cause;
    zorva_error_save(&cause);
    // A stream that broke off reports again when closed; the load's own
    // report is the one that says why.
    zorva_io_close(stream);
    zorva_error_hold(held);
    if (!result) {
        zorva_error_name(&cause, path.c_str());
        zorva_error_replay(&cause);
    }
    return result;
}
