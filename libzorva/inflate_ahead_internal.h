// Gzip files read ahead: a thread of its own inflates the file, member after
// member, into a few large windows while the reader parses the previous
// ones. zlib's inflate is the limit of every gzip input on one thread; the
// inflate here is several times faster and runs beside the parsing.
//
// It only reads what it is sure zlib reads the same way: regular files
// that begin as gzip, whole valid members, and after the last member either
// the end of the file or bytes that do not begin another member (zlib
// ignores those). At anything else (damaged or cut-off data, header flags
// zlib refuses, a read failure) it stops before the doubtful member's data
// and hands the stream back: zlib then goes on from the same position and
// delivers or refuses the rest with its own results and messages. Not
// installed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class inflate_ahead {
  public:
    // The reader of the file behind fd (taken over and closed), or null
    // when the file is not a regular file that begins with the gzip magic
    // bytes; fd is then closed.
    static std::unique_ptr<inflate_ahead> start(int fd);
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

  private:
    static constexpr int window_count = 8;
    enum class ending { none, clean, hand_off };

    explicit inflate_ahead(int fd);
    void run();
    size_t inflate_window(char *out, ending &end);
    bool more_input(size_t wanted);

    int fd_;
    std::unique_ptr<char[]> windows_[window_count];
    size_t window_bytes_[window_count] = {};
    // Guarded by mutex_: the consumer's window, the windows filled after
    // it, how the data ends once the producer stops, and the stop request.
    std::mutex mutex_;
    std::condition_variable changed_;
    int head_ = 0;
    int filled_ = 0;
    ending ending_ = ending::none;
    bool stop_ = false;
    bool holding_ = false; // the consumer reads windows_[head_]

    // The producer's own state.
    struct producer;
    std::unique_ptr<producer> producer_;
    std::thread thread_;
};
