// Owning pointers for library objects, each released by its own function:
// owner<zorva_list, zorva_list_destroy> list(zorva_list_create(...)).
#pragma once

#include <memory>

template <auto Release>
struct release_with {
    template <typename T>
    void operator()(T *object) const
    {
        Release(object);
    }
};

template <typename T, auto Release>
using owner = std::unique_ptr<T, release_with<Release>>;
