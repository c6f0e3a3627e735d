#include "inflate_ahead_internal.h"

#include "ecurve_blocked_internal.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <exception>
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
// Members with their sizes go to the threads in batches of about this much
// data, read this much at a time; a member larger than the limits is left
// to the one reader thread, as are all after it.
constexpr size_t batch_image = size_t{1} << 20;
constexpr size_t batch_read = size_t{1} << 18;
constexpr uint64_t sized_member_limit = uint64_t{16} << 20;
// Beyond a few threads the reader's own parsing is the limit.
constexpr int most_threads = 8;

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
    // Members with their sizes: the file offset, past the start, of the
    // first byte no batch holds, the bytes read from there on, and whether
    // the batches end there (the file's end, or a member they cannot take).
    uint64_t batched = 0, batched_image = 0;
    std::vector<unsigned char> carry;
    bool batch_eof = false, batches_end = false;

    ~producer()
    {
        close_if_open(stop_fd);
        close_if_open(feed_fds[0]);
        close_if_open(feed_fds[1]);
    }
};

std::unique_ptr<inflate_ahead> inflate_ahead::start_file(int fd, off_t offset, int threads)
{
    struct stat st;
    unsigned char magic[2];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pread(fd, magic, 2, offset) != 2 ||
        magic[0] != gzip_id1 || magic[1] != gzip_id2) {
        close(fd);
        return nullptr;
    }
    try {
        return std::unique_ptr<inflate_ahead>(new inflate_ahead(fd, offset, -1, std::clamp(threads, 1, most_threads)));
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
        return std::unique_ptr<inflate_ahead>(new inflate_ahead(fd, 0, zlib_fd, 0));
    } catch (...) {
        return nullptr;
    }
}

inflate_ahead::inflate_ahead(int fd, off_t offset, int zlib_fd, int threads)
    : fd_(fd), zlib_fd_(zlib_fd), offset_(offset), threads_(threads),
      // Enough windows for every thread's batch and a few filled ones.
      windows_(static_cast<size_t>(std::max(8, threads + 4)))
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
    // Reserved here, so that no thread fails to note a batch or a helper.
    waiting_.reserve(windows_.size());
    helpers_.reserve(static_cast<size_t>(std::max(threads - 1, 0)));
    thread_ = std::thread([this] { run(); });
    guard.armed = false;
}

inflate_ahead::~inflate_ahead()
{
    stop_threads();
    close(fd_);
}

void inflate_ahead::stop_threads()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    work_.notify_all();
    if (producer_->stop_fd >= 0)
        eventfd_write(producer_->stop_fd, 1);
    if (thread_.joinable())
        thread_.join();
    for (std::thread &helper : helpers_)
        helper.join();
    helpers_.clear();
}

bool inflate_ahead::window::reserve(size_t wanted)
{
    if (capacity >= wanted)
        return true;
    data.reset(new (std::nothrow) char[wanted]);
    capacity = data ? wanted : 0;
    return data != nullptr;
}

bool inflate_ahead::fill()
{
    std::unique_lock lock(mutex_);
    const int count = static_cast<int>(windows_.size());
    for (;;) {
        if (holding_) {
            holding_ = false;
            head_ = (head_ + 1) % count;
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
        // A batch of empty members fills a window with nothing.
        if (windows_[head_].bytes > 0)
            break;
    }
    next = windows_[head_].data.get();
    have = windows_[head_].bytes;
    return true;
}

uint64_t inflate_ahead::hand_over()
{
    producer &p = *producer_;
    if (zlib_fd_ < 0) { // zlib reads the file again
        stop_threads();
        return 0;
    }
    member_start from;
    {
        std::unique_lock lock(mutex_);
        // The oldest window not given back holds `pos`, or none does and
        // `pos` is where the producer is.
        from = holding_ || filled_ > 0 ? windows_[head_].member : tail_member_;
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
    if (threads_ > 0 && !produce_apart())
        return;
    const int count = static_cast<int>(windows_.size());
    for (;;) {
        int slot;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || hand_over_ || filled_ + holding_ < count; });
            if (stop_ || hand_over_)
                return;
            slot = (head_ + holding_ + filled_) % count;
            windows_[slot].member = tail_member_;
        }
        window &w = windows_[slot];
        ending end = ending::none;
        size_t bytes = 0;
        if (w.reserve(window_size))
            bytes = inflate_window(w.data.get(), end);
        else
            end = ending::hand_off;
        producer_->produced += bytes;
        {
            std::lock_guard lock(mutex_);
            if (bytes > 0) {
                w.bytes = bytes;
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

// Members with their sizes, a batch at a time, on up to threads_ threads:
// this one reads the batches, hands them to helpers (or inflates one itself
// when there is nothing else to do) and passes the windows on in order.
// True when the reading goes on from where the batches ended, member by
// member on this thread; false when the reader stops.
bool inflate_ahead::produce_apart()
{
    producer &p = *producer_;
    const int count = static_cast<int>(windows_.size());
    std::unique_lock lock(mutex_);
    const auto oldest = [&] { return (head_ + holding_ + filled_) % count; };
    const auto ready = [&] { return inflating_ > 0 && windows_[oldest()].done; };
    const auto room = [&] { return !p.batches_end && filled_ + holding_ + inflating_ < count; };
    for (;;) {
        changed_.wait(lock, [&] {
            return stop_ || hand_over_ || ready() || room() || !waiting_.empty() ||
                   (p.batches_end && inflating_ == 0);
        });
        if (stop_ || hand_over_) {
            waiting_.clear();
            return false;
        }
        if (ready()) {
            window &w = windows_[oldest()];
            const bool whole = w.whole == w.members.size();
            p.produced += w.bytes;
            members_apart_ += w.whole;
            --inflating_;
            if (whole || w.bytes > 0)
                ++filled_;
            changed_.notify_all();
            if (whole)
                continue;
            // The batches after it are dropped: this thread goes on from the
            // member that did not inflate as its frame says.
            p.batched = w.member.compressed + w.members[w.whole].at;
            waiting_.clear();
            changed_.wait(lock, [this] { return running_ == 0; });
            inflating_ = 0;
            break;
        }
        if (room()) {
            const int slot = (oldest() + inflating_) % count;
            lock.unlock();
            const bool any = batch(windows_[slot]);
            lock.lock();
            if (any)
                start_inflating(slot);
            continue;
        }
        if (!waiting_.empty()) {
            const int slot = waiting_.front();
            waiting_.erase(waiting_.begin());
            ++running_;
            lock.unlock();
            inflate_batch(windows_[slot], p.state);
            lock.lock();
            windows_[slot].done = true;
            --running_;
            continue;
        }
        break; // every batch passed on
    }
    p.input_base = p.batched;
    p.at = p.avail = 0;
    p.eof = p.failed = false;
    p.between_members = true;
    tail_member_ = next_member_start();
    return true;
}

// Puts the next members with their sizes into w's batch. False when there
// is none to put; the batches end at p.batched once one cannot be put.
bool inflate_ahead::batch(window &w)
{
    producer &p = *producer_;
    w.members.clear();
    w.whole = 0;
    w.done = false;
    w.bytes = 0;
    w.member = {p.batched, p.batched_image};
    size_t at = 0;
    uint64_t image = 0;
    bool end = false;
    try {
        if (w.in.size() < std::max(batch_read, p.carry.size()))
            w.in.resize(std::max(batch_read, p.carry.size()));
        std::copy(p.carry.begin(), p.carry.end(), w.in.begin());
        w.in_bytes = p.carry.size();
        while (image < batch_image) {
            uint64_t size = 0;
            const blocked::frame f = blocked::read_frame(w.in.data(), w.in_bytes, at, size);
            if (f == blocked::frame::member) {
                const uint32_t bytes = blocked::member_image_bytes(w.in.data() + at, size);
                if (size > sized_member_limit || bytes > sized_member_limit) {
                    end = true;
                    break;
                }
                w.members.push_back({at, static_cast<size_t>(size), bytes});
                at += static_cast<size_t>(size);
                image += bytes;
                continue;
            }
            // Anything but the rest of a member that fits is this thread's
            // to read, the end of the file included.
            if (f != blocked::frame::cut || p.batch_eof || size > sized_member_limit) {
                end = true;
                break;
            }
            // The rest of a member whose size is known, else some more.
            const size_t wanted = size > 0 ? at + static_cast<size_t>(size) : w.in_bytes + batch_read;
            if (w.in.size() < wanted)
                w.in.resize(wanted);
            const ssize_t n = pread(fd_, w.in.data() + w.in_bytes, wanted - w.in_bytes,
                                    offset_ + static_cast<off_t>(p.batched + w.in_bytes));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) { // this thread meets the failure again, and stops there
                end = true;
                break;
            }
            if (n == 0)
                p.batch_eof = true;
            w.in_bytes += static_cast<size_t>(n);
        }
        if (!w.members.empty() && !w.reserve(std::max<size_t>(image, 1)))
            throw std::bad_alloc();
        p.carry.assign(w.in.begin() + static_cast<std::ptrdiff_t>(at),
                       w.in.begin() + static_cast<std::ptrdiff_t>(w.in_bytes));
    } catch (const std::bad_alloc &) { // this thread goes on from the batch's start
        w.members.clear();
        p.batches_end = true;
        return false;
    }
    p.batched += at;
    p.batched_image += image;
    p.batches_end = end;
    return !w.members.empty();
}

// With the lock held: the batch in windows_[slot] waits for a thread, and
// a helper starts if none is free and more may.
void inflate_ahead::start_inflating(int slot)
{
    waiting_.push_back(slot);
    ++inflating_;
    if (idle_ == 0 && static_cast<int>(helpers_.size()) < threads_ - 1) {
        try {
            helpers_.emplace_back([this] { help(); });
        } catch (const std::exception &) { // this thread inflates what waits
        }
    }
    work_.notify_one();
}

// A helper: inflates the batches that wait, until the reader stops.
void inflate_ahead::help()
{
    std::unique_ptr<inflate_state> state(new (std::nothrow) inflate_state);
    if (!state)
        return;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        --idle_;
        if (stop_)
            return;
        const int slot = waiting_.front();
        waiting_.erase(waiting_.begin());
        ++running_;
        lock.unlock();
        inflate_batch(windows_[slot], *state);
        lock.lock();
        windows_[slot].done = true;
        --running_;
        changed_.notify_all();
    }
}

// Inflates w's members, each into exactly the bytes its trailer counts,
// until one does not end there with all its bytes used.
void inflate_ahead::inflate_batch(window &w, inflate_state &state)
{
    size_t out = 0;
    w.whole = 0;
    for (const sized_member &m : w.members) {
        isal_inflate_reset(&state);
        state.crc_flag = ISAL_GZIP;
        state.next_in = w.in.data() + m.at;
        state.avail_in = static_cast<uint32_t>(m.bytes);
        state.next_out = reinterpret_cast<uint8_t *>(w.data.get() + out);
        state.avail_out = m.image;
        if (isal_inflate(&state) != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH ||
            state.avail_in != 0 || state.avail_out != 0)
            break;
        out += m.image;
        ++w.whole;
    }
    w.bytes = out;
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
            keep = holding_ || filled_ > 0 ? windows_[head_].member : tail_member_;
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
