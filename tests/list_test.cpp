/*
 * Exercises a growable list of fixed-size values through its C interface, looking at the capacity
 * and data fields directly where the storage itself is in question. int_list() builds a list whose
 * value at each index equals that index, contents() copies a list into a vector, and iota()
 * supplies the sequence to compare with, so a misplaced value shows up as a wrong number. Failures
 * are judged by the return value together with zorva_errno, zorva_errmsg or zorva_errloc, which
 * are read straight after the failing call because they are shared between calls.
 */
#include "libzorva/error.h"
#include "libzorva/list.h"
#include "libzorva/list_internal.h"
#include "libzorva/owner_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using List = owner<zorva_list, zorva_list_destroy>;

// The values are 0 to count - 1. EXPECT is used because the ASSERT macros return without a value
// and so don't compile in a function that returns one.
List int_list(int count = 0)
{
    List list(zorva_list_create(sizeof(int)));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(zorva_list_append(list.get(), &i), 0);
    return list;
}

std::vector<int> contents(const zorva_list *list)
{
    // The vector must get its full length before the copy, since zorva_list_get_all() writes into
    // existing elements and is limited by the byte count passed to it.
    std::vector<int> out(static_cast<size_t>(zorva_list_size(list)));
    zorva_list_get_all(list, out.data(), out.size() * sizeof(int));
    return out;
}

std::vector<int> iota(int n, int first = 0)
{
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(ListTest, CreateRefusesZeroValueSize)
{
    EXPECT_EQ(zorva_list_create(0), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "value size must be non-zero");
}

TEST(ListTest, ValueSizeWhoseStorageCannotBeCountedIsRefused)
{
    // 32 values of this size do not fit in a size_t byte count.
    EXPECT_EQ(zorva_list_create(SIZE_MAX / 16), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_ENOMEM);
}

// Growth comes one value early: the 32nd append would fill all 32 slots, so the capacity doubles
// to 64 first.
TEST(ListTest, AppendGrowsBeforeTheStorageIsFull)
{
    List list = int_list(31);
    EXPECT_EQ(list->capacity, 32);
    const int v = 31;
    ASSERT_EQ(zorva_list_append(list.get(), &v), 0);
    EXPECT_EQ(list->capacity, 64);
    EXPECT_EQ(zorva_list_size(list.get()), 32);
    EXPECT_EQ(contents(list.get()), iota(32));
}

TEST(ListTest, IndexesCountFromEitherEnd)
{
    List list = int_list(5);
    const struct {
        int32_t index;
        // With five values the valid range is -5 to 4, and a negative index has the size added: -2
        // + 5 = 3. INT32_MIN stays negative even then. -1 can serve as the marker because no
        // stored value is negative.
        int expected; // -1: out of range
    } cases[] = {{0, 0}, {4, 4}, {-1, 4}, {-5, 0}, {-2, 3}, {5, -1}, {-6, -1}, {INT32_MIN, -1}, {INT32_MAX, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        int value = 99;
        if (c.expected >= 0) {
            ASSERT_EQ(zorva_list_get(list.get(), c.index, &value), 0);
            EXPECT_EQ(value, c.expected);
            // The new value is written through c.index and read back through c.expected, the same
            // slot counted from the front. For index -2, 103 is stored and must then be found at
            // index 3.
            const int replaced = 100 + c.expected;
            ASSERT_EQ(zorva_list_set(list.get(), c.index, &replaced), 0);
            ASSERT_EQ(zorva_list_get(list.get(), c.expected, &value), 0);
            EXPECT_EQ(value, replaced);
            // Puts the old value back, as the later cases and the final contents check rely on
            // value and index being equal.
            ASSERT_EQ(zorva_list_set(list.get(), c.index, &c.expected), 0);
        } else {
            const std::string msg = "list index " + std::to_string(c.index) + " out of range";
            EXPECT_EQ(zorva_list_get(list.get(), c.index, &value), -1);
            // A refused get must leave the output untouched, so the initial 99 is still there.
            EXPECT_EQ(value, 99);
            EXPECT_EQ(zorva_errmsg, msg);
            EXPECT_EQ(zorva_list_set(list.get(), c.index, &value), -1);
            EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
            EXPECT_EQ(zorva_errmsg, msg);
        }
    }
    EXPECT_EQ(contents(list.get()), iota(5));
}

TEST(ListTest, ExtendGrowsToExactlyTheRequiredCount)
{
    List list = int_list(3);
    const std::vector<int> more = iota(100, 3);
    // 3 + 100 = 103 is more than twice the present 32 slots, and the capacity becomes that sum,
    // not a power of two.
    ASSERT_EQ(zorva_list_extend(list.get(), more.data(), 100), 0);
    EXPECT_EQ(list->capacity, 103);
    EXPECT_EQ(contents(list.get()), iota(103));

    // Filled exactly, the next append still finds room.
    const int v = 103;
    ASSERT_EQ(zorva_list_append(list.get(), &v), 0);
    EXPECT_EQ(list->capacity, 206);

    // A null source is accepted when the count is zero, and the size stays at 104.
    ASSERT_EQ(zorva_list_extend(list.get(), nullptr, 0), 0);
    EXPECT_EQ(zorva_list_size(list.get()), 104);
}

TEST(ListTest, ExtendRefusesBadCountsAndLeavesTheListAlone)
{
    List list = int_list(4);
    const int v = 0;
    EXPECT_EQ(zorva_list_extend(list.get(), &v, -1), -1);
    EXPECT_STREQ(zorva_errmsg, "negative number of items");
    // 4 + (INT32_MAX - 3) is one more than an int32_t can hold. The refusal has to come before any
    // copying, as the source is a single int.
    EXPECT_EQ(zorva_list_extend(list.get(), &v, INT32_MAX - 3), -1);
    EXPECT_STREQ(zorva_errmsg, "list too big");
    EXPECT_EQ(contents(list.get()), iota(4));
    EXPECT_EQ(list->capacity, 32);
}

TEST(ListTest, GrowthStopsAtTwoGigabytesOfStorage)
{
    // 32 MiB values: at most 63 fit. The storage is allocated but never touched.
    List list(zorva_list_create(size_t{1} << 25));
    ASSERT_NE(list, nullptr);
    const char v = 0;
    // 64 values of 2^25 bytes make 2^31 bytes, one more than INT32_MAX, while 63 stay below it.
    // The source is one char, so nothing may be read from it.
    EXPECT_EQ(zorva_list_extend(list.get(), &v, 64), -1);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "list too big");
    // An overflowing item count gives the same message, so the location is what shows that the
    // storage limit refused this call.
    EXPECT_NE(std::string(zorva_errloc).find("list_grow()"), std::string::npos) << zorva_errloc;
    EXPECT_EQ(zorva_list_size(list.get()), 0);
    EXPECT_EQ(list->capacity, 32);
}

TEST(ListTest, ExtendAndAddFromTheListsOwnStorage)
{
    // 31 values in 32 slots: copying them onto the end moves the storage.
    List list = int_list(31);
    // The source pointer refers to the block that growth replaces, so the values must still be
    // found after the move.
    ASSERT_EQ(zorva_list_extend(list.get(), list->data, 31), 0);
    std::vector<int> expected = iota(31);
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(contents(list.get()), expected);

    // The tail only, from inside the storage.
    const auto *tail = list->data + 60 * sizeof(int);
    ASSERT_EQ(zorva_list_extend(list.get(), tail, 2), 0);
    expected.push_back(29);
    expected.push_back(30);

    ASSERT_EQ(zorva_list_add(list.get(), list.get()), 0);
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(contents(list.get()), expected);
}

TEST(ListTest, AddAppendsAnotherList)
{
    List list = int_list(2);
    List other = int_list(40);
    ASSERT_EQ(zorva_list_add(list.get(), other.get()), 0);
    std::vector<int> expected = iota(2);
    const std::vector<int> tail = iota(40);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(contents(list.get()), expected);
    EXPECT_EQ(zorva_list_size(other.get()), 40);

    List doubles(zorva_list_create(sizeof(double)));
    // The value sizes are compared even though the second list is empty and has nothing to copy.
    EXPECT_EQ(zorva_list_add(list.get(), doubles.get()), -1);
    EXPECT_STREQ(zorva_errmsg, "can't add lists with different value sizes");
    EXPECT_EQ(contents(list.get()), expected);
}

TEST(ListTest, PopReturnsValuesFromTheEndAndShrinksAQuarterFullStorage)
{
    List list = int_list(1);
    int v = -1;
    ASSERT_EQ(zorva_list_pop(list.get(), &v), 0);
    EXPECT_EQ(v, 0);
    // An empty list keeps its 32 slots, so the quarter rule does not shrink storage of the initial
    // size.
    EXPECT_EQ(list->capacity, 32);
    EXPECT_EQ(zorva_list_pop(list.get(), &v), -1);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "pop from empty list");

    list = int_list(65);
    ASSERT_EQ(list->capacity, 128);
    // These 32 pops leave 33 values, one above a quarter of 128, so the storage must not shrink
    // yet.
    for (int expected = 64; expected >= 33; --expected) {
        ASSERT_EQ(zorva_list_pop(list.get(), &v), 0);
        EXPECT_EQ(v, expected);
    }
    EXPECT_EQ(list->capacity, 128);
    ASSERT_EQ(zorva_list_pop(list.get(), &v), 0); // 32 left: a quarter
    EXPECT_EQ(v, 32);
    EXPECT_EQ(list->capacity, 64);
    EXPECT_EQ(contents(list.get()), iota(32));
}

TEST(ListTest, ClearKeepsTheStorage)
{
    List list = int_list(100);
    const int32_t capacity = list->capacity;
    zorva_list_clear(list.get());
    EXPECT_EQ(zorva_list_size(list.get()), 0);
    EXPECT_EQ(list->capacity, capacity);
    int v;
    EXPECT_EQ(zorva_list_get(list.get(), 0, &v), -1);
}

TEST(ListTest, GetAllCopiesWhatFitsAndReturnsTheFullByteCount)
{
    List list = int_list(10);
    int buf[5] = {-1, -1, -1, -1, -1};
    // Room for three ints means 12 bytes are copied, yet the result is the 40 bytes the whole list
    // needs. A caller can detect truncation by comparing the two.
    EXPECT_EQ(zorva_list_get_all(list.get(), buf, 3 * sizeof(int)), 10 * sizeof(int));
    EXPECT_EQ(std::vector<int>(buf, buf + 5), (std::vector<int>{0, 1, 2, -1, -1}));
    // A null buffer of size zero just asks for the size needed.
    EXPECT_EQ(zorva_list_get_all(list.get(), nullptr, 0), 10 * sizeof(int));
}

TEST(ListTest, MapVisitsValuesInOrderAndMayChangeThem)
{
    List list = int_list();
    int calls = 0;
    // A lambda without captures converts to a plain function pointer, so its state has to travel
    // through the opaque argument.
    auto count = [](void *, void *opaque) { ++*static_cast<int *>(opaque); };
    zorva_list_map(list.get(), count, &calls);
    EXPECT_EQ(calls, 0);

    list = int_list(5);
    zorva_list_map(list.get(), [](void *value, void *) { *static_cast<int *>(value) *= 10; }, nullptr);
    EXPECT_EQ(contents(list.get()), (std::vector<int>{0, 10, 20, 30, 40}));

    // The size is looked at again before each call.
    struct Seen {
        zorva_list *list;
        std::vector<int> values;
    } seen{list.get(), {}};
    // Clearing the list during the second call makes the size 0, so the third value is never
    // visited. The first two were already multiplied by ten above.
    zorva_list_map(list.get(), [](void *value, void *opaque) {
        auto *s = static_cast<Seen *>(opaque);
        s->values.push_back(*static_cast<int *>(value));
        if (s->values.size() == 2)
            zorva_list_clear(s->list);
    }, &seen);
    EXPECT_EQ(seen.values, (std::vector<int>{0, 10}));
}

// The _safe calls take the caller's value size as an extra argument and compare it with the list's
// own. They report failure as 1, where the plain calls and zorva_list_check_value_size() return
// -1.
TEST(ListTest, CheckedTwinsRefuseAWrongValueSizeAndReturnOneOnFailure)
{
    List list = int_list(3);
    int v = 7;
    // The numbers assume a 4-byte int and an 8-byte double.
    const std::string mismatch = "list value size 4 (possibly) doesn't match size of passed object 8";
    struct Case {
        const char *name;
        // One signature for calls with different parameters lets a single loop check them all.
        int (*call)(zorva_list *list, int *v, size_t size);
    };
    const Case cases[] = {
        {"get", [](zorva_list *l, int *x, size_t s) { return zorva_list_get_safe(l, 0, x, s); }},
        {"set", [](zorva_list *l, int *x, size_t s) { return zorva_list_set_safe(l, 0, x, s); }},
        {"append", [](zorva_list *l, int *x, size_t s) { return zorva_list_append_safe(l, x, s); }},
        {"extend", [](zorva_list *l, int *x, size_t s) { return zorva_list_extend_safe(l, x, 1, s); }},
        {"pop", [](zorva_list *l, int *x, size_t s) { return zorva_list_pop_safe(l, x, s); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(list.get(), &v, sizeof(double)), 1);
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
        EXPECT_EQ(zorva_errmsg, mismatch);
        EXPECT_EQ(v, 7);
        EXPECT_EQ(contents(list.get()), iota(3));
    }
    EXPECT_EQ(zorva_list_check_value_size(list.get(), sizeof(double)), -1);
    EXPECT_EQ(zorva_errmsg, mismatch);
    // Size 0 means the caller states no size, and the comparison is skipped.
    EXPECT_EQ(zorva_list_check_value_size(list.get(), 0), 0);
    EXPECT_EQ(zorva_list_check_value_size(list.get(), sizeof(int)), 0);
    int buf[3] = {};
    // This call returns a byte count, so a mismatch is reported as 0 and not as 1.
    EXPECT_EQ(zorva_list_get_all_safe(list.get(), buf, sizeof buf, sizeof(double)), 0u);
    EXPECT_EQ(zorva_list_get_all_safe(list.get(), buf, sizeof buf, sizeof(int)), sizeof buf);
    EXPECT_EQ(std::vector<int>(buf, buf + 3), iota(3));

    // With the right size or none they act like the plain calls, failing with 1.
    for (size_t size : {sizeof(int), size_t{0}}) {
        SCOPED_TRACE(size);
        // The append is undone by the pop below, so each round ends with three values, and indexes
        // 3 and -4 lie just outside the range.
        EXPECT_EQ(zorva_list_append_safe(list.get(), &v, size), 0);
        EXPECT_EQ(zorva_list_get_safe(list.get(), -1, &v, size), 0);
        EXPECT_EQ(v, 7);
        EXPECT_EQ(zorva_list_pop_safe(list.get(), &v, size), 0);
        EXPECT_EQ(zorva_list_get_safe(list.get(), 3, &v, size), 1);
        EXPECT_STREQ(zorva_errmsg, "list index 3 out of range");
        EXPECT_EQ(zorva_list_set_safe(list.get(), -4, &v, size), 1);
        EXPECT_EQ(zorva_list_extend_safe(list.get(), &v, -1, size), 1);
    }
    List empty = int_list();
    EXPECT_EQ(zorva_list_pop_safe(empty.get(), &v, 0), 1);
    EXPECT_STREQ(zorva_errmsg, "pop from empty list");
}

} // namespace
