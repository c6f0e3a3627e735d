/* Compiled as C11: every public header must be usable from C. Headers are
 * added here as the library grows. */
#include "libzorva/common.h"
#include "libzorva/alphabet.h"
#include "libzorva/bst.h"
#include "libzorva/codon.h"
#include "libzorva/database.h"
#include "libzorva/dnaclass.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_mmap.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/features.h"
#include "libzorva/filter.h"
#include "libzorva/idmap.h"
#include "libzorva/substmat.h"
#include "libzorva/io.h"
#include "libzorva/list.h"
#include "libzorva/mask.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"
#include "libzorva/orf.h"
#include "libzorva/protclass.h"
#include "libzorva/seqio.h"
#include "libzorva/word.h"

#include <stdio.h>
#include <string.h>

/* Takes the first word of a 20-letter sequence and compares it with the same word parsed from a
   string. */
static int check_words(void)
{
    zorva_alphabet *alpha = zorva_alphabet_create("ACDEFGHIKLMNPQRSTVWY");
    zorva_worditer *iter = alpha ? zorva_worditer_create("ACDEFGHIKLMNPQRSTVWY", alpha) : NULL;
    struct zorva_word fwd, rev, parsed;
    /* Starts at a value the first window cannot have, so index == 0 proves that the iterator wrote
       it. */
    size_t index = 99;
    /* The && chain stops at the first failure, so fwd, rev and parsed are read only once they are
       filled. A word has 18 letters, A to V here; V has number 17 in this alphabet and comes first
       in the reversed word. */
    int ok = iter && zorva_worditer_next(iter, &index, &fwd, &rev) == 0 && index == 0 &&
             zorva_word_from_string(&parsed, "ACDEFGHIKLMNPQRSTV", alpha) == 0 &&
             zorva_word_cmp(&fwd, &parsed) == 0 && zorva_word_startswith(&rev, 17);
    zorva_worditer_destroy(iter);
    zorva_alphabet_destroy(alpha);
    return ok;
}

static int check_substmat(void)
{
    zorva_substmat *m = zorva_substmat_create();
    double dists[12];
    int ok = m != NULL;
    if (ok) {
        /* Sets the score at position 11, the last of the 12 suffix positions, for the ordered pair
           2, 7. */
        zorva_substmat_set(m, 11, 2, 7, 1.5);
        /* As suffixes, 2 and 7 differ only in their last letter, so 1.5 appears in dists[11]
           alone, and dists[0] compares letter 0 with itself, which was never set. */
        zorva_substmat_align_suffixes(m, 2, 7, dists);
        /* The swapped pair 7, 2 still reads 0.0: the matrix is not kept symmetric, and the order
           of the letters matters. */
        ok = dists[11] == 1.5 && dists[0] == 0.0 && zorva_substmat_get(m, 11, 7, 2) == 0.0;
    }
    zorva_substmat_destroy(m);
    return ok;
}

static int check_idmap(void)
{
    zorva_idmap *map = zorva_idmap_create();
    /* Names are numbered from 0 in order of first sight. The second "A" gets its old number and
       does not grow the map, and number 2, one past the last, has no name. */
    int ok = map && zorva_idmap_family(map, "A") == 0 && zorva_idmap_family(map, "B") == 1 &&
             zorva_idmap_family(map, "A") == 0 && strcmp(zorva_idmap_str(map, 1), "B") == 0 &&
             zorva_idmap_str(map, 2) == NULL && zorva_idmap_size(map) == 2;
    zorva_idmap_destroy(map);
    return ok;
}

static int check_sequences(void)
{
    struct zorva_sequence seq;
    struct zorva_orf orf;
    zorva_sequence_init(&seq);
    /* ATG translates to M and TAA is a stop codon, so the one ORF expected first is "M" in frame
       0. */
    zorva_orfiter *iter = zorva_orfiter_create("ATGTAA", NULL, NULL, NULL);
    int ok = seq.header == NULL && iter && zorva_orfiter_next(iter, &orf) == 0 &&
             strcmp(orf.data, "M") == 0 && orf.frame == 0;
    zorva_orfiter_destroy(iter);
    /* Destroying a null iterator must do nothing. */
    zorva_seqiter_destroy(NULL);
    return ok;
}

static int check_database(void)
{
    /* The order counts: the load's error number is read before the second call, and the message
       compared at the end is the one that the null database left behind. */
    return zorva_database_load("/nonexistent", 1, ZORVA_ECURVE_BINARY) == NULL &&
           zorva_errno == ZORVA_EINVAL && zorva_database_idmap(NULL) == NULL &&
           strcmp(zorva_errmsg, "database parameter must not be NULL") == 0;
}

static int check_model(void)
{
    /* A missing path reports the system's error through ZORVA_ERRNO, a null argument reports
       ZORVA_EINVAL; each number is read right after the call that set it. */
    return zorva_model_load("/nonexistent", 0) == NULL && zorva_errno == ZORVA_ERRNO &&
           zorva_model_codon_scores(NULL) == NULL && zorva_errno == ZORVA_EINVAL;
}


static int check_ecurve(void)
{
    zorva_ecurve *ecurve = zorva_ecurve_create("ACDEFGHIKLMNPQRSTVWY", 0);
    zorva_list *list = zorva_list_create(sizeof(struct zorva_ecurve_suffixentry));
    struct zorva_ecurve_suffixentry entry = {12345, 7};
    struct zorva_word query = {5, 12345}, lower, upper;
    zorva_family lower_class = 0, upper_class = 0;
    /* Suffixes are gathered in a list, added under their prefix, and the ecurve is finalized
       before any lookup. An exact hit fills the lower and the upper neighbour alike, so one field
       of each is checked. */
    int ok = ecurve && list && zorva_list_append(list, &entry) == 0 &&
             zorva_ecurve_add_prefix(ecurve, 5, list) == 0 && zorva_ecurve_finalize(ecurve) == 0 &&
             zorva_ecurve_lookup(ecurve, &query, &lower, &lower_class, &upper, &upper_class) ==
                 ZORVA_ECURVE_EXACT &&
             lower.suffix == 12345 && upper_class == 7 &&
             strcmp(zorva_alphabet_str(zorva_ecurve_alphabet(ecurve)), "ACDEFGHIKLMNPQRSTVWY") == 0;
    zorva_list_destroy(list);
    zorva_ecurve_destroy(ecurve);
    /* The chain skips this once something has failed. ZORVA_ERRNO here means that opening the file
       failed, not that its content was refused. */
    ok = ok && zorva_ecurve_load(ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/%s", "/nonexistent",
                                 "fwd.ecurve") == NULL && zorva_errno == ZORVA_ERRNO;
    ok = ok && zorva_ecurve_mmap("%s", "/nonexistent") == NULL && zorva_errno == ZORVA_ERRNO;
    return ok;
}

static int check_classifiers(void)
{
    /* Starts with values other than zero, so that the check of family below shows that init resets
       them. */
    struct zorva_protresult pr = {3, 1.0};
    struct zorva_dnaresult dr;
    zorva_protresult_init(&pr);
    zorva_dnaresult_init(&dr);
    /* Freeing a result that was only initialised must work, and data is read afterwards, so it
       must still be null then. */
    zorva_dnaresult_free(&dr);
    return pr.family == 0 && dr.orf.data == NULL &&
           zorva_protclass_create(ZORVA_PROTCLASS_MAX, NULL, NULL, NULL, NULL, NULL) == NULL &&
           zorva_errno == ZORVA_EINVAL &&
           zorva_dnaclass_create(ZORVA_DNACLASS_ALL, NULL, NULL, NULL, NULL) == NULL &&
           strcmp(zorva_errmsg, "DNA classifier requires a protein classifier") == 0;
}

/* The filters have the classifiers' filter types, so C code can hand them over
 * unchanged. */
static int check_filters(void)
{
    /* Assigning the functions to variables of the classifiers' types lets the compiler check that
       the signatures agree. */
    zorva_protfilter *prot = zorva_protfilter_threshold;
    zorva_orffilter *orf_filter = zorva_orffilter_threshold;
    double values[2] = {10.0, 20.0};
    zorva_matrix *thresh = zorva_matrix_create(2, 1, values);
    struct zorva_orf orf;
    zorva_orf_init(&orf);
    orf.length = ZORVA_ORF_MIN_LENGTH;
    orf.score = 5.0;
    /* With the matrix a score of 20.0 passes and 19.5 does not, so a score equal to the limit is
       enough. An empty sequence fails even at the minimum score. The ORF with score 5.0 passes
       without a matrix and fails with one. */
    int ok = thresh && prot("AC", 2, 0, 20.0, thresh) && !prot("AC", 2, 0, 19.5, thresh) &&
             !prot("AC", 0, 0, ZORVA_PROT_MIN_SCORE, NULL) && orf_filter(&orf, "ACGT", 4, 0.5, NULL) &&
             !orf_filter(&orf, "ACGT", 4, 0.5, thresh) &&
             zorva_orf_threshold_passes(thresh, 20.0, 4, 1.0);
    zorva_matrix_destroy(thresh);
    return ok;
}

static int check_masker(void)
{
    struct zorva_mask_params params;
    /* An array, not a pointer to a literal, because masking changes the letters in place. The run
       of S covers indexes 6 to 29, so index 20 lies well inside it and index 0 outside. */
    char seq[] = "MKTLLVSSSSSSSSSSSSSSSSSSSSSSSSWQRF";
    zorva_mask_params_default(&params);
    zorva_masker *masker = zorva_masker_create(&params);
    size_t masked = masker ? zorva_masker_mask(masker, seq, strlen(seq)) : 0;
    zorva_masker_destroy(masker);
    /* The same parameters were accepted above, so the refusal below is due to the period of 0. */
    params.max_period = 0;
    return masker && masked > 0 && strlen(seq) == 34 && seq[0] == 'M' && seq[20] == 's' &&
           zorva_masker_create(&params) == NULL && zorva_errno == ZORVA_EINVAL;
}

/* The shuffle keeps the letters and is the same for the same content. */
static int check_shuffle(void)
{
    /* Two separate buffers with the same content: the shuffle works in place, and equal results
       show that it depends on the letters and not on earlier calls. */
    char a[] = "MKTLLVSAWQRFGHIKNPCDEY", b[] = "MKTLLVSAWQRFGHIKNPCDEY";
    zorva_protclass_shuffle(a, strlen(a));
    zorva_protclass_shuffle(b, strlen(b));
    /* The control score is subtracted only when it is positive: 10 - 4 gives 6, while -4 leaves 10
       and does not raise it to 14. */
    return strcmp(a, b) == 0 && strcmp(a, "MKTLLVSAWQRFGHIKNPCDEY") != 0 && strlen(a) == 22 &&
           zorva_protclass_controlled_score(10.0, 4.0) == 6.0 && zorva_protclass_controlled_score(10.0, -4.0) == 10.0;
}

/* Stops at the first failing check, names it on stderr and returns 1; 0 means that every check
   passed. */
int main(void)
{
    if (!check_shuffle()) {
        fprintf(stderr, "shuffle from C failed\n");
        return 1;
    }
    if (!check_filters()) {
        fprintf(stderr, "filters from C failed\n");
        return 1;
    }
    if (!check_masker()) {
        fprintf(stderr, "masker from C failed\n");
        return 1;
    }
    if (!check_database()) {
        fprintf(stderr, "database from C failed\n");
        return 1;
    }
    if (!check_model()) {
        fprintf(stderr, "model from C failed\n");
        return 1;
    }
    if (!check_sequences()) {
        fprintf(stderr, "sequences and ORFs from C failed\n");
        return 1;
    }
    if (!check_idmap()) {
        fprintf(stderr, "family map from C failed\n");
        return 1;
    }
    if (!check_ecurve()) {
        fprintf(stderr, "ecurve from C failed\n");
        return 1;
    }
    if (!check_words()) {
        fprintf(stderr, "words from C failed\n");
        return 1;
    }
    if (!check_classifiers()) {
        fprintf(stderr, "classifiers from C failed\n");
        return 1;
    }
    if (!check_substmat()) {
        fprintf(stderr, "substitution matrix from C failed\n");
        return 1;
    }
    /* The error function returns -1, so that callers can report and return in one statement, and
       it formats its message like printf. */
    if (zorva_errorf(ZORVA_EINVAL, "from C %d", 1) != -1 || zorva_errno != ZORVA_EINVAL ||
        strcmp(zorva_errmsg, "from C 1") != 0) {
        fprintf(stderr, "error reporting from C failed\n");
        return 1;
    }
    zorva_codon atg = 0;
    zorva_codon_append(&atg, ZORVA_NT_A);
    zorva_codon_append(&atg, ZORVA_NT_T);
    zorva_codon_append(&atg, ZORVA_NT_G);
    /* Each append shifts the codon by four bits and puts the new nucleotide lowest: A is 1, T is
       8, G is 4, so the value goes 0x1, 0x18, 0x184. Index 2 is therefore the first one appended,
       and a mask with all bits set matches any codon. */
    if (atg != 0x184 || !zorva_codon_match(atg, 0xFFF) || zorva_codon_get_nt(atg, 2) != ZORVA_NT_A) {
        fprintf(stderr, "codon functions from C failed\n");
        return 1;
    }

    zorva_list *list = zorva_list_create(sizeof(int));
    int value = 42, back = 0;
    /* Index -1 counts from the end and gives the last element. The safe append is also told the
       size of the value. */
    if (!list || zorva_list_append_safe(list, &value, sizeof value) != 0 ||
        zorva_list_get(list, -1, &back) != 0 || back != 42 || zorva_list_size(list) != 1) {
        fprintf(stderr, "list from C failed\n");
        return 1;
    }
    zorva_list_destroy(list);

    zorva_io_stream *out = zorva_io_stdstream(stdout);
    /* Reads the fields directly, so the stream's layout has to be visible to C as well. */
    if (out->type != ZORVA_IO_STDIO || !out->stdstream || out->s.fp != stdout ||
        zorva_io_open("r", ZORVA_IO_GZIP, "%s/%s", "/nonexistent", "x") != NULL ||
        zorva_errno != ZORVA_ERRNO) {
        fprintf(stderr, "streams from C failed\n");
        return 1;
    }

    zorva_bst *tree = zorva_bst_create(ZORVA_BST_WORD, sizeof(int));
    /* Every byte set: an initializer sets only the first member, and the
     * word is wider. */
    union zorva_bst_key key;
    memset(&key, 0, sizeof key);
    key.word.prefix = 7;
    /* A second insert under the same key is refused with a code of its own, and removing the entry
       copies its value out and leaves the tree empty. */
    if (!tree || zorva_bst_insert(tree, key, &value) != 0 || zorva_bst_insert(tree, key, &value) != ZORVA_BST_KEY_EXISTS ||
        zorva_bst_remove(tree, key, &back) != 0 || back != 42 || !zorva_bst_isempty(tree)) {
        fprintf(stderr, "search tree from C failed\n");
        return 1;
    }
    zorva_bst_destroy(tree);

    const double column[] = {1.5, 2.5, 3.5};
    /* The number of columns comes first and the number of rows second, whereas dimensions and get
       put the row first: 1, 3 makes three rows of one column, and element (2, 0) is 3.5. */
    zorva_matrix *m = zorva_matrix_create(1, 3, column);
    unsigned long rows = 0, cols = 0;
    if (m)
        zorva_matrix_dimensions(m, &rows, &cols);
    if (!m || rows != 3 || cols != 1 || zorva_matrix_get(m, 2, 0) != 3.5) {
        fprintf(stderr, "matrix from C failed\n");
        return 1;
    }
    zorva_matrix_destroy(m);

    /* The version is spelled out here, so it has to change together with the library's. A build
       without zlib or mmap fails this check. */
    if (strcmp(zorva_features_version(), "1.2.0") != 0 || !zorva_features_zlib() || !zorva_features_mmap()) {
        fprintf(stderr, "features from C failed\n");
        return 1;
    }
    return 0;
}
