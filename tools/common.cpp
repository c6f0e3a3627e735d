/*
 * Carries the work that command-line programs have in common, from reading options to closing the
 * output. An option loop starts with start_options and the add_ functions, runs on next_option,
 * and passes arguments to checkers that exit on bad input, while the parse_ functions beneath them
 * only return -1. Output streams opened here should end in close_output, which reports write
 * errors that surfaced late. A fatal error ends in errhandler_bail, which shares the output mutex
 * and the registered stream with bail_set_output and lock_output. The number writers append to a
 * caller's line, and the progress functions share one record of an unfinished terminal line.
 */
#include "common.h"
#include "ppopts.h"

#include "libzorva/database.h"
#include "libzorva/dnaclass.h"
#include "libzorva/features.h"
#include "libzorva/filter.h"
#include "libzorva/idmap.h"
#include "libzorva/mask.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"
#include "libzorva/orf.h"
#include "libzorva/protclass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int help_width = 80;

// Recursive, so that a thread which fails while it holds the output lock can take it again in
// errhandler_bail instead of blocking on itself.
std::recursive_mutex output_mutex;
// Guarded by output_mutex. Null means there is nothing to finish when the process bails out.
zorva_io_stream *bail_output = nullptr;

bool is_dash(const char *path)
{
    return std::strcmp(path, "-") == 0;
}

} // namespace

zorva_io_stream *open_read(const char *path)
{
    if (is_dash(path))
        return zorva_io_stdstream_gz(stdin);
    // The path goes in as an argument, not as the format, so a percent sign in a file name stays
    // literal.
    return zorva_io_open("r", ZORVA_IO_GZIP, "%s", path);
}

zorva_io_stream *open_write(const char *path, zorva_io_type type)
{
    if (is_dash(path))
        return type == ZORVA_IO_GZIP ? zorva_io_stdstream_gz(stdout) : zorva_io_stdstream(stdout);
    return zorva_io_open("w", type, "%s", path);
}

// Null counts as success. The stream is closed on every other path, even after a failed write, so
// the caller must not use it again whatever the result.
int close_output(zorva_io_stream *stream)
{
    if (!stream)
        return 0;
    if (stream->type == ZORVA_IO_GZIP) {
        // A failed write leaves zlib's error state set; closing may not say so.
        // Asking the position first waits for the writes still being
        // compressed, so that the state is final.
        int err = Z_OK;
        // Holds a copy because the text from gzerror belongs to the gzip handle and is gone once
        // that is closed.
        std::string why;
        if (stream->s.gz) {
            zorva_io_tell(stream);
            const char *text = gzerror(stream->s.gz, &err);
            if (err != Z_OK)
                why = text;
        }
        const bool close_failed = zorva_io_close(stream) < 0; // reported by the stream layer
        if (err != Z_OK)
            return zorva_errorf(ZORVA_EIO, "failed to write output: %s", why.c_str());
        return close_failed ? -1 : 0;
    }
    // An earlier failed flush only shows in the error indicator.
    errno = 0;
    FILE *fp = stream->s.fp;
    bool failed = fp && (std::fflush(fp) != 0 || std::ferror(fp));
    // Closing may change errno, so the value from the flush is kept. If both steps fail, the first
    // error is the one reported.
    int saved_errno = errno;
    if (zorva_io_close(stream) < 0 && !failed) {
        failed = true;
        saved_errno = errno;
    }
    if (failed) {
        // An error indicator left by an earlier write can be set while errno is still 0 here; EIO
        // then stands in, so that the message names a real error.
        errno = saved_errno ? saved_errno : EIO;
        return zorva_errorf(ZORVA_ERRNO, "failed to write output");
    }
    return 0;
}

// The result points either at the map's own name or into buf, so buf must live as long as the
// label is used. Without a map, or for a family the map has no name for, the number itself is
// written: family 42 gives "42". More than seven digits would be cut, not overflow the buffer.
const char *family_label(const zorva_idmap *idmap, zorva_family family, char (&buf)[8])
{
    if (idmap) {
        if (const char *name = zorva_idmap_str(idmap, family))
            return name;
    }
    std::snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(family));
    return buf;
}

void print_version(const char *progname)
{
    std::printf("%s, version %s\n"
                "Copyright (C) 2026 The zorva developers.\n"
                "Licensed under the terms in the file COPYING of the source distribution.\n"
                "\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n"
                "\n"
                "Report bugs to the zorva issue tracker.\n",
                progname, zorva_programs_version);
}

void add_general_options(ppopts *opts)
{
    ppopts_add(opts, PPOPTS_HEADER, "", "", "GENERAL OPTIONS:");
    ppopts_add(opts, 'h', "help", "", "Print this message and exit.");
    ppopts_add(opts, 'v', "version", "", "Print version and exit.");
    ppopts_add(opts, 'V', "libversion", "", "Print libzorva version/features and exit.");
}

void add_output_options(ppopts *opts)
{
    ppopts_add(opts, PPOPTS_HEADER, "", "", "OUTPUT OPTIONS:");
    ppopts_add(opts, 'o', "output", "FILE", "Write output to FILE instead of standard output.");
    ppopts_add(opts, 'z', "zoutput", "FILE", "Write gzipped output to FILE (use - for standard output).");
}

void add_prot_thresh_option(ppopts *opts)
{
    ppopts_add(opts, PPOPTS_HEADER, "", "", "PROTEIN CLASSIFICATION OPTIONS:");
    ppopts_add(opts, 'P', "pthresh", "N",
               "Protein threshold level. Allowed values:\n"
               "    0   fixed threshold of 0.0\n"
               "    2   less restrictive\n"
               "    3   more restrictive\n"
               "Default is %d . ",
               default_prot_thresh_level);
}

void add_mask_option(ppopts *opts, const char *sequence_kind, bool masked_by_default)
{
    ppopts_add(opts, 'X', "no-mask", "",
               "Do not mask the low-complexity and tandem-repeat stretches of the %s%s. Masked "
               "letters start no word, so that repeated words do not match those of unrelated "
               "families; the score threshold is still that of the whole length.",
               sequence_kind, masked_by_default ? " (masked by default)" : " (the default)");
}

void add_control_option(ppopts *opts)
{
    ppopts_add(opts, 'C', "no-control", "",
               "Do not correct family scores by a shuffled copy of each sequence. By default, "
               "every family that passes the score threshold is scored again against the same "
               "letters in an order shuffled by the sequence's own content, and keeps only what "
               "it scores beyond that; the difference, which must pass the threshold too, is "
               "the score reported. This keeps families whose words only share the sequence's "
               "composition (transmembrane helices, biased or repeated letters) from being "
               "called.");
}

// Null means only that masking is turned off; a failed setup ends the program here, so callers
// need not tell the two apart.
zorva_masker *program_masker(bool mask)
{
    if (!mask)
        return nullptr;
    zorva_masker *masker = zorva_masker_create(nullptr);
    if (!masker) {
        zorva_perror("cannot set up masking");
        std::exit(1);
    }
    return masker;
}

// The three general options are served here and end the process with status 0. Whatever else
// ppopts_getopt returns, its end marker included, goes back to the caller's own switch.
int next_option(const ppopts *opts, int argc, char **argv, const char *progname, int help_flags)
{
    const int c = ppopts_getopt(opts, argc, const_cast<const char **>(argv));
    switch (c) {
    case 'h':
        print_help(opts, help_flags);
        break;
    case 'v':
        print_version(progname);
        break;
    case 'V':
        zorva_features_print(zorva_io_stdstream(stdout));
        break;
    default:
        return c;
    }
    std::exit(0);
}

// Must come before the other add_ calls, since it initialises opts; the version and usage lines
// then head the help text.
void start_options(ppopts *opts, const char *progname, const char *invocation, const char *operands)
{
    ppopts_init(opts);
    ppopts_add(opts, PPOPTS_TEXT, "", "", "%s, version %s", progname, zorva_programs_version);
    ppopts_add(opts, PPOPTS_TEXT, "", "", "USAGE: %s [options] %s", invocation, operands);
}

void print_help(const ppopts *opts, int help_flags)
{
    ppopts_print(opts, stdout, help_width, help_flags);
}

void require_operands(const ppopts *opts, int help_flags, int argc, int n)
{
    // At this point optind must already stand at the first operand, so the option loop has to be
    // finished. With argc 5 and optind 3 there are two operands, enough for n = 2 but not for n =
    // 3.
    if (argc - optind >= n)
        return;
    print_help(opts, help_flags);
    std::exit(1);
}

void usage_error(const char *message)
{
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
}

// Values beyond the int range arrive clamped from parse_int, so a huge number is accepted as
// INT_MAX while zero and negative ones are refused.
int positive_int_option(const char *arg, const char *message)
{
    int x;
    if (parse_int(arg, &x) != 0 || x < 1)
        usage_error(message);
    return x;
}

int prot_thresh_option(const char *arg)
{
    int level;
    if (parse_prot_thresh_level(arg, &level) != 0)
        usage_error("-P argument must be 0, 2 or 3");
    return level;
}

int orf_thresh_option(const char *arg)
{
    int level;
    if (parse_orf_thresh_level(arg, &level) != 0)
        usage_error("-O argument must be 0, 1 or 2");
    return level;
}

// False means the option is not one of the two output options and is left to the caller. The new
// stream is opened before the old one is given up, and stream must not be null on entry, because
// the replaced one is examined.
bool output_option::handle(int c, const char *path)
{
    if (c != 'o' && c != 'z')
        return false;
    zorva_io_stream *replaced = stream;
    zorva_io_stream *opened = open_write(path, c == 'z' ? ZORVA_IO_GZIP : ZORVA_IO_STDIO);
    if (!opened) {
        zorva_perror(nullptr);
        std::exit(1);
    }
    stream = opened;
    // Standard streams stay open, and when the same stream comes back, closing the replaced one
    // would close the one now in use.
    if (replaced->stdstream || replaced == opened)
        return true;
    if (close_replaced) {
        zorva_io_close(replaced);
    } else {
        // Kept reachable until the process ends.
        static auto *kept = new std::vector<zorva_io_stream *>;
        kept->push_back(replaced);
    }
    return true;
}

// The span refers to argv or to a static array, so it stays valid after the return. Without
// operands it yields the single path "-", which open_read takes as standard input; with argc 5 and
// first 3 it yields the last two arguments.
std::span<const char *const> input_paths(int argc, const char *const *argv, int first)
{
    static const char *const standard_input[] = {"-"};
    if (first >= argc)
        return standard_input;
    return {argv + first, static_cast<size_t>(argc - first)};
}

sequence_file::sequence_file(const char *path) : stream(open_read(path))
{
    // A file that cannot be opened leaves stream null and no iterator is created, so callers have
    // to check stream before reading.
    if (stream)
        iter = zorva_seqiter_create(stream);
}

sequence_file::~sequence_file()
{
    // The iterator was created on the stream, so it goes first. Standard input is left open.
    zorva_seqiter_destroy(iter);
    if (stream && !stream->stdstream)
        zorva_io_close(stream);
}

// The whole argument must be a decimal number: "12x" and the empty string give -1 and leave x
// untouched. Numbers outside the int range are clamped, not refused.
int parse_int(const char *arg, int *x)
{
    if (!*arg)
        return -1;
    char *end;
    const long value = std::strtol(arg, &end, 10);
    // This also catches text without digits, such as "-", because strtol then leaves end at the
    // start of the argument.
    if (*end)
        return -1;
    *x = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return 0;
}

// Level 1 is refused although it lies between accepted values. On failure x keeps its old value.
int parse_prot_thresh_level(const char *arg, int *x)
{
    int level;
    if (parse_int(arg, &level) != 0 || (level != 0 && level != 2 && level != 3))
        return -1;
    *x = level;
    return 0;
}

int parse_orf_thresh_level(const char *arg, int *x)
{
    int level;
    if (parse_int(arg, &level) != 0 || level < 0 || level > 2)
        return -1;
    *x = level;
    return 0;
}

void errhandler_bail(zorva_error_code, const char *, const char *, void *)
{
    static std::atomic_flag bailing = ATOMIC_FLAG_INIT;
    // Per thread, so that only the thread already finishing the output returns early when closing
    // it raises another error.
    static thread_local bool finishing = false;
    // Has to precede the test of bailing: on a nested call that flag is already set by this same
    // thread, which would otherwise pause forever.
    if (finishing)
        return; // finishing the output failed as well: exit regardless
    if (bailing.test_and_set()) {
        // Another thread is ending the process; it must exit alone.
        for (;;)
            pause();
    }
    finishing = true;
    zorva_perror(nullptr);
    {
        // Never cut a write in half, and finish the output exactly once.
        auto lock = lock_output();
        if (bail_output) {
            zorva_io_stream *out = bail_output;
            // Cleared before the close, so that an error raised by closing cannot lead to a second
            // close of the same stream.
            bail_output = nullptr;
            zorva_io_close(out);
        }
        // std::exit does not unwind this scope, so the lock stays held and other threads that
        // honour it cannot write during the exit.
        std::exit(1);
    }
}

// Registers the stream that errhandler_bail closes on a fatal error. Pass null before closing the
// stream elsewhere, or a later failure would close it twice.
void bail_set_output(zorva_io_stream *stream)
{
    auto lock = lock_output();
    bail_output = stream;
}

// The lock lasts as long as the returned object, so it must be kept in a named variable; a
// discarded result unlocks at once.
std::unique_lock<std::recursive_mutex> lock_output()
{
    return std::unique_lock<std::recursive_mutex>(output_mutex);
}

void append_number(std::string &line, unsigned long value)
{
    // An unsigned 64-bit value has at most 20 digits, so the conversion cannot run out of room and
    // its error code is not checked.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof(buf), value).ptr;
    line.append(buf, end);
}

namespace {

// Thousandths of |value| rounded as printf rounds them (to nearest, halfway
// cases to even), computed exactly from the bits: value = m * 2^-shift.
// False for values of 2^52 and above, which the general path writes.
bool thousandths(double value, uint64_t *out)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    if (biased != 0)
        m |= uint64_t{1} << 52;
    // The exponent bias 1023 plus 52 fraction bits make 1075. Subnormal numbers have no implicit
    // leading bit and share the exponent of biased value 1. For 1.5 the shift is 52. Infinities
    // and NaN have the largest biased exponent, so they come out negative and take the general
    // path.
    const int shift = 1075 - (biased != 0 ? biased : 1);
    if (shift <= 0)
        return false;
    // Below 2^-11 the thousandths stay under a half: m * 1000 < 2^63.
    if (shift >= 64) {
        *out = 0;
        return true;
    }
    // m is below 2^53 and 1000 below 2^10, so the product fits in 64 bits.
    const uint64_t x = m * 1000;
    // The quotient holds whole thousandths, and the remainder against half decides the rounding.
    // 0.0625 is 62.5 thousandths: q is 62, an exact tie, and stays even at 62. 0.1875 is 187.5: q
    // is 187, odd, and goes up to 188.
    const uint64_t q = x >> shift, rest = x & ((uint64_t{1} << shift) - 1), half = uint64_t{1} << (shift - 1);
    *out = q + (rest > half || (rest == half && (q & 1)));
    return true;
}

} // namespace

// Appends the value with three decimals, as printf's "%.3f" would.
void append_score(std::string &line, double value)
{
    // The scores' usual range is written from an exact integer: a quarter
    // of the instructions of the general conversion.
    if (uint64_t t; thousandths(value, &t)) {
        char buf[32];
        char *p = buf;
        // Taken from the sign bit, not from a comparison with zero, so that -0.0001 gives "-0.000"
        // as printf does.
        if (std::signbit(value))
            *p++ = '-';
        p = std::to_chars(p, buf + sizeof(buf), t / 1000).ptr;
        // The three digits are written one by one to keep leading zeros: t = 12045 splits into 12
        // and 45 and gives "12.045".
        const unsigned frac = static_cast<unsigned>(t % 1000);
        p[0] = '.';
        p[1] = static_cast<char>('0' + frac / 100);
        p[2] = static_cast<char>('0' + frac / 10 % 10);
        p[3] = static_cast<char>('0' + frac % 10);
        line.append(buf, p + 4);
        return;
    }
    // Fixed notation with a precision is printf's, rounding included; the
    // largest double takes 309 digits before the point.
    char buf[320];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 3);
    if (r.ec == std::errc()) {
        // to_chars writes no terminating NUL, so the end pointer marks the length.
        line.append(buf, r.ptr);
    } else {
        std::snprintf(buf, sizeof(buf), "%.3f", value);
        line += buf;
    }
}

// Cuts the text in place after its first word. Leading blanks and commas are only stepped over, so
// that they do not count as the end of the word; they stay in the buffer. ", ab c" becomes ", ab".
void trim_header(char *s)
{
    // The cast matters because isspace is undefined for negative values, which bytes above 127
    // have where char is signed.
    while (*s && (std::isspace(static_cast<unsigned char>(*s)) || *s == ','))
        ++s;
    if (char *cut = std::strpbrk(s, ", \f\n\r\t\v"))
        *cut = '\0';
}

// The mode is narrowed by the process umask. Parent directories are not created, and an existing
// path fails with EEXIST.
int make_dir(const char *path)
{
    return mkdir(path, 0777);
}

// Fills pc, and dc too unless it is null, in which case only protein classification is set up.
// Returns 0, or a failure once a parameter is null or a classifier cannot be created.
int create_classifiers(protclass_owner &pc, dnaclass_owner *dc, zorva_database *db,
                       zorva_model *model, bool short_read_mode, const zorva_masker *masker,
                       bool shuffle_control)
{
    if (!db)
        return zorva_errorf(ZORVA_EINVAL, "database parameter must not be NULL");
    if (!model)
        return zorva_errorf(ZORVA_EINVAL, "model parameter must not be NULL");
    // Keeping only the best result applies to short reads of DNA; without dc the short-read flag
    // has no effect.
    const bool best_only = dc && short_read_mode;
    zorva_matrix *thresh = zorva_database_protein_threshold(db);
    // The control threshold replaces the ordinary one only if the database has it; otherwise
    // shuffle control runs with the protein threshold.
    if (shuffle_control && zorva_database_control_threshold(db))
        thresh = zorva_database_control_threshold(db);
    pc.reset(zorva_protclass_create(best_only ? ZORVA_PROTCLASS_MAX : ZORVA_PROTCLASS_ALL,
                                    zorva_database_ecurve_forward(db), zorva_database_ecurve_reverse(db),
                                    zorva_model_substitution_matrix(model), zorva_protfilter_threshold,
                                    thresh));
    if (!pc)
        return -1;
    zorva_protclass_set_masker(pc.get(), masker);
    zorva_protclass_set_shuffle_control(pc.get(), shuffle_control);
    if (!dc)
        return 0;
    zorva_matrix *orf_thresh = short_read_mode ? nullptr : zorva_model_orf_threshold(model);
    dc->reset(zorva_dnaclass_create(best_only ? ZORVA_DNACLASS_MAX : ZORVA_DNACLASS_ALL, pc.get(),
                                    zorva_model_codon_scores(model), zorva_orffilter_threshold, orf_thresh));
    if (!*dc) {
        // The caller never gets a protein classifier without the DNA classifier it asked for.
        pc.reset();
        return -1;
    }
    return 0;
}

namespace {

// The stream whose last line a progress bar or text left open, or null.
zorva_io_stream *open_progress_line = nullptr;

} // namespace

// A new label restarts the bar, and a negative percent with it sets the label without drawing. The
// label pointer is stored, not the text, so the string must outlive the later calls. The static
// state is unsynchronised: call from one thread at a time.
void progress(zorva_io_stream *stream, const char *new_label, double percent)
{
    static const char *label = "";
    static double last_percent = -1.0;
    if (new_label) {
        label = new_label;
        last_percent = -1.0;
    }
    if (percent < 0)
        return;
    // Skips redraws that would hardly change the printed decimal, but lets 100 through so that the
    // line is ended. After 100 nothing more is drawn until a new label arrives.
    if (!new_label &&
        (last_percent >= 100 || (std::fabs(percent - last_percent) < 0.05 && percent < 100)))
        return;
    constexpr int cells = 20;
    char bar[cells + 1];
    // Rounds down: 37.5 percent is 7.5 cells and fills 7. The loop bound keeps values above 100
    // within the bar.
    const int filled = static_cast<int>(percent / 100 * cells);
    for (int i = 0; i < cells; ++i)
        bar[i] = i < filled ? '#' : ' ';
    bar[cells] = '\0';
    zorva_io_printf(stream, "\r%s: [%s] %5.1f%%", label, bar, percent);
    if (percent >= 100)
        zorva_io_printf(stream, "\n");
    open_progress_line = percent >= 100 ? nullptr : stream;
    last_percent = percent;
}

// Marks the line on stderr as open whatever was printed, so text that already ends in a newline
// would get an empty line from end_progress_line.
void progress_text(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    open_progress_line = zorva_io_stdstream(stderr);
}

// Call before writing other messages, so that they start on a fresh line. Repeated calls add
// nothing, since the record is cleared.
void end_progress_line()
{
    if (!open_progress_line)
        return;
    zorva_io_printf(open_progress_line, "\n");
    open_progress_line = nullptr;
}
