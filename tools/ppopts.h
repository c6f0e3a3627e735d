// Command-line option table of the programs.
//
// A program declares its options once, in a fixed-capacity table, and uses
// that one table both to parse its command line (through getopt_long) and to
// print its help text. Besides real options the table holds section headers
// and free paragraphs, which only contribute text to the help.
//
// The table is a plain value owned by the caller; it holds no pointers.
// Parsing uses getopt_long's process-wide state and is not thread-safe.
#pragma once

#include <cstdio>

// Markers stored in `shortopt` instead of a letter.
enum {
    PPOPTS_HEADER = 128, // a section header
    PPOPTS_TEXT = 129    // a free paragraph
};

// Help print flags.
enum {
    PPOPTS_DESC_ON_NEXT_LINE = 1 // descriptions below their option, indented by 4
};

struct ppopts_opt {
    int shortopt;      // option letter, or PPOPTS_HEADER / PPOPTS_TEXT
    char longopt[31];  // long name without dashes; empty for pseudo-entries
    char argname[11];  // argument name in the help; empty: no argument
    char desc[4097];   // description, already formatted
};

struct ppopts {
    ppopts_opt options[50];
    int maxlen_longopt; // longest long name ever added (before cutting)
    int maxlen_argname; // longest argument name ever added (before cutting)
    int n;
};

void ppopts_init(ppopts *o);

// Appends an entry; `desc` is a printf format for the further arguments.
// Over-long texts are cut; a full table ignores the call.
void ppopts_add(ppopts *o, int shortopt, const char *longopt, const char *argname,
                const char *desc, ...) __attribute__((format(printf, 5, 6)));

// Writes the help for all entries, word-wrapping descriptions to `wrap` columns.
void ppopts_print(const ppopts *o, FILE *stream, int wrap, int flags);

// One step of getopt_long over the table's options; returns what it returns.
int ppopts_getopt(const ppopts *o, int argc, const char **argv);
