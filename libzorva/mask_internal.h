// The masker's internals, reachable for tests. Not installed.
#pragma once

#include "mask.h"

#include <cstddef>

// The positions whose emission rows the masker builds at a time.
inline constexpr size_t zorva_mask_block_positions = 4096;

// zorva_masker_mask with the emission rows built `block` positions (at least
// 1) at a time: every block gives the same letters.
size_t zorva_masker_mask_blocked(const zorva_masker *masker, char *seq, size_t len, size_t block);
