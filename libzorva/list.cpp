/*
 * Stores the values back to back in one malloc'ed block, so a position turns into an address by
 * multiplication alone. Adding values, singly or in bulk, goes through zorva_list_extend, which
 * makes room before it copies and raises the size last, so a failed call leaves the contents as
 * they were. Removal can move the block as well, which means that a pointer into the storage holds
 * only until the next call that adds or pops. The checked twins compare value sizes first and then
 * run the plain operation.
 */
#include "list_internal.h"

#include "error.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace {

constexpr int32_t min_capacity = 32;
// The storage never exceeds this many bytes.
constexpr int64_t max_bytes = INT32_MAX;

std::byte *slot(const zorva_list *list, int32_t pos)
{
    // Widened before multiplying: the byte offset need not fit 32 bits.
    return list->data + static_cast<size_t>(pos) * list->value_size;
}

// Resizes the storage to n values (at least min_capacity), keeping its
// contents; on failure the list is left as it was.
int list_realloc(zorva_list *list, int32_t n)
{
    if (n < min_capacity)
        n = min_capacity;
    size_t bytes;
    // A huge value size would wrap the byte count and leave the storage too small.
    if (__builtin_mul_overflow(static_cast<size_t>(n), list->value_size, &bytes))
        return zorva_error(ZORVA_ENOMEM);
    // The result goes into its own variable because a failed realloc leaves the old block
    // allocated, and the list must still point to it.
    auto *data = static_cast<std::byte *>(std::realloc(list->data, bytes));
    if (!data)
        return zorva_error(ZORVA_ENOMEM);
    list->data = data;
    list->capacity = n;
    return 0;
}

// Makes room for n more values. Appending one at a time always leaves a
// free slot; a large extend may fill the new storage exactly.
int list_grow(zorva_list *list, int32_t n)
{
    const int64_t cap_req = int64_t{list->size} + n;
    // Strictly less, so a list that would become exactly full grows early: with capacity 32, the
    // append that brings the size to 32 already moves to 64.
    if (cap_req < list->capacity)
        return 0;
    // The most values that fit the byte limit: 268435455 for 8-byte values. Capping the divisor at
    // one above the limit keeps the cast positive and gives 0 for larger values, so that any
    // request is refused.
    const int64_t cap_max = max_bytes / static_cast<int64_t>(std::min<size_t>(list->value_size, max_bytes + 1));
    if (cap_req > cap_max || list->capacity == cap_max)
        return zorva_errorf(ZORVA_EINVAL, "list too big");
    int64_t cap_new = cap_max;
    // Below half the maximum, doubling cannot pass it; from there on the capacity jumps straight
    // to the maximum. With capacity 32 and size 20, adding 12 gives 64, while adding 100 gives
    // exactly 120.
    if (list->capacity < cap_max / 2)
        cap_new = std::max(int64_t{2} * list->capacity, cap_req);
    return list_realloc(list, static_cast<int32_t>(cap_new));
}

// Resolves a possibly negative index to a position; -1 when out of range.
int32_t resolve(const zorva_list *list, int32_t index)
{
    // With 5 values, -1 gives 4 and -5 gives 0, while -6 gives -1 and is refused. An empty list
    // refuses every index.
    const int64_t pos = index < 0 ? int64_t{list->size} + index : index;
    return pos >= 0 && pos < list->size ? static_cast<int32_t>(pos) : -1;
}

// Runs a plain operation behind the caller's value-size check; any failure gives 1.
template <typename Op> int checked(const zorva_list *list, size_t value_size, Op op)
{
    // The operation does not run when the sizes differ, so nothing is copied with the wrong
    // length.
    return zorva_list_check_value_size(list, value_size) == 0 && op() == 0 ? 0 : 1;
}

} // namespace

zorva_list *zorva_list_create(size_t value_size)
{
    if (value_size == 0) {
        zorva_errorf(ZORVA_EINVAL, "value size must be non-zero");
        return nullptr;
    }
    std::unique_ptr<zorva_list> list(new (std::nothrow) zorva_list);
    if (!list) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    // Must be set before the first allocation, which computes its byte count from it.
    list->value_size = value_size;
    // On failure the unique_ptr frees the record.
    if (list_realloc(list.get(), min_capacity) != 0)
        return nullptr;
    return list.release();
}

void zorva_list_destroy(zorva_list *list)
{
    delete list;
}

void zorva_list_clear(zorva_list *list)
{
    list->size = 0;
}

int zorva_list_get(const zorva_list *list, int32_t index, void *value)
{
    const int32_t pos = resolve(list, index);
    if (pos < 0)
        return zorva_errorf(ZORVA_EINVAL, "list index %ld out of range", static_cast<long>(index));
    std::memcpy(value, slot(list, pos), list->value_size);
    return 0;
}

int zorva_list_set(zorva_list *list, int32_t index, const void *value)
{
    const int32_t pos = resolve(list, index);
    if (pos < 0)
        return zorva_errorf(ZORVA_EINVAL, "list index %ld out of range", static_cast<long>(index));
    std::memcpy(slot(list, pos), value, list->value_size);
    return 0;
}

int zorva_list_append(zorva_list *list, const void *value)
{
    return zorva_list_extend(list, value, 1);
}

int zorva_list_extend(zorva_list *list, const void *values, int32_t n)
{
    if (n < 0)
        return zorva_errorf(ZORVA_EINVAL, "negative number of items");
    // Written as a subtraction because size + n could itself overflow.
    if (n > INT32_MAX - list->size)
        return zorva_errorf(ZORVA_EINVAL, "list too big");
    // Growing may move the storage; values taken from it are found again by offset.
    const auto *src = static_cast<const std::byte *>(values);
    const std::byte *end = list->data + static_cast<size_t>(list->capacity) * list->value_size;
    // std::less orders even pointers into unrelated blocks, which the built-in < does not
    // guarantee.
    const bool own = !std::less<const std::byte *>()(src, list->data) && std::less<const std::byte *>()(src, end);
    const size_t offset = own ? static_cast<size_t>(src - list->data) : 0;
    if (list_grow(list, n) != 0)
        return -1;
    if (own)
        src = list->data + offset;
    // A source inside the list's own storage may run past the last value into the destination,
    // hence memmove. With n = 0 the source is not touched.
    if (n > 0)
        std::memmove(slot(list, list->size), src, static_cast<size_t>(n) * list->value_size);
    list->size += n;
    return 0;
}

int zorva_list_add(zorva_list *list, const zorva_list *src)
{
    if (list->value_size != src->value_size)
        return zorva_errorf(ZORVA_EINVAL, "can't add lists with different value sizes");
    // When src is the list itself, its size is read before the call, so 3 values become 6 and no
    // more.
    return zorva_list_extend(list, src->data, src->size);
}

int zorva_list_pop(zorva_list *list, void *value)
{
    if (list->size == 0)
        return zorva_errorf(ZORVA_EINVAL, "pop from empty list");
    std::memcpy(value, slot(list, list->size - 1), list->value_size);
    --list->size;
    // Halving only at a quarter full leaves the smaller storage about half full, so pops and
    // appends in turn don't resize each time: at capacity 128, the pop that leaves 32 values
    // shrinks it to 64. At capacity 32 nothing is reallocated.
    if (list->size <= list->capacity / 4) {
        const int32_t cap_new = std::max(list->capacity / 2, min_capacity);
        if (cap_new != list->capacity)
            return list_realloc(list, cap_new);
    }
    return 0;
}

size_t zorva_list_get_all(const zorva_list *list, void *buf, size_t buf_size)
{
    const size_t needed = static_cast<size_t>(list->size) * list->value_size;
    // A short buffer may end in the middle of a value. A buf_size of 0 copies nothing and just
    // asks for the size needed.
    const size_t n = std::min(needed, buf_size);
    if (n > 0)
        std::memcpy(buf, list->data, n);
    return needed;
}

int32_t zorva_list_size(const zorva_list *list)
{
    return list->size;
}

void zorva_list_map(zorva_list *list, zorva_list_map_fn *fn, void *opaque)
{
    // The address is worked out afresh for each value, so the loop survives a callback that makes
    // the storage move; the pointer that callback was given does not.
    for (int32_t i = 0; i < list->size; ++i)
        fn(slot(list, i), opaque);
}

int zorva_list_check_value_size(const zorva_list *list, size_t value_size)
{
    if (value_size == 0 || value_size == list->value_size)
        return 0;
    return zorva_errorf(ZORVA_EINVAL, "list value size %lu (possibly) doesn't match size of passed object %lu",
                        static_cast<unsigned long>(list->value_size), static_cast<unsigned long>(value_size));
}

int zorva_list_get_safe(const zorva_list *list, int32_t index, void *value, size_t value_size)
{
    return checked(list, value_size, [&] { return zorva_list_get(list, index, value); });
}

int zorva_list_set_safe(zorva_list *list, int32_t index, const void *value, size_t value_size)
{
    return checked(list, value_size, [&] { return zorva_list_set(list, index, value); });
}

int zorva_list_append_safe(zorva_list *list, const void *value, size_t value_size)
{
    return checked(list, value_size, [&] { return zorva_list_append(list, value); });
}

int zorva_list_extend_safe(zorva_list *list, const void *values, int32_t n, size_t value_size)
{
    return checked(list, value_size, [&] { return zorva_list_extend(list, values, n); });
}

int zorva_list_pop_safe(zorva_list *list, void *value, size_t value_size)
{
    // A result of 1 does not prove that the value is still in the list: a failed shrink after the
    // removal gives 1 too.
    return checked(list, value_size, [&] { return zorva_list_pop(list, value); });
}

size_t zorva_list_get_all_safe(const zorva_list *list, void *buf, size_t buf_size, size_t value_size)
{
    // An empty list also gives 0, so the result alone does not show a size mismatch.
    if (zorva_list_check_value_size(list, value_size) != 0)
        return 0;
    return zorva_list_get_all(list, buf, buf_size);
}
