// Stream internals: line reading shared by zorva_io_getline and the
// sequence reader, which reads lines straight into its own record buffers,
// and the buffer size the tests mirror. Not installed.
#pragma once

#include "io.h"

#include <cstddef>

// The zlib buffer of gzip files opened by name. zlib reads into an output
// buffer of twice this size; one that stays in the processor's cache
// takes the kernel's copies far faster than a larger one, and block reads
// of any size go around it.
constexpr unsigned kGzBufferSize = 32768;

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
