/*
 * Growable list of fixed-size values.
 *
 * Values are opaque blocks of the size fixed at creation, copied in and out
 * by value; a negative index counts from the end (-1 is the last value). The
 * list owns its storage, not anything a value may point to. The caller that
 * creates a list destroys it.
 *
 * Every operation that stores or fetches values has a checked twin (_safe)
 * that also takes the caller's value size (0 skips the check) and returns 1
 * instead of -1 on any failure.
 *
 * Thread safety: none; one thread at a time may modify a list, several may
 * read one that nobody modifies.
 */
#ifndef ZORVA_LIST_H
#define ZORVA_LIST_H

#include "common.h"

ZORVA_BEGIN_DECLS

typedef struct zorva_list_s zorva_list;

/* Called by zorva_list_map with a pointer to each value, which it may change. */
typedef void zorva_list_map_fn(void *value, void *opaque);

/* New empty list for values of value_size bytes (non-zero), or null. */
ZORVA_API zorva_list *zorva_list_create(size_t value_size);
/* Frees the list and its storage; null is accepted. */
ZORVA_API void zorva_list_destroy(zorva_list *list);
/* Empties the list, keeping its storage for reuse. */
ZORVA_API void zorva_list_clear(zorva_list *list);

ZORVA_API int zorva_list_get(const zorva_list *list, int32_t index, void *value);
ZORVA_API int zorva_list_set(zorva_list *list, int32_t index, const void *value);
ZORVA_API int zorva_list_append(zorva_list *list, const void *value);
/* Appends n values from a packed array. */
ZORVA_API int zorva_list_extend(zorva_list *list, const void *values, int32_t n);
/* Appends all values of src, which may be list itself. */
ZORVA_API int zorva_list_add(zorva_list *list, const zorva_list *src);
/* Removes the last value and copies it out. Returns -1 with ZORVA_ENOMEM when
 * the storage could not be shrunk afterwards, although the value was removed. */
ZORVA_API int zorva_list_pop(zorva_list *list, void *value);
/* Copies as many bytes of the values as fit into buf; returns the number of
 * bytes all values take, whatever was copied. */
ZORVA_API size_t zorva_list_get_all(const zorva_list *list, void *buf, size_t buf_size);
ZORVA_API int32_t zorva_list_size(const zorva_list *list);
/* Calls fn for each value in index order; the size is read again before each call. */
ZORVA_API void zorva_list_map(zorva_list *list, zorva_list_map_fn *fn, void *opaque);
/* 0 when value_size is 0 or the list's value size; else reports and returns -1. */
ZORVA_API int zorva_list_check_value_size(const zorva_list *list, size_t value_size);

ZORVA_API int zorva_list_get_safe(const zorva_list *list, int32_t index, void *value, size_t value_size);
ZORVA_API int zorva_list_set_safe(zorva_list *list, int32_t index, const void *value, size_t value_size);
ZORVA_API int zorva_list_append_safe(zorva_list *list, const void *value, size_t value_size);
ZORVA_API int zorva_list_extend_safe(zorva_list *list, const void *values, int32_t n, size_t value_size);
ZORVA_API int zorva_list_pop_safe(zorva_list *list, void *value, size_t value_size);
/* 0 when the value size check fails, else as zorva_list_get_all. */
ZORVA_API size_t zorva_list_get_all_safe(const zorva_list *list, void *buf, size_t buf_size,
                                         size_t value_size);

ZORVA_END_DECLS

#endif
