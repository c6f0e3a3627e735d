// Gzip input read ahead: a thread of its own inflates the data, member after
// member, into a few large windows while the reader parses the previous
// ones. zlib's inflate is the limit of every gzip input on one thread; the
// inflate here is several times faster and runs beside the parsing.
//
// It only reads what it is sure zlib reads the same way: input that begins
// as gzip, whole valid members, and after the last member either the end of
// the input or bytes that do not begin another member (zlib ignores those).
// At anything else (damaged or cut-off data, header flags zlib refuses, a
// read failure) it stops before the doubtful member's data and hands the
// stream back: zlib then goes on from the same position and delivers or
// refuses the rest with its own results and messages.
//
// A regular file zlib reads again up to that position. A pipe cannot be read
// twice, so the reader keeps the compressed bytes from the start of the
// member that the reader's position lies in, and at the hand-over puts in
// place of zlib's descriptor a socket that its thread feeds with those bytes
// and then the rest of the pipe. Of a member longer than the bytes it may
// keep, zlib gets instead a few bytes that end as the data did: cut off, or
// with the kind of damage found (zlib's message then names the kind it
// would have found, perhaps in other words).
//
// Of a file, members that carry their compressed size in the header, as
// blocked gzip writers make them, are inflated several at once on a few
// threads and handed out in order. Each member's bytes are known before it
// is inflated, so a batch of them goes to whichever thread is free. The
// first member without its size, or that does not inflate to exactly what
// its frame says, ends that: the one reader thread goes on from its start
// as above, and reads a member whose size field lies as any other member.
// Not installed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

struct inflate_state;

class inflate_ahead {
  public:
    // The reader of the regular file behind fd (taken over and closed) from
    // `offset` on, read without moving the descriptor's position (it may be
    // shared with zlib's); null when the data there does not begin with the
    // gzip magic bytes, or no thread could be started. Members with their
    // sizes are inflated on up to `threads` threads (this reader's own
    // included).
    static std::unique_ptr<inflate_ahead> start_file(int fd, off_t offset, int threads);
    // The reader of the pipe behind fd (a descriptor of its own, taken over
    // and closed), which zlib reads through zlib_fd once it takes over; null
    // when fd is not a pipe or the reader could not be set up (fd is then
    // closed). Input that does not begin as gzip is handed to zlib at once,
    // unread.
    static std::unique_ptr<inflate_ahead> start_pipe(int fd, int zlib_fd);
    ~inflate_ahead();
    inflate_ahead(const inflate_ahead &) = delete;
    inflate_ahead &operator=(const inflate_ahead &) = delete;

    // The data not yet taken in the current window, and the position of
    // `next` in the uncompressed data.
    const char *next = nullptr;
    size_t have = 0;
    uint64_t pos = 0;
    // Set once a read asked for data beyond the end, as zlib's end flag.
    bool past = false;

    void take(size_t n)
    {
        next += n;
        have -= n;
        pos += n;
    }

    // With the current window used up, waits for the next one. False when
    // no more data comes from here: at the end of the data, or where zlib
    // must go on from `pos`, which then sets handed_off.
    bool fill();
    bool handed_off = false;

    // Stops reading ahead; zlib goes on from `pos`. Returns the position in
    // the uncompressed data where zlib's own count of its data starts: 0 for
    // a file, which zlib reads again from its start, and for a pipe the
    // start of the member it is fed from. A pipe's reader must then live as
    // long as zlib reads, since its thread feeds zlib.
    uint64_t hand_over();
    bool feeds_zlib() const { return zlib_fd_ >= 0; }

    // The members handed out so far that were inflated side by side.
    uint64_t members_apart() const { return members_apart_; }

  private:
    enum class ending { none, clean, hand_off };
    // Where the member that holds a given uncompressed byte begins, and
    // whether its bytes were too many to keep.
    struct member_start {
        uint64_t compressed = 0, uncompressed = 0;
        bool lost = false;
    };
    // A member with its size, inside a batch's compressed bytes.
    struct sized_member {
        size_t at, bytes;
        uint32_t image;
    };
    // A window of data handed out, and what it is made of when a batch of
    // members with their sizes is inflated into it.
    struct window {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t bytes = 0;
        member_start member;
        std::vector<unsigned char> in; // compressed, in_bytes of them read
        size_t in_bytes = 0;
        std::vector<sized_member> members;
        size_t whole = 0;  // members inflated as their frames say, in order
        bool done = false; // inflated (whole or not)
        bool reserve(size_t bytes);
    };
    struct producer;

    inflate_ahead(int fd, off_t offset, int zlib_fd, int threads);
    void run();
    void produce();
    bool produce_apart();
    bool batch(window &w);
    void start_inflating(int slot);
    void inflate_batch(window &w, inflate_state &state);
    void help();
    void stop_threads();
    size_t inflate_window(char *out, ending &end);
    bool more_input(size_t wanted);
    void compact(bool give_up = false);
    bool read_some();
    bool begins_as_gzip();
    member_start next_member_start() const;
    void feed();

    const int fd_;
    const int zlib_fd_; // -1 for a file
    const off_t offset_;
    const int threads_; // that may inflate members with their sizes; 0: none
    std::vector<window> windows_;
    // Guarded by mutex_: the consumer's window, the windows filled after
    // it, how the data ends once the producer stops, and the requests.
    std::mutex mutex_;
    std::condition_variable changed_;
    int head_ = 0;
    int filled_ = 0;
    ending ending_ = ending::none;
    bool stop_ = false;
    bool holding_ = false;      // the consumer reads windows_[head_]
    member_start tail_member_;  // of the byte after the last window produced
    bool hand_over_ = false;    // the consumer asked for zlib to take over
    member_start feed_from_;    // where zlib's data starts, once asked
    bool acknowledged_ = false; // the producer has stopped for the hand-over
    bool stand_in_ = false;     // zlib gets a stand-in for the rest (below)
    // Members with their sizes: the windows after the filled ones whose
    // batches are being inflated, those of them no thread has taken yet, and
    // the helpers that take them.
    int inflating_ = 0;
    std::vector<int> waiting_;
    int running_ = 0;
    int idle_ = 0;
    std::condition_variable work_;
    std::vector<std::thread> helpers_;
    std::atomic<uint64_t> members_apart_{0};

    // The producer's own state.
    std::unique_ptr<producer> producer_;
    std::thread thread_;
};
