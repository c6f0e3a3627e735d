// Matrix text: what loads, stores and loads again to the same matrix (its
// values rounded to six decimals, as storing does), and the plain and the
// gzip layer agree on every outcome.
#include "fuzz_stream.h"

#include "libzorva/error.h"
#include "libzorva/matrix.h"

#include <memory>
#include <string>

namespace {

using matrix_ptr = std::unique_ptr<zorva_matrix, decltype(&zorva_matrix_destroy)>;

struct outcome {
    std::string stored; // the loaded matrix stored again, or the error
    bool operator==(const outcome &) const = default;
};

std::string store(const zorva_matrix *m)
{
    fuzz::text_sink sink;
    fuzz::require(zorva_matrix_stores(m, sink.get()) == 0, "storing to memory failed");
    return sink.text();
}

outcome load(const uint8_t *data, size_t size, zorva_io_type type)
{
    fuzz::memory_stream stream(data, size, type);
    matrix_ptr m(zorva_matrix_loads(stream.get()), zorva_matrix_destroy);
    if (!m)
        return {std::to_string(zorva_errno) + " " + zorva_errmsg};
    return {store(m.get())};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const outcome plain = fuzz::through_both_layers(data, size, load);
    if (plain.stored.rfind("[", 0) == 0) {
        const auto *text = reinterpret_cast<const uint8_t *>(plain.stored.data());
        fuzz::require(load(text, plain.stored.size(), ZORVA_IO_STDIO) == plain,
                      "a stored matrix does not load back to itself");
    }
    return 0;
}
