#include "model.h"

#include "error.h"

#include <memory>
#include <new>

struct zorva_model_s {
    zorva_substmat *substmat = nullptr;
    zorva_matrix *codon_scores = nullptr;
    zorva_matrix *orf_thresh = nullptr;
};

namespace {

constexpr unsigned long kCodons = 64;

using model_ptr = std::unique_ptr<zorva_model, decltype(&zorva_model_destroy)>;

} // namespace

zorva_model *zorva_model_load(const char *path, int orf_thresh_level)
{
    model_ptr model(new (std::nothrow) zorva_model, zorva_model_destroy);
    if (!model) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    if (!(model->substmat = zorva_substmat_load(ZORVA_IO_GZIP, "%s/substmat", path)))
        return nullptr;
    if (!(model->codon_scores = zorva_matrix_load(ZORVA_IO_GZIP, "%s/codon_scores", path)))
        return nullptr;
    // The codon score table is read by codon number; fewer values would be
    // read past the matrix.
    unsigned long rows, cols;
    zorva_matrix_dimensions(model->codon_scores, &rows, &cols);
    if (rows * cols != kCodons) {
        zorva_errorf(ZORVA_EINVAL, "invalid codon_scores (%lu elements instead of 64)", rows * cols);
        return nullptr;
    }
    if (orf_thresh_level == 0)
        return model.release();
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
