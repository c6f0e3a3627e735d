/*
 * Answers version and feature queries from constants fixed at compile time, and prints them as a
 * report through the same query functions.
 */
#include "features.h"

#include <zlib.h>

const char *zorva_features_version(void)
{
    return ZORVA_VERSION;
}

bool zorva_features_zlib(void)
{
    return true;
}

const char *zorva_features_zlib_version(void)
{
    // This is the header's macro; a zlib shared library loaded at run time may be another version.
    return ZLIB_VERSION;
}

bool zorva_features_mmap(void)
{
    return true;
}

int zorva_features_openmp(void)
{
#ifdef _OPENMP
    return _OPENMP;
#else
    return 0;
#endif
}

void zorva_features_print(zorva_io_stream *stream)
{
    zorva_io_printf(stream, "libzorva version %s\n", zorva_features_version());
    zorva_io_printf(stream, "zlib:   %s\n", zorva_features_zlib_version());
    zorva_io_printf(stream, "OpenMP: %d\n", zorva_features_openmp());
    zorva_io_printf(stream, "mmap:   %s\n", zorva_features_mmap() ? "yes" : "no");
}
