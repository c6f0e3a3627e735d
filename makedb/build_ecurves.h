// Builds a database's forward and reverse ecurves from a FASTA/FASTQ file of
// proteins whose headers begin with their family name.
//
// The training file is read once; the words are then collected, filtered
// and inserted one first letter at a time, so that only the words of one
// letter are held besides the growing ecurve. Single-threaded.
#pragma once

#include "libzorva/common.h"
#include "libzorva/idmap.h"
#include "libzorva/io.h"
#include "libzorva/word.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Builds and stores "fwd.ecurve", then, only if that worked, "rev.ecurve" in
// outdir (binary, gzip-compressed). alphabet is the model's 20 letters;
// idmap receives every family name of the input, in order of appearance, and
// serves both ecurves. 0, or non-zero after the library error was recorded.
int build_ecurves(const char *infile, const char *outdir, const char *alphabet, zorva_idmap *idmap);

// The pieces below are the builder's internals, reachable for tests.

struct ecurve_entry {
    zorva_word word;
    zorva_family family;
};

// The training sequences as amino-acid numbers (-1 for characters outside
// the alphabet), each followed by a -1 so that no word spans two sequences.
struct training_set {
    std::vector<int8_t> aminos;
    std::vector<size_t> starts;         // where each sequence begins in aminos
    std::vector<zorva_family> families; // the family of each sequence
};

// Reads every sequence of the stream, numbering its family through the map.
// 0, or -1 after a report (malformed input, full map, no memory).
int read_training_set(zorva_io_stream *stream, const zorva_alphabet *alpha, zorva_idmap *idmap,
                      training_set *set);

// Reverses every sequence in place, for the reverse ecurve.
void reverse_sequences(training_set *set);

// Collects the words of one first letter at a time, keeping its buffers from
// one letter to the next.
class word_collector {
  public:
    // The words starting with amino acid `first` that occur in sequences of
    // one family only, each once with that family, in ascending word order;
    // valid until the next call. Throws std::bad_alloc.
    std::vector<ecurve_entry> &collect(const training_set &set, zorva_amino first);

  private:
    std::vector<ecurve_entry> found_, scratch_;
};

// Keeps, in order, the entries that have an entry of their own family right
// beside them or one further with one foreign entry between; drops isolated
// entries and two families interleaved word by word. Returns how many remain
// at the front of entries.
size_t filter_singletons(ecurve_entry *entries, size_t n);

// Cuts a header to its first word in place: leading white space is passed
// over, the word ends at the first of ", \f\n\r\t\v", and it is moved to the
// start of the header.
void crop_first_word(char *header);
