// Export file, read as zorva-import reads it: two threshold matrices, the
// family map, the forward and the reverse ecurve in plain text, then the
// lines of info.txt, each reader taking exactly its own section from one
// gzip stream. A section that fails says why; a file that reads to its end
// is written out again as its sections' writers give them, and that text
// reads back to itself. Each ecurve that loads fills the 64,000,000-entry
// prefix table, so inputs that get that far are slow by nature.
#include "fuzz_stream.h"

#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"

#include <string>

namespace {

// The sections of data written out again one after another, or "" when a
// section failed.
std::string import_and_export(const uint8_t *data, size_t size)
{
    fuzz::memory_stream stream(data, size, ZORVA_IO_GZIP);
    zorva_io_stream *in = stream.get();
    fuzz::text_sink out;
    const auto failed = [] {
        fuzz::require(zorva_errno != ZORVA_SUCCESS, "a section failed without a report");
        return std::string();
    };
    for (int i = 0; i < 2; ++i) {
        owner<zorva_matrix, zorva_matrix_destroy> m(zorva_matrix_loads(in));
        if (!m)
            return failed();
        fuzz::require(zorva_matrix_stores(m.get(), out.get()) == 0, "storing a matrix to memory failed");
    }
    owner<zorva_idmap, zorva_idmap_destroy> map(zorva_idmap_loads(in));
    if (!map)
        return failed();
    fuzz::require(zorva_idmap_stores(map.get(), out.get()) == 0, "storing the map to memory failed");
    for (int i = 0; i < 2; ++i) {
        owner<zorva_ecurve, zorva_ecurve_destroy> ec(zorva_ecurve_loadps(ZORVA_ECURVE_PLAIN, nullptr, in));
        if (!ec)
            return failed();
        fuzz::require(zorva_ecurve_storeps(ec.get(), ZORVA_ECURVE_PLAIN, nullptr, out.get()) == 0,
                      "storing an ecurve to memory failed");
    }
    zorva_error(ZORVA_SUCCESS);
    line_buffer line;
    while (line.read(in) >= 0)
        zorva_io_printf(out.get(), "%s", line.line);
    if (zorva_errno != ZORVA_SUCCESS)
        return failed();
    return out.text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = import_and_export(data, size);
    if (!text.empty()) {
        const auto *again = reinterpret_cast<const uint8_t *>(text.data());
        fuzz::require(import_and_export(again, text.size()) == text, "an export does not read back to itself");
    }
    return 0;
}
