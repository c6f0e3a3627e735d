#include "io.h"

#include "deflate_behind_internal.h"
#include "error.h"
#include "inflate_ahead_internal.h"
#include "io_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include <dirent.h>
#include <omp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Plain files opened by name read and write through a large stdio buffer,
// so that line reads and small writes rarely reach the file system.
constexpr size_t stdio_buffer_size = 262144;
// zorva_io_getline assembles lines from chunks of up to 4096 characters.
constexpr size_t line_chunk = 4097;
// Most formatted writes fit here; longer ones are formatted on the heap.
constexpr size_t printf_stack_buffer = 1024;

static_assert(ZORVA_IO_SEEK_SET == SEEK_SET && ZORVA_IO_SEEK_CUR == SEEK_CUR,
              "seek origins are passed through to stdio and zlib");

// Indexed 0 standard input, 1 standard output, 2 standard error.
zorva_io_stream plain_std[3];
zorva_io_stream gzip_std[3];

// A gzip stream being read: the reader ahead while it reads, and after it
// handed over to zlib, a pipe's reader that feeds zlib, the position in the
// data where zlib's own count starts, and the members the reader ahead
// inflated side by side.
struct gz_reading {
    inflate_ahead *ahead = nullptr;
    inflate_ahead *feeding = nullptr;
    uint64_t base = 0;
    uint64_t apart = 0;
    void end()
    {
        delete ahead;
        delete feeding;
        *this = gz_reading{};
    }
};
gz_reading stdin_reading; // of gzip_std[0]

// C callers may store any int in an enum field or argument; reading it as an
// integer keeps the validity checks themselves well defined in C++.
template <typename Enum>
unsigned raw_value(const Enum &value)
{
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned raw;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

bool valid_type(const zorva_io_type &type)
{
    const unsigned raw = raw_value(type);
    return raw == ZORVA_IO_STDIO || raw == ZORVA_IO_GZIP;
}

bool known_type(const zorva_io_stream *stream)
{
    return valid_type(stream->type);
}

int std_slot(FILE *stream)
{
    if (stream == stdin)
        return 0;
    if (stream == stdout)
        return 1;
    return 2;
}

FILE *std_file(int slot)
{
    switch (slot) {
    case 0:
        return stdin;
    case 1:
        return stdout;
    default:
        return stderr;
    }
}

void close_stdstream_gz()
{
    zorva_io_stdstream_gz(nullptr);
}

// A record made by open. Plain files get a stdio buffer far larger than the
// default block-sized one, since every refill or flush is a system call.
// Gzip files opened for reading are inflated ahead where that reads the same
// (`ahead`); zlib's handle stays open beside it, unread until it takes over.
// Gzip files opened for writing are compressed behind the writer (`behind`).
struct opened_stream {
    zorva_io_stream record{};
    char *stdio_buffer = nullptr;
    gz_reading reading;
    deflate_behind *behind = nullptr;
    ~opened_stream()
    {
        delete behind;
        reading.end();
        delete[] stdio_buffer;
    }
};
static_assert(std::is_standard_layout_v<opened_stream>,
              "the record handed out must convert back to its owner");

// How a gzip record is read, for those that may read ahead: records without
// the standard-stream flag come from open, inside their owner; of the
// standard ones, standard input's.
gz_reading *reading_of(zorva_io_stream *stream)
{
    if (!stream->stdstream)
        return &reinterpret_cast<opened_stream *>(stream)->reading;
    return stream == &gzip_std[0] ? &stdin_reading : nullptr;
}

// The reader ahead of a gzip record, if it has one.
inflate_ahead *ahead_of(zorva_io_stream *stream)
{
    const gz_reading *reading = reading_of(stream);
    return reading ? reading->ahead : nullptr;
}

// Where zlib's count of a gzip record's data starts in the data.
uint64_t zlib_base(zorva_io_stream *stream)
{
    const gz_reading *reading = reading_of(stream);
    return reading ? reading->base : 0;
}

// The compressor behind a gzip record being written, if it has one.
deflate_behind *behind_of(zorva_io_stream *stream)
{
    return stream->stdstream ? nullptr : reinterpret_cast<opened_stream *>(stream)->behind;
}

// Before anything but a small write, the queued writes are made: zlib's
// handle then shows all of them.
void settle(zorva_io_stream *stream)
{
    if (deflate_behind *behind = behind_of(stream))
        behind->finish();
}

// zlib goes on from the position the reader ahead reached, which it finds
// by inflating its data again up to there: only damaged or unusual data, or
// a seek, asks for that.
void leave_ahead(zorva_io_stream *stream)
{
    gz_reading &reading = *reading_of(stream);
    const uint64_t pos = reading.ahead->pos;
    reading.base = reading.ahead->hand_over();
    reading.apart = reading.ahead->members_apart();
    if (reading.ahead->feeds_zlib())
        reading.feeding = reading.ahead;
    else
        delete reading.ahead;
    reading.ahead = nullptr;
    if (pos > reading.base)
        gzseek(stream->s.gz, static_cast<z_off_t>(pos - reading.base), SEEK_SET);
}

// The descriptor zlib opened for a named pipe: the only one of this process
// that reads it, or -1.
int zlib_pipe_fd(const struct stat &fifo)
{
    int found = -1;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (const dirent *entry = readdir(dir)) {
        struct stat st;
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(dir) || fstat(fd, &st) != 0 || st.st_dev != fifo.st_dev ||
            st.st_ino != fifo.st_ino || (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
            continue;
        if (found >= 0) {
            found = -1;
            break;
        }
        found = fd;
    }
    closedir(dir);
    return found;
}

// Starts the reader ahead of a gzip input that zlib reads through zlib_fd:
// a regular file read by its own descriptor `fd` from `offset` on, or a
// pipe. Without one (neither, or no memory) zlib reads it as always.
void read_ahead_of(gz_reading &reading, int fd, int zlib_fd, off_t offset)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    if (S_ISREG(st.st_mode))
        reading.ahead = inflate_ahead::start_file(fd, offset, omp_get_max_threads()).release();
    else if (S_ISFIFO(st.st_mode) && zlib_fd >= 0)
        reading.ahead = inflate_ahead::start_pipe(fd, zlib_fd).release();
    else
        close(fd);
}

// The reader ahead of a gzip file opened by name for reading.
void read_ahead(opened_stream &owner, const char *path, const char *mode)
{
    if (!std::strchr(mode, 'r') || std::strpbrk(mode, "wa+"))
        return;
    struct stat st;
    if (stat(path, &st) != 0)
        return;
    if (S_ISFIFO(st.st_mode)) {
        // A pipe has one stream of bytes: the reader takes them from zlib's
        // own descriptor, which zlib has not read yet.
        const int zlib_fd = zlib_pipe_fd(st);
        if (zlib_fd >= 0)
            read_ahead_of(owner.reading, fcntl(zlib_fd, F_DUPFD_CLOEXEC, 0), zlib_fd, 0);
        return;
    }
    read_ahead_of(owner.reading, open(path, O_RDONLY | O_CLOEXEC), -1, 0);
}

opened_stream *io_open(zorva_io_type type)
{
    auto *stream = new (std::nothrow) opened_stream;
    if (stream)
        stream->record.type = type;
    return stream;
}

// A whole block in one zlib call (gzfread/gzfwrite), counted in whole
// elements as if they had gone one call each: zero-byte elements all
// complete, and after a zlib error, where the block call itself says 0, the
// elements count that zlib's position moved past.
template <typename BlockCall>
size_t gz_block(gzFile gz, size_t size, size_t nmemb, BlockCall call)
{
    if (nmemb == 0 || size == 0)
        return nmemb;
    const z_off_t start = gztell(gz);
    const size_t done = call();
    int errnum = Z_OK;
    gzerror(gz, &errnum);
    if (done < nmemb && errnum != Z_OK && errnum != Z_BUF_ERROR) {
        const z_off_t now = gztell(gz);
        return now > start ? static_cast<size_t>(now - start) / size : 0;
    }
    return done;
}

// After a null line read: a failure rather than the plain end of the input.
// A gzip stream cut short counts as a failure.
bool line_read_failed(zorva_io_stream *stream)
{
    if (!known_type(stream))
        return true;
    if (stream->type == ZORVA_IO_STDIO)
        return std::ferror(stream->s.fp) != 0;
    int errnum = Z_OK;
    gzerror(stream->s.gz, &errnum);
    return errnum != Z_OK && errnum != Z_STREAM_END;
}

// gzgets hands out nothing more once zlib has met an error, except an input
// cut short, whose data up to the cut is still read.
bool gz_refuses_reads(gzFile gz)
{
    int errnum = Z_OK;
    gzerror(gz, &errnum);
    return errnum != Z_OK && errnum != Z_BUF_ERROR;
}

// Index of the first newline or NUL among the first len bytes, or len: one
// pass for what ends a line's text, sixteen bytes at a time where the
// processor allows.
size_t line_stop(const char *text, size_t len)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, newline), _mm_cmpeq_epi8(bytes, nul));
        if (const int mask = _mm_movemask_epi8(stops))
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < len; ++i) {
        if (text[i] == '\n' || text[i] == '\0')
            return i;
    }
    return len;
}

// The bytes a chunk of a line takes from the `have` bytes at `start` when
// it lies whole among them, 0 when it does not: what zorva_io_gets would
// store in a line_chunk buffer (at most line_chunk - 1 characters, through a
// newline if one comes first). Its length cut at a NUL goes to len.
size_t chunk_in_place(const char *start, size_t have, size_t &len)
{
    const size_t avail = std::min<size_t>(have, line_chunk - 1);
    const size_t stop = line_stop(start, avail);
    const bool nul = stop < avail && start[stop] == '\0';
    const char *eol = nullptr;
    if (stop < avail) // past a NUL the chunk still runs through its newline
        eol = nul ? static_cast<const char *>(std::memchr(start + stop, '\n', avail - stop)) : start + stop;
    const size_t taken = eol ? static_cast<size_t>(eol - start) + 1 : avail;
    if (!eol && taken < line_chunk - 1)
        return 0;
    len = nul ? stop : taken;
    return taken;
}

// The next chunk of a line, its length cut at a NUL in len. Null where
// zorva_io_gets gives null.
//
// A chunk that already lies whole in the buffer of inflated data is handed
// out in place, valid until the stream is used again: that spares every
// line a copy. zlib's handle shows its buffer (its own gzgetc macro reads
// from it), and gzgets would take the chunk from there just the same. Any
// other chunk goes through zorva_io_gets into `spare`, which refills the
// buffer and reports as always.
const char *next_chunk(zorva_io_stream *stream, char (&spare)[line_chunk], size_t &len)
{
    const bool gzip = raw_value(stream->type) == ZORVA_IO_GZIP;
    if (inflate_ahead *ahead = gzip ? ahead_of(stream) : nullptr) {
        if (const size_t taken = chunk_in_place(ahead->next, ahead->have, len)) {
            const char *chunk = ahead->next;
            ahead->take(taken);
            return chunk;
        }
    } else if (gzFile gz = gzip ? stream->s.gz : nullptr; gz && gz->have > 0 && !gz_refuses_reads(gz)) {
        const auto *chunk = reinterpret_cast<const char *>(gz->next);
        if (const size_t taken = chunk_in_place(chunk, gz->have, len)) {
            gz->have -= static_cast<unsigned>(taken);
            gz->next += taken;
            gz->pos += static_cast<z_off64_t>(taken);
            return chunk;
        }
    }
    if (!zorva_io_gets(spare, static_cast<int>(sizeof spare), stream))
        return nullptr;
    len = std::strlen(spare);
    return spare;
}

// Block read through the reader ahead, counted as zorva_io_read counts a
// zlib read; zlib reads whatever the reader hands back.
size_t read_ahead_block(zorva_io_stream *stream, inflate_ahead &ahead, void *ptr, size_t size, size_t nmemb)
{
    if (nmemb == 0 || size == 0)
        return nmemb;
    gzFile gz = stream->s.gz;
    auto *out = static_cast<char *>(ptr);
    size_t got = 0;
    const size_t want = size * nmemb;
    if (want / size != nmemb) { // zlib refuses it
        leave_ahead(stream);
        return gz_block(gz, size, nmemb, [&] { return gzfread(ptr, size, nmemb, gz); });
    }
    while (got < want) {
        if (ahead.have == 0 && !ahead.fill()) {
            if (!ahead.handed_off) {
                ahead.past = true;
                return got / size;
            }
            leave_ahead(stream);
            const size_t rest = want - got;
            got += gz_block(gz, 1, rest, [&] { return gzfread(out + got, 1, rest, gz); });
            return got / size;
        }
        const size_t n = std::min(ahead.have, want - got);
        std::memcpy(out + got, ahead.next, n);
        ahead.take(n);
        got += n;
    }
    return nmemb;
}

// Line read through the reader ahead, as gzgets reads it.
char *gets_ahead(zorva_io_stream *stream, inflate_ahead &ahead, char *s, int size)
{
    if (size < 1)
        return nullptr;
    size_t left = static_cast<size_t>(size) - 1, at = 0;
    while (left > 0) {
        if (ahead.have == 0 && !ahead.fill()) {
            if (!ahead.handed_off) {
                ahead.past = true;
                break;
            }
            leave_ahead(stream);
            gzFile gz = stream->s.gz;
            if (gzgets(gz, s + at, static_cast<int>(left + 1)))
                return s;
            // zlib drops the line at damaged data, and keeps it at a cut.
            if (gz_refuses_reads(gz))
                return nullptr;
            break;
        }
        size_t n = std::min(ahead.have, left);
        const auto *eol = static_cast<const char *>(std::memchr(ahead.next, '\n', n));
        if (eol)
            n = static_cast<size_t>(eol - ahead.next) + 1;
        std::memcpy(s + at, ahead.next, n);
        ahead.take(n);
        at += n;
        left -= n;
        if (eol)
            break;
    }
    if (at == 0)
        return nullptr;
    s[at] = '\0';
    return s;
}

} // namespace

zorva_io_stream *zorva_io_open(const char *mode, zorva_io_type type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_io_stream *stream = zorva_io_openv(mode, type, fmt, ap);
    va_end(ap);
    return stream;
}

zorva_io_stream *zorva_io_openv(const char *mode, zorva_io_type type, const char *fmt, va_list ap)
{
    if (!valid_type(type)) {
        zorva_errorf(ZORVA_EINVAL, "invalid stream");
        return nullptr;
    }
    va_list measure;
    va_copy(measure, ap);
    const int len = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0) {
        zorva_errorf(ZORVA_EINVAL, "invalid path format");
        return nullptr;
    }
    std::unique_ptr<char[]> path(new (std::nothrow) char[static_cast<size_t>(len) + 1]);
    std::unique_ptr<opened_stream> owner(path ? io_open(type) : nullptr);
    if (!owner) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    zorva_io_stream *stream = &owner->record;
    std::vsnprintf(path.get(), static_cast<size_t>(len) + 1, fmt, ap);

    if (type == ZORVA_IO_STDIO) {
        stream->s.fp = std::fopen(path.get(), mode);
        if (!stream->s.fp) {
            zorva_errorf(ZORVA_ERRNO, "can't open \"%s\" with mode \"%s\"", path.get(), mode);
            return nullptr;
        }
        // Without the large buffer the stream still works with its own.
        owner->stdio_buffer = new (std::nothrow) char[stdio_buffer_size];
        if (owner->stdio_buffer)
            std::setvbuf(stream->s.fp, owner->stdio_buffer, _IOFBF, stdio_buffer_size);
    } else {
        errno = 0;
        stream->s.gz = gzopen(path.get(), mode);
        if (!stream->s.gz) {
            if (errno != 0)
                zorva_errorf(ZORVA_ERRNO, "can't open \"%s\" with mode \"%s\"", path.get(), mode);
            else
                zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
        gzbuffer(stream->s.gz, gz_buffer_size);
        read_ahead(*owner, path.get(), mode);
        if (std::strpbrk(mode, "wa") && !std::strpbrk(mode, "r+"))
            owner->behind = deflate_behind::start(stream->s.gz).release();
    }
    return &owner.release()->record;
}

int zorva_io_close(zorva_io_stream *stream)
{
    if (!stream)
        return 0;
    if (!known_type(stream))
        return zorva_errorf(ZORVA_EINVAL, "invalid stream");
    int result = 1;
    if (stream->type == ZORVA_IO_STDIO) {
        if (stream->s.fp) {
            result = std::fclose(stream->s.fp) == 0 ? 0 : -1;
            stream->s.fp = nullptr;
        }
    } else if (gzFile gz = stream->s.gz) {
        if (gz_reading *reading = reading_of(stream))
            reading->end();
        if (!stream->stdstream) {
            auto *owner = reinterpret_cast<opened_stream *>(stream);
            delete owner->behind; // after the writes it holds
            owner->behind = nullptr;
        }
        // Cleared first: a handler that ends the process on the report below
        // runs the exit-time close, which must not find the handle again.
        stream->s.gz = nullptr;
        result = 0;
        if (gzclose(gz) != Z_OK)
            result = zorva_errorf(ZORVA_ERRNO, "error closing gz stream");
    }
    // Records without the flag come from open, inside their owner.
    if (!stream->stdstream)
        delete reinterpret_cast<opened_stream *>(stream);
    return result;
}

int zorva_io_printf(zorva_io_stream *stream, const char *fmt, ...)
{
    if (!known_type(stream))
        return zorva_errorf(ZORVA_EINVAL, "invalid stream");
    va_list ap;
    va_start(ap, fmt);
    if (stream->type == ZORVA_IO_STDIO) {
        const int result = std::vfprintf(stream->s.fp, fmt, ap);
        va_end(ap);
        return result;
    }

    // zlib's own formatted write silently drops texts longer than its
    // buffer: format here, then write the bytes.
    char small[printf_stack_buffer];
    va_list again;
    va_copy(again, ap);
    const int len = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    const char *text = small;
    std::unique_ptr<char[]> large;
    if (len >= 0 && static_cast<size_t>(len) >= sizeof small) {
        large.reset(new (std::nothrow) char[static_cast<size_t>(len) + 1]);
        if (large)
            std::vsnprintf(large.get(), static_cast<size_t>(len) + 1, fmt, again);
        text = large.get();
    }
    va_end(again);
    if (len <= 0)
        return 0;
    if (!text) {
        zorva_error(ZORVA_ENOMEM);
        return 0;
    }
    if (deflate_behind *behind = behind_of(stream)) {
        if (static_cast<size_t>(len) < deflate_behind::queued_limit)
            return behind->write(text, static_cast<size_t>(len)) ? len : 0;
        behind->finish();
    }
    return gzwrite(stream->s.gz, text, static_cast<unsigned>(len));
}

size_t zorva_io_read(void *ptr, size_t size, size_t nmemb, zorva_io_stream *stream)
{
    if (!known_type(stream)) {
        zorva_errorf(ZORVA_EINVAL, "invalid stream");
        return 0;
    }
    if (stream->type == ZORVA_IO_STDIO)
        return std::fread(ptr, size, nmemb, stream->s.fp);
    if (inflate_ahead *ahead = ahead_of(stream))
        return read_ahead_block(stream, *ahead, ptr, size, nmemb);
    settle(stream);
    gzFile gz = stream->s.gz;
    return gz_block(gz, size, nmemb, [&] { return gzfread(ptr, size, nmemb, gz); });
}

size_t zorva_io_write(const void *ptr, size_t size, size_t nmemb, zorva_io_stream *stream)
{
    if (!known_type(stream)) {
        zorva_errorf(ZORVA_EINVAL, "invalid stream");
        return 0;
    }
    if (stream->type == ZORVA_IO_STDIO)
        return std::fwrite(ptr, size, nmemb, stream->s.fp);
    if (deflate_behind *behind = behind_of(stream)) {
        if (nmemb > 0 && size > 0 && nmemb < deflate_behind::queued_limit / size)
            return behind->write(ptr, size * nmemb) ? nmemb : 0;
        behind->finish();
    }
    gzFile gz = stream->s.gz;
    return gz_block(gz, size, nmemb, [&] { return gzfwrite(ptr, size, nmemb, gz); });
}

char *zorva_io_gets(char *s, int size, zorva_io_stream *stream)
{
    if (!known_type(stream)) {
        zorva_errorf(ZORVA_EINVAL, "invalid stream");
        return nullptr;
    }
    if (stream->type == ZORVA_IO_STDIO) {
        char *line = std::fgets(s, size, stream->s.fp);
        if (!line && line_read_failed(stream))
            zorva_errorf(ZORVA_EIO, "failed to read from stream");
        return line;
    }
    settle(stream);
    inflate_ahead *ahead = ahead_of(stream);
    char *line = ahead ? gets_ahead(stream, *ahead, s, size) : gzgets(stream->s.gz, s, size);
    if (!line && line_read_failed(stream)) {
        int errnum = Z_OK;
        const char *text = gzerror(stream->s.gz, &errnum);
        zorva_errorf(ZORVA_EIO, "failed to read from gz stream: %d %s", errnum, text);
    }
    return line;
}

namespace {

// The system's description of the failure errno names, EIO when none does.
const char *system_failure()
{
    if (errno == 0)
        errno = EIO;
    return std::strerror(errno);
}

} // namespace

const char *io_read_failure(zorva_io_stream *stream)
{
    constexpr const char *cut_short = "unexpected end of file";
    if (!known_type(stream)) {
        errno = EIO;
        return "invalid stream";
    }
    if (stream->type == ZORVA_IO_STDIO) {
        if (std::ferror(stream->s.fp))
            return system_failure();
        errno = EIO;
        return cut_short;
    }
    int errnum = Z_OK;
    const char *text = gzerror(stream->s.gz, &errnum);
    if (errnum == Z_ERRNO)
        return system_failure();
    errno = EIO;
    if (errnum == Z_OK || errnum == Z_BUF_ERROR || errnum == Z_STREAM_END)
        return cut_short;
    // zlib puts the path (or "<fd:N>") and ": " in front of its own message.
    const char *own = std::strrchr(text, ':');
    return own && own[1] == ' ' ? own + 2 : text;
}

bool io_reads_ahead(zorva_io_stream *stream)
{
    return known_type(stream) && stream->type == ZORVA_IO_GZIP && ahead_of(stream);
}

uint64_t io_members_apart(zorva_io_stream *stream)
{
    if (!known_type(stream) || stream->type != ZORVA_IO_GZIP)
        return 0;
    const gz_reading *reading = reading_of(stream);
    if (!reading)
        return 0;
    return reading->ahead ? reading->ahead->members_apart() : reading->apart;
}

std::optional<std::string> format_path(const char *fmt, va_list ap)
{
    va_list measure;
    va_copy(measure, ap);
    const int len = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0)
        return std::nullopt;
    std::string path(static_cast<size_t>(len), '\0');
    va_list again;
    va_copy(again, ap);
    std::vsnprintf(path.data(), path.size() + 1, fmt, again);
    va_end(again);
    return path;
}

bool grow_buffer(char *&buf, size_t &size, size_t needed, buffer_growth growth)
{
    if (buf && needed <= size)
        return true;
    size_t grown_size = needed;
    if (buf && growth == buffer_growth::doubling && 2 * size > needed)
        grown_size = 2 * size;
    auto *grown = static_cast<char *>(std::realloc(buf, grown_size));
    if (!grown)
        return false;
    buf = grown;
    size = grown_size;
    return true;
}

long io_getline_at(zorva_io_stream *stream, char *&buf, size_t &size, size_t at,
                   buffer_growth growth)
{
    char spare[line_chunk];
    size_t total = 0;
    for (;;) {
        size_t len;
        const char *chunk = next_chunk(stream, spare, len);
        if (!chunk) {
            if (total > 0)
                return static_cast<long>(total);
            // A read error stays recorded: only a clean end reads as success.
            if (!line_read_failed(stream))
                zorva_error(ZORVA_SUCCESS);
            return -1;
        }
        if (!grow_buffer(buf, size, at + total + len + 1, growth))
            return zorva_error(ZORVA_ENOMEM);
        char *end = buf + at + total;
        std::memcpy(end, chunk, len);
        end[len] = '\0';
        total += len;
        // The line ends at a newline, at the end of the input (a chunk
        // shorter than a full one without a newline), or at a NUL byte,
        // which ends the text the chunk can show.
        if (len < line_chunk - 1 || chunk[len - 1] == '\n')
            return static_cast<long>(total);
    }
}

long zorva_io_getline(char **lineptr, size_t *n, zorva_io_stream *stream)
{
    return io_getline_at(stream, *lineptr, *n, 0, buffer_growth::exact);
}

int zorva_io_putc(int c, zorva_io_stream *stream)
{
    if (!known_type(stream))
        return zorva_errorf(ZORVA_EINVAL, "invalid stream");
    if (stream->type == ZORVA_IO_STDIO)
        return std::fputc(c, stream->s.fp);
    if (deflate_behind *behind = behind_of(stream)) {
        const auto byte = static_cast<unsigned char>(c);
        return behind->write(&byte, 1) ? byte : -1;
    }
    return gzputc(stream->s.gz, c);
}

int zorva_io_puts(const char *s, zorva_io_stream *stream)
{
    if (!known_type(stream))
        return zorva_errorf(ZORVA_EINVAL, "invalid stream");
    if (stream->type == ZORVA_IO_STDIO)
        return std::fputs(s, stream->s.fp);
    if (deflate_behind *behind = behind_of(stream)) {
        const size_t len = std::strlen(s);
        if (len < deflate_behind::queued_limit)
            return behind->write(s, len) && behind->write("\n", 1) ? static_cast<int>(len) + 1 : -1;
        behind->finish();
    }
    const int written = gzputs(stream->s.gz, s);
    if (written < 0 || gzputc(stream->s.gz, '\n') < 0)
        return -1;
    return written + 1;
}

int zorva_io_seek(zorva_io_stream *stream, long offset, zorva_io_seek_whence whence)
{
    const unsigned origin = raw_value(whence);
    if (origin != ZORVA_IO_SEEK_SET && origin != ZORVA_IO_SEEK_CUR)
        return zorva_errorf(ZORVA_EINVAL, "invalid `whence` argument");
    if (!known_type(stream))
        return zorva_errorf(ZORVA_EINVAL, "invalid stream");
    if (stream->type == ZORVA_IO_STDIO)
        return std::fseek(stream->s.fp, offset, static_cast<int>(origin));
    if (ahead_of(stream))
        leave_ahead(stream);
    settle(stream);
    // zlib's count starts later in the data after a pipe's hand-over; what
    // lies before cannot be read again.
    if (const uint64_t base = zlib_base(stream); base > 0 && origin == ZORVA_IO_SEEK_SET) {
        if (offset < 0 || static_cast<uint64_t>(offset) < base)
            return -1;
        offset -= static_cast<long>(base);
    }
    return gzseek(stream->s.gz, offset, static_cast<int>(origin)) < 0 ? -1 : 0;
}

long zorva_io_tell(zorva_io_stream *stream)
{
    if (!known_type(stream))
        return zorva_errorf(ZORVA_EINVAL, "invalid stream");
    if (stream->type == ZORVA_IO_STDIO)
        return std::ftell(stream->s.fp);
    if (const inflate_ahead *ahead = ahead_of(stream))
        return static_cast<long>(ahead->pos);
    settle(stream);
    const z_off_t at = gztell(stream->s.gz);
    return at < 0 ? static_cast<long>(at) : static_cast<long>(at + static_cast<z_off_t>(zlib_base(stream)));
}

int zorva_io_eof(zorva_io_stream *stream)
{
    if (!known_type(stream)) {
        zorva_errorf(ZORVA_EINVAL, "invalid stream");
        return 0;
    }
    if (stream->type == ZORVA_IO_STDIO)
        return std::feof(stream->s.fp);
    if (const inflate_ahead *ahead = ahead_of(stream))
        return ahead->past;
    settle(stream);
    return gzeof(stream->s.gz);
}

zorva_io_stream *zorva_io_stdstream(FILE *stream)
{
    zorva_io_stream &record = plain_std[std_slot(stream)];
    if (!record.s.fp) {
        record.type = ZORVA_IO_STDIO;
        // The slot's own standard stream: a record kept for the whole process
        // must not hold a file that its caller may close.
        record.s.fp = std_file(std_slot(stream));
        record.stdstream = true;
    }
    return &record;
}

zorva_io_stream *zorva_io_stdstream_gz(FILE *stream)
{
    if (gzip_std[0].type != ZORVA_IO_GZIP) {
        for (zorva_io_stream &record : gzip_std)
            record = zorva_io_stream{ZORVA_IO_GZIP, {nullptr}, true};
        std::atexit(close_stdstream_gz);
    }
    if (!stream) {
        stdin_reading.end();
        for (zorva_io_stream &record : gzip_std) {
            if (gzFile gz = record.s.gz) {
                record.s.gz = nullptr;
                gzclose(gz);
            }
        }
        return nullptr;
    }
    const int slot = std_slot(stream);
    zorva_io_stream &record = gzip_std[slot];
    if (!record.s.gz) {
        record.s.gz = gzdopen(slot, slot == 0 ? "r" : "w");
        // Read through a descriptor of the reader's own, from where zlib's
        // reading starts.
        if (slot == 0 && record.s.gz) {
            stdin_reading.end();
            read_ahead_of(stdin_reading, fcntl(0, F_DUPFD_CLOEXEC, 0), 0, std::max<off_t>(lseek(0, 0, SEEK_CUR), 0));
        }
    }
    return &record;
}
