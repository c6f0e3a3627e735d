// Helpers shared by the programs: standard-stream convention for file
// arguments, argument parsing, the error handler that ends a program on the
// first library error, header trimming, classifier set-up and a progress bar.
//
// Everything here is called from the main thread, except errhandler_bail
// (any thread).
#pragma once

#include "libzorva/dnaclass.h"
#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/owner_internal.h"
#include "libzorva/protclass.h"
#include "libzorva/seqio.h"

#include <mutex>
#include <span>
#include <string>

typedef struct zorva_database_s zorva_database;
typedef struct zorva_model_s zorva_model;
typedef struct zorva_matrix_s zorva_matrix;
typedef struct zorva_idmap_s zorva_idmap;
typedef struct zorva_masker_s zorva_masker;
struct ppopts;

// The version every program reports: the project's, set in CMake.
inline constexpr const char *zorva_programs_version = ZORVA_VERSION;

// "-" is standard input; every input is read through the gzip layer, which
// also passes uncompressed data through. Null after an error report.
zorva_io_stream *open_read(const char *path);
// "-" is standard output (gzip-compressed with ZORVA_IO_GZIP).
zorva_io_stream *open_write(const char *path, zorva_io_type type);

// Flushes and closes an output stream, checking that everything written
// reached it. 0, or -1 after an error report.
int close_output(zorva_io_stream *stream);

// Version banner and notice on standard output.
void print_version(const char *progname);

// Protein threshold level of the classifying programs unless -P says otherwise.
constexpr int default_prot_thresh_level = 3;

// The "GENERAL OPTIONS:" section every program has: -h, -v and -V.
void add_general_options(ppopts *opts);
// The "OUTPUT OPTIONS:" header with -o and -z.
void add_output_options(ppopts *opts);
// The "PROTEIN CLASSIFICATION OPTIONS:" header with -P, whose default is
// default_prot_thresh_level.
void add_prot_thresh_option(ppopts *opts);
// -X, which turns off the masking of low-complexity and repeat stretches;
// sequence_kind names what is masked ("protein sequences" and the like), and
// the help says whether the program masks by default.
void add_mask_option(ppopts *opts, const char *sequence_kind, bool masked_by_default);
// The masker of a program's default settings (the library's defaults), or
// null when mask is false. Ends the program after an error report when it
// cannot be made. The caller destroys it after its classifiers.
zorva_masker *program_masker(bool mask);
// -C, which turns off the shuffle control that the classifying programs
// apply by default.
void add_control_option(ppopts *opts);

// The next option of the command line (getopt's result: -1 after the last
// one). -h (the help, laid out with help_flags), -v and -V are acted on by
// printing and ending the program with status 0.
int next_option(const ppopts *opts, int argc, char **argv, const char *progname, int help_flags);

// Starts a program's option table with its banner and usage line:
// "PROGNAME, version V" and "USAGE: INVOCATION [options] OPERANDS".
void start_options(ppopts *opts, const char *progname, const char *invocation, const char *operands);
// The help on standard output; every program's help is 80 columns wide.
void print_help(const ppopts *opts, int help_flags);
// Unless at least n operands follow the options, prints the help and ends
// the program with status 1.
void require_operands(const ppopts *opts, int help_flags, int argc, int n);
// Prints message and a newline on standard error and ends the program with
// status 1: a command line that cannot be run.
[[noreturn]] void usage_error(const char *message);
// The argument of an option that takes a positive integer; otherwise
// usage_error(message).
int positive_int_option(const char *arg, const char *message);
// -P and -O: the threshold level, or the fixed message and status 1.
int prot_thresh_option(const char *arg);
int orf_thresh_option(const char *arg);

// The current output of a program, replaced by each -o FILE (plain) or
// -z FILE (gzip; "-" is standard output either way). Every output named is
// opened, so created or truncated, at once; only the last one is written.
// With close_replaced the outputs given up are closed as soon as they are
// replaced (an empty gzip file then holds an empty member), otherwise they
// stay open, unwritten, until the process ends.
struct output_option {
    explicit output_option(bool close_replaced) : close_replaced(close_replaced) {}
    // Acts on -o/-z and returns true, or returns false for any other option.
    // An output that cannot be opened ends the program after an error report.
    bool handle(int c, const char *path);

    zorva_io_stream *stream = zorva_io_stdstream(stdout);
    bool close_replaced;
};

// The input files named by argv[first] to argv[argc - 1], or standard input
// ("-") when there are none.
std::span<const char *const> input_paths(int argc, const char *const *argv, int first);

// One input file of sequences ("-" is standard input), read through the
// gzip layer. Closed again at scope exit; standard input stays open so that
// "-" may be named again.
class sequence_file {
public:
    explicit sequence_file(const char *path);
    ~sequence_file();
    sequence_file(const sequence_file &) = delete;
    sequence_file &operator=(const sequence_file &) = delete;

    // False when the file could not be opened: errno and the library's error
    // state say why.
    bool opened() const { return stream != nullptr; }
    // Null when the file is not open or there was no memory for an iterator
    // (reported).
    zorva_seqiter *sequences() const { return iter; }

private:
    zorva_io_stream *stream;
    zorva_seqiter *iter = nullptr;
};

// How reading one input file ended.
enum class input_end {
    done,           // every sequence was handed over
    stopped,        // the callback asked to stop
    open_failed,    // not opened: errno says why
    no_iterator,    // no memory for an iterator (reported)
    read_failed,    // reading failed (reported)
};

// Hands each sequence of an opened file to fn until fn returns false. An
// input without any line holds no sequences: done. The file stays open, so
// that a failure can be reported before closing it can say anything else.
template <class Fn>
input_end read_sequences(const sequence_file &file, Fn fn)
{
    if (!file.opened())
        return input_end::open_failed;
    zorva_seqiter *iter = file.sequences();
    if (!iter)
        return input_end::no_iterator;
    zorva_sequence seq;
    int rc;
    while ((rc = zorva_seqiter_next(iter, &seq)) == 0) {
        if (!fn(seq))
            return input_end::stopped;
    }
    return rc == 1 || zorva_errno == ZORVA_SUCCESS ? input_end::done : input_end::read_failed;
}

// Opens path, hands each sequence to fn until fn returns false, and closes
// the file again: for programs whose error handler ends them on a failure.
template <class Fn>
input_end for_each_sequence(const char *path, Fn fn)
{
    const sequence_file file(path);
    return read_sequences(file, fn);
}

// Base-10 integer, nothing may follow it; out-of-range values saturate.
// 0 with *x set, or -1 with *x untouched.
int parse_int(const char *arg, int *x);
// Protein threshold level 0, 2 or 3 / ORF threshold level 0, 1 or 2.
int parse_prot_thresh_level(const char *arg, int *x);
int parse_orf_thresh_level(const char *arg, int *x);

// Error handler: prints the calling thread's last error and ends the process
// with status 1. Concurrent calls end the process once; the output given to
// bail_set_output is finished first so that what was written stays intact.
void errhandler_bail(zorva_error_code num, const char *msg, const char *loc, void *context);
// The stream errhandler_bail finishes before exiting (null: none).
void bail_set_output(zorva_io_stream *stream);
// Held while writing to that stream, so that ending the process never
// interrupts a write.
std::unique_lock<std::recursive_mutex> lock_output();

// A family as the programs print it: its name from the map, or its number
// (written into buf) when there is no map or the map does not reach it.
const char *family_label(const zorva_idmap *idmap, zorva_family family, char (&buf)[8]);

// Append a number to a result line as printf's "%lu" / "%.3f" would write
// it, without printf's cost (an output line's fields took most of the
// writing thread's time).
void append_number(std::string &line, unsigned long value);
void append_score(std::string &line, double value);

// Cuts a header at its first separator (comma or white space) after any
// leading separators, which stay.
void trim_header(char *s);

// Creates one directory with default permissions; the platform's result.
int make_dir(const char *path);

using protclass_owner = owner<zorva_protclass, zorva_protclass_destroy>;
using dnaclass_owner = owner<zorva_dnaclass, zorva_dnaclass_destroy>;

// Builds the protein classifier and, when dc is not null, the DNA classifier
// over it, with the library's threshold filters (filter.h) over the
// database's and model's thresholds. Short-read mode keeps only each read's
// best family and accepts every ORF. With a masker (borrowed; null for none)
// every protein and ORF is masked before its words are looked up. 0, or -1
// after an error report (nothing is left half-built). The classifiers borrow
// from db, model and masker: declare their owners after those.
// With shuffle_control, family scores are corrected by those of a shuffled
// copy (zorva_protclass_set_shuffle_control).
int create_classifiers(protclass_owner &pc, dnaclass_owner *dc, zorva_database *db,
                       zorva_model *model, bool short_read_mode, const zorva_masker *masker = nullptr,
                       bool shuffle_control = false);

// One-line progress bar, redrawn in place; a new label restarts it. Its line
// stays open until the bar reaches 100%.
void progress(zorva_io_stream *stream, const char *new_label, double percent);

// Text on standard error that, like a progress bar, leaves its line open
// for what follows ("Storing X..." before " Done.").
void progress_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Ends the line that a progress bar or progress text left open, if any, so
// that what is printed next (an error above all) starts on a line of its own.
void end_progress_line();
