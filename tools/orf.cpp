// zorva-orf: translates DNA/RNA reads into their open reading frames and
// writes those that pass a length filter and, with a model, a score threshold
// as FASTA records.
#include "common.h"
#include "ppopts.h"

#include "libzorva/error.h"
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

namespace {

constexpr const char *progname = "zorva-orf";
constexpr unsigned int default_min_length = 20;
constexpr int default_orf_thresh_level = 2;

struct orf_filter_arg {
    unsigned int min_length = default_min_length;
    const zorva_matrix *thresh = nullptr;
};

// Of -O, -S and -M the last one given decides; -m alone means level.
enum class thresh_mode { none, level, fixed, max };

bool orf_filter(const zorva_orf *orf, const char *, size_t seq_len, double gc, void *arg)
{
    const auto *filter = static_cast<const orf_filter_arg *>(arg);
    if (orf->length < filter->min_length)
        return false;
    return orf_score_passes(filter->thresh, orf->score, seq_len, gc);
}

void make_opts(ppopts *opts, const char *invocation)
{
    ppopts_init(opts);
    ppopts_add(opts, PPOPTS_TEXT, "", "", "%s, version %s", progname, zorva_programs_version);
    ppopts_add(opts, PPOPTS_TEXT, "", "", "USAGE: %s [options] [INPUTFILES]", invocation);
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
    if (!*arg)
        return false;
    char *end;
    const double value = std::strtod(arg, &end);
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
    zorva_orfiter *iter = zorva_orfiter_create(read.data, codon_scores, orf_filter, filter);
    if (!iter)
        return -1;
    zorva_orf orf, best;
    zorva_orf_init(&orf);
    zorva_orf_init(&best);
    double best_score = -DBL_MAX;
    bool have_best = false;
    int rc;
    while ((rc = zorva_orfiter_next(iter, &orf)) == 0) {
        if (!max_mode) {
            zorva_seqio_write_fasta(out, read.header, orf.data, 0);
            continue;
        }
        if (!(orf.score >= best_score))
            continue;
        zorva_orf copy;
        if (zorva_orf_copy(&copy, &orf) != 0) {
            rc = -1;
            break;
        }
        zorva_orf_free(&best);
        best = copy;
        best_score = orf.score;
        have_best = true;
    }
    if (rc == 1 && have_best)
        zorva_seqio_write_fasta(out, read.header, best.data, 0);
    zorva_orf_free(&best);
    zorva_orfiter_destroy(iter);
    return rc == 1 ? 0 : -1;
}

// Everything that goes wrong ends the program through here, so that the
// output written so far is finished properly.
[[noreturn]] void fail(zorva_io_stream *out)
{
    close_output(out);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    ppopts opts;
    make_opts(&opts, argv[0]);

    zorva_io_stream *out = zorva_io_stdstream(stdout);
    orf_filter_arg filter;
    zorva_matrix *fixed_thresh = nullptr;
    const char *model_dir = nullptr;
    thresh_mode mode = thresh_mode::none;
    int orf_thresh_num = default_orf_thresh_level;

    const char **args = const_cast<const char **>(argv);
    int c;
    while ((c = ppopts_getopt(&opts, argc, args)) != -1) {
        int n;
        double value;
        handle_general_option(c, &opts, progname, 0);
        switch (c) {
        case 'o':
        case 'z': {
            zorva_io_stream *previous = out;
            out = open_write(optarg, c == 'z' ? ZORVA_IO_GZIP : ZORVA_IO_STDIO);
            if (!out) {
                zorva_perror(nullptr);
                return 1;
            }
            if (previous != out && !previous->stdstream)
                zorva_io_close(previous);
            break;
        }
        case 'L':
            if (parse_int(optarg, &n) != 0 || n < 1) {
                std::fputs("-L requires a positive integer\n", stderr);
                return 1;
            }
            filter.min_length = static_cast<unsigned int>(n);
            break;
        case 'm':
            model_dir = optarg;
            if (mode == thresh_mode::none)
                mode = thresh_mode::level;
            break;
        case 'O':
            if (parse_orf_thresh_level(optarg, &orf_thresh_num) != 0) {
                std::fputs("-O argument must be 0, 1 or 2\n", stderr);
                return 1;
            }
            mode = thresh_mode::level;
            break;
        case 'S':
            if (!parse_double(optarg, &value)) {
                std::fputs("-S argument must be a decimal number\n", stderr);
                return 1;
            }
            zorva_matrix_destroy(fixed_thresh);
            fixed_thresh = zorva_matrix_create(1, 1, &value);
            if (!fixed_thresh) {
                zorva_perror(nullptr);
                return 1;
            }
            mode = thresh_mode::fixed;
            break;
        case 'M':
            mode = thresh_mode::max;
            break;
        default:
            return 1;
        }
    }

    zorva_model *model = nullptr;
    double codon_scores[4096];
    if (model_dir) {
        model = zorva_model_load(model_dir, mode == thresh_mode::level ? orf_thresh_num : 0);
        if (!model) {
            zorva_perror(nullptr);
            fail(out);
        }
        zorva_orf_codonscores(codon_scores, zorva_model_codon_scores(model));
        filter.thresh = mode == thresh_mode::fixed ? fixed_thresh : zorva_model_orf_threshold(model);
    } else if (mode != thresh_mode::none) {
        std::fputs("Error: -O, -S or -M used without -m.\n", stderr);
        fail(out);
    }

    static const char *const standard_input[] = {"-"};
    const char *const *inputs = optind < argc ? args + optind : standard_input;
    const int n_inputs = optind < argc ? argc - optind : 1;
    bool failed = false;
    for (int i = 0; i < n_inputs; ++i) {
        zorva_io_stream *in = open_read(inputs[i]);
        if (!in) {
            const int saved_errno = errno;
            std::fprintf(stderr, "error opening %s: ", inputs[i]);
            errno = saved_errno;
            std::perror("");
            fail(out);
        }
        zorva_seqiter *iter = zorva_seqiter_create(in);
        if (!iter) {
            zorva_perror(nullptr);
            fail(out);
        }
        zorva_sequence read;
        int rc;
        while ((rc = zorva_seqiter_next(iter, &read)) == 0) {
            if (translate_read(read, model ? codon_scores : nullptr, &filter,
                               mode == thresh_mode::max, out) != 0)
                break;
        }
        // An input without any line is no failure: it holds no reads.
        if (rc != 1 && !(rc == -1 && zorva_errno == ZORVA_SUCCESS)) {
            zorva_perror("error reading input");
            failed = true;
        }
        zorva_seqiter_destroy(iter);
        // Standard input stays open so that "-" may be named again.
        if (!in->stdstream)
            zorva_io_close(in);
    }

    if (close_output(out) != 0) {
        zorva_perror("error writing output");
        failed = true;
    }
    zorva_model_destroy(model);
    zorva_matrix_destroy(fixed_thresh);
    return failed ? 1 : 0;
}
