// Family map: what loads, stores and loads again to the same names, and
// the plain and the gzip layer agree on every outcome.
#include "fuzz_stream.h"

#include "libzorva/error.h"
#include "libzorva/idmap.h"

#include <memory>
#include <string>

namespace {

using idmap_ptr = std::unique_ptr<zorva_idmap, decltype(&zorva_idmap_destroy)>;

// The loaded map stored again, or the error; whether it loaded.
std::pair<bool, std::string> load(const uint8_t *data, size_t size, zorva_io_type type)
{
    fuzz::memory_stream stream(data, size, type);
    idmap_ptr map(zorva_idmap_loads(stream.get()), zorva_idmap_destroy);
    if (!map)
        return {false, std::to_string(zorva_errno) + " " + zorva_errmsg};
    fuzz::text_sink sink;
    fuzz::require(zorva_idmap_stores(map.get(), sink.get()) == 0, "storing to memory failed");
    return {true, sink.text()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto plain = fuzz::through_both_layers(data, size, load);
    if (plain.first) {
        const auto *text = reinterpret_cast<const uint8_t *>(plain.second.data());
        fuzz::require(load(text, plain.second.size(), ZORVA_IO_STDIO) == plain,
                      "a stored map does not load back to itself");
    }
    return 0;
}
