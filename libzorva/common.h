/*
 * Shared scalar types and declaration macros of libzorva-2.
 *
 * Every public header of the library includes this one. The headers compile
 * as C11 and as C++; everything they declare has C linkage.
 */
#ifndef ZORVA_COMMON_H
#define ZORVA_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZORVA_BEGIN_DECLS extern "C" {
#define ZORVA_END_DECLS }
#else
#define ZORVA_BEGIN_DECLS
#define ZORVA_END_DECLS
#endif

/* Marks a function as part of the exported API. */
#if defined(ZORVA_BUILDING)
#define ZORVA_API __attribute__((visibility("default")))
#else
#define ZORVA_API
#endif

/* printf-style format checking for variadic functions. */
#define ZORVA_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

ZORVA_BEGIN_DECLS

/* An amino acid's position in the alphabet, 0 to 19; -1 for a character outside it. */
typedef int zorva_amino;
/* The first 6 letters of a word as a base-20 number, below 64,000,000. */
typedef uint32_t zorva_prefix;
/* The last 12 letters of a word, 5 bits each in the low 60 bits. */
typedef uint64_t zorva_suffix;
/* A family number, 0 to 65,533; 65,535 marks a failed lookup. */
typedef uint16_t zorva_family;

ZORVA_END_DECLS

#endif
