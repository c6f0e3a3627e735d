/*
 * Moves gzip compression off the writer's thread. write() packs length-prefixed records into
 * filling_, which the worker never touches; full blocks pass through queued_ under mutex_, and
 * run() unpacks them into gzwrite calls in the same order. One condition variable serves both
 * directions, so each wait rechecks its own condition.
 */
#include "deflate_behind_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Blocks of queued writes, and how many may wait: enough to ride out a
// slow stretch of the compressor without holding much memory.
constexpr size_t block_size = size_t{1} << 18;
constexpr size_t blocks_waiting = 8;

} // namespace

std::unique_ptr<deflate_behind> deflate_behind::start(gzFile gz)
{
    try {
        return std::unique_ptr<deflate_behind>(new deflate_behind(gz));
    } catch (...) {
        return nullptr;
    }
}

deflate_behind::deflate_behind(gzFile gz) : gz_(gz)
{
    filling_.reserve(block_size);
    thread_ = std::thread([this] { run(); });
}

deflate_behind::~deflate_behind()
{
    // Hands over the partly filled block, which run() would otherwise never see.
    finish();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void deflate_behind::hand_over(std::unique_lock<std::mutex> &lock)
{
    changed_.wait(lock, [this] { return queued_.size() < blocks_waiting; });
    queued_.push_back(std::move(filling_));
    filling_.clear();
    filling_.reserve(block_size);
    changed_.notify_all();
}

bool deflate_behind::write(const void *data, size_t len)
{
    if (failed_.load(std::memory_order_acquire)) {
        errno = failed_errno_.load(std::memory_order_relaxed);
        return false;
    }
    // gzwrite returns 0 for a zero length, which run() would record as a failure.
    if (len == 0) // zlib does nothing with it
        return true;
    // The 4-byte length counts too: at 262,130 bytes a 10-byte write just fits.
    if (filling_.size() + sizeof(uint32_t) + len > block_size) {
        std::unique_lock lock(mutex_);
        hand_over(lock);
    }
    const auto n = static_cast<uint32_t>(len);
    filling_.append(reinterpret_cast<const char *>(&n), sizeof n);
    filling_.append(static_cast<const char *>(data), len);
    return true;
}

void deflate_behind::finish()
{
    std::unique_lock lock(mutex_);
    if (!filling_.empty())
        hand_over(lock);
    // A popped block leaves queued_ empty while it is still being written, hence busy_.
    changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
    if (failed_.load(std::memory_order_acquire))
        errno = failed_errno_.load(std::memory_order_relaxed);
}

void deflate_behind::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !queued_.empty(); });
        // Empty here means stop_ is set, so queued blocks are written before the thread ends.
        if (queued_.empty())
            return;
        const std::string block = std::move(queued_.front());
        queued_.pop_front();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();
        for (size_t at = 0; at < block.size();) {
            uint32_t n;
            std::memcpy(&n, block.data() + at, sizeof n);
            at += sizeof n;
            if (gzwrite(gz_, block.data() + at, n) == 0 && !failed_.load(std::memory_order_relaxed)) {
                // Stored before the release of failed_, so a thread that sees the flag also sees
                // this errno; later failures don't replace it.
                failed_errno_.store(errno, std::memory_order_relaxed);
                failed_.store(true, std::memory_order_release);
            }
            at += n;
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
