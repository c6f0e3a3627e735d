// zorva-detailed: explains protein classifications word by word. Classifies
// like zorva-prot with every family reported, records every scored neighbour
// through the classifier's trace callback, and writes for each reported
// family the neighbours that reached the best value at some position, with
// their share of the family's score, as CSV.
#include "common.h"
#include "ppopts.h"

#include "libzorva/database.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/io.h"
#include "libzorva/list.h"
#include "libzorva/mask.h"
#include "libzorva/model.h"
#include "libzorva/protclass.h"
#include "libzorva/seqio.h"
#include "libzorva/word.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <vector>

namespace {

constexpr const char *progname = "zorva-detailed";
constexpr int help_flags = PPOPTS_DESC_ON_NEXT_LINE;
constexpr int suffix_length = 12;
constexpr int prefix_length = 6;

// Positional arguments, relative to the first one after the options.
enum nonopt_args { DBDIR = 0, MODELDIR = 1, INFILES = 2 };

// One traced neighbour.
struct match {
    zorva_family family;
    size_t index; // the query word's index in the sequence
    bool reverse; // the reversed query word was scored
    char word[19];
    double scores[suffix_length]; // as the trace callback delivered them
};

// Per sequence: each traced family's matches in trace order.
struct trace_state {
    const zorva_alphabet *alpha;
    std::map<zorva_family, std::vector<match>> matches;
};

// Sequence position of score k. A reversed word's suffix covers the window's
// first 12 letters read backwards, so its scores land mirrored, where the
// classifier counts them.
size_t column(const match &m, int k)
{
    return m.reverse ? m.index + (suffix_length - 1 - k) : m.index + prefix_length + k;
}

void trace_cb(const zorva_word *neighbour, zorva_family family, size_t index, bool reverse,
              const double *dists, void *arg)
{
    auto *state = static_cast<trace_state *>(arg);
    match m{};
    m.family = family;
    m.index = index;
    m.reverse = reverse;
    zorva_word_to_string(m.word, neighbour, state->alpha);
    std::memcpy(m.scores, dists, sizeof(m.scores));
    try {
        state->matches[family].push_back(m);
    } catch (const std::bad_alloc &) {
        zorva_error(ZORVA_ENOMEM);
    }
}

struct report {
    const zorva_idmap *idmap; // null: print family numbers
    zorva_io_stream *out;
    unsigned long seq_num = 1;
};

// Writes the lines of one family: each match's contribution is the sum of
// its scores that equal their position's best value over all of the family's
// matches.
void output_details(const report &r, const char *header, size_t seq_len,
                    const std::vector<match> &matches)
{
    std::vector<double> best;
    try {
        best.assign(seq_len, -std::numeric_limits<double>::infinity());
    } catch (const std::bad_alloc &) {
        zorva_error(ZORVA_ENOMEM);
        return;
    }
    for (const match &m : matches)
        for (int k = 0; k < suffix_length; ++k) {
            double &b = best[column(m, k)];
            if (m.scores[k] > b)
                b = m.scores[k];
        }
    for (const match &m : matches) {
        double contribution = 0;
        for (int k = 0; k < suffix_length; ++k)
            if (std::isfinite(m.scores[k]) && m.scores[k] == best[column(m, k)])
                contribution += m.scores[k];
        if (contribution == 0)
            continue;
        char label[8];
        zorva_io_printf(r.out, "%lu,%s,%s,", r.seq_num, header,
                        family_label(r.idmap, m.family, label));
        zorva_io_printf(r.out, "%s,%s,%lu,%1.5f\n", m.word, m.reverse ? "rev" : "fwd",
                        static_cast<unsigned long>(m.index), contribution);
    }
}

void classify_detailed(report &r, zorva_protclass *pc, const zorva_alphabet *alpha,
                       const char *header, const char *seq, zorva_list **results)
{
    trace_state state{alpha, {}};
    zorva_protclass_set_trace(pc, trace_cb, &state);
    zorva_protclass_classify(pc, seq, results); // failures end the program
    const size_t seq_len = std::strlen(seq);
    const int32_t n = zorva_list_size(*results);
    for (int32_t i = 0; i < n; ++i) {
        zorva_protresult result;
        zorva_list_get_safe(*results, i, &result, sizeof(result));
        auto it = state.matches.find(result.family);
        if (it == state.matches.end())
            std::exit(1); // a reported family no neighbour was traced for
        output_details(r, header, seq_len, it->second);
        state.matches.erase(it);
    }
    zorva_protclass_set_trace(pc, nullptr, nullptr);
    ++r.seq_num;
}

void make_opts(ppopts *opts, const char *invocation)
{
    start_options(opts, progname, invocation, "DBDIR MODELDIR [INPUTFILES]");
    add_general_options(opts);
    add_output_options(opts);
    ppopts_add(opts, 'n', "numeric", "",
               "Print the internal numeric representation of the protein families instead of "
               "their names.");
    add_prot_thresh_option(opts);
    add_mask_option(opts, "protein sequences", true);
    add_control_option(opts);
}

} // namespace

int main(int argc, char **argv)
{
    zorva_error_set_handler(errhandler_bail, nullptr);
    ppopts opts;
    make_opts(&opts, argv[0]);

    output_option output(true);
    bool numeric = false;
    int prot_thresh_level = default_prot_thresh_level;
    bool mask = true;
    bool control = true;

    int c;
    while ((c = next_option(&opts, argc, argv, progname, help_flags)) != -1) {
        if (output.handle(c, optarg))
            continue;
        switch (c) {
        case 'n': numeric = true; break;
        case 'P': prot_thresh_level = prot_thresh_option(optarg); break;
        case 'X': mask = false; break;
        case 'C': control = false; break;
        default: return 1;
        }
    }
    require_operands(&opts, help_flags, argc, INFILES);
    const char *const *positional = argv + optind;
    zorva_io_stream *out = output.stream;
    bail_set_output(out);

    // Failures end the program through the error handler.
    owner<zorva_model, zorva_model_destroy> model(zorva_model_load(positional[MODELDIR], 0));
    owner<zorva_database, zorva_database_destroy> db(
        zorva_database_load(positional[DBDIR], prot_thresh_level, ZORVA_ECURVE_BINARY));
    report r{numeric ? nullptr : zorva_database_idmap(db.get()), out};
    const zorva_alphabet *alpha = zorva_ecurve_alphabet(zorva_database_ecurve_forward(db.get()));
    owner<zorva_masker, zorva_masker_destroy> masker(program_masker(mask));
    protclass_owner pc;
    create_classifiers(pc, nullptr, db.get(), model.get(), false, masker.get(), control);

    owner<zorva_list, zorva_list_destroy> results;
    for (const char *path : input_paths(argc, argv, optind + INFILES)) {
        for_each_sequence(path, [&](zorva_sequence &seq) {
            trim_header(seq.header);
            classify_detailed(r, pc.get(), alpha, seq.header, seq.data, inout_ptr(results));
            return true;
        });
    }

    bail_set_output(nullptr);
    close_output(out); // a failure ends the program through the error handler
    return 0;
}
