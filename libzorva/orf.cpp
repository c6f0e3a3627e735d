#include "orf.h"

#include "codon_tables.h"
#include "error.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr unsigned int frames = 6;
constexpr size_t initial_buffer_size = 2;

// GC weight of each letter, upper or lower case; every other byte weighs 0.
constexpr struct {
    char letter;
    double weight;
} gc_weights[] = {
    {'C', 1.0},   {'G', 1.0},   {'S', 1.0}, {'B', 0.667}, {'V', 0.667}, {'D', 0.333},
    {'H', 0.333}, {'K', 0.5},   {'M', 0.5}, {'R', 0.5},   {'Y', 0.5},   {'N', 0.25},
};

template <typename T, typename F> constexpr std::array<T, 256> by_letter(F value_of)
{
    std::array<T, 256> map{};
    for (const auto &w : gc_weights) {
        map[static_cast<unsigned char>(w.letter)] = value_of(w.weight);
        map[static_cast<unsigned char>(w.letter - 'A' + 'a')] = value_of(w.weight);
    }
    return map;
}

constexpr std::array<double, 256> gc_map = by_letter<double>([](double w) { return w; });

// The same weights in quarters where they are whole quarters; not_quarters
// marks the two-thirds and one-third letters.
constexpr unsigned char not_quarters = 0xFF;
constexpr std::array<unsigned char, 256> gc_quarters = by_letter<unsigned char>([](double w) {
    return w * 4 == static_cast<int>(w * 4) ? static_cast<unsigned char>(w * 4) : not_quarters;
});

// The sum of the weights in string order, divided by the length. Sums of
// whole quarters are exact in a double whatever the order, so they are
// counted as integers; only strings holding B, D, H or V need the slower
// left-to-right floating-point sum.
double gc_content(const char *seq, size_t len)
{
    size_t quarters = 0;
    bool exact = true;
    for (size_t i = 0; i < len; i++) {
        const unsigned char q = gc_quarters[static_cast<unsigned char>(seq[i])];
        exact &= q != not_quarters;
        quarters += q;
    }
    if (exact)
        return static_cast<double>(quarters) * 0.25 / static_cast<double>(len);
    double sum = 0.0;
    for (size_t i = 0; i < len; i++)
        sum += gc_map[static_cast<unsigned char>(seq[i])];
    return sum / static_cast<double>(len);
}

// Appends codon c to an ORF whose buffer holds data_sz bytes; an ORF never
// begins with 'X'.
inline int orf_add_codon(zorva_orf &o, size_t &data_sz, zorva_codon c, double score)
{
    const char aa = static_cast<char>(codon_to_char[c]);
    // Everything is loaded before the letter is stored: a char store may
    // alias anything and would force reloads.
    const size_t length = o.length;
    const double sum = o.score;
    char *data = o.data;
    if (length == 0 && aa == 'X')
        return 0;
    if (length + 1 == data_sz) {
        const size_t size = data_sz * 2 + 48;
        data = static_cast<char *>(std::realloc(data, size));
        if (!data)
            return zorva_error(ZORVA_ENOMEM);
        o.data = data;
        data_sz = size;
    }
    data[length] = aa;
    o.length = length + 1;
    o.score = sum + score;
    return 0;
}

} // namespace

struct zorva_orfiter_s {
    const char *seq = nullptr;
    size_t seq_len = 0;
    double seq_gc = 0.0;
    void *filter_arg = nullptr;
    zorva_orffilter *filter = nullptr;
    const char *pos = nullptr; // null once the end of the string was processed
    const double *codon_scores = nullptr;
    size_t nt_count = 0;
    unsigned int frame = 0; // frame of the last codon while reading; end-phase counter after
    zorva_codon codon = 0;  // the last three nucleotides, shared by all frames
    zorva_orf orf[frames] = {};
    size_t data_sz[frames] = {};
    bool yield[frames] = {};
    unsigned int pending = 0; // number of yield flags set

    ~zorva_orfiter_s()
    {
        for (zorva_orf &o : orf)
            std::free(o.data);
    }

    void close(unsigned int f)
    {
        yield[f] = true;
        pending++;
    }

    bool hand_out(zorva_orf *out);
    int read_until_yield();
    int finish_string();
};

// Hands out the first waiting ORF, in frame order, that is not empty after
// trimming and that the filter accepts. False when none is left.
bool zorva_orfiter_s::hand_out(zorva_orf *out)
{
    for (unsigned int f = 0; f < frames && pending > 0; f++) {
        if (!yield[f])
            continue;
        *out = orf[f];
        orf[f].start = pos ? static_cast<size_t>(pos - seq) : 0;
        orf[f].length = 0;
        orf[f].score = 0.0;
        yield[f] = false;
        pending--;

        // Trailing unknown letters go; their scores stay in the sum.
        while (out->length > 0 && out->data[out->length - 1] == 'X')
            out->length--;
        if (out->length == 0)
            continue;
        out->data[out->length] = '\0';
        if (f >= 3)
            std::reverse(out->data, out->data + out->length);
        if (!filter || filter(out, seq, seq_len, seq_gc, filter_arg))
            return true;
    }
    return false;
}

// Reads characters until a stop codon closes a frame or the string ends.
int zorva_orfiter_s::read_until_yield()
{
    // The reading state lives in locals: the letter stores into the ORF
    // buffers may alias the members and would force them through memory.
    const char *p = pos;
    zorva_codon c = codon;
    unsigned int f = frame;
    size_t count = nt_count;
    const double *scores = codon_scores;
    int failed = 0;
    while (*p) {
        zorva_nt nt = char_to_nt[static_cast<unsigned char>(*p++)];
        if (nt == ZORVA_NT_NOT_CHAR)
            continue;
        if (nt == ZORVA_NT_NOT_IUPAC)
            nt = ZORVA_NT_N;
        count++;
        f = f == 2 ? 0 : f + 1;
        c = codon_append(c, nt);
        if (count < 3)
            continue;
        const zorva_codon rc = static_cast<zorva_codon>(codon_complement[c]);
        const bool stop = codon_is_stop[c], rc_stop = codon_is_stop[rc];
        // After a failed append the iterator is only destroyed: stop at once.
        if ((!stop && orf_add_codon(orf[f], data_sz[f], c, scores ? scores[c] : 0.0) != 0) ||
            (!rc_stop && orf_add_codon(orf[f + 3], data_sz[f + 3], rc, scores ? scores[rc] : 0.0) != 0))
            failed = -1;
        // A closed frame is handed out before anything more is read.
        if (stop || rc_stop || failed) {
            if (stop)
                close(f);
            if (rc_stop)
                close(f + 3);
            break;
        }
    }
    pos = p;
    codon = c;
    frame = f;
    nt_count = count;
    return failed;
}

// The last two nucleotides followed by N may still code for one amino acid.
int zorva_orfiter_s::finish_string()
{
    const zorva_codon last = codon_append(codon, ZORVA_NT_N);
    const unsigned int k = static_cast<unsigned int>((nt_count + 1) % 3);
    const zorva_codon rc = static_cast<zorva_codon>(codon_complement[last]);
    frame = 0;
    pos = nullptr;
    if (!codon_is_stop[last] && codon_to_char[last] != 'X' &&
        orf_add_codon(orf[k], data_sz[k], last, codon_scores ? codon_scores[last] : 0.0) != 0)
        return -1;
    if (!codon_is_stop[rc] && codon_to_char[rc] != 'X' &&
        orf_add_codon(orf[k + 3], data_sz[k + 3], rc, codon_scores ? codon_scores[rc] : 0.0) != 0)
        return -1;
    return 0;
}

void zorva_orf_init(struct zorva_orf *orf)
{
    *orf = zorva_orf{};
}

void zorva_orf_free(struct zorva_orf *orf)
{
    std::free(orf->data);
    orf->data = nullptr;
}

int zorva_orf_copy(struct zorva_orf *dest, const struct zorva_orf *src)
{
    char *data = strdup(src->data);
    if (!data)
        return zorva_error(ZORVA_ENOMEM);
    *dest = *src;
    dest->data = data;
    return 0;
}

void zorva_orf_codonscores(double *scores, const zorva_matrix *codon_scores)
{
    if (!codon_scores) {
        std::fill(scores, scores + ZORVA_CODON_MASKS, 0.0);
        return;
    }
    // Entry (i, 0) is the score of concrete codon i (AAA, AAC, ..., TTT); a
    // matrix with fewer rows gives 0 for the rest rather than a read past its end.
    unsigned long rows = 0, cols = 0;
    zorva_matrix_dimensions(codon_scores, &rows, &cols);
    double concrete[ZORVA_CODONS];
    for (unsigned long i = 0; i < ZORVA_CODONS; i++)
        concrete[i] = i < rows ? zorva_matrix_get(codon_scores, i, 0) : 0.0;

    for (zorva_codon mask = 0; mask < ZORVA_CODON_MASKS; mask++) {
        double sum = 0.0;
        int count = 0;
        for (unsigned int i = 0; i < ZORVA_CODONS; i++) {
            const zorva_codon c = (1u << (i / 16)) << 8 | (1u << (i / 4 % 4)) << 4 | (1u << (i % 4));
            if (codon_is_stop[c] || !codon_match(c, mask))
                continue;
            sum += concrete[i];
            count++;
        }
        scores[mask] = count ? sum / count : 0.0;
    }
}

zorva_orfiter *zorva_orfiter_create(const char *seq, const double *codon_scores,
                                    zorva_orffilter *filter, void *filter_arg)
{
    auto *iter = new (std::nothrow) zorva_orfiter_s;
    if (!iter) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    iter->seq = seq;
    iter->pos = seq;
    iter->codon_scores = codon_scores;
    iter->filter = filter;
    iter->filter_arg = filter_arg;
    iter->seq_len = std::strlen(seq);
    iter->seq_gc = gc_content(seq, iter->seq_len);
    for (unsigned int f = 0; f < frames; f++) {
        iter->orf[f].data = static_cast<char *>(std::malloc(initial_buffer_size));
        if (!iter->orf[f].data) {
            delete iter;
            zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
        iter->data_sz[f] = initial_buffer_size;
        iter->orf[f].frame = f;
        iter->orf[f].start = f % 3;
    }
    return iter;
}

int zorva_orfiter_next(zorva_orfiter *iter, struct zorva_orf *orf)
{
    for (;;) {
        if (iter->hand_out(orf))
            return 0;
        if (iter->frame > 2)
            return 1;
        if (!iter->pos) {
            // End phase: the ORFs still open, frame pairs 0/3, 1/4, 2/5.
            if (iter->frame < iter->nt_count) {
                iter->close(iter->frame);
                iter->close(iter->frame + 3);
            }
            iter->frame++;
        } else {
            if ((*iter->pos == '\0' ? iter->finish_string() : iter->read_until_yield()) != 0)
                return -1;
        }
    }
}

void zorva_orfiter_destroy(zorva_orfiter *iter)
{
    delete iter;
}
