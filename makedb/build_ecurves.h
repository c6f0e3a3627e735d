// Builds a database's forward and reverse ecurves from a FASTA/FASTQ file of
// proteins whose headers begin with their family name.
//
// The training file is read once; the words are then collected, filtered
// and inserted one first letter at a time, so that only the words of a few
// letters are held besides the growing ecurve.
#pragma once

#include "libzorva/common.h"
#include "libzorva/ecurve.h"
#include "libzorva/idmap.h"
#include "libzorva/io.h"
#include "libzorva/word.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <vector>

// Which of the words that occur in one family only are stored.
enum class word_filter {
    neighbours, // those with a word of their own family beside them in sorted order
    none,       // all of them
};

// What one family brought into the database.
struct family_counts {
    size_t sequences = 0;     // training sequences
    size_t forward_words = 0; // words stored in the forward ecurve
    size_t reverse_words = 0; // and in the reverse one
};

// Builds and stores "fwd.ecurve", then, only if that worked, "rev.ecurve" in
// outdir (binary, gzip-compressed unless type is ZORVA_IO_STDIO). alphabet is the model's 20 letters;
// idmap receives every family name of the input, in order of appearance, and
// serves both ecurves. counts, when given, receives one entry per family
// number. The progress lines name shown_outdir (outdir when null), the
// directory the files end up in. 0, or non-zero after the library error was
// recorded.
int build_ecurves(const char *infile, const char *outdir, const char *alphabet, zorva_idmap *idmap,
                  word_filter filter = word_filter::neighbours,
                  std::vector<family_counts> *counts = nullptr, zorva_io_type type = ZORVA_IO_GZIP,
                  const char *shown_outdir = nullptr);

// Families with fewer words than this in both ecurves together are hardly
// findable; the build's summary counts them.
constexpr size_t few_words = 10;

// Writes outdir/families.tsv (plain text): a header line, then per family in
// number order its name, training sequences, forward and reverse words,
// separated by tabs. 0, or -1 after a report.
int store_family_counts(const char *outdir, const zorva_idmap *idmap,
                        const std::vector<family_counts> &counts);

// The build's summary line on `out`: how many families kept no word in
// either ecurve and how many fewer than few_words.
void print_family_summary(std::FILE *out, const std::vector<family_counts> &counts);

// The pieces below are the builder's internals, reachable for tests.

// A word and its family, as the ecurve takes them in bulk.
using ecurve_entry = zorva_ecurve_wordentry;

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

// The word of the 18 amino numbers at w, or false when one of them lies
// outside the alphabet (is negative).
bool pack_word(const int8_t *w, zorva_word *word);

// Collects the words of one first letter at a time, keeping its buffers from
// one letter to the next.
class word_collector {
  public:
    // The words starting with amino acid `first` that occur in sequences of
    // one family only, each once with that family, in ascending word order;
    // valid until the next call. Throws std::bad_alloc.
    std::vector<ecurve_entry> &collect(const training_set &set, zorva_amino first);
    // What the last collect returned.
    std::vector<ecurve_entry> &words() { return found_; }
    // Room for passes of up to `words` words found. Throws std::bad_alloc.
    void reserve(size_t words)
    {
        found_.reserve(words);
        scratch_.reserve(words);
    }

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
