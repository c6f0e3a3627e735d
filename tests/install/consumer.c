/* A program outside the project, built against an installed libzorva-2: it
 * loads a model and reports the library's version and the size of the
 * model's ORF threshold table. */
#include <libzorva/error.h>
#include <libzorva/features.h>
#include <libzorva/matrix.h>
#include <libzorva/model.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODELDIR\n", argv[0]);
        return 2;
    }
    zorva_model *model = zorva_model_load(argv[1], 2);
    if (!model) {
        zorva_perror("loading the model");
        return 1;
    }
    unsigned long rows = 0, cols = 0;
    zorva_matrix_dimensions(zorva_model_orf_threshold(model), &rows, &cols);
    printf("libzorva %s: ORF thresholds [%lu, %lu]\n", zorva_features_version(), rows, cols);
    zorva_model_destroy(model);
    return 0;
}
