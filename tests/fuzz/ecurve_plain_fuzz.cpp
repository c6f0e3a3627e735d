// Plain-text ecurve: whatever loads has the prefix table building gives,
// prints every stored word and answers lookups; the plain and the gzip
// layer agree. Each load fills the 64,000,000-entry prefix table, so runs
// are slow by nature.
#include "fuzz_stream.h"

#include "libzorva/ecurve.h"
#include "libzorva/ecurve_internal.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/word.h"

#include <string>

namespace {

// The words of a loaded ecurve, printed, or the error.
std::string load(const uint8_t *data, size_t size, zorva_io_type type)
{
    fuzz::memory_stream stream(data, size, type);
    zorva_ecurve_ptr ecurve(zorva_ecurve_loads(ZORVA_ECURVE_PLAIN, stream.get()));
    if (!ecurve)
        return std::to_string(zorva_errno) + " " + zorva_errmsg;
    fuzz::require(zorva_ecurve_table_valid(ecurve.get()), "a loaded table is not what building gives");
    std::string words = zorva_alphabet_str(ecurve->alphabet);
    for (size_t i = 0; i < ecurve->suffix_count; ++i) {
        const zorva_word word = {0, ecurve->suffixes[i]};
        char text[ZORVA_WORD_LENGTH + 1];
        fuzz::require(zorva_word_to_string(text, &word, ecurve->alphabet) == 0, "a stored word does not print");
        words += std::string(" ") + (text + ZORVA_PREFIX_LENGTH);
        // Lookups anywhere stay inside the arrays (the sanitizers watch).
        const zorva_word query = {static_cast<zorva_prefix>(word.suffix % ZORVA_PREFIX_COUNT), word.suffix};
        zorva_word lower, upper;
        zorva_family lower_class, upper_class;
        zorva_ecurve_lookup(ecurve.get(), &query, &lower, &lower_class, &upper, &upper_class);
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::through_both_layers(data, size, load);
    return 0;
}
