// Layout of a list, shared between the list unit and its tests (which check
// how the storage grows and shrinks). Not installed.
#pragma once

#include "list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct zorva_list_s {
    int32_t size = 0;
    int32_t capacity = 0;  // never below 32 once created
    size_t value_size = 0; // non-zero, fixed at creation
    std::byte *data = nullptr; // capacity * value_size bytes from malloc/realloc

    ~zorva_list_s() { std::free(data); }
};
