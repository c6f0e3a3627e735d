#include "ecurve_blocked_internal.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blocked {

namespace {

// The gzip frame (RFC 1952) of one member: the fixed header with only the
// extra-field flag set, no time stamp, then one subfield holding the whole
// member's size in bytes.
constexpr unsigned char gzip_id1 = 0x1f, gzip_id2 = 0x8b, deflate_method = 8;
constexpr unsigned char flag_extra = 4, flags_reserved = 0xe0;
constexpr unsigned char unknown_os = 255;
constexpr unsigned char field_id1 = 'Z', field_id2 = 'V';
// Other blocked gzip writers give the member's size less one in two bytes.
constexpr unsigned char other_id1 = 'B', other_id2 = 'C';
constexpr size_t fixed_header = 10;
constexpr size_t field_bytes = 4 + 4; // subfield id, length, size
constexpr size_t frame_head = fixed_header + 2 + field_bytes;
constexpr size_t frame_tail = 8; // CRC-32, image bytes mod 2^32
// Level 1 deflates an ecurve four times as fast as level 6, to a file 6 %
// larger; members inflate at the same speed either way.
constexpr int store_level = 1;
// A member's own claim of its image bytes is believed up to this much.
constexpr uint64_t largest_member = uint64_t{1} << 30;

uint32_t get32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct decompressor_deleter {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};
struct compressor_deleter {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

// Where image bytes [at, at + bytes) lie in the parts: a pointer when they
// fall inside one part with memory, else null.
template <typename Byte>
Byte *inside_one(const std::vector<basic_part<Byte>> &parts, uint64_t at, uint64_t bytes)
{
    uint64_t start = 0;
    for (const basic_part<Byte> &p : parts) {
        if (at >= start && at + bytes <= start + p.bytes)
            return p.data ? p.data + (at - start) : nullptr;
        start += p.bytes;
    }
    return nullptr;
}

// Copies image bytes [at, at + bytes) held in `from` to wherever the parts
// want them, or hands them to `take`; bytes beyond the parts are dropped.
void scatter(const std::vector<part> &parts, uint64_t at, const char *from, uint64_t bytes, const take_fn &take)
{
    uint64_t start = 0;
    for (const part &p : parts) {
        const uint64_t lo = std::max(at, start), hi = std::min(at + bytes, start + p.bytes);
        if (lo < hi) {
            if (p.data)
                std::memcpy(p.data + (lo - start), from + (lo - at), hi - lo);
            else
                take(lo - start, from + (lo - at), hi - lo);
        }
        start += p.bytes;
    }
}

// A buffer of at least `bytes`, kept for the next call; null when it cannot grow.
char *reserve_buffer(std::unique_ptr<char, free_deleter> &buf, size_t &size, size_t bytes)
{
    if (size < bytes) {
        buf.reset(static_cast<char *>(std::malloc(bytes)));
        size = buf ? bytes : 0;
    }
    return buf.get();
}

uint64_t total_bytes(const std::vector<part> &parts)
{
    uint64_t total = 0;
    for (const part &p : parts)
        total += p.bytes;
    return total;
}

} // namespace

frame read_frame(const unsigned char *data, uint64_t size, uint64_t at, uint64_t &member_size)
{
    member_size = 0;
    if (size - at < fixed_header + 2)
        return frame::cut;
    const unsigned char *h = data + at;
    if (h[0] != gzip_id1 || h[1] != gzip_id2 || h[2] != deflate_method || (h[3] & flags_reserved))
        return frame::broken;
    if (!(h[3] & flag_extra))
        return frame::foreign;
    const size_t extra = size_t{h[10]} | size_t{h[11]} << 8;
    if (size - at < fixed_header + 2 + extra)
        return frame::cut;
    for (size_t f = 0; f + 4 <= extra;) {
        const unsigned char *field = h + fixed_header + 2 + f;
        const size_t len = size_t{field[2]} | size_t{field[3]} << 8;
        const bool ours = field[0] == field_id1 && field[1] == field_id2 && len == 4;
        const bool other = field[0] == other_id1 && field[1] == other_id2 && len == 2;
        if ((ours || other) && f + 4 + len <= extra) {
            member_size = ours ? get32(field + 4) : (size_t{field[4]} | size_t{field[5]} << 8) + 1;
            if (member_size < fixed_header + 2 + extra + frame_tail)
                return frame::broken;
            return member_size > size - at ? frame::cut : frame::member;
        }
        f += 4 + len;
    }
    return frame::foreign;
}

uint32_t member_image_bytes(const unsigned char *member, uint64_t member_size)
{
    return get32(member + member_size - 4);
}

struct mapped_file {
    const unsigned char *data = nullptr;
    uint64_t size = 0;
    ~mapped_file()
    {
        if (size > 0)
            munmap(const_cast<unsigned char *>(data), size);
    }
};

// One stretch of the file that gives one stretch of the image: a member, or
// a slice of an uncompressed file.
struct reader::piece {
    uint64_t file_at, file_bytes;
    uint64_t image_at, image_bytes;
};

reader::~reader() = default;

std::unique_ptr<reader> reader::open(const char *path, bool raw)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void *data = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED)
        return nullptr;
    madvise(data, static_cast<size_t>(st.st_size), MADV_WILLNEED);
    std::unique_ptr<reader> r(new (std::nothrow) reader);
    std::unique_ptr<mapped_file> file(new (std::nothrow) mapped_file);
    if (!r || !file) {
        munmap(data, static_cast<size_t>(st.st_size));
        return nullptr;
    }
    file->data = static_cast<const unsigned char *>(data);
    file->size = static_cast<uint64_t>(st.st_size);
    r->file_ = std::move(file);
    r->gzip_ = !raw && r->file_->size >= 2 && r->file_->data[0] == gzip_id1 &&
               r->file_->data[1] == gzip_id2;
    return r;
}

// Finds pieces until they hold the image's first `image_bytes` bytes.
status reader::find_pieces(uint64_t image_bytes)
{
    const uint64_t size = file_->size;
    while (covered_ < image_bytes) {
        if (!gzip_) {
            if (scanned_ == size)
                return status::cut_short;
            const uint64_t len = std::min<uint64_t>(member_bytes, size - scanned_);
            pieces_.push_back({scanned_, len, covered_, len});
            scanned_ += len;
            covered_ += len;
            continue;
        }
        if (scanned_ == size)
            return status::cut_short;
        uint64_t member_size = 0;
        switch (read_frame(file_->data, size, scanned_, member_size)) {
        case frame::foreign:
            return status::not_mine;
        case frame::cut:
            return status::cut_short;
        case frame::broken:
            damaged_at_ = scanned_;
            return status::damaged;
        case frame::member:
            break;
        }
        const uint64_t image_len = member_image_bytes(file_->data + scanned_, member_size);
        if (image_len > largest_member) {
            damaged_at_ = scanned_;
            return status::damaged;
        }
        pieces_.push_back({scanned_, member_size, covered_, image_len});
        scanned_ += member_size;
        covered_ += image_len;
    }
    return status::ok;
}

namespace {

// The mapped pages of a member read once: out of the process's memory (the
// page cache keeps them), so that a load does not hold the compressed file
// besides the arrays.
void drop_pages(const unsigned char *from, uint64_t bytes)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(from) + bytes) / page * page;
    if (lo < hi)
        madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
}

// Inflates one member into `out`, which holds exactly its image bytes.
bool inflate_member(libdeflate_decompressor *d, const unsigned char *in, size_t in_bytes, char *out,
                    size_t out_bytes)
{
    size_t used = 0, made = 0;
    return libdeflate_gzip_decompress_ex(d, in, in_bytes, out, out_bytes, &used, &made) ==
               LIBDEFLATE_SUCCESS &&
           used == in_bytes && made == out_bytes;
}

} // namespace

status reader::head(char *out, size_t bytes)
{
    if (!gzip_) {
        if (file_->size < bytes)
            return status::cut_short;
        std::memcpy(out, file_->data, bytes);
        return status::ok;
    }
    const status found = find_pieces(1);
    if (found != status::ok)
        return found;
    const piece &first = pieces_[0];
    // Too small a first member to hold the header: not worth a path of its own.
    if (first.image_bytes < bytes)
        return status::not_mine;
    std::unique_ptr<libdeflate_decompressor, decompressor_deleter> d(libdeflate_alloc_decompressor());
    try {
        first_.resize(first.image_bytes);
    } catch (const std::bad_alloc &) {
        return status::no_memory;
    }
    if (!d)
        return status::no_memory;
    if (!inflate_member(d.get(), file_->data + first.file_at, first.file_bytes, first_.data(),
                        first_.size())) {
        damaged_at_ = first.file_at;
        return status::damaged;
    }
    std::memcpy(out, first_.data(), bytes);
    return status::ok;
}

status reader::fill(const std::vector<part> &parts, int threads, const progress_fn &progress,
                    const take_fn &take)
{
    const uint64_t image_bytes = total_bytes(parts);
    const status found = find_pieces(image_bytes);
    if (found != status::ok)
        return found;
    // Only pieces that hold image bytes the parts want.
    size_t count = 0;
    while (count < pieces_.size() && pieces_[count].image_at < image_bytes)
        count++;
    std::atomic<bool> out_of_memory{false};
    // The first damaged member in file order is the one reported.
    std::atomic<size_t> first_damaged{count};
    // A thread's buffer: a member that goes to a taker or across the
    // border of two parts is inflated there first.
    struct buffer {
        std::unique_ptr<char, free_deleter> data;
        size_t size = 0;
    };
    const auto put = [&](size_t i, libdeflate_decompressor *d, buffer &buf) {
        const piece &pc = pieces_[i];
        const unsigned char *in = file_->data + pc.file_at;
        if (!gzip_) {
            scatter(parts, pc.image_at, reinterpret_cast<const char *>(in), pc.image_bytes, take);
            drop_pages(in, pc.file_bytes);
            return;
        }
        if (i == 0) {
            scatter(parts, 0, first_.data(), first_.size(), take);
            return;
        }
        bool ok;
        if (char *direct = inside_one(parts, pc.image_at, pc.image_bytes)) {
            ok = inflate_member(d, in, pc.file_bytes, direct, pc.image_bytes);
        } else {
            char *tmp = reserve_buffer(buf.data, buf.size, pc.image_bytes);
            if (!tmp) {
                out_of_memory = true;
                return;
            }
            ok = inflate_member(d, in, pc.file_bytes, tmp, pc.image_bytes);
            if (ok)
                scatter(parts, pc.image_at, tmp, pc.image_bytes, take);
        }
        drop_pages(in, pc.file_bytes);
        if (!ok) {
            size_t seen = first_damaged.load();
            while (i < seen && !first_damaged.compare_exchange_weak(seen, i)) {
            }
        }
    };
    const auto reached = [&](size_t i) {
        progress(std::min(image_bytes, pieces_[i].image_at + pieces_[i].image_bytes));
    };
#pragma omp parallel num_threads(threads)
    {
        std::unique_ptr<libdeflate_decompressor, decompressor_deleter> d(
            gzip_ ? libdeflate_alloc_decompressor() : nullptr);
        if (gzip_ && !d)
            out_of_memory = true;
        buffer buf;
        if (progress) {
#pragma omp for schedule(dynamic, 1) ordered
            for (size_t i = 0; i < count; i++) {
                if (!out_of_memory && first_damaged == count)
                    put(i, d.get(), buf);
#pragma omp ordered
                if (!out_of_memory && first_damaged == count)
                    reached(i);
            }
        } else {
#pragma omp for schedule(dynamic, 1)
            for (size_t i = 0; i < count; i++) {
                if (!out_of_memory && first_damaged == count)
                    put(i, d.get(), buf);
            }
        }
    }
    if (out_of_memory)
        return status::no_memory;
    if (first_damaged < count) {
        damaged_at_ = pieces_[first_damaged].file_at;
        return status::damaged;
    }
    return status::ok;
}

namespace {

// Frames member bytes [data, data + bytes) as a gzip member in `out`, which
// has `room` bytes; its size.
size_t frame_member(libdeflate_compressor *c, const char *data, size_t bytes, unsigned char *out, size_t room)
{
    const size_t packed =
        libdeflate_deflate_compress(c, data, bytes, out + frame_head, room - frame_head - frame_tail);
    const size_t size = frame_head + packed + frame_tail;
    const unsigned char head[fixed_header + 2] = {
        gzip_id1, gzip_id2, deflate_method, flag_extra, 0, 0, 0, 0, 0, unknown_os, field_bytes, 0};
    std::memcpy(out, head, sizeof head);
    out[12] = field_id1;
    out[13] = field_id2;
    out[14] = 4;
    out[15] = 0;
    put32(out + 16, static_cast<uint32_t>(size));
    put32(out + frame_head + packed, libdeflate_crc32(0, data, bytes));
    put32(out + frame_head + packed + 4, static_cast<uint32_t>(bytes));
    return size;
}

} // namespace

status write(const std::vector<const_part> &parts, int threads,
             const std::function<bool(const char *, size_t)> &write, const progress_fn &progress,
             const make_fn &make)
{
    struct member {
        const char *data; // null: made from part_at on
        uint64_t part_at;
        size_t bytes;
        uint64_t image_end;
    };
    std::vector<member> members;
    uint64_t image_at = 0;
    for (const const_part &p : parts) {
        for (size_t at = 0; at < p.bytes; at += member_bytes) {
            const size_t len = std::min(member_bytes, p.bytes - at);
            members.push_back({p.data ? p.data + at : nullptr, at, len, image_at + at + len});
        }
        image_at += p.bytes;
    }
    threads = std::max(threads, 1);
    // Member i is deflated into slot i % slots once member i - slots is
    // written: a thread that finishes early goes on with the next members
    // instead of waiting for its turn to write, and sleeps (leaving its core
    // to the others) only when it runs that far ahead. Whoever completes the
    // next member to write writes every finished member from there in order.
    const size_t slots = 2 * static_cast<size_t>(threads);
    struct slot {
        std::unique_ptr<unsigned char, free_deleter> buf;
        size_t size = 0;
        bool ready = false;
    };
    std::vector<slot> ring(slots);
    std::mutex mutex;
    std::condition_variable written_more;
    size_t written = 0; // members written, guarded by mutex
    bool stop = false;  // guarded by mutex
    std::atomic<bool> out_of_memory{false}, write_failed{false};
    std::atomic<size_t> next{0};
#pragma omp parallel num_threads(threads)
    {
        std::unique_ptr<libdeflate_compressor, compressor_deleter> c(
            libdeflate_alloc_compressor(store_level));
        const size_t room =
            c ? frame_head + libdeflate_deflate_compress_bound(c.get(), member_bytes) + frame_tail : 0;
        std::unique_ptr<char, free_deleter> made;
        size_t made_size = 0;
        for (size_t i = c ? next++ : members.size(); i < members.size(); i = next++) {
            slot &sl = ring[i % slots];
            {
                std::unique_lock lock(mutex);
                written_more.wait(lock, [&] { return stop || i < written + slots; });
                if (stop)
                    break;
            }
            // The slot is this member's alone until it is marked ready.
            if (!sl.buf)
                sl.buf.reset(static_cast<unsigned char *>(std::malloc(room)));
            const char *data = members[i].data;
            if (!data && sl.buf) {
                char *out = reserve_buffer(made, made_size, members[i].bytes);
                if (out)
                    make(members[i].part_at, out, members[i].bytes);
                data = out;
            }
            if (!sl.buf || !data) {
                out_of_memory = true;
                std::lock_guard lock(mutex);
                stop = true;
                written_more.notify_all();
                break;
            }
            sl.size = frame_member(c.get(), data, members[i].bytes, sl.buf.get(), room);
            std::lock_guard lock(mutex);
            sl.ready = true;
            while (!stop && written < members.size() && ring[written % slots].ready) {
                slot &w = ring[written % slots];
                if (!write(reinterpret_cast<const char *>(w.buf.get()), w.size)) {
                    write_failed = true;
                    stop = true;
                    break;
                }
                w.ready = false;
                if (progress)
                    progress(members[written].image_end);
                written++;
            }
            written_more.notify_all();
        }
        if (!c) {
            out_of_memory = true;
            std::lock_guard lock(mutex);
            stop = true;
            written_more.notify_all();
        }
    }
    if (out_of_memory)
        return status::no_memory;
    return write_failed ? status::write_failed : status::ok;
}

} // namespace blocked
