// Layout of a search tree, shared between the tree unit and its tests (which
// check the shape removals leave and build trees too deep to make by
// insertion). Not installed.
#pragma once

#include "bst.h"

#include <cstddef>

// One allocation per entry: the header, then value_size bytes of value,
// aligned for any type the caller may keep there.
struct alignas(std::max_align_t) bstnode {
    zorva_bst_key key;
    bstnode *parent;
    bstnode *left;
    bstnode *right;

    std::byte *value() { return reinterpret_cast<std::byte *>(this + 1); }
};

struct zorva_bst_s {
    bstnode *root = nullptr;
    size_t size = 0;
    zorva_bst_keytype key_type = ZORVA_BST_UINT;
    size_t value_size = 0;
};

// A detached node holding a copy of the value; null after reporting ZORVA_ENOMEM.
bstnode *bstnode_create(const zorva_bst *tree, zorva_bst_key key, const void *value, bstnode *parent);
