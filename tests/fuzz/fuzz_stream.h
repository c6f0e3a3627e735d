// Fuzz inputs as the library's streams, read from memory: a plain stream
// over the bytes, and a gzip stream, through which the programs read every
// input (it passes uncompressed data on unchanged).
#pragma once

#include "libzorva/io.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

namespace fuzz {

// Ends the run as a finding: libFuzzer and the replay both report a crash.
[[noreturn]] inline void finding(const char *what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char *what)
{
    if (!ok)
        finding(what);
}

// A stream record of the given type over a copy of the data. The record is
// marked as a standard one, so that closing it leaves the record to us.
class memory_stream {
  public:
    memory_stream(const uint8_t *data, size_t size, zorva_io_type type)
    {
        const int fd = memfd_create("fuzz-input", 0);
        require(fd >= 0, "memfd_create failed");
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            require(n > 0, "writing the input failed");
            done += static_cast<size_t>(n);
        }
        lseek(fd, 0, SEEK_SET);
        record_.type = type;
        record_.stdstream = true;
        if (type == ZORVA_IO_GZIP)
            record_.s.gz = gzdopen(fd, "r");
        else
            record_.s.fp = fdopen(fd, "r");
        require(record_.s.fp != nullptr, "opening the input failed");
    }
    ~memory_stream() { zorva_io_close(&record_); }
    memory_stream(const memory_stream &) = delete;
    memory_stream &operator=(const memory_stream &) = delete;

    zorva_io_stream *get() { return &record_; }

  private:
    zorva_io_stream record_{};
};

// A plain stream that collects what is written to it.
class text_sink {
  public:
    text_sink()
    {
        record_.type = ZORVA_IO_STDIO;
        record_.stdstream = true;
        record_.s.fp = open_memstream(&buf_, &size_);
        require(record_.s.fp != nullptr, "open_memstream failed");
    }
    ~text_sink()
    {
        zorva_io_close(&record_);
        std::free(buf_);
    }
    text_sink(const text_sink &) = delete;
    text_sink &operator=(const text_sink &) = delete;

    zorva_io_stream *get() { return &record_; }
    std::string text()
    {
        std::fflush(record_.s.fp);
        return std::string(buf_, size_);
    }

  private:
    zorva_io_stream record_{};
    char *buf_ = nullptr;
    size_t size_ = 0;
};

// zlib reads data that starts with the gzip magic number as compressed:
// only other data reads the same through both stream types.
inline bool reads_alike(const uint8_t *data, size_t size)
{
    return size < 2 || data[0] != 0x1f || data[1] != 0x8b;
}

// The outcome of load(data, size, type) through the plain stream layer; a
// finding when the gzip layer, where it reads the data alike, comes to
// another outcome.
template <typename Load>
auto through_both_layers(const uint8_t *data, size_t size, Load load)
{
    auto plain = load(data, size, ZORVA_IO_STDIO);
    if (reads_alike(data, size))
        require(load(data, size, ZORVA_IO_GZIP) == plain, "plain and gzip streams give different outcomes");
    return plain;
}

} // namespace fuzz
