/*
 * Binary search tree: an ordered map from unsigned integers or packed words
 * to fixed-size values, never rebalanced.
 *
 * The tree owns its entries; a value is owned only as bytes, so whatever it
 * points to is the caller's to free (typically with zorva_bst_map before
 * zorva_bst_destroy). Values go in and come out as byte copies. An iterator
 * borrows its tree, which must outlive it and stay unchanged while it is used.
 *
 * Thread safety: none; one thread at a time per tree and its iterators.
 * Trees on different threads are independent.
 */
#ifndef ZORVA_BST_H
#define ZORVA_BST_H

#include "common.h"
#include "word.h"

ZORVA_BEGIN_DECLS

typedef enum zorva_bst_keytype {
    ZORVA_BST_UINT = 0, /* keys compared as unsigned integers */
    ZORVA_BST_WORD = 1  /* keys compared as words: prefix, then suffix */
} zorva_bst_keytype;

/* A tree reads only the member its key type names, but stores and hands
 * back the whole union. */
union zorva_bst_key {
    uintmax_t uint;
    struct zorva_word word;
};

/* Returned, never reported. */
enum {
    ZORVA_BST_KEY_NOT_FOUND = -404,
    ZORVA_BST_KEY_EXISTS = -403
};

typedef struct zorva_bst_s zorva_bst;
typedef struct zorva_bstiter_s zorva_bstiter;

/* Called by zorva_bst_map with each key and a pointer to its stored value,
 * which it may change. It must not insert into or remove from the tree. */
typedef void zorva_bst_map_fn(union zorva_bst_key key, void *value, void *opaque);

/* New empty tree for values of value_size bytes; null after reporting
 * ZORVA_ENOMEM. */
ZORVA_API zorva_bst *zorva_bst_create(zorva_bst_keytype key_type, size_t value_size);
/* Frees every entry and the tree; null is accepted. */
ZORVA_API void zorva_bst_destroy(zorva_bst *tree);
/* 1 when the tree has no entries, else 0. */
ZORVA_API int zorva_bst_isempty(const zorva_bst *tree);
ZORVA_API size_t zorva_bst_size(const zorva_bst *tree);

/* 0 when added; ZORVA_BST_KEY_EXISTS (stored value unchanged) when present;
 * -1 after reporting ZORVA_ENOMEM. */
ZORVA_API int zorva_bst_insert(zorva_bst *tree, union zorva_bst_key key, const void *value);
/* As insert, but overwrites the value of a present key and returns 0. */
ZORVA_API int zorva_bst_update(zorva_bst *tree, union zorva_bst_key key, const void *value);
/* 0 with the value copied out; ZORVA_BST_KEY_NOT_FOUND (value untouched). */
ZORVA_API int zorva_bst_get(const zorva_bst *tree, union zorva_bst_key key, void *value);
/* 0 with the entry taken out and its value copied out; ZORVA_BST_KEY_NOT_FOUND. */
ZORVA_API int zorva_bst_remove(zorva_bst *tree, union zorva_bst_key key, void *value);
/* Calls fn once per entry in ascending key order. */
ZORVA_API void zorva_bst_map(zorva_bst *tree, zorva_bst_map_fn *fn, void *opaque);

/* New iterator on the smallest key; null after reporting ZORVA_ENOMEM. */
ZORVA_API zorva_bstiter *zorva_bstiter_create(const zorva_bst *tree);
/* 0 with the next entry's key and value copied out, in ascending key order;
 * 1 when exhausted (outputs untouched). */
ZORVA_API int zorva_bstiter_next(zorva_bstiter *iter, union zorva_bst_key *key, void *value);
/* Frees the iterator only; null is accepted. */
ZORVA_API void zorva_bstiter_destroy(zorva_bstiter *iter);

ZORVA_END_DECLS

#endif
