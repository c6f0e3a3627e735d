/*
 * Family identifier map: family names to compact family numbers and back.
 *
 * A name's number is the order in which it was first added (0, 1, ...); at
 * most ZORVA_IDMAP_CAPACITY names fit. The map owns copies of its names; the
 * strings handed out stay valid until the map is destroyed. Adding names
 * needs exclusive access; a map that is only read may be shared by any number
 * of threads.
 */
#ifndef ZORVA_IDMAP_H
#define ZORVA_IDMAP_H

#include "common.h"
#include "io.h"

#include <stdarg.h>

/* Most names a map holds: family numbers run from 0 to 65533. */
#define ZORVA_IDMAP_CAPACITY 65534
/* What zorva_idmap_family returns on failure. */
#define ZORVA_IDMAP_NONE ((zorva_family)65535)

ZORVA_BEGIN_DECLS

typedef struct zorva_idmap_s zorva_idmap;

/* A new empty map, or null after reporting ZORVA_ENOMEM. */
ZORVA_API zorva_idmap *zorva_idmap_create(void);

/* Frees every name and the map; null is accepted. */
ZORVA_API void zorva_idmap_destroy(zorva_idmap *map);

/* The family number of name (compared byte for byte), adding it when new.
 * ZORVA_IDMAP_NONE after reporting ZORVA_ENOENT ("idmap exhausted") when the
 * map is full, or ZORVA_ENOMEM. */
ZORVA_API zorva_family zorva_idmap_family(zorva_idmap *map, const char *name);

/* The name of a family number, owned by the map; null for a number that is
 * not in the map (nothing is reported). */
ZORVA_API const char *zorva_idmap_str(const zorva_idmap *map, zorva_family family);

/* Number of names stored; family numbers below it are in the map. */
ZORVA_API size_t zorva_idmap_size(const zorva_idmap *map);

/* Reads a map: a line "[n]", then n lines of one name each. Null on failure. */
ZORVA_API zorva_idmap *zorva_idmap_loads(zorva_io_stream *stream);
/* Opens the formatted path for reading with the given type, loads, closes. */
ZORVA_API zorva_idmap *zorva_idmap_load(zorva_io_type type, const char *fmt, ...) ZORVA_PRINTF(2, 3);
ZORVA_API zorva_idmap *zorva_idmap_loadv(zorva_io_type type, const char *fmt, va_list ap)
    ZORVA_PRINTF(2, 0);

/* Writes the map in the format zorva_idmap_loads reads; 0, or -1 when a write
 * failed (nothing is reported). */
ZORVA_API int zorva_idmap_stores(const zorva_idmap *map, zorva_io_stream *stream);
/* Opens the formatted path for writing with the given type, stores, closes;
 * -1 also when the path cannot be opened or closing it fails. */
ZORVA_API int zorva_idmap_store(const zorva_idmap *map, zorva_io_type type, const char *fmt, ...)
    ZORVA_PRINTF(3, 4);
ZORVA_API int zorva_idmap_storev(const zorva_idmap *map, zorva_io_type type, const char *fmt,
                                 va_list ap) ZORVA_PRINTF(3, 0);

ZORVA_END_DECLS

#endif
