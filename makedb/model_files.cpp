/*
 * Reads the alphabet and the amino-acid frequencies of a model directory into the caller's
 * storage. Both functions return 0, or -1 once an error is reported, and release their stream or
 * matrix on every path. Neither needs the other to run first.
 */
#include "model_files.h"

#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/matrix.h"
#include "libzorva/owner_internal.h"

#include <cmath>
#include <cstring>

int load_alphabet(const char *modeldir, char (&alphabet)[ZORVA_ALPHABET_SIZE + 1])
{
    zorva_io_stream *in = zorva_io_open("r", ZORVA_IO_GZIP, "%s/alphabet", modeldir);
    if (!in)
        return -1;
    char line[ZORVA_ALPHABET_SIZE + 2];
    // A null line means a read error or an empty file. Clearing zorva_errno first lets the check
    // below tell them apart, where an older error would hide the empty file.
    zorva_errno = ZORVA_SUCCESS;
    const char *read = zorva_io_gets(line, sizeof line, in);
    zorva_io_close(in);
    if (!read) {
        // An empty file is no read error, but there is still no alphabet.
        if (zorva_errno == ZORVA_SUCCESS)
            zorva_errorf(ZORVA_EINVAL, "no alphabet in %s/alphabet", modeldir);
        return -1;
    }
    // At most 20 characters are copied, so the terminator below lands at index 20 at the furthest,
    // the last place in the array.
    const size_t len = strnlen(line, ZORVA_ALPHABET_SIZE);
    std::memcpy(alphabet, line, len);
    // The line end is no letter: "ACDEF\n" is an alphabet of 5 characters.
    size_t letters = len;
    while (letters > 0 && (alphabet[letters - 1] == '\n' || alphabet[letters - 1] == '\r'))
        --letters;
    alphabet[letters] = '\0';
    return 0;
}

int load_frequencies(const char *modeldir, std::vector<double> *probs)
{
    owner<zorva_matrix, zorva_matrix_destroy> m(
        zorva_matrix_load(ZORVA_IO_GZIP, "%s/aa_probs", modeldir));
    if (!m)
        return -1;
    unsigned long rows, cols;
    zorva_matrix_dimensions(m.get(), &rows, &cols);
    if (rows * cols < ZORVA_ALPHABET_SIZE)
        return zorva_errorf(ZORVA_EINVAL, "%s/aa_probs: %lu values instead of %d", modeldir,
                            rows * cols, ZORVA_ALPHABET_SIZE);
    for (unsigned long i = 0; i < ZORVA_ALPHABET_SIZE; ++i) {
        const double p = zorva_matrix_get(m.get(), 0, i);
        // Random sequences are drawn with these weights.
        if (!std::isfinite(p) || p < 0)
            return zorva_errorf(ZORVA_EINVAL, "%s/aa_probs: value %lu is negative or not a finite number",
                                modeldir, i + 1);
        probs->push_back(p);
    }
    return 0;
}
