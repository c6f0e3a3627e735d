// Ownership of library objects, one idiom for the library, the programs and
// the tests: an owner releases its object with the object's own function
// when it goes out of scope, so no path out forgets it.
//
//   owner<zorva_list, zorva_list_destroy> list(zorva_list_create(...));
//   zorva_protclass_classify(pc, seq, inout_ptr(results)); // created through its address
//   line_buffer buf; while (buf.read(stream) >= 0) use(buf.line);
//
// Owners declared one after the other are released in the reverse order,
// so declare what others borrow from first. Not installed.
#pragma once

#include "io.h"

#include <cstdlib>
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

// Lends an owner's object to a call that takes its address and may create,
// keep or replace it (the library's result lists): the owner holds whatever
// the call left there once the full expression ends.
template <typename Owner>
class inout_ptr_t {
  public:
    explicit inout_ptr_t(Owner &o) : owner_(o), object_(o.release()) {}
    ~inout_ptr_t() { owner_.reset(object_); }
    inout_ptr_t(const inout_ptr_t &) = delete;
    inout_ptr_t &operator=(const inout_ptr_t &) = delete;
    operator typename Owner::pointer *() { return &object_; }

  private:
    Owner &owner_;
    typename Owner::pointer object_;
};

template <typename Owner>
inout_ptr_t<Owner> inout_ptr(Owner &o)
{
    return inout_ptr_t<Owner>(o);
}

// The growing buffer zorva_io_getline reads into, freed on every way out.
struct line_buffer {
    char *line = nullptr;
    size_t size = 0;

    line_buffer() = default;
    line_buffer(const line_buffer &) = delete;
    line_buffer &operator=(const line_buffer &) = delete;
    ~line_buffer() { std::free(line); }

    // zorva_io_getline into this buffer: the line's length, or -1 at the end
    // of input (ZORVA_SUCCESS recorded) or after a read error.
    long read(zorva_io_stream *stream) { return zorva_io_getline(&line, &size, stream); }
};
