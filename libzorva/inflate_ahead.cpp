#include "inflate_ahead_internal.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large windows keep the hand-overs between the threads rare; several of
// them let the inflate run a few windows ahead of an uneven reader.
constexpr size_t window_size = size_t{1} << 18;
constexpr size_t input_size = size_t{1} << 20;
// The compressed bytes of a pipe kept for a hand-over to zlib at most: more
// than the windows ahead need, and little beside a database.
constexpr size_t pipe_kept_limit = size_t{16} << 20;

constexpr unsigned char gzip_id1 = 0x1f, gzip_id2 = 0x8b, deflate_method = 8;
// Header flag bits that RFC 1952 reserves; zlib refuses a member with any.
constexpr unsigned char reserved_flags = 0xe0;

// A gzip stream that zlib refuses as it would refuse data that ended as
// isal_inflate's result says (0: cut off), after no data at all.
std::basic_string_view<unsigned char> stand_in(int result)
{
    // The header of an empty member, then a final block that is: of the
    // reserved type; fixed, copying from before the start; fixed, with the
    // unused length code 286; empty, with a wrong check value.
    static constexpr unsigned char streams[][20] = {
        {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff},
        {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff, 0x07, 0, 0, 0},
        {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff, 0x03, 0x02, 0, 0, 0, 0, 0, 0},
        {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff, 0x1b, 0x03, 0, 0, 0, 0},
        {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff, 0x03, 0x00, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    static constexpr size_t lengths[] = {10, 14, 18, 16, 20};
    size_t kind = 0;
    switch (result) {
    case 0: kind = 0; break;
    case ISAL_INVALID_LOOKBACK: kind = 2; break;
    case ISAL_INVALID_SYMBOL: kind = 3; break;
    case ISAL_INCORRECT_CHECKSUM: kind = 4; break;
    default: kind = 1; break;
    }
    return {streams[kind], lengths[kind]};
}

void close_if_open(int fd)
{
    if (fd >= 0)
        close(fd);
}

// Waits until fd is ready for `events` or the stop event is set: false for
// the stop (or a failed wait).
bool wait_for(int fd, short events, int stop_fd)
{
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && fds[1].revents == 0;
    }
}

} // namespace

struct inflate_ahead::producer {
    inflate_state state;
    std::unique_ptr<unsigned char[]> input{new unsigned char[input_size]};
    size_t capacity = input_size;
    uint64_t input_base = 0; // offset in the compressed data of input[0]
    size_t at = 0;           // first unread byte of input
    size_t avail = 0;        // bytes from `at` on
    bool eof = false;        // the input has no more bytes
    bool failed = false;     // reading stopped early: a failure, or too much to keep
    bool between_members = true;
    member_start member;     // of the member being inflated
    int result = 0;          // isal_inflate's failure, if any
    uint64_t produced = 0;   // uncompressed bytes counted so far
    // Pipes: the event that interrupts waits, and the socket pair whose first
    // end replaces zlib's descriptor at a hand-over.
    int stop_fd = -1;
    int feed_fds[2] = {-1, -1};
    bool unread = false; // nothing was taken from the pipe

    ~producer()
    {
        close_if_open(stop_fd);
        close_if_open(feed_fds[0]);
        close_if_open(feed_fds[1]);
    }
};

std::unique_ptr<inflate_ahead> inflate_ahead::start_file(int fd, off_t offset)
{
    struct stat st;
    unsigned char magic[2];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pread(fd, magic, 2, offset) != 2 ||
        magic[0] != gzip_id1 || magic[1] != gzip_id2) {
        close(fd);
        return nullptr;
    }
    try {
        return std::unique_ptr<inflate_ahead>(new inflate_ahead(fd, offset, -1));
    } catch (...) { // no memory or no thread: zlib reads it alone
        return nullptr;
    }
}

std::unique_ptr<inflate_ahead> inflate_ahead::start_pipe(int fd, int zlib_fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // A larger pipe wakes the reader less often; where it may not grow, the
    // pipe works as it is.
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(input_size));
    try {
        return std::unique_ptr<inflate_ahead>(new inflate_ahead(fd, 0, zlib_fd));
    } catch (...) {
        return nullptr;
    }
}

inflate_ahead::inflate_ahead(int fd, off_t offset, int zlib_fd) : fd_(fd), zlib_fd_(zlib_fd), offset_(offset)
{
    struct closer { // the descriptor is ours from here, also if this fails
        int fd;
        bool armed = true;
        ~closer()
        {
            if (armed)
                close(fd);
        }
    } guard{fd};
    producer_ = std::make_unique<producer>();
    producer &p = *producer_;
    if (zlib_fd >= 0) {
        p.stop_fd = eventfd(0, EFD_CLOEXEC);
        if (p.stop_fd < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p.feed_fds) != 0)
            throw std::bad_alloc();
    }
    isal_inflate_init(&p.state);
    thread_ = std::thread([this] { run(); });
    guard.armed = false;
}

inflate_ahead::~inflate_ahead()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (producer_->stop_fd >= 0)
        eventfd_write(producer_->stop_fd, 1);
    if (thread_.joinable())
        thread_.join();
    close(fd_);
}

bool inflate_ahead::fill()
{
    std::unique_lock lock(mutex_);
    if (holding_) {
        holding_ = false;
        head_ = (head_ + 1) % window_count;
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return filled_ > 0 || ending_ != ending::none; });
    if (filled_ == 0) {
        handed_off = ending_ == ending::hand_off;
        next = nullptr;
        have = 0;
        return false;
    }
    --filled_;
    holding_ = true;
    next = windows_[head_].get();
    have = window_bytes_[head_];
    return true;
}

uint64_t inflate_ahead::hand_over()
{
    producer &p = *producer_;
    if (zlib_fd_ < 0) { // zlib reads the file again
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return 0;
    }
    member_start from;
    {
        std::unique_lock lock(mutex_);
        // The oldest window not given back holds `pos`, or none does and
        // `pos` is where the producer is.
        from = holding_ || filled_ > 0 ? window_member_[head_] : tail_member_;
        feed_from_ = from;
        hand_over_ = true;
        changed_.notify_all();
        eventfd_write(p.stop_fd, 1);
        changed_.wait(lock, [this] { return acknowledged_; });
    }
    if (!p.unread)
        dup2(p.feed_fds[0], zlib_fd_);
    close(p.feed_fds[0]);
    p.feed_fds[0] = -1;
    if (p.unread)
        return 0;
    // A stand-in starts where the reader stopped.
    return stand_in_ ? pos : from.uncompressed;
}

void inflate_ahead::run()
{
    const bool gzip = zlib_fd_ < 0 || begins_as_gzip();
    if (gzip)
        produce();
    std::unique_lock lock(mutex_);
    if (!gzip) {
        producer_->unread = true;
        ending_ = ending::hand_off;
        changed_.notify_all();
    }
    if (zlib_fd_ < 0)
        return;
    // A pipe's reader stays for zlib: until it takes over, or is not needed.
    changed_.wait(lock, [this] { return stop_ || hand_over_; });
    stand_in_ = feed_from_.lost || feed_from_.compressed < producer_->input_base;
    acknowledged_ = true;
    changed_.notify_all();
    if (stop_ || producer_->unread)
        return;
    lock.unlock();
    feed();
}

void inflate_ahead::produce()
{
    for (;;) {
        int slot;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || hand_over_ || filled_ + holding_ < window_count; });
            if (stop_ || hand_over_)
                return;
            slot = (head_ + holding_ + filled_) % window_count;
            window_member_[slot] = tail_member_;
        }
        ending end = ending::none;
        size_t bytes = 0;
        if (!windows_[slot])
            windows_[slot].reset(new (std::nothrow) char[window_size]);
        if (windows_[slot])
            bytes = inflate_window(windows_[slot].get(), end);
        else
            end = ending::hand_off;
        producer_->produced += bytes;
        {
            std::lock_guard lock(mutex_);
            if (bytes > 0) {
                window_bytes_[slot] = bytes;
                ++filled_;
            }
            tail_member_ = next_member_start();
            ending_ = end;
        }
        changed_.notify_all();
        if (end != ending::none)
            return;
    }
}

// The start of the member that holds the next byte to be produced.
inflate_ahead::member_start inflate_ahead::next_member_start() const
{
    const producer &p = *producer_;
    if (p.between_members)
        return {p.input_base + p.at, p.produced};
    return p.member;
}

// Whether the pipe's data begins with the gzip magic bytes, looked at
// without taking them: zlib reads anything else itself, from the start.
bool inflate_ahead::begins_as_gzip()
{
    producer &p = *producer_;
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC) != 0)
        return false;
    bool gzip = false;
    for (;;) {
        if (!wait_for(fd_, POLLIN, p.stop_fd))
            break;
        const ssize_t n = tee(fd_, scratch[1], 2, 0);
        if (n < 0 && errno == EINTR)
            continue;
        unsigned char magic[2];
        if (n <= 0 || read(scratch[0], magic, static_cast<size_t>(n)) != n || magic[0] != gzip_id1)
            break;
        if (n == 2) {
            gzip = magic[1] == gzip_id2;
            break;
        }
        // One byte so far: wait for the next one, or the writer's end.
        pollfd fd{fd_, POLLIN, 0};
        if (poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP))
            break;
        usleep(1000);
    }
    close(scratch[0]);
    close(scratch[1]);
    return gzip;
}

// Reads what the input has next into the free end of the input buffer.
// False when nothing more comes (`eof` or `failed` say why).
bool inflate_ahead::read_some()
{
    producer &p = *producer_;
    unsigned char *end = p.input.get() + p.at + p.avail;
    const size_t room = p.capacity - p.at - p.avail;
    ssize_t n;
    if (zlib_fd_ < 0) {
        n = pread(fd_, end, room, offset_ + static_cast<off_t>(p.input_base + p.at + p.avail));
    } else {
        if (!wait_for(fd_, POLLIN, p.stop_fd)) {
            p.failed = true;
            return false;
        }
        n = read(fd_, end, room);
    }
    if (n > 0)
        p.avail += static_cast<size_t>(n);
    else if (n == 0)
        p.eof = true;
    else if (errno != EINTR)
        p.failed = true;
    return n > 0;
}

// Drops the input bytes before `at` that no hand-over can need (all of them
// when giving up): for a pipe, those of members before the oldest one whose
// data is not given back yet, or before the current one where that one's
// bytes were given up.
void inflate_ahead::compact(bool give_up)
{
    producer &p = *producer_;
    size_t drop = p.at;
    if (zlib_fd_ >= 0 && !give_up) {
        const member_start current = next_member_start();
        member_start keep;
        {
            std::lock_guard lock(mutex_);
            keep = holding_ || filled_ > 0 ? window_member_[head_] : tail_member_;
        }
        if (keep.lost || keep.compressed < p.input_base || keep.compressed == current.compressed)
            keep = current;
        if (!keep.lost)
            drop = static_cast<size_t>(std::min<uint64_t>(drop, keep.compressed - p.input_base));
    }
    std::memmove(p.input.get(), p.input.get() + drop, p.at + p.avail - drop);
    p.input_base += drop;
    p.at -= drop;
}

// Makes at least `wanted` unread input bytes available if the input has
// them: false at its end or after a read failure (`failed`). A pipe keeps
// the bytes from the start of the oldest member zlib may need.
bool inflate_ahead::more_input(size_t wanted)
{
    producer &p = *producer_;
    if (p.avail >= wanted)
        return true;
    compact();
    while (p.avail < wanted && !p.eof && !p.failed) {
        if (p.at + p.avail == p.capacity) {
            if (p.capacity >= pipe_kept_limit + input_size) {
                // Too much to keep: what was read is given up.
                p.member.lost = true;
                compact(true);
                if (p.at + p.avail == p.capacity) {
                    p.failed = true;
                    break;
                }
                continue;
            }
            const size_t grown = p.capacity * 2;
            std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[grown]);
            if (!input) {
                p.failed = true;
                break;
            }
            std::memcpy(input.get(), p.input.get(), p.at + p.avail);
            p.input = std::move(input);
            p.capacity = grown;
        }
        read_some();
    }
    return p.avail >= wanted;
}

// Inflates into `out` until it is full or the data ends; `end` says how it
// ended when it did. The output of a call that failed is not counted: zlib
// goes on from the last byte that counted.
size_t inflate_ahead::inflate_window(char *out, ending &end)
{
    producer &p = *producer_;
    size_t used = 0;
    while (used < window_size) {
        if (p.between_members) {
            // What follows a member: another one, or the end, where zlib
            // also takes bytes that begin no member.
            if (!more_input(2) || p.input[p.at] != gzip_id1 || p.input[p.at + 1] != gzip_id2) {
                end = p.failed ? ending::hand_off : ending::clean;
                return used;
            }
            if (!more_input(4) || p.input[p.at + 2] != deflate_method || (p.input[p.at + 3] & reserved_flags)) {
                end = ending::hand_off;
                return used;
            }
            isal_inflate_reset(&p.state);
            p.state.crc_flag = ISAL_GZIP;
            p.between_members = false;
            p.member = {p.input_base + p.at, p.produced + used};
        }
        p.state.next_in = p.input.get() + p.at;
        p.state.avail_in = static_cast<uint32_t>(p.avail);
        p.state.next_out = reinterpret_cast<uint8_t *>(out + used);
        p.state.avail_out = static_cast<uint32_t>(window_size - used);
        const int rc = isal_inflate(&p.state);
        const size_t consumed = p.avail - p.state.avail_in;
        const size_t produced = window_size - used - p.state.avail_out;
        p.at += consumed;
        p.avail -= consumed;
        if (rc < 0) {
            p.result = rc;
            end = ending::hand_off;
            return used;
        }
        used += produced;
        if (p.state.block_state == ISAL_BLOCK_FINISH) {
            p.between_members = true;
            continue;
        }
        if (used == window_size)
            break;
        // Short of input: a member cut off ends here, and zlib says so.
        if ((p.avail > 0 && consumed == 0 && produced == 0) || !more_input(p.avail + 1)) {
            end = ending::hand_off;
            return used;
        }
    }
    return used;
}

// After a hand-over: zlib's socket gets the kept bytes from the start of
// the member zlib goes on in, then the rest of the pipe, then its end.
void inflate_ahead::feed()
{
    producer &p = *producer_;
    eventfd_t ignored;
    eventfd_read(p.stop_fd, &ignored); // the hand-over's wake-up
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
    }
    const int out = p.feed_fds[1];
    auto send_all = [&](const unsigned char *data, size_t len) {
        while (len > 0) {
            const ssize_t n = send(out, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                len -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                if (!wait_for(out, POLLOUT, p.stop_fd))
                    return false;
            } else if (n < 0 && errno != EINTR) {
                return false; // zlib closed its end
            }
        }
        return true;
    };
    if (stand_in_) {
        const auto bytes = stand_in(p.result);
        send_all(bytes.data(), bytes.size());
        close(out);
        p.feed_fds[1] = -1;
        return;
    }
    const size_t kept = static_cast<size_t>(feed_from_.compressed - p.input_base);
    bool going = send_all(p.input.get() + kept, p.at + p.avail - kept);
    while (going) {
        p.at = p.avail = 0;
        p.failed = p.eof = false;
        if (!read_some() && (p.eof || p.failed))
            break;
        going = send_all(p.input.get(), p.avail);
    }
    close(out);
    p.feed_fds[1] = -1;
}
