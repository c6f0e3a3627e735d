// zorva-orf: translates DNA/RNA reads into their open reading frames and
// writes those that pass a length filter and, with a model, a score threshold
// as FASTA records.
#include "common.h"
#include "ppopts.h"

#include "libzorva/codon.h"
#include "libzorva/error.h"
#include "libzorva/filter.h"
#include "libzorva/io.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"
#include "libzorva/orf.h"
#include "libzorva/seqio.h"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr const char *progname = "zorva-orf";
constexpr unsigned int default_min_length = ZORVA_ORF_MIN_LENGTH;
constexpr int default_orf_thresh_level = 2;

// Handed to the library as a plain void pointer and read back in orf_filter, so it must outlive
// each iterator created with it. It does not own thresh, which stays null when no model is given.
struct orf_filter_arg {
    unsigned int min_length = default_min_length;
    const zorva_matrix *thresh = nullptr;
};

// Of -O, -S and -M the last one given decides; -m alone means level.
enum class thresh_mode { none, level, fixed, max };

// Callback given to the ORF iterator; false drops the ORF. Length is tested first and the minimum
// itself passes: with -L 30 an ORF of length 29 is dropped and one of 30 goes on to the threshold
// test.
bool orf_filter(const zorva_orf *orf, const char *, size_t seq_len, double gc, void *arg)
{
    const auto *filter = static_cast<const orf_filter_arg *>(arg);
    if (orf->length < filter->min_length)
        return false;
    return zorva_orf_threshold_passes(filter->thresh, orf->score, seq_len, gc);
}

void make_opts(ppopts *opts, const char *invocation)
{
    start_options(opts, progname, invocation, "[INPUTFILES]");
    ppopts_add(opts, PPOPTS_TEXT, "", "",
               "Translates DNA/RNA to protein sequences. INPUTFILES can be zero or         more "
               "files containing sequences in FASTA or FASTQ format (FASTQ         qualities are "
               "ignored). If no file is specified or the file name is         -, sequences will "
               "be read from standard input.");
    add_general_options(opts);
    add_output_options(opts);
    ppopts_add(opts, PPOPTS_HEADER, "", "", "FILTERING OPTIONS:");
    ppopts_add(opts, 'L', "min-length", "N", "Minimum ORF length (Default: %u).", default_min_length);
    ppopts_add(opts, 'm', "model", "DIR", "Score ORFs using the model in DIR.");
    ppopts_add(opts, PPOPTS_TEXT, "", "",
               "If -m is omitted, all ORFs with length greater or equal to the minimum length are "
               "output. If -m is used, ORFs are scored using the according codon scores and can be "
               "filtered using the options below. By default \"-O 2\" is used.");
    ppopts_add(opts, 'O', "othresh", "N", "ORF translation threshold level (0, 1 or 2).");
    ppopts_add(opts, 'S', "min-score", "VAL", "Use fixed threshold of VAL (decimal number).");
    ppopts_add(opts, 'M', "max", "", "Only output the ORF with the maximum score.");
}

// -S: a decimal number as strtod reads it, with nothing after it.
bool parse_double(const char *arg, double *x)
{
    // On an empty argument strtod converts nothing and leaves end on the terminator, so without
    // this test it would be accepted as 0.
    if (!*arg)
        return false;
    char *end;
    const double value = std::strtod(arg, &end);
    // Catches trailing text, as in "1.5x", and also text with no number at all, where end still
    // equals arg. *x is left untouched on failure.
    if (*end)
        return false;
    *x = value;
    return true;
}

// Writes the ORFs of one read; in max mode only the best one (of equal
// scores the later). 0, or -1 after an error report.
int translate_read(const zorva_sequence &read, const double *codon_scores, orf_filter_arg *filter,
                   bool max_mode, zorva_io_stream *out)
{
    owner<zorva_orfiter, zorva_orfiter_destroy> iter(zorva_orfiter_create(read.data, codon_scores, orf_filter, filter));
    if (!iter)
        return -1;
    zorva_orf orf, best;
    zorva_orf_init(&orf);
    // Makes best valid to free even if no ORF is ever copied into it.
    zorva_orf_init(&best);
    double best_score = -DBL_MAX;
    bool have_best = false;
    int rc;
    // 0 means orf holds another ORF and 1 means the read is exhausted; other values are handled as
    // errors.
    while ((rc = zorva_orfiter_next(iter.get(), &orf)) == 0) {
        if (!max_mode) {
            zorva_seqio_write_fasta(out, read.header, orf.data, 0);
            continue;
        }
        // For scores 3, 5, 5 the third ORF replaces the second. Written as a negated >= so that a
        // NaN score, which compares false, is skipped as well.
        if (!(orf.score >= best_score))
            continue;
        // The next iterator call reuses orf, so the best one needs its own copy. Copying before
        // best is freed keeps best valid if the copy fails, and it is then freed once below.
        zorva_orf copy;
        if (zorva_orf_copy(&copy, &orf) != 0) {
            rc = -1;
            break;
        }
        zorva_orf_free(&best);
        // Plain struct assignment hands the copy's data over to best, so copy itself must not be
        // freed.
        best = copy;
        best_score = orf.score;
        have_best = true;
    }
    // After an error max mode writes nothing for this read, while the other modes have already
    // written the ORFs found before it.
    if (rc == 1 && have_best)
        zorva_seqio_write_fasta(out, read.header, best.data, 0);
    zorva_orf_free(&best);
    return rc == 1 ? 0 : -1;
}

// Everything that goes wrong ends the program through here, so that the
// output written so far is finished properly.
[[noreturn]] void fail(zorva_io_stream *out)
{
    // The result is ignored because the exit status is 1 either way.
    close_output(out);
    std::exit(1);
}

// The strings point to the command-line arguments. The stream is already open when parse_options
// returns, and whoever ends the program must close it.
struct settings {
    zorva_io_stream *out = nullptr;
    unsigned int min_length = default_min_length;
    const char *model_dir = nullptr;
    thresh_mode mode = thresh_mode::none;
    int orf_thresh_level = default_orf_thresh_level;
    double min_score = 0; // with thresh_mode::fixed
    std::span<const char *const> inputs;
};

// Ends the program on a command line it cannot run.
settings parse_options(int argc, char **argv)
{
    ppopts opts;
    make_opts(&opts, argv[0]);
    settings s;
    output_option output(true);
    int c;
    while ((c = next_option(&opts, argc, argv, progname, 0)) != -1) {
        if (output.handle(c, optarg))
            continue;
        switch (c) {
        case 'L':
            s.min_length = static_cast<unsigned int>(positive_int_option(optarg, "-L requires a positive integer"));
            break;
        case 'm':
            s.model_dir = optarg;
            // Keeps a mode chosen earlier, so "-M -m DIR" still means max, just as "-m DIR -M"
            // does.
            if (s.mode == thresh_mode::none)
                s.mode = thresh_mode::level;
            break;
        case 'O':
            s.orf_thresh_level = orf_thresh_option(optarg);
            s.mode = thresh_mode::level;
            break;
        case 'S':
            if (!parse_double(optarg, &s.min_score))
                usage_error("-S argument must be a decimal number");
            s.mode = thresh_mode::fixed;
            break;
        case 'M':
            s.mode = thresh_mode::max;
            break;
        default:
            std::exit(1);
        }
    }
    // Taken only after the loop, once the output options have been handled.
    s.out = output.stream;
    s.inputs = input_paths(argc, argv, optind);
    // Can only be checked after the loop, since -m may follow the option that needs it.
    if (!s.model_dir && s.mode != thresh_mode::none) {
        std::fputs("Error: -O, -S or -M used without -m.\n", stderr);
        fail(s.out);
    }
    return s;
}

} // namespace

// Settings are turned into one filter shared by all reads, then each input is streamed through
// translate_read to the output. The model and fixed threshold are declared here because the filter
// points to them until the last read is done.
int main(int argc, char **argv)
{
    const settings s = parse_options(argc, argv);
    zorva_io_stream *out = s.out;
    orf_filter_arg filter;
    filter.min_length = s.min_length;
    owner<zorva_model, zorva_model_destroy> model;
    owner<zorva_matrix, zorva_matrix_destroy> fixed_thresh;
    double codon_scores[ZORVA_CODON_MASKS];
    if (s.model_dir) {
        // The level counts only in level mode: "-O 1 -S 3" ends in fixed mode and loads the model
        // with level 0.
        model.reset(zorva_model_load(s.model_dir, s.mode == thresh_mode::level ? s.orf_thresh_level : 0));
        if (!model) {
            zorva_perror(nullptr);
            fail(out);
        }
        zorva_orf_codonscores(codon_scores, zorva_model_codon_scores(model.get()));
        if (s.mode == thresh_mode::fixed) {
            // Wrapping the single -S value in a 1x1 matrix lets orf_filter treat it like a
            // threshold from the model.
            fixed_thresh.reset(zorva_matrix_create(1, 1, &s.min_score));
            if (!fixed_thresh) {
                zorva_perror(nullptr);
                fail(out);
            }
        }
        // Max mode takes the model's threshold too, so the best ORF is picked among those that
        // pass it and the minimum length.
        filter.thresh = s.mode == thresh_mode::fixed ? fixed_thresh.get() : zorva_model_orf_threshold(model.get());
    }

    bool failed = false;
    for (const char *path : s.inputs) {
        const sequence_file in(path);
        const input_end end = read_sequences(in, [&](const zorva_sequence &read) {
            // Null tells the iterator there are no scores; codon_scores is uninitialized without a
            // model.
            return translate_read(read, model ? codon_scores : nullptr, &filter,
                                  s.mode == thresh_mode::max, out) == 0;
        });
        switch (end) {
        case input_end::done:
            break;
        case input_end::open_failed: {
            // The fprintf below may change errno, which perror needs to name the cause.
            const int saved_errno = errno;
            std::fprintf(stderr, "error opening %s: ", path);
            errno = saved_errno;
            std::perror("");
            fail(out);
        }
        case input_end::no_iterator:
            zorva_perror(nullptr);
            fail(out);
        case input_end::stopped:
        case input_end::read_failed:
            zorva_perror("error reading input");
            // Unlike a file that cannot be opened, this does not end the run: the remaining inputs
            // are still processed, but the exit status becomes 1.
            failed = true;
            break;
        }
    }

    // Buffered output may fail only when it is flushed here, so a failed close also makes the run
    // fail.
    if (close_output(out) != 0) {
        zorva_perror("error writing output");
        failed = true;
    }
    return failed ? 1 : 0;
}
