#include "orf.h"
#include "orf_internal.h"

#include "codon_tables.h"
#include "error.h"
#include "filter_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr unsigned int frames = 6;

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

// The same weights in quarters where they are whole quarters; a two-thirds
// or one-third letter counts one not_quarters instead, far above any sum of
// quarters a string can reach, so that one addition per letter keeps both.
constexpr uint64_t not_quarters = uint64_t{1} << 48;
constexpr std::array<uint64_t, 256> gc_quarters = by_letter<uint64_t>([](double w) {
    return w * 4 == static_cast<int>(w * 4) ? static_cast<uint64_t>(w * 4) : not_quarters;
});

// The GC content: the sum of the weights in string order, divided by the
// length. Sums of whole quarters are exact in a double whatever the order,
// so they are counted as integers, character by character; only strings
// holding B, D, H or V need the slower left-to-right floating-point sum.
struct gc_count {
    uint64_t quarters = 0;

    void add(char c) { quarters += gc_quarters[static_cast<unsigned char>(c)]; }

    // Of seq, len characters, every one of them added.
    double content(const char *seq, size_t len) const
    {
        if (quarters < not_quarters)
            return static_cast<double>(quarters) * 0.25 / static_cast<double>(len);
        double sum = 0.0;
        for (size_t i = 0; i < len; i++)
            sum += gc_map[static_cast<unsigned char>(seq[i])];
        return sum / static_cast<double>(len);
    }
};

double gc_content(const char *seq, size_t len)
{
    gc_count gc;
    for (size_t i = 0; i < len; i++)
        gc.add(seq[i]);
    return gc.content(seq, len);
}

// The nucleotide each character is decoded as, a letter that is no
// nucleotide code being N, or skip for a character that is no letter.
constexpr uint8_t skip = 0xFF;
constexpr std::array<uint8_t, 256> decoded_nt = [] {
    std::array<uint8_t, 256> nts{};
    for (size_t c = 0; c < nts.size(); c++)
        nts[c] = char_to_nt[c] == ZORVA_NT_NOT_CHAR    ? skip
                 : char_to_nt[c] == ZORVA_NT_NOT_IUPAC ? static_cast<uint8_t>(ZORVA_NT_N)
                                                       : static_cast<uint8_t>(char_to_nt[c]);
    return nts;
}();

// Characters decoded at a time: the ORFs that close in them are found frame
// by frame, each frame's state in registers, and then handed out in the
// order of their stops. Memory stays that of the longest open ORF however
// long the string is.
constexpr size_t piece_chars = 4096;

// The letter of each codon value, 0 for a stop.
constexpr std::array<char, ZORVA_CODON_MASKS> codon_letter = [] {
    std::array<char, ZORVA_CODON_MASKS> letters{};
    for (zorva_codon c = 0; c < ZORVA_CODON_MASKS; c++)
        letters[c] = codon_is_stop[c] ? '\0' : static_cast<char>(codon_to_char[c]);
    return letters;
}();

// The scores of an iterator created without any: every codon adds 0.
constexpr std::array<double, ZORVA_CODON_MASKS> no_scores{};

// The ORF being read in one frame, at the end of its frame's buffer; the
// ORFs it closed before are waiting in front of it, each followed by its
// terminator.
struct open_orf {
    char *data = nullptr;
    size_t size = 0;   // bytes of data
    size_t begin = 0;  // where the open ORF's letters begin
    size_t length = 0; // its letters so far
    double score = 0.0;
    size_t start = 0;
};

// An ORF closed by a stop (or by the string's end), waiting to be handed out.
struct closed_orf {
    size_t nt;          // decoded nucleotide whose codon closed it, within its piece
    unsigned int frame;
    size_t begin;       // letters, trimmed and in reading order, in the frame's buffer
    size_t length;
    double score;
    size_t start;
};

// Makes room for `need` bytes; the letters already there stay.
int reserve_letters(open_orf &o, size_t need)
{
    if (need <= o.size)
        return 0;
    const size_t size = std::max(need, o.size * 2);
    char *data = static_cast<char *>(std::realloc(o.data, size));
    if (!data)
        return zorva_error(ZORVA_ENOMEM);
    o.data = data;
    o.size = size;
    return 0;
}

} // namespace

struct zorva_orfiter_s {
    const char *seq = nullptr;
    size_t seq_len = 0;
    double seq_gc = 0.0;
    void *filter_arg = nullptr;
    zorva_orffilter *filter = nullptr;
    const double *codon_scores = no_scores.data();
    const char *pos = nullptr; // null once the end of the string was processed
    size_t nt_count = 0;
    zorva_codon codon = 0; // the last three nucleotides, shared by all frames
    open_orf orf[frames];
    // The piece being handed out: its codons (one per decoded nucleotide,
    // ending there), the offset after each one's character, the ORFs it closed.
    uint16_t codons[piece_chars];
    uint32_t ends[piece_chars];
    std::vector<closed_orf> closed;
    size_t handed = 0; // closed ORFs already handed out
    // With the library's threshold filter, the string's bound, read at its
    // first ORF: it depends on the string's length and GC content alone.
    bool bound_read = false;
    zorva_orfthreshold bound{};

    ~zorva_orfiter_s()
    {
        for (open_orf &o : orf)
            std::free(o.data);
    }

    void restart(const char *s);
    bool accepts(const zorva_orf &orf);
    bool hand_out(zorva_orf *out);
    int read_piece();

  private:
    template <bool CountGc> size_t decode(const char *p, zorva_codon &c, size_t &n);
    void close(unsigned int f, size_t nt, size_t next_start);
    template <bool reverse> void scan_frame(unsigned int f, size_t first, size_t n, size_t offset);
    int finish_string();
};

void zorva_orfiter_s::restart(const char *s)
{
    seq = s;
    pos = s;
    seq_len = std::strlen(s);
    // A string of one piece has its GC content counted as it is decoded,
    // before any of its ORFs meets the filter.
    if (seq_len > piece_chars)
        seq_gc = gc_content(s, seq_len);
    nt_count = 0;
    codon = 0;
    for (unsigned int f = 0; f < frames; f++)
        orf[f] = {orf[f].data, orf[f].size, 0, 0, 0.0, f % 3};
    closed.clear();
    handed = 0;
    bound_read = false;
}

bool zorva_orfiter_s::accepts(const zorva_orf &o)
{
    if (!filter)
        return true;
    if (filter != zorva_orffilter_threshold)
        return filter(&o, seq, seq_len, seq_gc, filter_arg);
    if (!bound_read) {
        bound = zorva_orfthreshold_of(static_cast<const zorva_matrix *>(filter_arg), seq_len, seq_gc);
        bound_read = true;
    }
    return bound.keeps(o);
}

// Hands out the next waiting ORF that the filter accepts. False when none
// of this piece is left.
bool zorva_orfiter_s::hand_out(zorva_orf *out)
{
    while (handed < closed.size()) {
        const closed_orf &c = closed[handed++];
        *out = {orf[c.frame].data + c.begin, c.start, c.length, c.score, c.frame};
        if (accepts(*out))
            return true;
    }
    return false;
}

// Ends frame f's open ORF at the piece's nucleotide nt; the next one starts
// at next_start. Trailing unknown letters go (their scores stay in the sum),
// reversed frames are put in reading order, and ORFs left empty are dropped.
void zorva_orfiter_s::close(unsigned int f, size_t nt, size_t next_start)
{
    open_orf &o = orf[f];
    char *letters = o.data + o.begin;
    size_t length = o.length;
    while (length > 0 && letters[length - 1] == 'X')
        length--;
    if (length > 0) {
        letters[length] = '\0';
        if (f >= 3)
            std::reverse(letters, letters + length);
        closed.push_back({nt, f, o.begin, length, o.score, o.start});
    }
    o.begin += o.length + 1;
    o.length = 0;
    o.score = 0.0;
    o.start = next_start;
}

// Frame f (reverse: its partner f + 3) over the piece's codons first,
// first + 3, ... below n; offset is the piece's position in the string.
template <bool reverse>
void zorva_orfiter_s::scan_frame(unsigned int f, size_t first, size_t n, size_t offset)
{
    const unsigned int frame = reverse ? f + 3 : f;
    open_orf &o = orf[frame];
    const double *scores = codon_scores;
    char *letters = o.data + o.begin;
    size_t length = o.length;
    double score = o.score;
    for (size_t k = first; k < n; k += 3) {
        const zorva_codon c = reverse ? static_cast<zorva_codon>(codon_complement[codons[k]]) : codons[k];
        const char aa = codon_letter[c];
        if (aa == '\0') {
            o.length = length;
            o.score = score;
            close(frame, k, offset + ends[k]);
            letters = o.data + o.begin;
            length = 0;
            score = 0.0;
            continue;
        }
        // An ORF never begins with an unknown letter, nor with its score.
        if (length == 0 && aa == 'X')
            continue;
        letters[length++] = aa;
        score += scores[c];
    }
    o.length = length;
    o.score = score;
}

// Decodes up to a piece's characters from p into codons and ends (n of
// them), c the codon so far; returns the characters read. With CountGc,
// they are the whole string, and its GC content is set from them.
template <bool CountGc> size_t zorva_orfiter_s::decode(const char *p, zorva_codon &c, size_t &n)
{
    gc_count gc;
    size_t i = 0;
    for (; i < piece_chars && p[i]; i++) {
        if constexpr (CountGc)
            gc.add(p[i]);
        const uint8_t nt = decoded_nt[static_cast<unsigned char>(p[i])];
        if (nt == skip)
            continue;
        c = codon_append(c, static_cast<zorva_nt>(nt));
        codons[n] = static_cast<uint16_t>(c);
        ends[n++] = static_cast<uint32_t>(i + 1);
    }
    if constexpr (CountGc)
        seq_gc = gc.content(p, i);
    return i;
}

// Decodes the next piece of the string and finds the ORFs closed in it;
// at the string's end also those that the end closes.
int zorva_orfiter_s::read_piece()
{
    closed.clear();
    handed = 0;
    // The ORFs closed in the last piece are handed out: only the open
    // ones stay, moved to the front.
    for (open_orf &o : orf) {
        if (o.begin > 0) {
            std::memmove(o.data, o.data + o.begin, o.length);
            o.begin = 0;
        }
    }
    const size_t offset = static_cast<size_t>(pos - seq);
    const char *p = pos;
    zorva_codon c = codon;
    size_t n = 0;
    const size_t i = seq_len > piece_chars ? decode<false>(p, c, n) : decode<true>(p, c, n);
    // A frame takes at most a letter or a terminator per codon of the
    // piece, and at the string's end one letter and a terminator more.
    const size_t per_frame = n / 3 + 1;
    for (open_orf &o : orf)
        if (reserve_letters(o, o.length + per_frame + 2) != 0)
            return -1;
    // Nucleotide k of the piece is number nt_count + k + 1 of the string;
    // its codon is read once there are three, in frame (that number) % 3.
    const size_t skip = nt_count >= 2 ? 0 : 2 - nt_count;
    for (unsigned int f = 0; f < 3; f++) {
        size_t first = (f + 3 * 3 - (nt_count + 1) % 3) % 3;
        while (first < skip)
            first += 3;
        scan_frame<false>(f, first, n, offset);
        scan_frame<true>(f, first, n, offset);
    }
    // Stops are handed out in the order they were read, the given strand's
    // before its partner's at the same codon.
    std::sort(closed.begin(), closed.end(), [](const closed_orf &a, const closed_orf &b) {
        return a.nt != b.nt ? a.nt < b.nt : a.frame < b.frame;
    });
    codon = c;
    nt_count += n;
    pos = p + i;
    return *pos == '\0' ? finish_string() : 0;
}

// The last two nucleotides followed by N may still code for one amino acid;
// then the end closes every frame, pair by pair (0 and 3, 1 and 4, 2 and 5).
int zorva_orfiter_s::finish_string()
{
    const zorva_codon last = codon_append(codon, ZORVA_NT_N);
    const unsigned int k = static_cast<unsigned int>((nt_count + 1) % 3);
    const zorva_codon rc = static_cast<zorva_codon>(codon_complement[last]);
    pos = nullptr;
    for (const auto &[f, c] : {std::pair{k, last}, std::pair{k + 3, rc}}) {
        open_orf &o = orf[f];
        const char aa = codon_letter[c];
        if (aa == '\0' || aa == 'X')
            continue;
        o.data[o.begin + o.length++] = aa;
        o.score += codon_scores[c];
    }
    const size_t end = closed.empty() ? 0 : closed.back().nt + 1;
    for (unsigned int f = 0; f < 3 && f < nt_count; f++) {
        close(f, end, 0);
        close(f + 3, end, 0);
    }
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
    zorva_orfiter_restart(iter, seq, codon_scores, filter, filter_arg);
    return iter;
}

void zorva_orfiter_restart(zorva_orfiter *iter, const char *seq, const double *codon_scores,
                           zorva_orffilter *filter, void *filter_arg)
{
    iter->codon_scores = codon_scores ? codon_scores : no_scores.data();
    iter->filter = filter;
    iter->filter_arg = filter_arg;
    iter->restart(seq);
}

int zorva_orfiter_next(zorva_orfiter *iter, struct zorva_orf *orf)
{
    try {
        for (;;) {
            if (iter->hand_out(orf))
                return 0;
            if (!iter->pos)
                return 1;
            if (iter->read_piece() != 0)
                return -1;
        }
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
}

void zorva_orfiter_destroy(zorva_orfiter *iter)
{
    delete iter;
}
