// Stream internals shared with the tests. Not installed.
#pragma once

#include "io.h"

// The zlib buffer of gzip files opened by name. zlib reads into an output
// buffer of twice this size; one that stays in the processor's cache
// takes the kernel's copies far faster than a larger one, and block reads
// of any size go around it.
constexpr unsigned kGzBufferSize = 32768;
