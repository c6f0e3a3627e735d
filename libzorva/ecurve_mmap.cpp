#include "ecurve_mmap.h"

#include "error.h"
#include "owner_internal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using path_ptr = owner<char, std::free>;

// Null when the buffer cannot be allocated (the caller reports it).
path_ptr format_path(const char *fmt, va_list ap)
{
    va_list measure;
    va_copy(measure, ap);
    const int len = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0)
        return nullptr;
    path_ptr path(static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1)));
    if (path)
        std::vsnprintf(path.get(), static_cast<size_t>(len) + 1, fmt, ap);
    return path;
}

zorva_ecurve *ecurve_map(const char *)
{
    zorva_error(ZORVA_ENOTSUP);
    return nullptr;
}

int mmap_store(const zorva_ecurve *, const char *)
{
    return zorva_error(ZORVA_ENOTSUP);
}

} // namespace

zorva_ecurve *zorva_ecurve_mmapv(const char *fmt, va_list ap)
{
    const path_ptr path = format_path(fmt, ap);
    if (!path) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    return ecurve_map(path.get());
}

zorva_ecurve *zorva_ecurve_mmap(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_ecurve *ecurve = zorva_ecurve_mmapv(fmt, ap);
    va_end(ap);
    return ecurve;
}

int zorva_ecurve_mmap_storev(const zorva_ecurve *ecurve, const char *fmt, va_list ap)
{
    const path_ptr path = format_path(fmt, ap);
    if (!path)
        return zorva_error(ZORVA_ENOMEM);
    return mmap_store(ecurve, path.get());
}

int zorva_ecurve_mmap_store(const zorva_ecurve *ecurve, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int rc = zorva_ecurve_mmap_storev(ecurve, fmt, ap);
    va_end(ap);
    return rc;
}

void zorva_ecurve_munmap(zorva_ecurve *)
{
}
