// Binary ecurve, the part of the file that varies: alphabet, word count,
// suffixes and families (the fixed-size prefix table is left out, so that an
// input costs little). Whatever loads prints every stored suffix; the plain
// and the gzip layer agree. Inputs holding exactly the words of a small
// ecurve built once per process are also looked up through its valid table,
// whatever order their suffixes are in.
#include "fuzz_stream.h"

#include "libzorva/ecurve.h"
#include "libzorva/ecurve_internal.h"
#include "libzorva/error.h"
#include "libzorva/list.h"
#include "libzorva/word.h"

#include <string>

namespace {

// Three words under two prefixes, the second at the end of the prefix range.
constexpr zorva_prefix table_prefixes[] = {7, ZORVA_PREFIX_COUNT - 1};
constexpr int table_words[] = {2, 1};
constexpr size_t table_count = 3;

const zorva_ecurve *table_ecurve()
{
    static const zorva_ecurve *built = [] {
        zorva_ecurve *e = zorva_ecurve_create("ACDEFGHIKLMNPQRSTVWY", 0);
        zorva_list *list = zorva_list_create(sizeof(struct zorva_ecurve_suffixentry));
        fuzz::require(e && list, "building the table ecurve failed");
        for (int k = 0; k < 2; ++k) {
            zorva_list_clear(list);
            for (int i = 0; i < table_words[k]; ++i) {
                const struct zorva_ecurve_suffixentry entry = {static_cast<zorva_suffix>(i + 1), 0};
                zorva_list_append(list, &entry);
            }
            fuzz::require(zorva_ecurve_add_prefix(e, table_prefixes[k], list) == 0, "adding a prefix failed");
        }
        fuzz::require(zorva_ecurve_finalize(e) == 0, "finalising the table ecurve failed");
        zorva_list_destroy(list);
        return e;
    }();
    return built;
}

// Every word of the head printed, or the error.
std::string load(const uint8_t *data, size_t size, zorva_io_type type)
{
    fuzz::memory_stream stream(data, size, type);
    zorva_ecurve_ptr ecurve(zorva_ecurve_load_binary_head(stream.get()));
    if (!ecurve)
        return std::to_string(zorva_errno) + " " + zorva_errmsg;
    std::string words = zorva_alphabet_str(ecurve->alphabet);
    for (size_t i = 0; i < ecurve->suffix_count; ++i) {
        const zorva_word word = {0, ecurve->suffixes[i]};
        char text[ZORVA_WORD_LENGTH + 1];
        fuzz::require(zorva_word_to_string(text, &word, ecurve->alphabet) == 0, "a stored suffix does not print");
        words.append(" ").append(text + ZORVA_PREFIX_LENGTH).append("/").append(std::to_string(ecurve->families[i]));
    }
    if (ecurve->suffix_count == table_count) {
        // Borrow the valid table for lookups of every stored suffix under
        // every prefix kind: stored, between, and at both edges.
        struct zorva_ecurve_pfxtable *own = ecurve->prefixes;
        ecurve->prefixes = table_ecurve()->prefixes;
        for (const zorva_prefix p : {zorva_prefix{0}, zorva_prefix{7}, zorva_prefix{8}, ZORVA_PREFIX_COUNT - 1}) {
            for (size_t i = 0; i < table_count; ++i) {
                const zorva_word query = {p, ecurve->suffixes[i]};
                zorva_word lower, upper;
                zorva_family lower_class, upper_class;
                zorva_ecurve_lookup(ecurve.get(), &query, &lower, &lower_class, &upper, &upper_class);
                words.append(" ").append(std::to_string(lower.suffix)).append(":").append(std::to_string(upper.suffix));
            }
        }
        ecurve->prefixes = own;
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::through_both_layers(data, size, load);
    return 0;
}
