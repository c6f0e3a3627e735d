/*
 * Gathers a model's tables from one directory into a single owning object and lends them out by
 * pointer. Loading runs in a fixed order, substitution matrix, codon scores, then optional
 * thresholds, and stops at the first failure. Until loading succeeds the model sits in an owner
 * bound to zorva_model_destroy, so loading and normal teardown share one cleanup path.
 */
#include "model.h"

#include "codon.h"
#include "error.h"
#include "io_internal.h"
#include "owner_internal.h"

#include <cmath>
#include <cstdarg>
#include <memory>
#include <new>

// The null defaults let zorva_model_destroy run on a model whose loading stopped halfway.
struct zorva_model_s {
    zorva_substmat *substmat = nullptr;
    zorva_matrix *codon_scores = nullptr;
    zorva_matrix *orf_thresh = nullptr;
};

namespace {


using model_ptr = owner<zorva_model, zorva_model_destroy>;
using matrix_ptr = owner<zorva_matrix, zorva_matrix_destroy>;

// The codon score table is read by codon number: fewer values would be read
// past the matrix, and a value that is not a number makes every ORF score
// meaningless.
zorva_matrix *read_codon_scores(zorva_io_stream *stream)
{
    matrix_ptr scores(zorva_matrix_loads(stream));
    if (!scores)
        return nullptr;
    unsigned long rows, cols;
    zorva_matrix_dimensions(scores.get(), &rows, &cols);
    // The product cannot wrap, since zorva_matrix_loads rejects sizes that overflow. A 1 x 64 file
    // arrives as 64 x 1 and passes.
    if (rows * cols != ZORVA_CODONS) {
        zorva_errorf(ZORVA_EINVAL, "invalid codon_scores (%lu elements instead of 64)", rows * cols);
        return nullptr;
    }
    for (unsigned long i = 0; i < ZORVA_CODONS; ++i) {
        // The text reader accepts "nan" and "inf" as numbers, so they have to be caught here.
        if (!std::isfinite(zorva_matrix_get(scores.get(), 0, i))) { // flat index
            zorva_errorf(ZORVA_EINVAL, "invalid codon_scores (value %lu is not a finite number)", i + 1);
            return nullptr;
        }
    }
    return scores.release();
}

zorva_matrix *load_codon_scores(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_matrix *scores = load_file("r", ZORVA_IO_GZIP, fmt, ap, read_codon_scores);
    va_end(ap);
    return scores;
}

} // namespace

zorva_model *zorva_model_load(const char *path, int orf_thresh_level)
{
    model_ptr model(new (std::nothrow) zorva_model);
    if (!model) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    if (!(model->substmat = zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", path)))
        return nullptr;
    if (!(model->codon_scores = load_codon_scores("%s/codon_scores", path)))
        return nullptr;
    // Level 0 leaves before the range check, with orf_thresh still null.
    if (orf_thresh_level == 0)
        return model.release();
    // Checked only after both files loaded: with level 3 and an unreadable substmat, the loading
    // failure is what the caller gets.
    if (orf_thresh_level < 0 || orf_thresh_level > 2) {
        zorva_errorf(ZORVA_EINVAL, "ORF threshold level must be 0, 1, or 2");
        return nullptr;
    }
    if (!(model->orf_thresh = zorva_matrix_load(ZORVA_IO_GZIP, "%s/orf_thresh_e%d", path, orf_thresh_level)))
        return nullptr;
    return model.release();
}

void zorva_model_destroy(zorva_model *model)
{
    if (!model)
        return;
    zorva_substmat_destroy(model->substmat);
    zorva_matrix_destroy(model->codon_scores);
    zorva_matrix_destroy(model->orf_thresh);
    delete model;
}

zorva_substmat *zorva_model_substitution_matrix(const zorva_model *model)
{
    if (!model) {
        zorva_errorf(ZORVA_EINVAL, "model parameter must not be NULL");
        return nullptr;
    }
    // The model's const does not extend to the matrix behind the pointer; destroying it here would
    // make zorva_model_destroy free it twice.
    return model->substmat;
}

zorva_matrix *zorva_model_codon_scores(const zorva_model *model)
{
    if (!model) {
        zorva_errorf(ZORVA_EINVAL, "model parameter must not be NULL");
        return nullptr;
    }
    return model->codon_scores;
}

zorva_matrix *zorva_model_orf_threshold(const zorva_model *model)
{
    if (!model) {
        zorva_errorf(ZORVA_EINVAL, "model parameter must not be NULL");
        return nullptr;
    }
    return model->orf_thresh;
}
