#include "inflate_ahead_internal.h"

#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large windows keep the hand-overs between the threads rare; four of them
// let the inflate run a few windows ahead of an uneven reader.
constexpr size_t window_size = size_t{1} << 18;
constexpr size_t input_size = size_t{1} << 20;

constexpr unsigned char gzip_id1 = 0x1f, gzip_id2 = 0x8b, deflate_method = 8;
// Header flag bits that RFC 1952 reserves; zlib refuses a member with any.
constexpr unsigned char reserved_flags = 0xe0;

} // namespace

struct inflate_ahead::producer {
    inflate_state state;
    std::unique_ptr<unsigned char[]> input{new unsigned char[input_size]};
    size_t at = 0;     // first unread byte of input
    size_t avail = 0;  // bytes from `at` on
    bool eof = false;  // the file has no more bytes
    bool failed = false;
    bool member_start = true;
};

std::unique_ptr<inflate_ahead> inflate_ahead::start(int fd)
{
    struct stat st;
    unsigned char magic[2];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pread(fd, magic, 2, 0) != 2 ||
        magic[0] != gzip_id1 || magic[1] != gzip_id2) {
        close(fd);
        return nullptr;
    }
    try {
        return std::unique_ptr<inflate_ahead>(new inflate_ahead(fd));
    } catch (...) { // no memory or no thread: zlib reads it alone
        return nullptr;
    }
}

inflate_ahead::inflate_ahead(int fd) : fd_(fd)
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
    isal_inflate_init(&producer_->state);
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

void inflate_ahead::run()
{
    for (;;) {
        int slot;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || filled_ + holding_ < window_count; });
            if (stop_)
                return;
            slot = (head_ + holding_ + filled_) % window_count;
        }
        ending end = ending::none;
        size_t bytes = 0;
        if (!windows_[slot])
            windows_[slot].reset(new (std::nothrow) char[window_size]);
        if (windows_[slot])
            bytes = inflate_window(windows_[slot].get(), end);
        else
            end = ending::hand_off;
        {
            std::lock_guard lock(mutex_);
            if (bytes > 0) {
                window_bytes_[slot] = bytes;
                ++filled_;
            }
            ending_ = end;
        }
        changed_.notify_all();
        if (end != ending::none)
            return;
    }
}

// Makes at least `wanted` unread input bytes available if the file has
// them: false at its end or after a read failure (`failed`).
bool inflate_ahead::more_input(size_t wanted)
{
    producer &p = *producer_;
    if (p.avail >= wanted)
        return true;
    std::memmove(p.input.get(), p.input.get() + p.at, p.avail);
    p.at = 0;
    while (p.avail < wanted && !p.eof && !p.failed) {
        const ssize_t n = read(fd_, p.input.get() + p.avail, input_size - p.avail);
        if (n > 0)
            p.avail += static_cast<size_t>(n);
        else if (n == 0)
            p.eof = true;
        else if (errno != EINTR)
            p.failed = true;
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
        if (p.member_start) {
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
            p.member_start = false;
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
            end = ending::hand_off;
            return used;
        }
        used += produced;
        if (p.state.block_state == ISAL_BLOCK_FINISH) {
            p.member_start = true;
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
