/*
 * Database directory: the forward and reverse ecurves, the family map and the
 * protein score thresholds learned from a set of family-labelled sequences.
 *
 * zorva_database_load reads a whole directory in one call; every file may be
 * plain or gzip-compressed. The database owns what it loaded, and the
 * accessors lend it out until zorva_database_destroy. A loaded database is
 * only read: any number of threads may share it without locking.
 */
#ifndef ZORVA_DATABASE_H
#define ZORVA_DATABASE_H

#include "common.h"
#include "ecurve.h"
#include "ecurve_storage.h"
#include "idmap.h"
#include "matrix.h"

ZORVA_BEGIN_DECLS

typedef struct zorva_database_s zorva_database;

/* Loads the directory at path: "idmap", "fwd.ecurve" and "rev.ecurve" in the
 * given ecurve format, and at protein threshold level 2 or 3 also
 * "prot_thresh_e2" or "prot_thresh_e3" and, if present, "control_thresh_e2"
 * or "control_thresh_e3" (level 0 loads no thresholds).
 * Null after reporting an error; nothing is left behind. */
ZORVA_API zorva_database *zorva_database_load(const char *path, int prot_thresh_level,
                                              zorva_ecurve_format format);

/* As zorva_database_load in the binary format, but with the two ecurve files
 * mapped (zorva_ecurve_mmap): they must be uncompressed, and processes that
 * map the same files share one copy of them through the page cache. A file
 * whose table was checked once is not read whole again while it stays
 * unchanged: a record private to the user in /dev/shm (gone at restart)
 * remembers it, for files unchanged for two seconds before the check. */
ZORVA_API zorva_database *zorva_database_map(const char *path, int prot_thresh_level);

/* Frees the database and everything it owns; null is accepted. */
ZORVA_API void zorva_database_destroy(zorva_database *db);

/* The parts of a database, owned by it. Each reports ZORVA_EINVAL and returns
 * null when db is null. */
ZORVA_API zorva_ecurve *zorva_database_ecurve_forward(const zorva_database *db);
ZORVA_API zorva_ecurve *zorva_database_ecurve_reverse(const zorva_database *db);
ZORVA_API zorva_idmap *zorva_database_idmap(const zorva_database *db);
/* Null without report when the database was loaded at level 0. */
ZORVA_API zorva_matrix *zorva_database_protein_threshold(const zorva_database *db);
/* The thresholds of the same level calibrated for the scores of the shuffle
 * control (zorva_protclass_set_shuffle_control), from "control_thresh_e2" or
 * "control_thresh_e3" when the database has that file; null without report
 * when it has not (databases calibrated before the control; the protein
 * thresholds are then the stricter choice) or at level 0. */
ZORVA_API zorva_matrix *zorva_database_control_threshold(const zorva_database *db);

ZORVA_END_DECLS

#endif
