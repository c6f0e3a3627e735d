#include "ecurve_storage.h"

#include "ecurve_blocked_internal.h"
#include "ecurve_internal.h"
#include "error.h"
#include "error_internal.h"
#include "io_internal.h"
#include "owner_internal.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <omp.h>
#include <vector>

// The binary format is the in-memory layout, little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

using pfxtable = struct zorva_ecurve_pfxtable;

constexpr double last_prefix = ZORVA_PREFIX_COUNT - 1;
// Arrays and table move in blocks of this size: one stream call each.
constexpr size_t block_bytes = 384 * 1024;
static_assert(block_bytes % sizeof(pfxtable) == 0);
constexpr size_t alphabet_bytes = ZORVA_ALPHABET_SIZE;
constexpr size_t table_bytes = size_t{ZORVA_PREFIX_COUNT} * sizeof(pfxtable);
constexpr zorva_prefix no_prefix = ZORVA_PREFIX_COUNT;
// A binary load first makes room for this many suffixes (8 MB), then
// doubles it while more arrive.
constexpr size_t initial_suffix_room = size_t{1} << 20;

void report(zorva_ecurve_progress *progress, double percent)
{
    if (progress)
        progress(percent);
}

// A binary load or store reports once per table entry, [from, to).
void report_entries(zorva_ecurve_progress *progress, size_t from, size_t to)
{
    if (!progress)
        return;
    for (size_t i = from; i < to; i++)
        progress(50.0 + static_cast<double>(i) * 50.0 / last_prefix);
}

double prefix_percent(zorva_prefix p)
{
    return static_cast<double>(p) * 100.0 / last_prefix;
}

// The next line that is not a comment, whole whatever its length; false at
// the end of input (ZORVA_SUCCESS recorded) or after a read error.
bool read_line(line_buffer &buf, zorva_io_stream *stream)
{
    do {
        if (buf.read(stream) < 0)
            return false;
    } while (buf.line[0] == '#');
    return true;
}


int parse_header(const char *line, char alphabet[alphabet_bytes + 1])
{
    std::memset(alphabet, 0, alphabet_bytes + 1);
    if (std::sscanf(line, ">> alphabet: %20c", alphabet) != 1)
        return zorva_errorf(ZORVA_EINVAL, "invalid header: \"%s\"", line);
    return 0;
}

// The prefix line's 6 letters completed with "A"s to a word; its prefix.
int parse_prefix(const char *line, const zorva_alphabet *alpha, zorva_prefix *pfx)
{
    char text[ZORVA_WORD_LENGTH + 1] = {};
    const size_t len = strnlen(line + 1, ZORVA_PREFIX_LENGTH);
    std::memcpy(text, line + 1, len);
    std::memset(text + len, 'A', ZORVA_SUFFIX_LENGTH);
    struct zorva_word word;
    if (zorva_word_from_string(&word, text, alpha) != 0)
        return -1;
    *pfx = word.prefix;
    return 0;
}

// 12 suffix letters, one character not looked at, then the family number.
int parse_suffixentry(const char *line, const zorva_alphabet *alpha,
                      struct zorva_ecurve_suffixentry *entry)
{
    char text[ZORVA_WORD_LENGTH + 1] = {};
    const size_t len = strnlen(line, ZORVA_SUFFIX_LENGTH);
    std::memset(text, 'A', ZORVA_PREFIX_LENGTH);
    std::memcpy(text + ZORVA_PREFIX_LENGTH, line, len);
    struct zorva_word word;
    if (zorva_word_from_string(&word, text, alpha) != 0)
        return -1;
    // A line of exactly 12 letters at the end of input has no 13th character.
    const char *family = line + std::min<size_t>(std::strlen(line), ZORVA_SUFFIX_LENGTH + 1);
    const char *digits = family;
    while (std::isspace(static_cast<unsigned char>(*digits)))
        digits++;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = *digits == '-' ? 0 : std::strtoul(digits, &end, 10);
    if (!end || end == digits || errno == ERANGE || value > 65533)
        return zorva_errorf(ZORVA_EINVAL, "invalid family identifier: \"%s\"", family);
    entry->suffix = word.suffix;
    entry->family = static_cast<zorva_family>(value);
    return 0;
}

zorva_ecurve *load_plain(zorva_ecurve_progress *progress, zorva_io_stream *stream)
{
    owner<zorva_list, zorva_list_destroy> list(
        zorva_list_create(sizeof(struct zorva_ecurve_suffixentry)));
    if (!list)
        return nullptr;
    line_buffer reader;
    if (!read_line(reader, stream)) {
        if (zorva_errno == ZORVA_SUCCESS) // else reading failed and said why
            zorva_errorf(ZORVA_EINVAL, "unexpected end of file: no header");
        return nullptr;
    }
    char alphabet[alphabet_bytes + 1];
    if (parse_header(reader.line, alphabet) != 0)
        return nullptr;
    zorva_ecurve_ptr ecurve(zorva_ecurve_create_untabled(alphabet));
    if (!ecurve)
        return nullptr;
    const zorva_alphabet *alpha = ecurve->alphabet;
    // The non-empty prefixes in order, for the rank index: lookups need no
    // table.
    std::vector<std::vector<zorva_ecurve_nonempty>> listed(1);

    zorva_prefix current = no_prefix;
    while (read_line(reader, stream)) {
        const char *line = reader.line;
        if (line[0] != '>' && line[0] != '.') {
            struct zorva_ecurve_suffixentry entry;
            if (parse_suffixentry(line, alpha, &entry) != 0)
                return nullptr;
            // Words need a prefix: there is no table entry for "none yet".
            if (current == no_prefix) {
                zorva_errorf(ZORVA_EINVAL, "suffix line before the first prefix line: \"%s\"", line);
                return nullptr;
            }
            if (zorva_list_append(list.get(), &entry) != 0)
                return nullptr;
            continue;
        }
        if (zorva_list_size(list.get()) > 0) {
            const auto first = static_cast<uint32_t>(ecurve->suffix_count);
            if (zorva_ecurve_add_prefix(ecurve.get(), current, list.get()) != 0)
                return nullptr;
            try {
                listed[0].push_back({current, first});
            } catch (const std::bad_alloc &) {
                zorva_error(ZORVA_ENOMEM);
                return nullptr;
            }
            zorva_list_clear(list.get());
        }
        if (line[0] == '.') {
            if (zorva_ecurve_finalize_listed(ecurve.get(), listed) != 0)
                return nullptr;
            report(progress, 100);
            return ecurve.release();
        }
        if (parse_prefix(line, alpha, &current) != 0)
            return nullptr;
        report(progress, prefix_percent(current));
    }
    if (zorva_errno == ZORVA_SUCCESS) {
        report(progress, 100);
        zorva_errorf(ZORVA_EINVAL, "unexpected end of file: no end line \".\"");
    }
    return nullptr;
}

int store_header(const zorva_ecurve *ecurve, zorva_io_stream *stream)
{
    const char *alphabet = zorva_alphabet_str(ecurve->alphabet);
    return zorva_io_printf(stream, ">> alphabet: %.20s\n", alphabet) > 0 ? 0 : -1;
}

int store_prefix(const zorva_alphabet *alpha, zorva_prefix pfx, zorva_io_stream *stream)
{
    const struct zorva_word word = {pfx, 0};
    char text[ZORVA_WORD_LENGTH + 1];
    if (zorva_word_to_string(text, &word, alpha) != 0)
        return -1;
    return zorva_io_printf(stream, ">%.6s\n", text) > 0 ? 0 : -1;
}

int store_suffix(const zorva_alphabet *alpha, zorva_suffix suffix, zorva_family family,
                 zorva_io_stream *stream)
{
    const struct zorva_word word = {0, suffix};
    char text[ZORVA_WORD_LENGTH + 1];
    if (zorva_word_to_string(text, &word, alpha) != 0)
        return -1;
    return zorva_io_printf(stream, "%.12s %u\n", text + ZORVA_PREFIX_LENGTH,
                           static_cast<unsigned>(family)) > 0
               ? 0
               : -1;
}

// Entries per block of the table moved through a buffer: one stream call each.
constexpr zorva_prefix block_entries = block_bytes / sizeof(pfxtable);

// The table's entries in blocks [from, to) of block_entries, for move(from,
// to) to read or write; false as soon as one fails.
template <typename Move>
bool table_blocks(Move move)
{
    for (zorva_prefix from = 0; from < ZORVA_PREFIX_COUNT; from += block_entries)
        if (!move(from, std::min(from + block_entries, ZORVA_PREFIX_COUNT)))
            return false;
    return true;
}

// A block buffer for the table, or null after reporting ZORVA_ENOMEM.
std::unique_ptr<pfxtable[]> table_buffer()
{
    std::unique_ptr<pfxtable[]> buf(new (std::nothrow) pfxtable[block_entries]);
    if (!buf)
        zorva_error(ZORVA_ENOMEM);
    return buf;
}

int write_lines(const zorva_ecurve *ecurve, zorva_ecurve_progress *progress,
                zorva_io_stream *stream)
{
    if (store_header(ecurve, stream) != 0)
        return -1;
    const std::unique_ptr<pfxtable[]> buf = table_buffer();
    if (!buf)
        return -1;
    const bool written = table_blocks([&](zorva_prefix from, zorva_prefix to) {
        zorva_ecurve_entries(ecurve, from, to, buf.get());
        for (zorva_prefix p = from; p < to; p++) {
            const pfxtable &e = buf[p - from];
            if (e.count == 0 || e.count == ZORVA_ECURVE_EDGE)
                continue;
            if (store_prefix(ecurve->alphabet, p, stream) != 0)
                return false;
            for (size_t i = e.first; i < size_t{e.first} + e.count; i++) {
                if (store_suffix(ecurve->alphabet, ecurve->suffixes[i], ecurve->families[i], stream) != 0)
                    return false;
            }
            report(progress, prefix_percent(p));
        }
        return true;
    });
    if (!written)
        return -1;
    return zorva_io_printf(stream, ".\n") > 0 ? 0 : -1;
}

int store_plain(const zorva_ecurve *ecurve, zorva_ecurve_progress *progress,
                zorva_io_stream *stream)
{
    // A formatted write that fails reports nothing: without a report of our
    // own the caller would print whatever was recorded before.
    zorva_error(ZORVA_SUCCESS);
    if (write_lines(ecurve, progress, stream) != 0) {
        if (zorva_errno == ZORVA_SUCCESS)
            return zorva_error(ZORVA_ERRNO);
        return -1;
    }
    report(progress, 100);
    return 0;
}

// Moves `bytes` bytes at data in blocks, one stream call each;
// move(pointer, bytes) reads or writes one block, after_block(from, to) hears
// of each block done (offsets from data).
template <typename Byte, typename Move, typename After>
bool move_blocks(Byte *data, size_t bytes, Move move, After after_block)
{
    for (size_t at = 0; at < bytes; at += block_bytes) {
        const size_t len = std::min(block_bytes, bytes - at);
        if (!move(data + at, len))
            return false;
        after_block(at, at + len);
    }
    return true;
}

template <typename Byte, typename Move>
bool move_blocks(Byte *data, size_t bytes, Move move)
{
    return move_blocks(data, bytes, move, [](size_t, size_t) {});
}

// Reads the n suffixes of a binary file into the ecurve, making room as they
// arrive: the count in the header is only a claim, and a short file must not
// make us allocate what it names. ZORVA_SUCCESS, or the code for the caller
// to report (out of memory, short read).
template <typename Read>
zorva_error_code read_suffixes(zorva_ecurve *ecurve, size_t n, Read read)
{
    size_t room = 0;
    for (size_t done = 0; done < n; done = room) {
        room = std::min(n, std::max(2 * room, initial_suffix_room));
        void *grown = zorva_ecurve_realloc_array(ecurve->suffixes, room * sizeof(zorva_suffix));
        if (!grown)
            return ZORVA_ENOMEM;
        ecurve->suffixes = static_cast<zorva_suffix *>(grown);
        if (!move_blocks(reinterpret_cast<char *>(ecurve->suffixes + done),
                         (room - done) * sizeof(zorva_suffix), read))
            return ZORVA_ERRNO;
    }
    return ZORVA_SUCCESS;
}

// What a binary load reads: the whole file, or only its head (everything
// before the prefix table).
enum class binary_part { whole, head };

zorva_ecurve *load_binary(zorva_ecurve_progress *progress, zorva_io_stream *stream,
                          binary_part part = binary_part::whole)
{
    char alphabet[alphabet_bytes + 1] = {};
    uint64_t n = 0;
    if (zorva_io_read(alphabet, alphabet_bytes, 1, stream) != 1 ||
        zorva_io_read(&n, sizeof n, 1, stream) != 1) {
        zorva_errorf(ZORVA_ERRNO, "%s", io_read_failure(stream));
        return nullptr;
    }
    report(progress, 0.1);
    if (n > ZORVA_ECURVE_MAX_SUFFIXES) {
        zorva_errorf(ZORVA_EINVAL, "too many suffixes");
        return nullptr;
    }
    zorva_ecurve_ptr ecurve(zorva_ecurve_create_untabled(alphabet));
    if (!ecurve)
        return nullptr;
    const auto read = [stream](char *p, size_t len) { return zorva_io_read(p, len, 1, stream) == 1; };
    if (const zorva_error_code failure = read_suffixes(ecurve.get(), n, read)) {
        if (failure == ZORVA_ERRNO)
            zorva_errorf(ZORVA_ERRNO, "%s", io_read_failure(stream));
        else
            zorva_error(failure);
        return nullptr;
    }
    report(progress, 25);
    // The suffixes were there: room for their families follows the data.
    if (n > 0) {
        ecurve->families = static_cast<zorva_family *>(
            zorva_ecurve_realloc_array(nullptr, n * sizeof(zorva_family)));
        if (!ecurve->families) {
            zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
    }
    if (!move_blocks(reinterpret_cast<char *>(ecurve->families), n * sizeof(zorva_family), read)) {
        zorva_errorf(ZORVA_ERRNO, "%s", io_read_failure(stream));
        return nullptr;
    }
    report(progress, 50);
    if (part == binary_part::head) {
        ecurve->suffix_count = n;
        if (!zorva_ecurve_suffixes_valid(ecurve->suffixes, ecurve->suffixes + n)) {
            zorva_errorf(ZORVA_EINVAL, "invalid letter in ecurve suffixes");
            return nullptr;
        }
        return ecurve.release();
    }
    // The table is checked block by block as it is read, and not kept.
    ecurve->suffix_count = n;
    zorva_ecurve_table_check table(ecurve.get(), true);
    const std::unique_ptr<pfxtable[]> buf = table_buffer();
    if (!buf)
        return nullptr;
    const bool read_all = table_blocks([&](zorva_prefix from, zorva_prefix to) {
        if (!read(reinterpret_cast<char *>(buf.get()), size_t{to - from} * sizeof(pfxtable)))
            return false;
        table.add(buf.get(), from, to);
        report_entries(progress, from, to);
        return true;
    });
    if (!read_all) {
        zorva_errorf(ZORVA_ERRNO, "%s", io_read_failure(stream));
        return nullptr;
    }
    if (zorva_ecurve_check_loaded(ecurve.get(), 1, table) != 0)
        return nullptr;
    report(progress, 100);
    return ecurve.release();
}

int store_binary(const zorva_ecurve *ecurve, zorva_ecurve_progress *progress,
                 zorva_io_stream *stream)
{
    const uint64_t n = ecurve->suffix_count;
    if (zorva_io_write(zorva_alphabet_str(ecurve->alphabet), alphabet_bytes, 1, stream) != 1 ||
        zorva_io_write(&n, sizeof n, 1, stream) != 1)
        return zorva_error(ZORVA_ERRNO);
    report(progress, 0.1);
    const auto write = [stream](const char *p, size_t len) {
        return zorva_io_write(p, len, 1, stream) == 1;
    };
    if (!move_blocks(reinterpret_cast<const char *>(ecurve->suffixes), n * sizeof(zorva_suffix), write))
        return zorva_error(ZORVA_ERRNO);
    report(progress, 25);
    if (!move_blocks(reinterpret_cast<const char *>(ecurve->families), n * sizeof(zorva_family), write))
        return zorva_error(ZORVA_ERRNO);
    report(progress, 50);
    const std::unique_ptr<pfxtable[]> buf = table_buffer();
    if (!buf)
        return -1;
    const bool written = table_blocks([&](zorva_prefix from, zorva_prefix to) {
        zorva_ecurve_entries(ecurve, from, to, buf.get());
        if (!write(reinterpret_cast<const char *>(buf.get()), size_t{to - from} * sizeof(pfxtable)))
            return false;
        report_entries(progress, from, to);
        return true;
    });
    if (!written)
        return zorva_error(ZORVA_ERRNO);
    report(progress, 100);
    return 0;
}

// The binary format's progress reports for an image moved in pieces: called
// in image order with the image bytes done so far.
class image_progress {
public:
    image_progress(zorva_ecurve_progress *progress, uint64_t n, uint64_t done)
        : progress_(progress), suffixes_end_(header_bytes + n * sizeof(zorva_suffix)),
          families_end_(suffixes_end_ + n * sizeof(zorva_family)), done_(done)
    {
    }
    void reached(uint64_t end)
    {
        if (done_ < header_bytes && end >= header_bytes)
            report(progress_, 0.1);
        if (done_ < suffixes_end_ && end >= suffixes_end_)
            report(progress_, 25);
        if (done_ < families_end_ && end >= families_end_)
            report(progress_, 50);
        report_entries(progress_, entries_done(done_), entries_done(end));
        done_ = end;
    }
    blocked::progress_fn callback()
    {
        if (!progress_)
            return {};
        return [this](uint64_t end) { reached(end); };
    }

private:
    static constexpr uint64_t header_bytes = alphabet_bytes + sizeof(uint64_t);
    size_t entries_done(uint64_t image_end) const
    {
        return image_end <= families_end_ ? 0 : (image_end - families_end_) / sizeof(pfxtable);
    }
    zorva_ecurve_progress *progress_;
    uint64_t suffixes_end_, families_end_, done_;
};

// A blocked read or write that failed, reported for `func` as the stream
// path reports its own failures: a file that ends early or a disk that is
// full as a short transfer, a damaged member with its offset.
int report_failure(blocked::status s, const char *func, uint64_t damaged_at)
{
    switch (s) {
    case blocked::status::no_memory:
        return zorva_error_(ZORVA_ENOMEM, func, __FILE__, __LINE__, nullptr);
    case blocked::status::damaged:
        errno = EIO;
        return zorva_error_(ZORVA_EIO, func, __FILE__, __LINE__, "damaged gzip member at byte %llu",
                            static_cast<unsigned long long>(damaged_at));
    case blocked::status::cut_short:
        errno = EIO;
        return zorva_error_(ZORVA_ERRNO, func, __FILE__, __LINE__, "unexpected end of file");
    default:
        return zorva_error_(ZORVA_ERRNO, func, __FILE__, __LINE__, nullptr);
    }
}

// The table's bytes as a blocked load hands them over, in pieces of any size
// and on any thread: the whole entries of a piece are checked at once, the
// bytes of entries cut between pieces are kept until all pieces are in.
class table_taker {
public:
    explicit table_taker(zorva_ecurve_table_check &check) : check_(check) {}

    void take(uint64_t at, const char *data, uint64_t bytes)
    {
        constexpr uint64_t entry = sizeof(pfxtable);
        const uint64_t from = (at + entry - 1) / entry, to = (at + bytes) / entry;
        if (from >= to) {
            keep(at, data, bytes);
            return;
        }
        check_.add(reinterpret_cast<const pfxtable *>(data + (from * entry - at)), static_cast<zorva_prefix>(from),
                   static_cast<zorva_prefix>(to));
        keep(at, data, from * entry - at);
        keep(to * entry, data + (to * entry - at), at + bytes - to * entry);
    }

    // Once every byte was taken, the entries that were cut; false when the
    // memory for their bytes ran out.
    bool finish()
    {
        if (lost_)
            return false;
        try {
            std::map<zorva_prefix, pfxtable> cut;
            for (const auto &[at, bytes] : cut_) {
                for (size_t i = 0; i < bytes.size(); i++) {
                    const uint64_t byte = at + i;
                    auto *e = reinterpret_cast<char *>(&cut[static_cast<zorva_prefix>(byte / sizeof(pfxtable))]);
                    e[byte % sizeof(pfxtable)] = bytes[i];
                }
            }
            for (const auto &[p, e] : cut)
                check_.add(&e, p, p + 1);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

private:
    void keep(uint64_t at, const char *data, uint64_t bytes)
    {
        if (bytes == 0)
            return;
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            cut_.emplace_back(at, std::string(data, bytes));
        } catch (const std::bad_alloc &) {
            lost_ = true;
        }
    }

    zorva_ecurve_table_check &check_;
    std::mutex mutex_;
    std::vector<std::pair<uint64_t, std::string>> cut_;
    bool lost_ = false;
};

// Bytes [at, at + bytes) of the table an ecurve stands for, for a blocked
// store: entries cut at either end are made whole aside.
void table_image(const zorva_ecurve *ecurve, uint64_t at, char *out, size_t bytes)
{
    constexpr uint64_t entry = sizeof(pfxtable);
    const uint64_t end = at + bytes;
    while (at < end) {
        const uint64_t p = at / entry;
        if (at % entry != 0 || end - at < entry) {
            pfxtable e;
            zorva_ecurve_entries(ecurve, static_cast<zorva_prefix>(p), static_cast<zorva_prefix>(p + 1), &e);
            const uint64_t lo = at - p * entry, len = std::min(entry - lo, end - at);
            std::memcpy(out, reinterpret_cast<const char *>(&e) + lo, len);
            out += len;
            at += len;
            continue;
        }
        const uint64_t whole = (end - at) / entry;
        zorva_ecurve_entries(ecurve, static_cast<zorva_prefix>(p), static_cast<zorva_prefix>(p + whole),
                             reinterpret_cast<pfxtable *>(out));
        out += whole * entry;
        at += whole * entry;
    }
}

// The binary image straight from a mapped file, on `threads` threads. Sets
// not_mine (nothing reported) for a gzip file without member sizes, which
// the stream path reads instead.
zorva_ecurve *load_binary(zorva_ecurve_progress *progress, blocked::reader &file, int threads,
                          bool &not_mine)
{
    char head[alphabet_bytes + sizeof(uint64_t)];
    blocked::status s = file.head(head, sizeof head);
    not_mine = s == blocked::status::not_mine;
    if (not_mine)
        return nullptr;
    if (s != blocked::status::ok) {
        report_failure(s, __func__, file.damaged_at());
        return nullptr;
    }
    char alphabet[alphabet_bytes + 1] = {};
    uint64_t n = 0;
    std::memcpy(alphabet, head, alphabet_bytes);
    std::memcpy(&n, head + alphabet_bytes, sizeof n);
    report(progress, 0.1);
    if (n > ZORVA_ECURVE_MAX_SUFFIXES) {
        zorva_errorf(ZORVA_EINVAL, "too many suffixes");
        return nullptr;
    }
    zorva_ecurve_ptr ecurve(zorva_ecurve_create_untabled(alphabet));
    if (!ecurve)
        return nullptr;
    // The count is only a claim: the arrays wait until the file is known to
    // hold them.
    s = file.holds(sizeof head + n * (sizeof(zorva_suffix) + sizeof(zorva_family)) +
                   table_bytes);
    not_mine = s == blocked::status::not_mine;
    if (s != blocked::status::ok) {
        if (!not_mine)
            report_failure(s, __func__, file.damaged_at());
        return nullptr;
    }
    if (n > 0) {
        ecurve->suffixes = static_cast<zorva_suffix *>(
            zorva_ecurve_realloc_array(nullptr, n * sizeof(zorva_suffix)));
        ecurve->families = static_cast<zorva_family *>(
            zorva_ecurve_realloc_array(nullptr, n * sizeof(zorva_family)));
        if (!ecurve->suffixes || !ecurve->families) {
            zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
    }
    ecurve->suffix_count = n;
    // The table is not kept: each member's stretch of it is checked as it
    // is inflated (or, uncompressed, straight from the mapping).
    const std::vector<blocked::part> parts = {
        {head, sizeof head},
        {reinterpret_cast<char *>(ecurve->suffixes), n * sizeof(zorva_suffix)},
        {reinterpret_cast<char *>(ecurve->families), n * sizeof(zorva_family)},
        {nullptr, table_bytes}};
    image_progress reports(progress, n, sizeof head);
    zorva_ecurve_table_check table(ecurve.get(), true);
    table_taker taker(table);
    s = file.fill(parts, threads, reports.callback(),
                  [&](uint64_t at, const char *data, uint64_t bytes) { taker.take(at, data, bytes); });
    not_mine = s == blocked::status::not_mine;
    if (not_mine)
        return nullptr;
    if (s != blocked::status::ok) {
        report_failure(s, __func__, file.damaged_at());
        return nullptr;
    }
    if (!taker.finish()) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    if (zorva_ecurve_check_loaded(ecurve.get(), threads, table) != 0)
        return nullptr;
    report(progress, 100);
    return ecurve.release();
}

// The binary image as gzip members deflated on `threads` threads.
int store_binary(const zorva_ecurve *ecurve, zorva_ecurve_progress *progress, int threads,
                 zorva_io_stream *stream)
{
    const uint64_t n = ecurve->suffix_count;
    char head[alphabet_bytes + sizeof n];
    std::memcpy(head, zorva_alphabet_str(ecurve->alphabet), alphabet_bytes);
    std::memcpy(head + alphabet_bytes, &n, sizeof n);
    const std::vector<blocked::const_part> parts = {
        {head, sizeof head},
        {reinterpret_cast<const char *>(ecurve->suffixes), n * sizeof(zorva_suffix)},
        {reinterpret_cast<const char *>(ecurve->families), n * sizeof(zorva_family)},
        // A loaded ecurve's table is made member by member.
        {reinterpret_cast<const char *>(ecurve->prefixes), table_bytes}};
    image_progress reports(progress, n, 0);
    // The members are written on whichever thread deflated them: their
    // failure's errno is carried to this one, which reports it.
    int write_errno = 0;
    const auto write = [stream, &write_errno](const char *p, size_t len) {
        if (zorva_io_write(p, len, 1, stream) == 1)
            return true;
        write_errno = errno;
        return false;
    };
    const blocked::status s = blocked::write(parts, threads, write, reports.callback(),
                                             [ecurve](uint64_t at, char *out, size_t bytes) {
                                                 table_image(ecurve, at, out, bytes);
                                             });
    if (s == blocked::status::write_failed)
        errno = write_errno;
    if (s != blocked::status::ok)
        return report_failure(s, __func__, 0);
    report(progress, 100);
    return 0;
}

const char *load_mode(zorva_ecurve_format format)
{
    return format == ZORVA_ECURVE_BINARY ? "rb" : "r";
}

// Binary gzip files are framed member by member and written as plain bytes.
const char *store_mode(zorva_ecurve_format format)
{
    return format == ZORVA_ECURVE_BINARY ? "wb" : "w";
}

// A gzip stream that broke off reports again when it is closed; the cause is
// the failed load's or store's own report, so that one (and errno) is kept.
void close_after_failure(zorva_io_stream *stream)
{
    zorva_error_report cause;
    zorva_error_save(&cause);
    const bool held = zorva_error_hold(true);
    zorva_io_close(stream);
    zorva_error_replay(&cause);
    zorva_error_hold(held);
}

// The rest of an image's checks after the table's, then its gap index and,
// for a table of its own, its rank index: letters 20 to 31 would index past
// the substitution tables' letters. The suffixes are copied from copy_from
// first, piece by piece, where given.
int finish_image(zorva_ecurve *ecurve, int threads, const void *copy_from, const zorva_ecurve_table_check *table)
{
    zorva_suffix *suffixes = ecurve->suffixes;
    const auto *from = static_cast<const char *>(copy_from);
    const size_t n = ecurve->suffix_count;
    constexpr size_t piece = size_t{1} << 20;
    bool letters = true;
#pragma omp parallel for num_threads(threads) reduction(&& : letters)
    for (size_t at = 0; at < n; at += piece) {
        const size_t end = std::min(n, at + piece);
        if (from)
            std::memcpy(suffixes + at, from + at * sizeof(zorva_suffix), (end - at) * sizeof(zorva_suffix));
        letters = letters && zorva_ecurve_suffixes_valid(suffixes + at, suffixes + end);
    }
    if (!letters)
        return zorva_errorf(ZORVA_EINVAL, "invalid letter in ecurve suffixes");
    // Only lookups through a table walk its gaps.
    if (ecurve->prefixes && zorva_ecurve_index_gaps(ecurve, threads) != 0)
        return -1;
    // A mapped table is left unread where it can be: it is what a mapping
    // saves.
    return ecurve->mmap_fd >= 0 ? 0 : zorva_ecurve_index_ranks(ecurve, threads, table ? &table->listed() : nullptr);
}

} // namespace

int zorva_ecurve_check_loaded(zorva_ecurve *ecurve, int threads, zorva_ecurve_table_check &table)
{
    if (!table.finish(threads))
        return table.lost() ? zorva_error(ZORVA_ENOMEM) : zorva_errorf(ZORVA_EINVAL, "corrupt ecurve prefix table");
    return finish_image(ecurve, threads, nullptr, &table);
}

int zorva_ecurve_check_image(zorva_ecurve *ecurve, int threads, bool check_table, const void *suffixes_from)
{
    if (!check_table)
        return finish_image(ecurve, threads, suffixes_from, nullptr);
    zorva_ecurve_table_check table(ecurve, ecurve->mmap_fd < 0);
    if (!table.finish(threads))
        return zorva_errorf(ZORVA_EINVAL, "corrupt ecurve prefix table");
    return finish_image(ecurve, threads, suffixes_from, &table);
}

zorva_ecurve *zorva_ecurve_load_binary_head(zorva_io_stream *stream)
{
    return load_binary(nullptr, stream, binary_part::head);
}

zorva_ecurve *zorva_ecurve_loadps(zorva_ecurve_format format, zorva_ecurve_progress *progress,
                                  zorva_io_stream *stream)
{
    if (format == ZORVA_ECURVE_BINARY)
        return load_binary(progress, stream);
    return load_plain(progress, stream);
}

zorva_ecurve *zorva_ecurve_loads(zorva_ecurve_format format, zorva_io_stream *stream)
{
    return zorva_ecurve_loadps(format, nullptr, stream);
}

namespace {

// The stream load of the file the format names.
zorva_ecurve *load_path(zorva_ecurve_format format, zorva_io_type type,
                        zorva_ecurve_progress *progress, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_ecurve *ecurve = load_file(load_mode(format), type, fmt, ap, [&](zorva_io_stream *stream) {
        return zorva_ecurve_loadps(format, progress, stream);
    });
    va_end(ap);
    return ecurve;
}

} // namespace

zorva_ecurve *zorva_ecurve_load_file(zorva_ecurve_format format, zorva_io_type type,
                                     zorva_ecurve_progress *progress, int threads, const char *path)
{
    // A binary file goes straight from its mapping into the arrays unless it
    // is gzip without member sizes, which only a stream can read. Its report
    // names the file, as the stream's does.
    if (format == ZORVA_ECURVE_BINARY) {
        if (const std::unique_ptr<blocked::reader> file =
                blocked::reader::open(path, type != ZORVA_IO_GZIP)) {
            bool not_mine = false;
            const bool held = zorva_error_hold(true);
            zorva_ecurve *ecurve = load_binary(progress, *file, threads, not_mine);
            zorva_error_report cause;
            zorva_error_save(&cause);
            zorva_error_hold(held);
            if (!not_mine) {
                if (!ecurve) {
                    zorva_error_name(&cause, path);
                    zorva_error_replay(&cause);
                }
                return ecurve;
            }
        }
    }
    return load_path(format, type, progress, "%s", path);
}

zorva_ecurve *zorva_ecurve_loadpv(zorva_ecurve_format format, zorva_io_type type,
                                  zorva_ecurve_progress *progress, const char *fmt, va_list ap)
{
    const std::optional<std::string> path = format_path(fmt, ap);
    if (!path) {
        zorva_errorf(ZORVA_EINVAL, "invalid path format");
        return nullptr;
    }
    return zorva_ecurve_load_file(format, type, progress, omp_get_max_threads(), path->c_str());
}

zorva_ecurve *zorva_ecurve_loadv(zorva_ecurve_format format, zorva_io_type type, const char *fmt,
                                 va_list ap)
{
    return zorva_ecurve_loadpv(format, type, nullptr, fmt, ap);
}

zorva_ecurve *zorva_ecurve_loadp(zorva_ecurve_format format, zorva_io_type type,
                                 zorva_ecurve_progress *progress, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_ecurve *ecurve = zorva_ecurve_loadpv(format, type, progress, fmt, ap);
    va_end(ap);
    return ecurve;
}

zorva_ecurve *zorva_ecurve_load(zorva_ecurve_format format, zorva_io_type type, const char *fmt,
                                ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_ecurve *ecurve = zorva_ecurve_loadpv(format, type, nullptr, fmt, ap);
    va_end(ap);
    return ecurve;
}

int zorva_ecurve_storeps(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                         zorva_ecurve_progress *progress, zorva_io_stream *stream)
{
    if (format == ZORVA_ECURVE_BINARY)
        return store_binary(ecurve, progress, stream);
    return store_plain(ecurve, progress, stream);
}

int zorva_ecurve_stores(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                        zorva_io_stream *stream)
{
    return zorva_ecurve_storeps(ecurve, format, nullptr, stream);
}

int zorva_ecurve_storepv(const zorva_ecurve *ecurve, zorva_ecurve_format format,
                         zorva_io_type type, zorva_ecurve_progress *progress, const char *fmt,
                         va_list ap)
{
    const std::optional<std::string> formatted = format_path(fmt, ap);
    if (!formatted)
        return zorva_errorf(ZORVA_EINVAL, "invalid path format");
    const char *path = formatted->c_str();
    const bool members = format == ZORVA_ECURVE_BINARY && type == ZORVA_IO_GZIP;
    zorva_io_stream *stream =
        zorva_io_open(store_mode(format), members ? ZORVA_IO_STDIO : type, "%s", path);
    if (!stream)
        return -1;
    // Reports wait until they name the file, as those of the loads do.
    const bool held = zorva_error_hold(true);
    int stored = members ? store_binary(ecurve, progress, omp_get_max_threads(), stream)
                         : zorva_ecurve_storeps(ecurve, format, progress, stream);
    if (stored != 0) {
        close_after_failure(stream);
    } else {
        // Buffered data reaches the file only now: a failure here loses the
        // end of the ecurve and must not pass for success.
        zorva_error(ZORVA_SUCCESS);
        if (zorva_io_close(stream) != 0) {
            if (zorva_errno == ZORVA_SUCCESS)
                zorva_errorf(ZORVA_ERRNO, "error closing the ecurve file");
            stored = -1;
        }
    }
    zorva_error_report cause;
    zorva_error_save(&cause);
    zorva_error_hold(held);
    if (stored == 0)
        return 0;
    zorva_error_name(&cause, path);
    zorva_error_replay(&cause);
    return -1;
}

int zorva_ecurve_storev(const zorva_ecurve *ecurve, zorva_ecurve_format format, zorva_io_type type,
                        const char *fmt, va_list ap)
{
    return zorva_ecurve_storepv(ecurve, format, type, nullptr, fmt, ap);
}

int zorva_ecurve_storep(const zorva_ecurve *ecurve, zorva_ecurve_format format, zorva_io_type type,
                        zorva_ecurve_progress *progress, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int rc = zorva_ecurve_storepv(ecurve, format, type, progress, fmt, ap);
    va_end(ap);
    return rc;
}

int zorva_ecurve_store(const zorva_ecurve *ecurve, zorva_ecurve_format format, zorva_io_type type,
                       const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int rc = zorva_ecurve_storepv(ecurve, format, type, nullptr, fmt, ap);
    va_end(ap);
    return rc;
}
