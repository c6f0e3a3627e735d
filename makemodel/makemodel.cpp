// zorva-makemodel: builds a model directory from public tables: the
// alphabet, the position-specific substitution scores (a published matrix,
// or scores learnt from family-labelled proteins with it as the prior), the
// codon scores, the amino-acid probabilities and the ORF score thresholds
// calibrated on random DNA with those codon scores.

#include "model_inputs.h"
#include "orf_calib.h"
#include "substmat_training.h"

#include "tools/common.h"
#include "tools/ppopts.h"

#include "libzorva/alphabet.h"
#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/matrix.h"
#include "libzorva/orf.h"
#include "libzorva/owner_internal.h"

#include <getopt.h>
#include <omp.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *progname = "zorva-makemodel";
// The order counts as well as the letters: the string is stored as the model's alphabet, and
// aa_probs is read back in alphabet order.
constexpr const char *default_alphabet = "ARNDCQEGHILKMFPSTWYV";
// Shares of random ORFs let through by the two threshold levels. Level 2 is
// the loosest share that kept the negative reads assigned at or below 0.5 %
// on the accuracy benchmark and the demo reads (both read lengths) while
// finding far more reads: tighter shares dropped a quarter of the
// true-frame ORFs of coding reads whose codon usage differs from the pooled
// tables (orf_filter_eval).
constexpr double default_share[2] = {0.7, 0.5};
// Affects only the validation figures on standard error, not the scores written.
constexpr double default_held_out = 0.2;
// Prior weight of learnt scores. On the accuracy benchmark's training set
// (about 2 million pairs per position) 1e3 to 1e5 gave the same recall and
// far fewer proteins of absent families assigned than 1e6 or 1e7, which the
// held-out separation of word pairs alone would have picked.
constexpr double default_pseudo_pairs = 1e4;

// What the command line decides, with the defaults filled in. The character pointers point into
// argv and are not copied, so the object is usable only as long as argv is. A null pointer or an
// empty vector means that the option was not given, which parse_options uses to check the
// combinations.
struct settings {
    const char *alphabet = default_alphabet;
    const char *substmat = nullptr;
    const char *weights = nullptr;
    std::vector<const char *> cds, genomes, usage_tables;
    const char *proteins = nullptr;
    const char *aa_table = nullptr;
    const char *training = nullptr;
    double pseudo_pairs = default_pseudo_pairs;
    double held_out = default_held_out;
    double share[2] = {default_share[0], default_share[1]}; // orf_thresh_e1, orf_thresh_e2
    orf_calib_settings calib;
    const char *destdir = nullptr;
};

// The defaults shown for -a, -k, -H, -1 and -2 are formatted from the constants above and follow
// them. Those of -l, -n and -r are spelled out in the text while the values come from
// orf_calib_settings, so a change there needs one here too.
void make_opts(ppopts *o, const char *argv0)
{
    start_options(o, progname, argv0, "DESTDIR");
    ppopts_add(o, PPOPTS_TEXT, "", "",
               "Builds a Zorva model directory in DESTDIR from a substitution matrix (or scores learnt "
               "from family-labelled proteins with it as the prior, -T), codon usage of coding "
               "sequences and amino-acid frequencies, and calibrates its ORF score thresholds on "
               "random DNA. The same inputs and seed give the same files.");
    add_general_options(o);
    ppopts_add(o, PPOPTS_HEADER, "", "", "INPUT OPTIONS:");
    ppopts_add(o, 'a', "alphabet", "LETTERS", "The 20 amino-acid letters (Default: %s).", default_alphabet);
    ppopts_add(o, 's', "substmat", "FILE", "Substitution matrix in NCBI text format (required).");
    ppopts_add(o, 'w', "weights", "FILE",
               "Matrix file of 12 weights, one per word suffix position, by which the substitution "
               "scores are multiplied (Default: all 1).");
    ppopts_add(o, 'c', "cds", "FILE", "FASTA file of in-frame coding sequences (may be repeated).");
    ppopts_add(o, 'g', "genome", "FILE",
               "FASTA file whose trinucleotides on both strands are the background of the codon "
               "scores (may be repeated; Default: the coding sequences themselves).");
    ppopts_add(o, 'u', "codon-usage", "FILE",
               "Codon usage table with the columns codon, count and genome_trinucleotide_freq, "
               "instead of -c and -g (may be repeated; the tables are pooled).");
    ppopts_add(o, 'p', "proteins", "FILE", "Protein FASTA file whose composition gives aa_probs.");
    ppopts_add(o, 'f', "aa-freqs", "FILE",
               "Table of amino-acid frequencies (lines: letter, value), instead of -p.");
    ppopts_add(o, PPOPTS_HEADER, "", "", "TRAINING OPTIONS:");
    ppopts_add(o, 'T', "train", "FILE",
               "Learn the substitution scores from this FASTA file of proteins whose header begins "
               "with their family name (as zorva-makedb reads it), with the matrix of -s as the prior. "
               "Every word is looked up among the words of the other proteins, as a query is in a "
               "database that keeps every word of a single family; the score of a letter pair at a suffix "
               "position is the log-odds of the pair between a word and a neighbour of its own "
               "family against a neighbour of another family, in the units of the -s matrix.");
    ppopts_add(o, 'k', "pseudo-pairs", "X",
               "Weight of the prior, in letter pairs per suffix position (Default: %g).",
               default_pseudo_pairs);
    ppopts_add(o, 'H', "held-out", "X",
               "Share of the families (picked by a hash of their name) held out for validation: "
               "scores learnt from the other families and the -s matrix are judged on them by how "
               "often a neighbour pair of one family outscores a pair of two, printed on standard "
               "error; the scores written are learnt from all families (Default: %g).",
               default_held_out);
    ppopts_add(o, PPOPTS_HEADER, "", "", "CALIBRATION OPTIONS:");
    ppopts_add(o, '1', "share-e1", "X",
               "Share of random ORFs that passes orf_thresh_e1 (Default: %g).", default_share[0]);
    ppopts_add(o, '2', "share-e2", "X",
               "Share of random ORFs that passes orf_thresh_e2 (Default: %g).", default_share[1]);
    ppopts_add(o, 'l', "max-length", "N",
               "Longest read length with a threshold column of its own (Default: 1000).");
    ppopts_add(o, 'n', "nucleotides", "N",
               "Random nucleotides per GC percent and calibrated read length (Default: 500000).");
    ppopts_add(o, 'r', "seed", "N", "Seed of the random generator (Default: 1).");
    ppopts_add(o, 't', "threads", "N", "Number of threads (Default: all processors).");
}

// A whole argument as a finite number.
bool parse_real(const char *arg, double *x)
{
    char *end;
    // strtod sets errno on a range error but never clears it, so a leftover value would make a
    // good number fail.
    errno = 0;
    *x = std::strtod(arg, &end);
    // An empty argument fails on *arg, "0.5x" because end stops at the x, "1e999" through errno,
    // and "nan", which strtod accepts, on isfinite. *x has been written even when the answer is
    // false.
    return *arg && !*end && !errno && std::isfinite(*x);
}

// The last of a repeated single option counts, while -c, -g and -u collect their files. Rules that
// join several options are checked after the loop, since options may come in any order. The checks
// rely on usage_error not returning: the code after them takes the values as valid.
settings parse_options(int argc, char **argv)
{
    ppopts opts;
    make_opts(&opts, argv[0]);
    settings s;
    // Set before the loop, so that -t can override it.
    s.calib.threads = omp_get_max_threads();
    int c;
    while ((c = next_option(&opts, argc, argv, progname, 0)) != -1) {
        switch (c) {
        case 'a': s.alphabet = optarg; break;
        case 's': s.substmat = optarg; break;
        case 'w': s.weights = optarg; break;
        case 'c': s.cds.push_back(optarg); break;
        case 'g': s.genomes.push_back(optarg); break;
        case 'u': s.usage_tables.push_back(optarg); break;
        case 'p': s.proteins = optarg; break;
        case 'f': s.aa_table = optarg; break;
        case 'T': s.training = optarg; break;
        case 'k':
            if (!parse_real(optarg, &s.pseudo_pairs) || !(s.pseudo_pairs > 0))
                usage_error("-k requires a number above 0");
            break;
        case 'H':
            // 0 is allowed and makes learn_scores skip the validation; 1 is refused, as a share of
            // all families leaves none to learn from.
            if (!parse_real(optarg, &s.held_out) || !(s.held_out >= 0 && s.held_out < 1))
                usage_error("-H requires a number of at least 0 and below 1");
            break;
        case '1':
        case '2': {
            double x;
            if (!parse_real(optarg, &x) || !(x > 0 && x <= 1))
                usage_error(c == '1' ? "-1 requires a number above 0 and at most 1"
                                     : "-2 requires a number above 0 and at most 1");
            // The option letter picks the slot: '1' - '1' is 0, the share of orf_thresh_e1, and
            // '2' - '1' is 1, that of orf_thresh_e2.
            s.share[c - '1'] = x;
            break;
        }
        case 'l': s.calib.max_length = positive_int_option(optarg, "-l requires a positive integer"); break;
        case 'n':
            s.calib.nucleotides = static_cast<size_t>(positive_int_option(optarg, "-n requires a positive integer"));
            break;
        case 'r': {
            int seed;
            if (parse_int(optarg, &seed) < 0 || seed < 0)
                usage_error("-r requires an integer of at least 0");
            s.calib.seed = static_cast<uint64_t>(seed);
            break;
        }
        case 't': s.calib.threads = positive_int_option(optarg, "-t requires a positive integer"); break;
        default: std::exit(1);
        }
    }
    require_operands(&opts, 0, argc, 1);
    s.destdir = argv[optind];
    // strspn counts the leading upper-case letters, so it reaches 20 only if all are: the default
    // alphabet with a final "v" instead of "V" stops at 19 and is refused.
    if (std::strlen(s.alphabet) != ZORVA_ALPHABET_SIZE ||
        std::strspn(s.alphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") != ZORVA_ALPHABET_SIZE)
        usage_error("-a requires 20 distinct upper-case letters");
    if (!s.substmat)
        usage_error("a substitution matrix (-s) is required");
    // The two sides are equal when both lists are empty and when both have files, so one test
    // refuses neither as well as both. The check of -p and -f below does the same with null
    // pointers.
    if (s.usage_tables.empty() == s.cds.empty())
        usage_error("give coding sequences (-c) or codon usage tables (-u), not both");
    if (!s.usage_tables.empty() && !s.genomes.empty())
        usage_error("-g goes with -c, not with -u");
    if (!s.proteins == !s.aa_table)
        usage_error("give a protein file (-p) or an amino-acid frequency table (-f), not both");
    // Level 2 is the stricter one. The final values are compared, so -1 0.4 on its own is refused:
    // the default 0.5 of -2 would be the larger share.
    if (s.share[1] > s.share[0])
        usage_error("the share of -2 must not be above that of -1");
    if (s.calib.max_length < s.calib.first_length)
        usage_error("-l must be at least 60");
    return s;
}

// [[noreturn]] lets callers use a pointer right after its null check. exit does not unwind the
// stack, so owners in the calling functions are not released; the end of the process takes their
// memory back.
[[noreturn]] void library_failure(const char *what)
{
    zorva_perror("%s", what);
    std::exit(1);
}

// Writes values uncompressed to destdir/name as a rows by cols matrix and ends the program on
// failure, so callers have nothing to check. values must hold rows * cols numbers: the matrix is
// built from a bare pointer, which carries no length.
void store(const std::vector<double> &values, unsigned long rows, unsigned long cols,
           const char *destdir, const char *name)
{
    owner<zorva_matrix, zorva_matrix_destroy> m(zorva_matrix_create(rows, cols, values.data()));
    if (!m)
        library_failure("error creating matrix");
    // Closing is checked too: a full disk may show only when the last
    // buffer is written.
    zorva_io_stream *out = zorva_io_open("w", ZORVA_IO_STDIO, "%s/%s", destdir, name);
    if (!out)
        library_failure("error writing model");
    // The result is kept rather than acted on at once, so that the stream is closed either way.
    // close_output stands first in the test for the same reason: after a failed write, || would
    // skip a close placed second.
    const bool written = zorva_matrix_stores(m.get(), out) == 0;
    if (close_output(out) < 0 || !written) {
        // With written true it is the close that failed, and the library's report is shown. A
        // failed write gets a message of its own with the file's name.
        if (written)
            library_failure("error writing model");
        std::fprintf(stderr, "error writing %s/%s\n", destdir, name);
        std::exit(1);
    }
}

void write_alphabet(const settings &s)
{
    zorva_io_stream *out = zorva_io_open("w", ZORVA_IO_STDIO, "%s/alphabet", s.destdir);
    if (!out)
        library_failure("error writing alphabet");
    zorva_io_printf(out, "%s\n", s.alphabet);
    if (close_output(out) < 0)
        library_failure("error writing alphabet");
}

// The published scores by letter pair, index x * 20 + y (query letter x).
std::vector<double> pair_scores(const score_matrix &m, const zorva_alphabet *alpha)
{
    // With x in the outer loop, query letter 2 against database letter 5 lands at 2 * 20 + 5 = 45.
    // The substmat file has the letters the other way round, so this vector cannot be stored as it
    // is.
    std::vector<double> out;
    for (int x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
        for (int y = 0; y < ZORVA_ALPHABET_SIZE; ++y)
            out.push_back(m.at(static_cast<char>(zorva_alphabet_amino_to_char(alpha, x)),
                               static_cast<char>(zorva_alphabet_amino_to_char(alpha, y))));
    return out;
}

// Reads the proteins and numbers their families through an idmap that lives only during the call.
// Failures are thrown, to be reported by main.
training_set read_labelled_proteins(const char *path, const zorva_alphabet *alpha, std::vector<std::string> *names)
{
    owner<zorva_idmap, zorva_idmap_destroy> idmap(zorva_idmap_create());
    if (!idmap)
        throw std::bad_alloc();
    owner<zorva_io_stream, zorva_io_close> in(zorva_io_open("r", ZORVA_IO_GZIP, "%s", path));
    training_set set;
    // The null test comes first, so the reader never gets a stream that failed to open. Both
    // failures give one message that joins the path and the library's report.
    if (!in || read_training_set(in.get(), alpha, idmap.get(), &set) != 0)
        throw input_error(std::string(path) + ": " + library_error());
    // The names are copied into strings because the idmap is destroyed on return. names must come
    // in empty, so that names[f] belongs to family f: validate sets its flags by that index.
    for (zorva_family f = 0; f < zorva_idmap_size(idmap.get()); ++f)
        names->push_back(zorva_idmap_str(idmap.get(), f));
    return set;
}

// Judges the published scores and those learnt from the other families on
// the held-out ones (none held out, or all: nothing to judge).
void validate(const settings &s, const training_set &set, const std::vector<std::string> &names,
              const std::vector<double> &published, const published_prior &prior)
{
    // Complementary flags by family number: each family is in exactly one set, so no held-out
    // family adds to the counts that its own pairs are judged with.
    std::vector<bool> valid(names.size()), train(names.size());
    size_t n_valid = 0;
    for (size_t f = 0; f < names.size(); ++f) {
        // The inner assignment yields a bool, so n_valid grows by 1 for each family held out.
        n_valid += valid[f] = held_out(names[f], s.held_out);
        train[f] = !valid[f];
    }
    if (n_valid == 0 || n_valid == names.size())
        return;
    neighbour_counts counts, valid_counts;
    // The training families are needed only as counts, from which scores are made. The held-out
    // ones are needed as a list of single pairs to be scored; their valid_counts are not read
    // afterwards.
    count_neighbour_pairs(family_subset(set, train), &counts);
    std::vector<neighbour_pair> pairs;
    count_neighbour_pairs(family_subset(set, valid), &valid_counts, &pairs);
    // Both score tables are judged on the same pairs, so the two figures compare directly. The
    // prior weight is the one the final scores get.
    std::fprintf(stderr,
                 "Held out %zu of %zu families. Chance that a neighbour of the word's own family "
                 "outscores one of another family, on their %zu word pairs: published scores %.4f, "
                 "learnt from the other families %.4f.\n",
                 n_valid, names.size(), pairs.size(), separation(pairs, repeated_scores(published)),
                 separation(pairs, trained_scores(counts, prior, s.pseudo_pairs)));
}

pair_table learn_scores(const settings &s, const zorva_alphabet *alpha, const std::vector<double> &published,
                        const std::array<double, ZORVA_ALPHABET_SIZE> &probs)
{
    // The prior joins the published scores with the amino-acid probabilities, and serves both the
    // validation and the final scores.
    const published_prior prior = make_prior(published, probs);
    std::vector<std::string> names;
    const training_set set = read_labelled_proteins(s.training, alpha, &names);
    // Validation comes first but passes nothing on: the counts below are taken afresh from all
    // families, the held-out ones included. A share of 0 saves its two counting passes.
    if (s.held_out > 0)
        validate(s, set, names, published, prior);
    neighbour_counts counts;
    count_neighbour_pairs(set, &counts);
    double same = 0, other = 0;
    for (size_t i = 0; i < counts.same.size(); ++i) {
        same += counts.same[i];
        other += counts.other[i];
    }
    // Each pair is counted in both letter orders at all 12 positions.
    const double per_pair = 2.0 * suffix_positions;
    // One neighbour pair adds 2 * 12 = 24 to its sum, so a sum of 2400 is printed as 100
    // neighbours.
    std::fprintf(stderr,
                 "Scores learnt from %zu families, %zu words: %.0f neighbours of their own family, "
                 "%.0f of another; prior weight %g.\n",
                 names.size(), counts.words, same / per_pair, other / per_pair, s.pseudo_pairs);
    return trained_scores(counts, prior, s.pseudo_pairs);
}

// File layout of substmat: 12 blocks of 400, one per position; within a
// block the score for query letter x against database letter y stands at
// y * 20 + x.
void write_substmat(const settings &s, const zorva_alphabet *alpha,
                    const std::array<double, ZORVA_ALPHABET_SIZE> &probs)
{
    const std::vector<double> published = pair_scores(read_ncbi_matrix(s.substmat, alpha), alpha);
    // Without -T the published score of a letter pair serves at all 12 positions, and probs goes
    // unused.
    const pair_table scores = s.training ? learn_scores(s, alpha, published, probs) : repeated_scores(published);
    // The weights scale learnt scores as well as published ones. A weight of 0 makes all scores of
    // its position 0.
    std::vector<double> weights(suffix_positions, 1.0);
    if (s.weights)
        weights = read_values(s.weights, suffix_positions);
    std::vector<double> values;
    // The loop order is the file layout: position 2, y = 3, x = 5 becomes value 2 * 400 + 3 * 20 +
    // 5 = 865, counted from 0. pair_index finds the score whatever the order inside scores, so
    // only these loops must keep to the layout.
    for (int pos = 0; pos < suffix_positions; ++pos)
        for (int y = 0; y < ZORVA_ALPHABET_SIZE; ++y)
            for (int x = 0; x < ZORVA_ALPHABET_SIZE; ++x)
                values.push_back(weights[static_cast<size_t>(pos)] * scores[pair_index(pos, x, y)]);
    store(values, values.size(), 1, s.destdir, "substmat");
}

std::array<double, ZORVA_ALPHABET_SIZE> aa_probabilities(const settings &s, const zorva_alphabet *alpha)
{
    // parse_options has made sure that exactly one of the two paths is set, so the path passed on
    // is never null.
    return s.proteins ? protein_composition(s.proteins, alpha) : read_aa_table(s.aa_table, alpha);
}

void write_aa_probs(const settings &s, const std::array<double, ZORVA_ALPHABET_SIZE> &probs)
{
    store(std::vector<double>(probs.begin(), probs.end()), ZORVA_ALPHABET_SIZE, 1, s.destdir, "aa_probs");
}

void write_codon_scores(const settings &s)
{
    // One object gathers the counts of all input files, so repeated -u, -c or -g options are
    // pooled rather than replacing each other.
    codon_usage usage;
    for (const char *t : s.usage_tables)
        add_codon_usage_table(t, &usage);
    for (const char *c : s.cds)
        add_coding_sequences(c, &usage);
    // Without -g the coding sequences are read a second time, now as background. With -u both
    // lists are empty, as parse_options refuses -c and -g beside it, and the loop does nothing.
    for (const char *g : s.genomes.empty() ? s.cds : s.genomes)
        if (s.usage_tables.empty())
            add_background(g, &usage);
    const auto scores = codon_log_odds(usage, s.usage_tables.empty());
    store(std::vector<double>(scores.begin(), scores.end()), codon_count, 1, s.destdir, "codon_scores");
}

// Reads codon_scores back from DESTDIR, so write_codon_scores must have run before.
void write_orf_thresholds(const settings &s)
{
    // Calibrate with the scores as stored, so that the thresholds fit what
    // the classifiers load.
    owner<zorva_matrix, zorva_matrix_destroy> scores(
        zorva_matrix_load(ZORVA_IO_STDIO, "%s/codon_scores", s.destdir));
    if (!scores)
        library_failure("error reading back codon_scores");
    std::vector<double> table(4096);
    zorva_orf_codonscores(table.data(), scores.get());
    const auto thresholds = calibrate_orf_thresholds(table.data(), {s.share[0], s.share[1]}, s.calib);
    // An empty result means failure, so the two tables may be indexed only after this test.
    if (thresholds.empty())
        library_failure("error while calibrating");
    // One column more than the longest length, so that a length can be its own column index: 1000
    // gives columns 0 to 1000.
    const auto cols = static_cast<unsigned long>(s.calib.max_length) + 1;
    store(thresholds[0], orf_gc_rows, cols, s.destdir, "orf_thresh_e1");
    store(thresholds[1], orf_gc_rows, cols, s.destdir, "orf_thresh_e2");
}

} // namespace

// An alphabet that the library rejects ends the program before DESTDIR is touched. After that each
// file is stored as soon as it is computed, and those already written stay when a later step
// fails.
int main(int argc, char **argv)
{
    const settings s = parse_options(argc, argv);
    owner<zorva_alphabet, zorva_alphabet_destroy> alpha(zorva_alphabet_create(s.alphabet));
    if (!alpha)
        library_failure("invalid alphabet");
    make_dir(s.destdir);
    try {
        write_alphabet(s);
        // Computed before substmat, although aa_probs is stored after it, because learning scores
        // needs the probabilities for its prior.
        const auto probs = aa_probabilities(s, alpha.get());
        write_substmat(s, alpha.get(), probs);
        write_aa_probs(s, probs);
        write_codon_scores(s);
        write_orf_thresholds(s);
    } catch (const input_error &e) {
        // Only thrown errors arrive here. Library failures met in the write functions end the
        // program in library_failure or store.
        std::fprintf(stderr, "%s: %s\n", progname, e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "memory allocation failed\n");
        return 1;
    }
    return 0;
}
