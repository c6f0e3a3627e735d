// Whole-process timing of ecurve files, to compare against gzip itself:
//   ecurve_file make N PATH     store N random words as an uncompressed binary file
//   ecurve_file load PATH       load a binary file through a gzip stream
//   ecurve_file store PATH OUT  load an uncompressed binary file, store it through gzip
//   ecurve_file store-mapped PATH OUT  the same from a mapping of the file: the
//                               store without the load's fresh memory
#include "libzorva/ecurve_mmap.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"

#include "ecurve_benchutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
        const zorva_ecurve_ptr ecurve = ecurve_benchutil::random_ecurve(std::atol(argv[2]), 1);
        if (ecurve && zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s",
                                         argv[3]) == 0)
            return 0;
    } else if (argc >= 3 && (std::strcmp(argv[1], "load") == 0 || std::strcmp(argv[1], "store") == 0)) {
        const bool store = argv[1][0] == 's';
        const zorva_ecurve_ptr ecurve(zorva_ecurve_load(
            ZORVA_ECURVE_BINARY, store ? ZORVA_IO_STDIO : ZORVA_IO_GZIP, "%s", argv[2]));
        if (ecurve && (!store || (argc == 4 && zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY,
                                                                  ZORVA_IO_GZIP, "%s", argv[3]) == 0)))
            return 0;
    } else if (argc == 4 && std::strcmp(argv[1], "store-mapped") == 0) {
        zorva_ecurve *ecurve = zorva_ecurve_mmap("%s", argv[2]);
        const bool stored =
            ecurve && zorva_ecurve_store(ecurve, ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s", argv[3]) == 0;
        zorva_ecurve_munmap(ecurve);
        if (stored)
            return 0;
    } else {
        std::fprintf(stderr, "usage: ecurve_file make N PATH | load PATH | store PATH OUT | store-mapped PATH OUT\n");
        return 2;
    }
    zorva_perror("ecurve_file");
    return 1;
}
