// The model files only the database builder reads: the alphabet, whose
// letter order the ecurves keep, and the amino-acid frequencies that
// calibration draws its random sequences with.
#pragma once

#include "libzorva/alphabet.h"

#include <vector>

// The first 20 characters of the first line of MODELDIR/alphabet (fewer for
// a shorter line, without its line end). 0, or -1 after a report.
int load_alphabet(const char *modeldir, char (&alphabet)[ZORVA_ALPHABET_SIZE + 1]);

// The 20 amino-acid frequencies of MODELDIR/aa_probs in alphabet order,
// appended to probs. 0, or -1 after a report naming the file.
int load_frequencies(const char *modeldir, std::vector<double> *probs);
