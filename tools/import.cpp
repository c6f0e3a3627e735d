// zorva-export / zorva-import: convert a database directory to one portable
// text file and back. One source, built twice: ZORVA_EXPORT_BUILD selects the
// export direction.
//
// The export file is the concatenation of what the library's text writers
// produce: both threshold matrices, the family map, the forward and the
// reverse ecurve in plain text, then the lines of info.txt. Each reader
// consumes exactly its own section, so import reads them back in order.
#include "common.h"
#include "ppopts.h"
#include "staged_dir.h"

#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/features.h"
#include "libzorva/idmap.h"
#include "libzorva/io.h"
#include "libzorva/matrix.h"

#include <cstdio>
#include <cstdlib>

namespace {

#if ZORVA_EXPORT_BUILD
constexpr const char *progname = "zorva-export";
#else
constexpr const char *progname = "zorva-import";
#endif

// Positional arguments, relative to the first one after the options.
enum nonopt_args { SRC = 0, DEST = 1, ARGC = 2 };

constexpr const char *threshold_files[] = {"prot_thresh_e2", "prot_thresh_e3"};

struct ecurve_section {
    const char *file;
    const char *failure;
};

zorva_io_stream *progress_stream;

void show_progress(double percent)
{
    progress(progress_stream, nullptr, percent);
}

// The database being imported, written beside DESTDIR until complete.
const staged_dir *staging = nullptr;

[[noreturn]] void fail(const char *what)
{
    end_progress_line();
    if (staging)
        staging->name_destination_in_report();
    zorva_perror("%s", what);
    std::exit(1); // an unfinished import is removed at exit
}

// The text writers return -1 on a failed write without reporting it; clear
// the error state first so that such a failure can still be told apart from
// one the library did report.
template <class Write>
bool write_checked(Write write)
{
    zorva_error(ZORVA_SUCCESS);
    if (write() == 0)
        return true;
    if (zorva_errno == ZORVA_SUCCESS)
        zorva_errorf(ZORVA_EIO, "failed to write output");
    return false;
}

// Copies every remaining line of in to out as it is. 0 at the end of in, or
// -1 after an error report.
int copy_lines(zorva_io_stream *in, zorva_io_stream *out)
{
    line_buffer buf;
    int rc = 0;
    while (buf.read(in) >= 0) {
        if (*buf.line && zorva_io_printf(out, "%s", buf.line) <= 0) {
            rc = zorva_errorf(ZORVA_EIO, "failed to write output");
            break;
        }
    }
    if (rc == 0 && zorva_errno != ZORVA_SUCCESS)
        rc = -1; // the read failed; the stream layer has said why
    return rc;
}

void status(const char *dir, const char *file)
{
    std::fprintf(stderr, "%s %s/%s\n", ZORVA_EXPORT_BUILD ? "exporting" : "importing", dir, file);
}

void make_opts(ppopts *opts, const char *invocation)
{
#if ZORVA_EXPORT_BUILD
    start_options(opts, progname, invocation, "SRCDIR DEST");
    ppopts_add(opts, PPOPTS_TEXT, "", "", "Export database from SRCDIR to DEST.");
#else
    start_options(opts, progname, invocation, "SRC DESTDIR");
    ppopts_add(opts, PPOPTS_TEXT, "", "", "Import database from SRC to DESTDIR.");
#endif
    add_general_options(opts);
#if ZORVA_EXPORT_BUILD
    if (zorva_features_zlib())
        ppopts_add(opts, 'n', "nocompress", "", "Store without gzip compression.");
#else
    ppopts_add(opts, 'u', "uncompressed", "",
               "Store the two ecurve files uncompressed (about 1.8 times the size), so that "
               "zorva-dna and zorva-prot can map them with -M.");
#endif
}

#if ZORVA_EXPORT_BUILD

void export_database(const char *srcdir, const char *dest, zorva_io_type type)
{
    zorva_io_stream *out = open_write(dest, type);
    if (!out) {
        zorva_perror("error opening %s", dest);
        std::exit(1);
    }

    for (const char *file : threshold_files) {
        status(srcdir, file);
        owner<zorva_matrix, zorva_matrix_destroy> m(zorva_matrix_load(ZORVA_IO_GZIP, "%s/%s", srcdir, file));
        if (!m || !write_checked([&] { return zorva_matrix_stores(m.get(), out); }))
            fail("error exporting matrix");
    }

    status(srcdir, "idmap");
    owner<zorva_idmap, zorva_idmap_destroy> map(zorva_idmap_load(ZORVA_IO_GZIP, "%s/idmap", srcdir));
    if (!map || !write_checked([&] { return zorva_idmap_stores(map.get(), out); }))
        fail("error exporting idmap");

    for (const ecurve_section &section : {ecurve_section{"fwd.ecurve", "error exporting forward ecurve"},
                                          ecurve_section{"rev.ecurve", "error exporting reverse ecurve"}}) {
        status(srcdir, section.file);
        progress(progress_stream, "Loading", -1);
        owner<zorva_ecurve, zorva_ecurve_destroy> ec(zorva_ecurve_loadp(
            ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, show_progress, "%s/%s", srcdir, section.file));
        if (!ec)
            fail(section.failure);
        progress(progress_stream, "Storing", -1);
        if (!write_checked([&] { return zorva_ecurve_storeps(ec.get(), ZORVA_ECURVE_PLAIN, show_progress, out); }))
            fail(section.failure);
    }

    // A database without info.txt exports an empty last section.
    status(srcdir, "info.txt");
    if (owner<zorva_io_stream, zorva_io_close> info{zorva_io_open("r", ZORVA_IO_GZIP, "%s/info.txt", srcdir)}) {
        if (copy_lines(info.get(), out) != 0)
            fail("error exporting info.txt");
    }

    if (close_output(out) != 0) {
        zorva_perror("error writing %s", dest);
        std::exit(1);
    }
}

#else

// Writes one file of the database directory through write(stream) and
// checks that all of it reached the disk.
template <class Write>
bool store_file(const char *dir, const char *file, zorva_io_type type, Write write)
{
    owner<zorva_io_stream, zorva_io_close> stream(zorva_io_open("w", type, "%s/%s", dir, file));
    if (!stream || !write_checked([&] { return write(stream.get()); }))
        return false;
    return close_output(stream.release()) == 0;
}

void import_database(const char *src, const char *destdir, zorva_io_type ecurve_type)
{
    // Every file goes into a new directory beside DESTDIR, which replaces
    // DESTDIR only once complete: an export file cut short or a full disk
    // leaves an existing database as it was.
    staged_dir db(destdir);
    staging = &db;
    if (db.create() != 0)
        fail("error creating database");
    zorva_io_stream *in = open_read(src);
    if (!in) {
        zorva_perror("error opening %s", src);
        std::exit(1);
    }

    for (const char *file : threshold_files) {
        status(destdir, file);
        owner<zorva_matrix, zorva_matrix_destroy> m(zorva_matrix_loads(in));
        if (!m || !store_file(db.path(), file, ZORVA_IO_GZIP,
                              [&](zorva_io_stream *s) { return zorva_matrix_stores(m.get(), s); }))
            fail("error importing matrix");
    }

    status(destdir, "idmap");
    owner<zorva_idmap, zorva_idmap_destroy> map(zorva_idmap_loads(in));
    if (!map || !store_file(db.path(), "idmap", ZORVA_IO_GZIP,
                            [&](zorva_io_stream *s) { return zorva_idmap_stores(map.get(), s); }))
        fail("error importing idmap");

    for (const ecurve_section &section : {ecurve_section{"fwd.ecurve", "error importing forward ecurve"},
                                          ecurve_section{"rev.ecurve", "error importing reverse ecurve"}}) {
        status(destdir, section.file);
        progress(progress_stream, "Loading", -1);
        owner<zorva_ecurve, zorva_ecurve_destroy> ec(zorva_ecurve_loadps(ZORVA_ECURVE_PLAIN, show_progress, in));
        if (!ec)
            fail(section.failure);
        progress(progress_stream, "Storing", -1);
        // The library's path form chooses the compression level that suits
        // the table, and checks the close.
        if (zorva_ecurve_storep(ec.get(), ZORVA_ECURVE_BINARY, ecurve_type, show_progress, "%s/%s", db.path(),
                                section.file) != 0)
            fail(section.failure);
    }

    status(destdir, "info.txt");
    if (!store_file(db.path(), "info.txt", ZORVA_IO_STDIO,
                    [&](zorva_io_stream *s) { return copy_lines(in, s); }))
        fail("error importing info.txt");

    if (!in->stdstream)
        zorva_io_close(in);
    if (db.commit() != 0)
        fail("error storing database");
    staging = nullptr;
}

#endif

} // namespace

int main(int argc, char **argv)
{
    ppopts opts;
    make_opts(&opts, argv[0]);
    progress_stream = zorva_io_stdstream(stderr);
    [[maybe_unused]] zorva_io_type export_type = ZORVA_IO_GZIP;
    [[maybe_unused]] zorva_io_type ecurve_type = ZORVA_IO_GZIP;

    int c;
    while ((c = next_option(&opts, argc, argv, progname, 0)) != -1) {
        switch (c) {
#if ZORVA_EXPORT_BUILD
        case 'n':
            export_type = ZORVA_IO_STDIO;
            break;
#else
        case 'u':
            ecurve_type = ZORVA_IO_STDIO;
            break;
#endif
        default:
            return 1;
        }
    }
    require_operands(&opts, 0, argc, ARGC);
    const char *const *positional = argv + optind;
#if ZORVA_EXPORT_BUILD
    export_database(positional[SRC], positional[DEST], export_type);
#else
    import_database(positional[SRC], positional[DEST], ecurve_type);
#endif
    return 0;
}
