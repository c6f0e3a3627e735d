// Gzip files written with compression behind the writer: small writes are
// queued in order and a thread of the stream's own makes the same zlib
// calls on the same handle, so the file gets the same bytes while the
// writer goes on with its work. Not installed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <zlib.h>

class deflate_behind {
  public:
    // Null when no thread could be started; zlib is then called directly.
    static std::unique_ptr<deflate_behind> start(gzFile gz);
    ~deflate_behind(); // waits for the queued writes
    deflate_behind(const deflate_behind &) = delete;
    deflate_behind &operator=(const deflate_behind &) = delete;

    // Queues one gzwrite of len bytes; false when an earlier one failed (the
    // zlib handle holds why, errno the system's cause). Writes of this size or more go to zlib
    // directly, after finish(), so that their result is zlib's own.
    static constexpr size_t queued_limit = 32768;
    bool write(const void *data, size_t len);
    // Waits until every queued write has been made: zlib's handle then
    // shows everything written, and may be used on this thread (after a
    // failed write, errno is that write's).
    void finish();

  private:
    explicit deflate_behind(gzFile gz);
    void run();
    void hand_over(std::unique_lock<std::mutex> &lock);

    gzFile gz_;
    std::string filling_; // writes as length (4 bytes) and bytes
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queued_; // guarded by mutex_, as are the two flags
    bool busy_ = false, stop_ = false;
    std::atomic<bool> failed_{false};
    // errno belongs to the thread that wrote: the failure's is carried here.
    std::atomic<int> failed_errno_{0};
    std::thread thread_;
};
