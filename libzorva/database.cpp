#include "database.h"

#include "ecurve_internal.h"
#include "error.h"
#include "error_internal.h"
#include "owner_internal.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <omp.h>
#include <string>
#include <thread>
#include <unistd.h>

struct zorva_database_s {
    zorva_ecurve *fwd = nullptr;
    zorva_ecurve *rev = nullptr;
    zorva_idmap *idmap = nullptr;
    zorva_matrix *prot_thresh = nullptr;
    zorva_matrix *control_thresh = nullptr; // optional
};

namespace {

using database_ptr = owner<zorva_database, zorva_database_destroy>;

// The highest family number the ecurve holds, 0 when it holds no word.
zorva_family largest_family(const zorva_ecurve *ecurve)
{
    const zorva_family *families = ecurve->families;
    return ecurve->suffix_count ? *std::max_element(families, families + ecurve->suffix_count) : 0;
}

// One ecurve file's load. Its report is kept from the handler and saved, so
// that the caller can pass on the one a load in file order would give.
struct ecurve_load {
    zorva_ecurve *ecurve = nullptr;
    zorva_error_report report{};
};

// How the ecurve files come into memory: loaded in a format, or mapped.
struct ecurve_source {
    bool mapped;
    zorva_ecurve_format format;
};

void load_ecurve(ecurve_load &load, ecurve_source source, const char *path, const char *name,
                 int threads)
{
    const bool was_held = zorva_error_hold(true);
    const std::string file = std::string(path) + "/" + name;
    load.ecurve = source.mapped
                      ? zorva_ecurve_map_file(file.c_str(), threads, &zorva_ecurve_default_records)
                      : zorva_ecurve_load_file(source.format, ZORVA_IO_GZIP, nullptr, threads, file.c_str());
    if (!load.ecurve)
        zorva_error_save(&load.report);
    zorva_error_hold(was_held);
}

// Each ecurve file holds a 384 MB prefix table, so the two are read side by
// side, each with half the threads the caller may use (a file that only a
// stream can read takes one). A failure is reported on the calling thread,
// the forward file's first, as if they had been read one after the other.
int load_ecurves(zorva_database *db, const char *path, ecurve_source format)
{
    ecurve_load fwd, rev;
    const int threads = (omp_get_max_threads() + 1) / 2;
    std::thread reverse_reader;
    try {
        reverse_reader = std::thread(load_ecurve, std::ref(rev), format, path, "rev.ecurve", threads);
    } catch (const std::exception &) {
        // No thread to spare: the reverse file follows the forward one below.
    }
    load_ecurve(fwd, format, path, "fwd.ecurve", threads);
    if (reverse_reader.joinable())
        reverse_reader.join();
    else if (fwd.ecurve)
        load_ecurve(rev, format, path, "rev.ecurve", threads);
    db->fwd = fwd.ecurve;
    db->rev = rev.ecurve;
    if (!fwd.ecurve)
        return zorva_error_replay(&fwd.report);
    if (!rev.ecurve)
        return zorva_error_replay(&rev.report);
    return 0;
}


zorva_database *open_database(const char *path, int prot_thresh_level, ecurve_source source)
{
    database_ptr db(new (std::nothrow) zorva_database);
    if (!db) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    if (prot_thresh_level != 0) {
        if (prot_thresh_level != 2 && prot_thresh_level != 3) {
            zorva_errorf(ZORVA_EINVAL, "protein threshold level must be 0, 2, or 3");
            return nullptr;
        }
        db->prot_thresh = zorva_matrix_load(ZORVA_IO_GZIP, "%s/prot_thresh_e%d", path, prot_thresh_level);
        if (!db->prot_thresh)
            return nullptr;
        // Databases calibrated before the shuffle control have none.
        std::string control(path);
        control += "/control_thresh_e";
        control += std::to_string(prot_thresh_level);
        if (access(control.c_str(), F_OK) == 0 &&
            !(db->control_thresh = zorva_matrix_load(ZORVA_IO_GZIP, "%s", control.c_str())))
            return nullptr;
    }
    if (!(db->idmap = zorva_idmap_load(ZORVA_IO_GZIP, "%s/idmap", path)))
        return nullptr;
    if (load_ecurves(db.get(), path, source) != 0)
        return nullptr;

    // Results are printed by name: a family the map does not know would index
    // past its names.
    const zorva_family largest = std::max(largest_family(db->fwd), largest_family(db->rev));
    if (largest >= zorva_idmap_size(db->idmap) && (db->fwd->suffix_count || db->rev->suffix_count)) {
        zorva_errorf(ZORVA_EINVAL, "family %u not in idmap", static_cast<unsigned>(largest));
        return nullptr;
    }
    return db.release();
}

} // namespace

zorva_database *zorva_database_load(const char *path, int prot_thresh_level, zorva_ecurve_format format)
{
    return open_database(path, prot_thresh_level, {false, format});
}

zorva_database *zorva_database_map(const char *path, int prot_thresh_level)
{
    return open_database(path, prot_thresh_level, {true, ZORVA_ECURVE_BINARY});
}

void zorva_database_destroy(zorva_database *db)
{
    if (!db)
        return;
    zorva_idmap_destroy(db->idmap);
    zorva_ecurve_destroy(db->fwd);
    zorva_ecurve_destroy(db->rev);
    zorva_matrix_destroy(db->prot_thresh);
    zorva_matrix_destroy(db->control_thresh);
    delete db;
}

zorva_ecurve *zorva_database_ecurve_forward(const zorva_database *db)
{
    if (!db) {
        zorva_errorf(ZORVA_EINVAL, "database parameter must not be NULL");
        return nullptr;
    }
    return db->fwd;
}

zorva_ecurve *zorva_database_ecurve_reverse(const zorva_database *db)
{
    if (!db) {
        zorva_errorf(ZORVA_EINVAL, "database parameter must not be NULL");
        return nullptr;
    }
    return db->rev;
}

zorva_idmap *zorva_database_idmap(const zorva_database *db)
{
    if (!db) {
        zorva_errorf(ZORVA_EINVAL, "database parameter must not be NULL");
        return nullptr;
    }
    return db->idmap;
}

zorva_matrix *zorva_database_protein_threshold(const zorva_database *db)
{
    if (!db) {
        zorva_errorf(ZORVA_EINVAL, "database parameter must not be NULL");
        return nullptr;
    }
    return db->prot_thresh;
}

zorva_matrix *zorva_database_control_threshold(const zorva_database *db)
{
    if (!db) {
        zorva_errorf(ZORVA_EINVAL, "database parameter must not be NULL");
        return nullptr;
    }
    return db->control_thresh;
}
