#include "bst_internal.h"

#include "error.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

struct zorva_bstiter_s {
    const zorva_bst *tree;
    bstnode *cur; // returned next; null when exhausted
};

namespace {

// Which side a removal with two children takes its replacement from
// alternates across all trees of the process. Set means "predecessor"; it is
// flipped before being read, so the first such removal takes the successor.
std::atomic<unsigned char> del_from_left{1};

void copy_value(void *dst, const void *src, size_t n)
{
    if (n > 0)
        std::memcpy(dst, src, n);
}

int cmp_keys(const zorva_bst *tree, const zorva_bst_key &a, const zorva_bst_key &b)
{
    switch (tree->key_type) {
    case ZORVA_BST_UINT:
        return a.uint == b.uint ? 0 : a.uint < b.uint ? -1 : 1;
    case ZORVA_BST_WORD:
        return zorva_word_cmp(&a.word, &b.word);
    }
    return zorva_errorf(ZORVA_EINVAL, "uninitialized bst");
}

// The node holding key, or the node under which it would be attached; null
// for an empty tree.
bstnode *bstnode_find(const zorva_bst *tree, const zorva_bst_key &key)
{
    bstnode *node = tree->root;
    while (node) {
        const int c = cmp_keys(tree, key, node->key);
        bstnode *next = c == 0 ? nullptr : c < 0 ? node->left : node->right;
        if (!next)
            break;
        node = next;
    }
    return node;
}

bstnode *leftmost(bstnode *node)
{
    while (node && node->left)
        node = node->left;
    return node;
}

// In-order successor through the parent links, so that walks need no stack
// however deep the tree.
bstnode *next_in_order(bstnode *node)
{
    if (node->right)
        return leftmost(node->right);
    while (node->parent && node == node->parent->right)
        node = node->parent;
    return node->parent;
}

int insert_or_update(zorva_bst *tree, const zorva_bst_key &key, const void *value, bool overwrite)
{
    bstnode *found = bstnode_find(tree, key);
    int c = 0;
    if (found) {
        c = cmp_keys(tree, key, found->key);
        if (c == 0) {
            if (!overwrite)
                return ZORVA_BST_KEY_EXISTS;
            copy_value(found->value(), value, tree->value_size);
            return 0;
        }
    }
    bstnode *node = bstnode_create(tree, key, value, found);
    if (!node)
        return -1;
    if (!found)
        tree->root = node;
    else if (c < 0)
        found->left = node;
    else
        found->right = node;
    ++tree->size;
    return 0;
}

// The node that takes the place of a removed node with two children: its
// in-order predecessor or successor, already unlinked from its old place and
// given the removed node's subtrees.
bstnode *two_child_replacement(bstnode *node)
{
    const bool from_left = (del_from_left.fetch_xor(1, std::memory_order_relaxed) ^ 1) != 0;
    // The two cases are mirror images: the predecessor is the rightmost node
    // of the left subtree, the successor the leftmost of the right one.
    bstnode *bstnode::*side = from_left ? &bstnode::left : &bstnode::right;
    bstnode *bstnode::*inward = from_left ? &bstnode::right : &bstnode::left;
    bstnode *repl = node->*side;
    if (repl->*inward) {
        while (repl->*inward)
            repl = repl->*inward;
        // Its only possible child takes its place.
        repl->parent->*inward = repl->*side;
        if (repl->*side)
            (repl->*side)->parent = repl->parent;
        repl->*side = node->*side;
    }
    repl->*inward = node->*inward;
    for (bstnode *child : {repl->left, repl->right})
        if (child)
            child->parent = repl;
    return repl;
}

void bstnode_remove(zorva_bst *tree, bstnode *node)
{
    bstnode *repl;
    if (!node->left)
        repl = node->right;
    else if (!node->right)
        repl = node->left;
    else
        repl = two_child_replacement(node);
    if (repl)
        repl->parent = node->parent;
    if (!node->parent)
        tree->root = repl;
    else if (node->parent->left == node)
        node->parent->left = repl;
    else
        node->parent->right = repl;
}

} // namespace

bstnode *bstnode_create(const zorva_bst *tree, zorva_bst_key key, const void *value, bstnode *parent)
{
    auto *node = static_cast<bstnode *>(std::malloc(sizeof(bstnode) + tree->value_size));
    if (!node) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    node->key = key;
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    copy_value(node->value(), value, tree->value_size);
    return node;
}

zorva_bst *zorva_bst_create(zorva_bst_keytype key_type, size_t value_size)
{
    auto *tree = new (std::nothrow) zorva_bst;
    if (!tree) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    tree->key_type = key_type;
    tree->value_size = value_size;
    return tree;
}

void zorva_bst_destroy(zorva_bst *tree)
{
    if (!tree)
        return;
    // Post-order through the parent links: a leaf is freed and cut from its
    // parent, which may then become a leaf itself.
    bstnode *node = tree->root;
    while (node) {
        if (node->left) {
            node = node->left;
        } else if (node->right) {
            node = node->right;
        } else {
            bstnode *parent = node->parent;
            if (parent)
                (parent->left == node ? parent->left : parent->right) = nullptr;
            std::free(node);
            node = parent;
        }
    }
    delete tree;
}

int zorva_bst_isempty(const zorva_bst *tree)
{
    return tree->size == 0;
}

size_t zorva_bst_size(const zorva_bst *tree)
{
    return tree->size;
}

int zorva_bst_insert(zorva_bst *tree, zorva_bst_key key, const void *value)
{
    return insert_or_update(tree, key, value, false);
}

int zorva_bst_update(zorva_bst *tree, zorva_bst_key key, const void *value)
{
    return insert_or_update(tree, key, value, true);
}

int zorva_bst_get(const zorva_bst *tree, zorva_bst_key key, void *value)
{
    bstnode *node = bstnode_find(tree, key);
    if (!node || cmp_keys(tree, key, node->key) != 0)
        return ZORVA_BST_KEY_NOT_FOUND;
    copy_value(value, node->value(), tree->value_size);
    return 0;
}

int zorva_bst_remove(zorva_bst *tree, zorva_bst_key key, void *value)
{
    bstnode *node = bstnode_find(tree, key);
    if (!node || cmp_keys(tree, key, node->key) != 0)
        return ZORVA_BST_KEY_NOT_FOUND;
    bstnode_remove(tree, node);
    copy_value(value, node->value(), tree->value_size);
    std::free(node);
    --tree->size;
    return 0;
}

void zorva_bst_map(zorva_bst *tree, zorva_bst_map_fn *fn, void *opaque)
{
    for (bstnode *node = leftmost(tree->root); node; node = next_in_order(node))
        fn(node->key, node->value(), opaque);
}

zorva_bstiter *zorva_bstiter_create(const zorva_bst *tree)
{
    auto *iter = new (std::nothrow) zorva_bstiter{tree, leftmost(tree->root)};
    if (!iter) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    return iter;
}

int zorva_bstiter_next(zorva_bstiter *iter, zorva_bst_key *key, void *value)
{
    bstnode *node = iter->cur;
    if (!node)
        return 1;
    *key = node->key;
    copy_value(value, node->value(), iter->tree->value_size);
    iter->cur = next_in_order(node);
    return 0;
}

void zorva_bstiter_destroy(zorva_bstiter *iter)
{
    delete iter;
}
