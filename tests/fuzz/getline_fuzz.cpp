// Whole-line reader: every line is as long as it says, ends at its only
// newline, and the lines put together give back the input (up to a NUL,
// which ends a line's text); the plain and the gzip layer agree.
#include "fuzz_stream.h"

#include "libzorva/error.h"
#include "libzorva/io.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> read_lines(const uint8_t *data, size_t size, zorva_io_type type)
{
    fuzz::memory_stream stream(data, size, type);
    std::vector<std::string> lines;
    char *line = nullptr;
    size_t n = 0;
    long len;
    while ((len = zorva_io_getline(&line, &n, stream.get())) >= 0) {
        fuzz::require(static_cast<size_t>(len) == std::strlen(line), "length is not the line's");
        fuzz::require(n >= static_cast<size_t>(len) + 1, "buffer smaller than the line");
        const char *newline = std::strchr(line, '\n');
        fuzz::require(!newline || newline == line + len - 1, "a newline inside the line");
        lines.emplace_back(line, static_cast<size_t>(len));
    }
    fuzz::require(zorva_errno == ZORVA_SUCCESS, "reading memory failed");
    std::free(line);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<std::string> plain = read_lines(data, size, ZORVA_IO_STDIO);
    if (!fuzz::reads_alike(data, size))
        return 0;
    fuzz::require(read_lines(data, size, ZORVA_IO_GZIP) == plain, "plain and gzip lines differ");
    if (!std::memchr(data, '\0', size)) {
        std::string joined;
        for (const std::string &line : plain)
            joined += line;
        fuzz::require(joined == std::string(reinterpret_cast<const char *>(data), size),
                      "the lines do not give back the input");
    }
    return 0;
}
