// Helpers shared by the programs: standard-stream convention for file
// arguments, argument parsing, the error handler that ends a program on the
// first library error, header trimming, classifier set-up and a progress bar.
//
// Everything here is called from the main thread, except errhandler_bail
// (any thread) and the classifiers' filters (worker threads, read-only).
#pragma once

#include "libzorva/error.h"
#include "libzorva/io.h"

#include <mutex>

typedef struct zorva_protclass_s zorva_protclass;
typedef struct zorva_dnaclass_s zorva_dnaclass;
typedef struct zorva_database_s zorva_database;
typedef struct zorva_model_s zorva_model;
typedef struct zorva_matrix_s zorva_matrix;
typedef struct zorva_idmap_s zorva_idmap;
struct ppopts;

// The version every program reports.
inline constexpr const char *zorva_programs_version = "1.2.0";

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
// Acts on -h (the help, laid out with help_flags), -v and -V by printing and
// ending the program with status 0; returns for any other option.
void handle_general_option(int c, const ppopts *opts, const char *progname, int help_flags);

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

// Cuts a header at its first separator (comma or white space) after any
// leading separators, which stay.
void trim_header(char *s);

// Creates one directory with default permissions; the platform's result.
int make_dir(const char *path);

// Builds the protein classifier and, when dc is not null, the DNA classifier
// over it, with the database's and model's threshold filters. Short-read mode
// keeps only each read's best family and accepts every ORF. 0, or -1 after an
// error report (nothing is left half-built).
int create_classifiers(zorva_protclass **pc, zorva_dnaclass **dc, zorva_database *db,
                       zorva_model *model, bool short_read_mode);

// Whether an ORF of a read of seq_len characters with GC content seq_gc
// (0 to 1) reaches the ORF threshold matrix: row = GC percent, column = read
// length, both clamped to the matrix. Always true without a matrix.
bool orf_score_passes(const zorva_matrix *thresh, double score, size_t seq_len, double seq_gc);

// One-line progress bar, redrawn in place; a new label restarts it.
void progress(zorva_io_stream *stream, const char *new_label, double percent);
