/*
 * Tests a binary search tree with unsigned or word keys through its public calls and, where shape
 * matters, through its nodes. Small helpers build trees whose value is ten times the key and read
 * the keys back by iterator, by map callback or by a recursive walk that also checks parent links.
 * The tests compare these views with sorted lists or a std::map. The side used to replace a node
 * with two children is state shared by the whole process, so that test runs in a process of its
 * own.
 */
#include "libzorva/bst.h"
#include "libzorva/bst_internal.h"
#include "libzorva/error.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

using Tree = owner<zorva_bst, zorva_bst_destroy>;

using Iter = owner<zorva_bstiter, zorva_bstiter_destroy>;

// The key is zeroed first, so bytes outside the unsigned member are defined as well.
zorva_bst_key ukey(uint64_t k)
{
    zorva_bst_key key{};
    key.uint = k;
    return key;
}

zorva_bst_key wkey(zorva_prefix prefix, zorva_suffix suffix)
{
    zorva_bst_key key{};
    key.word = {prefix, suffix};
    return key;
}

// The value stored with an unsigned key in these tests.
int64_t value_of(uint64_t k)
{
    return static_cast<int64_t>(k * 10);
}

// Keys must be distinct, since a repeated one fails the expectation. Their order matters too:
// tests that look at nodes rely on it for the tree's shape. EXPECT is used because ASSERT cannot
// return from a function with a result.
Tree uint_tree(const std::vector<uint64_t> &keys)
{
    Tree tree(zorva_bst_create(ZORVA_BST_UINT, sizeof(int64_t)));
    for (uint64_t k : keys) {
        const int64_t value = value_of(k);
        EXPECT_EQ(zorva_bst_insert(tree.get(), ukey(k), &value), 0) << k;
    }
    return tree;
}

// Unsigned keys in iterator order, each checked against the value it was inserted with.
std::vector<uint64_t> iterated_keys(const zorva_bst *tree)
{
    std::vector<uint64_t> keys;
    Iter iter(zorva_bstiter_create(tree));
    zorva_bst_key key;
    int64_t value;
    // A nonzero return ends the loop, so a missing key shows up only when the caller compares the
    // list.
    while (zorva_bstiter_next(iter.get(), &key, &value) == 0) {
        EXPECT_EQ(value, value_of(key.uint));
        keys.push_back(key.uint);
    }
    return keys;
}

std::vector<uint64_t> mapped_keys(zorva_bst *tree)
{
    std::vector<uint64_t> keys;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through the opaque argument.
    zorva_bst_map(tree, [](zorva_bst_key key, void *, void *opaque) {
        static_cast<std::vector<uint64_t> *>(opaque)->push_back(key.uint);
    }, &keys);
    return keys;
}

// Checks links and order of an unsigned-key tree of modest depth; returns its keys in order.
void collect(const bstnode *node, const bstnode *parent, std::vector<uint64_t> &keys)
{
    if (!node)
        return;
    // A failed ASSERT leaves only this call. The callers go on, so the keys of this subtree are
    // then missing from the list.
    ASSERT_EQ(node->parent, parent) << node->key.uint;
    collect(node->left, node, keys);
    keys.push_back(node->key.uint);
    collect(node->right, node, keys);
}

std::vector<uint64_t> checked_keys(const zorva_bst *tree)
{
    std::vector<uint64_t> keys;
    collect(tree->root, nullptr, keys);
    // Sorted with no equal neighbours means strictly ascending, which rules out duplicates as well
    // as misplaced nodes.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()) &&
                std::adjacent_find(keys.begin(), keys.end()) == keys.end());
    // Compares the stored size with the number of nodes actually reached from the root.
    EXPECT_EQ(keys.size(), zorva_bst_size(tree));
    return keys;
}

TEST(BstTest, NewTreeIsEmpty)
{
    Tree tree = uint_tree({});
    EXPECT_EQ(zorva_bst_isempty(tree.get()), 1);
    EXPECT_EQ(zorva_bst_size(tree.get()), 0u);
    EXPECT_TRUE(mapped_keys(tree.get()).empty());

    Iter iter(zorva_bstiter_create(tree.get()));
    // Both start at 7 so that the failing calls below can be seen to leave their outputs
    // untouched.
    zorva_bst_key key = ukey(7);
    int64_t value = 7;
    EXPECT_EQ(zorva_bstiter_next(iter.get(), &key, &value), 1);
    EXPECT_EQ(zorva_bst_get(tree.get(), ukey(1), &value), ZORVA_BST_KEY_NOT_FOUND);
    EXPECT_EQ(zorva_bst_remove(tree.get(), ukey(1), &value), ZORVA_BST_KEY_NOT_FOUND);
    EXPECT_EQ(key.uint, 7u);
    EXPECT_EQ(value, 7);

    // Destroying null must be accepted and do nothing harmful.
    zorva_bst_destroy(nullptr);
    zorva_bstiter_destroy(nullptr);
}

TEST(BstTest, InsertKeepsAPresentValueAndUpdateReplacesIt)
{
    Tree tree = uint_tree({5, 1, 3});
    const int64_t other = -1;
    EXPECT_EQ(zorva_bst_insert(tree.get(), ukey(3), &other), ZORVA_BST_KEY_EXISTS);
    int64_t value = 0;
    ASSERT_EQ(zorva_bst_get(tree.get(), ukey(3), &value), 0);
    EXPECT_EQ(value, 30);

    EXPECT_EQ(zorva_bst_update(tree.get(), ukey(3), &other), 0);
    ASSERT_EQ(zorva_bst_get(tree.get(), ukey(3), &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(zorva_bst_size(tree.get()), 3u);

    // An update of an absent key inserts it, so the size grows from 3 to 4.
    EXPECT_EQ(zorva_bst_update(tree.get(), ukey(4), &other), 0);
    EXPECT_EQ(zorva_bst_size(tree.get()), 4u);
    EXPECT_EQ(zorva_bst_get(tree.get(), ukey(2), &value), ZORVA_BST_KEY_NOT_FOUND);
    // Still the -1 read for key 3, so a failed lookup does not write to value.
    EXPECT_EQ(value, -1);
    EXPECT_EQ(checked_keys(tree.get()), (std::vector<uint64_t>{1, 3, 4, 5}));
}

TEST(BstTest, UnsignedKeysComeOutInAscendingOrder)
{
    // The second list holds the extremes and both sides of the top bit. A signed comparison would
    // put UINT64_MAX before 0.
    const std::vector<uint64_t> cases[] = {
        {5, 1, 3},
        {UINT64_MAX, 0, uint64_t{1} << 63, (uint64_t{1} << 63) - 1, 42},
    };
    for (const auto &keys : cases) {
        Tree tree = uint_tree(keys);
        std::vector<uint64_t> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(iterated_keys(tree.get()), sorted);
        EXPECT_EQ(mapped_keys(tree.get()), sorted);
    }
}

TEST(BstTest, WordKeysOrderByPrefixThenSuffix)
{
    // Words sharing a prefix differ only above the unsigned member's bytes.
    const std::vector<std::pair<zorva_prefix, zorva_suffix>> sorted = {
        {0, uint64_t{19} << 55}, {1, 5}, {1, 7}, {1, (uint64_t{1} << 59) | 1}, {2, 0}, {63999999, 0}};
    // Insertion is out of order, and the value stored is the word's index in the sorted list, so
    // iteration must yield 0, 1, 2 and so on. The word at index 3 has low bits of 1 but a high bit
    // set, so comparing only the low half of the suffix would place it before 5.
    std::vector<size_t> order = {3, 0, 5, 2, 4, 1};
    Tree tree(zorva_bst_create(ZORVA_BST_WORD, sizeof(size_t)));
    for (size_t i : order)
        ASSERT_EQ(zorva_bst_insert(tree.get(), wkey(sorted[i].first, sorted[i].second), &i), 0);
    ASSERT_EQ(zorva_bst_size(tree.get()), sorted.size());

    Iter iter(zorva_bstiter_create(tree.get()));
    zorva_bst_key key;
    size_t value, expected = 0;
    while (zorva_bstiter_next(iter.get(), &key, &value) == 0) {
        EXPECT_EQ(value, expected);
        EXPECT_EQ(key.word.prefix, sorted[expected].first);
        EXPECT_EQ(key.word.suffix, sorted[expected].second);
        ++expected;
    }
    EXPECT_EQ(expected, sorted.size());
    // Suffix 6 lies between the stored 5 and 7, so a search that stops at a near match would be
    // caught.
    EXPECT_EQ(zorva_bst_get(tree.get(), wkey(1, 6), &value), ZORVA_BST_KEY_NOT_FOUND);
    ASSERT_EQ(zorva_bst_remove(tree.get(), wkey(1, 7), &value), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(zorva_bst_get(tree.get(), wkey(1, 5), &value), 0);
    EXPECT_EQ(value, 1u);
}

TEST(BstTest, MapMayChangeStoredValues)
{
    Tree tree = uint_tree({2, 1, 3});
    // The callback gets a pointer to the stored value itself, so 30 becomes 31 in the tree.
    zorva_bst_map(tree.get(), [](zorva_bst_key, void *value, void *) { *static_cast<int64_t *>(value) += 1; },
                  nullptr);
    int64_t value;
    ASSERT_EQ(zorva_bst_get(tree.get(), ukey(3), &value), 0);
    EXPECT_EQ(value, 31);
}

TEST(BstTest, RemovingTheOnlyEntryLeavesAnEmptyTree)
{
    Tree tree = uint_tree({9});
    int64_t value = 0;
    ASSERT_EQ(zorva_bst_remove(tree.get(), ukey(9), &value), 0);
    EXPECT_EQ(value, 90);
    // The root must be reset, or later calls would follow a pointer to a freed node.
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(zorva_bst_isempty(tree.get()), 1);
    EXPECT_EQ(zorva_bst_remove(tree.get(), ukey(9), &value), ZORVA_BST_KEY_NOT_FOUND);
}

TEST(BstTest, RandomInsertsAndRemovalsKeepTheTreeValid)
{
    // Removals hit leaves, single children and both replacement sides; the
    // tree must agree with std::map after every step.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        // The standard fixes this generator's sequence, so a failing seed can be replayed.
        std::mt19937_64 rng(seed);
        Tree tree = uint_tree({});
        std::map<uint64_t, int64_t> model;
        for (int step = 0; step < 600; ++step) {
            // Only 200 keys over 600 steps, so duplicate inserts and successful removals both come
            // up often. About two steps in three insert, which lets the tree grow.
            const uint64_t k = rng() % 200;
            int64_t value = value_of(k);
            if (rng() % 3 != 0) {
                const int rc = zorva_bst_insert(tree.get(), ukey(k), &value);
                ASSERT_EQ(rc, model.count(k) ? ZORVA_BST_KEY_EXISTS : 0);
                // Like the tree's insert, emplace leaves an existing entry alone.
                model.emplace(k, value);
            } else {
                // No key has the value -1, so it shows whether the removal wrote a result. The
                // model is consulted before its own erase, while it still tells if the key was
                // present.
                value = -1;
                const int rc = zorva_bst_remove(tree.get(), ukey(k), &value);
                ASSERT_EQ(rc, model.count(k) ? 0 : ZORVA_BST_KEY_NOT_FOUND);
                ASSERT_EQ(value, model.count(k) ? value_of(k) : -1);
                model.erase(k);
            }
            std::vector<uint64_t> expected;
            for (const auto &entry : model)
                expected.push_back(entry.first);
            ASSERT_EQ(checked_keys(tree.get()), expected);
        }
        EXPECT_EQ(iterated_keys(tree.get()), mapped_keys(tree.get()));
    }
}

// The exit code names the first check that failed.
int alternation_steps()
{
    // 50 with subtrees 30 (20, 40 (35)) and 70 (60 (-, 65), 80).
    Tree tree = uint_tree({50, 30, 70, 20, 40, 60, 80, 65, 35});
    // The checks follow the removals step by step, and each step relies on the shape left by the
    // one before.
    int64_t value;
    // Successor 60 leaves its place to its right child 65.
    if (zorva_bst_remove(tree.get(), ukey(50), &value) != 0 || value != 500)
        return 1;
    if (tree->root->key.uint != 60 || tree->root->right->left->key.uint != 65)
        return 2;
    // Predecessor 40 leaves its place to its left child 35.
    zorva_bst_remove(tree.get(), ukey(60), &value);
    if (tree->root->key.uint != 40 || tree->root->left->right->key.uint != 35)
        return 3;
    if (checked_keys(tree.get()) != std::vector<uint64_t>{20, 30, 35, 40, 65, 70, 80} || zorva_bst_size(tree.get()) != 7)
        return 4;

    // Direct children: 50 (30 (20), 70 (-, 80)).
    tree = uint_tree({50, 30, 70, 20, 80});
    // Two removals of nodes with two children have come before, so the turn is back at the
    // successor. Building a new tree does not reset it.
    zorva_bst_remove(tree.get(), ukey(50), &value); // successor 70 keeps 80
    if (tree->root->key.uint != 70 || tree->root->right->key.uint != 80 || tree->root->left->key.uint != 30)
        return 5;
    zorva_bst_remove(tree.get(), ukey(70), &value); // predecessor 30 keeps 20
    if (tree->root->key.uint != 30 || tree->root->left->key.uint != 20 || tree->root->right->key.uint != 80)
        return 6;
    if (checked_keys(tree.get()) != std::vector<uint64_t>{20, 30, 80})
        return 7;
    return 0;
}

TEST(BstDeathTest, TwoChildRemovalsAlternateStartingWithTheSuccessor)
{
    // The side is process-wide state: run in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program anew for this statement, so removals made by
    // other tests cannot shift the starting side. An exit code other than 0 tells which step
    // failed.
    EXPECT_EXIT(std::exit(alternation_steps()), testing::ExitedWithCode(0), "");
}

TEST(BstTest, WalksOfAVeryDeepTreeUseNoStack)
{
    // A chain of a million nodes, as ascending or descending insertions would
    // leave it; built by hand because inserting it would take quadratic time.
    constexpr uint64_t n = 1000000;
    // Ascending keys make a chain of right children, descending ones a chain of left children, so
    // walks are tried on both sides.
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        Tree tree = uint_tree({});
        bstnode *parent = nullptr;
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t k = ascending ? i : n - 1 - i;
            const int64_t value = value_of(k);
            // The new node is told its parent, but the link down to it is set by the next
            // statement. Both are needed for walks that climb back up.
            bstnode *node = bstnode_create(tree.get(), ukey(k), &value, parent);
            ASSERT_NE(node, nullptr);
            (parent ? (ascending ? parent->right : parent->left) : tree->root) = node;
            parent = node;
        }
        // The nodes were linked without insert, so the size has to be set by hand.
        tree->size = n;

        // The iterator is used rather than checked_keys, whose recursion would go a million calls
        // deep here.
        const std::vector<uint64_t> keys = iterated_keys(tree.get());
        ASSERT_EQ(keys.size(), n);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_EQ(mapped_keys(tree.get()), keys);

        int64_t value;
        // A node in the middle of a chain has one child, so removal must join the two halves.
        ASSERT_EQ(zorva_bst_remove(tree.get(), ukey(n / 2), &value), 0);
        EXPECT_EQ(value, value_of(n / 2));
        value = 0;
        ASSERT_EQ(zorva_bst_insert(tree.get(), ukey(ascending ? n : n + 1), &value), 0);
        EXPECT_EQ(zorva_bst_get(tree.get(), ukey(n - 1), &value), 0);
        // One removal and one insertion bring the size back to n.
        EXPECT_EQ(zorva_bst_size(tree.get()), n);
        // The tree's destruction walks the whole chain too.
    }
}

} // namespace
