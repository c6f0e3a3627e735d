/*
 * Several sequences classified in one call, for the DNA classifier's ORFs:
 * the lookups of their words run on from one sequence into the next instead
 * of starting afresh for each. Not installed.
 *
 * Thread safety: as for protclass.h.
 */
#ifndef ZORVA_PROTCLASS_INTERNAL_H
#define ZORVA_PROTCLASS_INTERNAL_H

#include "protclass.h"

#include <cstddef>
#include <span>

// Receives the results of sequence i, which are overwritten by the next
// sequence's. 0 goes on; anything else ends the classification, which
// returns it.
using zorva_protclass_done = int(size_t i, const zorva_list *results, void *arg);

// Classifies seqs in order, each exactly as zorva_protclass_classify would,
// into *results (created when null, emptied for each sequence), and calls
// done after each. 0, -1 after reporting an error, or what done returned.
// Under the shuffle control the shuffles are scored after the sequences'
// raw scores: the filter meets each sequence's calls in the same order as
// when it is classified alone, but the calls for the raw scores of the
// sequences after it come in between (those of all of them when done stops
// the classification early).
int zorva_protclass_classify_each(const zorva_protclass *pc, std::span<const char *const> seqs,
                                  zorva_list **results, zorva_protclass_done *done, void *done_arg);

#endif
