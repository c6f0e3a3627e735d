// FASTA/FASTQ reader: records hold no line ends, and the plain and the gzip
// stream layer give the same records and the same outcome.
#include "fuzz_stream.h"

#include "libzorva/error.h"
#include "libzorva/seqio.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct outcome {
    std::vector<std::string> records; // header, sequence and offset of each
    int last = 0;                     // what the last call returned
    int code = 0;
    std::string msg;
    bool operator==(const outcome &) const = default;
};

outcome read_all(const uint8_t *data, size_t size, zorva_io_type type)
{
    fuzz::memory_stream stream(data, size, type);
    zorva_seqiter *iter = zorva_seqiter_create(stream.get());
    fuzz::require(iter != nullptr, "iterator not created");
    outcome o;
    zorva_sequence seq;
    while ((o.last = zorva_seqiter_next(iter, &seq)) == 0) {
        fuzz::require(!std::strchr(seq.header, '\n') && !std::strchr(seq.data, '\n'),
                      "a newline inside a record");
        o.records.push_back(std::string(seq.header) + "|" + seq.data + "|" + std::to_string(seq.offset));
    }
    o.code = zorva_errno;
    o.msg = zorva_errmsg;
    zorva_seqiter_destroy(iter);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::through_both_layers(data, size, read_all);
    return 0;
}
