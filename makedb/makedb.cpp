// zorva-makedb: builds a database directory from a model and a FASTA/FASTQ
// file of proteins whose headers begin with their family name, and
// calibrates its protein thresholds; or only re-calibrates a database.
#include "build_ecurves.h"
#include "calib.h"
#include "model_files.h"

#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/io.h"
#include "libzorva/owner_internal.h"
#include "tools/common.h"
#include "tools/ppopts.h"
#include "tools/staged_dir.h"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr const char *progname = "zorva-makedb";
enum { MODELDIR, SOURCEFILE, DESTDIR, ARGC };

void make_opts(ppopts *o, const char *invocation)
{
    start_options(o, progname, invocation, "MODELDIR SOURCEFILE DESTDIR");
    ppopts_add(o, PPOPTS_TEXT, "", "",
               "Builds a Zorva database from the model in MODELDIR and a FASTA/FASTQ         "
               "formatted SOURCEFILE and stores it in DESTDIR.");
    add_general_options(o);
    ppopts_add(o, 'n', "no-calib", "", "Do not calibrate created database.");
    ppopts_add(o, 'c', "calib", "", "Re-calibrate existing database (SOURCEFILE will be ignored).");
    ppopts_add(o, 'S', "sparse", "",
               "Keep only the words that have a word of their own family beside them in sorted "
               "order (by default every word that belongs to a single family is kept). Such a "
               "database is smaller in memory but finds less: a family of one or two proteins "
               "keeps hardly any word.");
    ppopts_add(o, 'a', "all-words", "", "Keep every word that belongs to a single family (the default; the last of -a and -S counts).");
    ppopts_add(o, 'r', "seed", "SEED",
               "Seed of the calibration's random sequences: the same seed gives the same thresholds on any "
               "number of threads (Default: from the clock, printed when calibration ends).");
    ppopts_add(o, 's', "sequences", "N",
               "Random sequences of length 2048 that calibration classifies; each shorter length gets as "
               "many letters (Default: 200000). Fewer calibrate faster and less exactly.");
    ppopts_add(o, 't', "threads", "N", "Number of threads of the word collection, the store and the calibration (Default: all processors).");
    ppopts_add(o, 'u', "uncompressed", "",
               "Store the two ecurve files uncompressed (about 1.8 times the size), so that "
               "zorva-dna and zorva-prot can map them with -M.");
}

// The calibration seed: any int of at least 0, so that every seed the clock
// gives can be given back.
uint64_t seed_option(const char *arg)
{
    int x;
    if (parse_int(arg, &x) != 0 || x < 0)
        usage_error("-r requires an integer of at least 0");
    return static_cast<uint64_t>(x);
}

// Writes info.txt into outdir, to become shown_outdir/info.txt. 0, or -1
// after a report.
int write_db_info(const char *outdir, const char *infile, const char *shown_outdir)
{
    zorva_io_stream *out = zorva_io_open("w", ZORVA_IO_STDIO, "%s/info.txt", outdir);
    if (!out)
        return -1;
    const std::time_t now = std::time(nullptr);
    const bool written = zorva_io_printf(out, "version:    %s\n", zorva_programs_version) >= 0 &&
                         zorva_io_printf(out, "created:    %s", std::ctime(&now)) >= 0 &&
                         zorva_io_printf(out, "input file: %s\n", infile) >= 0;
    if (zorva_io_close(out) != 0 || !written)
        return zorva_errorf(ZORVA_EIO, "failed to write %s/info.txt", shown_outdir);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ppopts opts;
    make_opts(&opts, argv[0]);
    bool calibrate_db = true, calib_only = false;
    calib_settings calibration;
    word_filter filter = word_filter::none;
    zorva_io_type ecurve_type = ZORVA_IO_GZIP;
    int c;
    while ((c = next_option(&opts, argc, argv, progname, 0)) != -1) {
        switch (c) {
        case 'n': calibrate_db = false; break;
        case 'c': calib_only = true; break;
        case 'a': filter = word_filter::none; break;
        case 'S': filter = word_filter::neighbours; break;
        case 'r': calibration.seed = seed_option(optarg); break;
        case 's':
            calibration.longest_sequences =
                static_cast<size_t>(positive_int_option(optarg, "-s requires a positive integer"));
            break;
        case 't':
            calibration.threads = positive_int_option(optarg, "-t requires a positive integer");
            // The word collection and the store size their teams from OpenMP's limit.
            omp_set_num_threads(calibration.threads);
            break;
        case 'u': ecurve_type = ZORVA_IO_STDIO; break;
        default:
            return 1;
        }
    }
    require_operands(&opts, 0, argc, ARGC);
    const char *modeldir = argv[optind + MODELDIR];
    const char *infile = argv[optind + SOURCEFILE];
    const char *outdir = argv[optind + DESTDIR];

    char alphabet[ZORVA_ALPHABET_SIZE + 1];
    if (load_alphabet(modeldir, alphabet) != 0) {
        zorva_perror("error loading model");
        return 1;
    }

    // Everything is written into a new directory beside DESTDIR, which
    // replaces DESTDIR only once complete: a failure leaves an existing
    // database as it was. Re-calibrating starts from links to its files but
    // the thresholds, which it writes anew.
    staged_dir db(outdir);
    const auto fail = [&](const char *what) {
        end_progress_line();
        db.name_destination_in_report();
        zorva_perror("%s", what);
        return 1;
    };
    if (db.create(calib_only ? outdir : nullptr,
                  {calib_threshold_files[0], calib_threshold_files[1], calib_threshold_files[2],
                   calib_threshold_files[3]}) != 0)
        return fail("error creating database");
    if (!calib_only) {
        owner<zorva_idmap, zorva_idmap_destroy> idmap(zorva_idmap_create());
        if (!idmap) {
            zorva_perror(nullptr);
            return 1;
        }
        std::vector<family_counts> counts;
        if (build_ecurves(infile, db.path(), alphabet, idmap.get(), filter, &counts, ecurve_type, outdir) != 0)
            return fail("error building ecurves");
        if (zorva_idmap_store(idmap.get(), ZORVA_IO_GZIP, "%s/idmap", db.path()) != 0)
            return fail("error storing idmap");
        if (store_family_counts(db.path(), idmap.get(), counts) != 0)
            return fail("error storing family counts");
        idmap.reset();
        end_progress_line();
        print_family_summary(stderr, counts);
        if (write_db_info(db.path(), infile, outdir) != 0)
            return fail("error writing database info");
    }
    // Without calibration a database has no thresholds: none of an earlier
    // database may pass for its own.
    if ((calibrate_db || calib_only) && calib_with(alphabet, db.path(), modeldir, calibration) != 0)
        return fail("error while calibrating");
    if (db.commit() != 0)
        return fail("error storing database");
    return 0;
}
