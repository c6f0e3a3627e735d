// Binary ecurve images moved on all cores. A file is either uncompressed or
// a run of independent gzip members, each of a fixed number of image bytes
// (the last of each part shorter) and each carrying its own compressed size
// in a gzip extra field: any gzip reader still reads it as one stream, and
// the members can be found, inflated and deflated side by side.
// Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "io.h"

namespace blocked {

// Image bytes per member: large enough that the gzip framing costs nothing,
// small enough that eight threads share even one array evenly.
constexpr size_t member_bytes = size_t{4} << 20;

// One stretch of the image in memory, or (data null) one that is never
// held whole: a load hands its bytes to a taker, a store asks a maker for
// them. The parts of an image follow each other in image order.
template <typename Byte>
struct basic_part {
    Byte *data;
    size_t bytes;
};
using part = basic_part<char>;
using const_part = basic_part<const char>;

// Called in image order as the image is complete up to `image_end` bytes.
using progress_fn = std::function<void(uint64_t image_end)>;
// Takes bytes [part_at, part_at + bytes) of a part without memory, on the
// thread that read them, in pieces of any size and in any order; they are
// gone after the call.
using take_fn = std::function<void(uint64_t part_at, const char *data, uint64_t bytes)>;
// Makes bytes [part_at, part_at + bytes) of a part without memory, on any
// thread.
using make_fn = std::function<void(uint64_t part_at, char *out, size_t bytes)>;

enum class status {
    ok,
    not_mine,  // a gzip file without the member sizes: read it as a stream
    cut_short, // the file ends before the image does
    damaged,   // a member does not inflate to what its frame says
    no_memory,
    write_failed, // the writer refused a member
};

// A gzip member's frame as far as finding members goes: one that carries
// its size (ours, or another blocked writer's), one without it, one that
// runs past the bytes at hand, or no gzip member at all.
enum class frame { member, foreign, cut, broken };

// Reads the member header at `at` of the `size` bytes at `data`. A member
// gives its whole size in member_size, and so does a cut one whose header
// is whole (0 where the header itself is cut). The stream reader finds
// members of any gzip input with it too.
frame read_frame(const unsigned char *data, uint64_t size, uint64_t at, uint64_t &member_size);
// The image bytes a whole member says it holds (its trailer's count).
uint32_t member_image_bytes(const unsigned char *member, uint64_t member_size);

struct mapped_file;

// A regular file, mapped for reading. Null (nothing reported) when the path
// is not a regular file or cannot be mapped; the stream path then reads it.
class reader {
public:
    // raw: take the bytes as they are (a plain stream), whatever they look like.
    static std::unique_ptr<reader> open(const char *path, bool raw);
    ~reader();

    // The first `bytes` of the image; not_mine for gzip files without
    // member sizes, which are left for the stream layer.
    status head(char *out, size_t bytes);
    // Whether the file holds an image of `bytes` bytes: ok, cut_short,
    // damaged or not_mine. Only the members' frames are read.
    status holds(uint64_t bytes) { return find_pieces(bytes); }
    // Fills the parts, which start at image byte 0, with `threads` threads;
    // `take` gets the bytes of those without memory.
    status fill(const std::vector<part> &parts, int threads, const progress_fn &progress,
                const take_fn &take = {});
    // The file offset of the damaged member after status::damaged.
    uint64_t damaged_at() const { return damaged_at_; }

private:
    struct piece;
    reader() = default;
    status find_pieces(uint64_t image_bytes);

    std::unique_ptr<mapped_file> file_;
    bool gzip_ = false;
    std::vector<piece> pieces_;
    uint64_t covered_ = 0; // image bytes the pieces found so far hold
    uint64_t scanned_ = 0; // file bytes the pieces found so far take
    std::vector<char> first_; // the inflated first member
    uint64_t damaged_at_ = 0;
};

// Compresses the parts as members with `threads` threads, handing each
// member's bytes to `write` in order (false from it stops the store);
// `make` gives the bytes of parts without memory. The bytes do not depend
// on the number of threads.
status write(const std::vector<const_part> &parts, int threads,
             const std::function<bool(const char *, size_t)> &write, const progress_fn &progress,
             const make_fn &make = {});

} // namespace blocked
