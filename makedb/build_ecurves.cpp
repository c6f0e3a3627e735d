#include "build_ecurves.h"

#include "libzorva/alphabet.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/list.h"
#include "libzorva/owner_internal.h"
#include "libzorva/seqio.h"
#include "tools/common.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <omp.h>
#include <utility>

namespace {

enum class direction { forward, reverse };

using alphabet_ptr = owner<zorva_alphabet, zorva_alphabet_destroy>;
using ecurve_ptr = owner<zorva_ecurve, zorva_ecurve_destroy>;

constexpr zorva_prefix pass_prefixes = ZORVA_PREFIX_FIRST_WEIGHT; // prefixes sharing a first letter
// Passes collected at once at most: each holds its words twice over.
constexpr int max_collecting_passes = 8;
constexpr uint8_t mark_none = 0, mark_next = 1, mark_skip = 2, mark_interleaved = 3;

zorva_io_stream *progress_stream()
{
    return zorva_io_stdstream(stderr);
}

bool same_word(const zorva_word &a, const zorva_word &b)
{
    return a.prefix == b.prefix && a.suffix == b.suffix;
}

bool entry_less(const ecurve_entry &a, const ecurve_entry &b)
{
    if (a.word.prefix != b.word.prefix)
        return a.word.prefix < b.word.prefix;
    if (a.word.suffix != b.word.suffix)
        return a.word.suffix < b.word.suffix;
    return a.family < b.family;
}

// One stable counting-sort step from `from` into `to` on the digit that
// `digit` extracts (below `radix`).
template <typename Digit>
void scatter(const std::vector<ecurve_entry> &from, std::vector<ecurve_entry> &to, size_t radix,
             Digit digit)
{
    std::vector<size_t> next(radix + 1, 0);
    for (const auto &e : from)
        ++next[digit(e) + 1];
    for (size_t d = 1; d <= radix; ++d)
        next[d] += next[d - 1];
    to.resize(from.size());
    for (const auto &e : from)
        to[next[digit(e)]++] = e;
}

// Orders the entries by word and, within one word, by family. The prefixes
// of a pass share their first letter, so the rest of the prefix is sorted in
// two radix steps of 11 bits (small counting tables stay in cache, unlike
// one table of all 3,200,000 prefixes); then each prefix's few entries are
// sorted on their own.
void sort_entries(std::vector<ecurve_entry> &entries, std::vector<ecurve_entry> &scratch,
                  zorva_prefix base)
{
    constexpr unsigned digit_bits = 11;
    constexpr zorva_prefix low_mask = (1u << digit_bits) - 1;
    scatter(entries, scratch, size_t{1} << digit_bits,
            [base](const ecurve_entry &e) { return (e.word.prefix - base) & low_mask; });
    scatter(scratch, entries, (pass_prefixes >> digit_bits) + 1,
            [base](const ecurve_entry &e) { return (e.word.prefix - base) >> digit_bits; });
    for (auto group = entries.begin(); group != entries.end();) {
        auto end = group + 1;
        while (end != entries.end() && end->word.prefix == group->word.prefix)
            ++end;
        if (end - group > 1)
            std::sort(group, end, entry_less);
        group = end;
    }
}

// The 20 passes of one ecurve collected (and filtered) on helper threads,
// each into a collector of its own that is free again once the pass is
// taken: pass p uses collector p % collectors.
class pass_queue {
  public:
    pass_queue(const training_set &set, word_filter filter, std::vector<word_collector> &collectors)
        : set_(set), filter_(filter), collectors_(collectors)
    {
        try {
            for (size_t i = 0; i < collectors_.size(); ++i)
                threads_.emplace_back([this] { run(); });
        } catch (const std::system_error &) { // fewer helpers, or none: wait() collects
        }
    }
    ~pass_queue()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    pass_queue(const pass_queue &) = delete;
    pass_queue &operator=(const pass_queue &) = delete;

    // The words of pass p once collected, null when memory ran out.
    const std::vector<ecurve_entry> *wait(int p)
    {
        std::unique_lock lock(mutex_);
        if (threads_.empty() && state_[p] == pending) { // no helper: collect here
            lock.unlock();
            collect(p);
            lock.lock();
        }
        changed_.wait(lock, [&] { return state_[p] != pending && state_[p] != collecting; });
        return state_[p] == ready ? &slot(p).words() : nullptr;
    }
    size_t kept(int p) const { return kept_[p]; }
    // Pass p is taken: its collector may start on another.
    void done(int p)
    {
        {
            std::lock_guard lock(mutex_);
            taken_ = p + 1;
        }
        changed_.notify_all();
    }

  private:
    enum state { pending, collecting, ready, failed };

    word_collector &slot(int p) { return collectors_[static_cast<size_t>(p) % collectors_.size()]; }

    void collect(int p)
    {
        state result = ready;
        try {
            std::vector<ecurve_entry> &entries = slot(p).collect(set_, static_cast<zorva_amino>(p));
            kept_[p] = filter_ == word_filter::neighbours ? filter_singletons(entries.data(), entries.size())
                                                          : entries.size();
        } catch (const std::bad_alloc &) {
            result = failed;
        }
        {
            std::lock_guard lock(mutex_);
            state_[p] = result;
        }
        changed_.notify_all();
    }

    void run()
    {
        for (;;) {
            int p;
            {
                std::unique_lock lock(mutex_);
                const auto limit = [&] { return std::min<int>(ZORVA_ALPHABET_SIZE, taken_ + static_cast<int>(collectors_.size())); };
                changed_.wait(lock, [&] { return stop_ || next_ >= ZORVA_ALPHABET_SIZE || next_ < limit(); });
                if (stop_ || next_ >= ZORVA_ALPHABET_SIZE)
                    return;
                p = next_++;
                state_[p] = collecting;
            }
            collect(p);
        }
    }

    const training_set &set_;
    const word_filter filter_;
    std::vector<word_collector> &collectors_;
    size_t kept_[ZORVA_ALPHABET_SIZE] = {};
    std::mutex mutex_; // guards what follows
    std::condition_variable changed_;
    state state_[ZORVA_ALPHABET_SIZE] = {};
    int next_ = 0;  // the next pass to collect
    int taken_ = 0; // passes taken so far
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

int load_training_file(const char *infile, const zorva_alphabet *alpha, zorva_idmap *idmap,
                       training_set *set)
{
    owner<zorva_io_stream, zorva_io_close> in(zorva_io_open("r", ZORVA_IO_GZIP, "%s", infile));
    if (!in)
        return -1;
    progress(progress_stream(), nullptr, 0.0);
    return read_training_set(in.get(), alpha, idmap, set);
}

// Builds one ecurve in 20 passes, one per first letter, each appending
// prefixes above those of the pass before.
// Room in each collector for the most words any of its passes can find (one
// per occurrence of the pass's letter), taken once for both ecurves: the
// reverse sequences hold the same letters.
void make_room(const training_set &set, std::vector<word_collector> &collectors)
{
    size_t letters[ZORVA_ALPHABET_SIZE] = {};
    for (const int8_t a : set.aminos) {
        if (a >= 0)
            ++letters[a];
    }
    for (int p = 0; p < ZORVA_ALPHABET_SIZE; ++p)
        collectors[static_cast<size_t>(p) % collectors.size()].reserve(letters[p]);
}

zorva_ecurve *build_ecurve(direction dir, const char *infile, const char *alphabet,
                           zorva_idmap *idmap, word_filter filter, training_set *set,
                           std::vector<family_counts> &counts, std::vector<word_collector> &collectors)
{
    alphabet_ptr alpha(zorva_alphabet_create(alphabet));
    if (!alpha)
        return nullptr;
    ecurve_ptr ecurve(zorva_ecurve_create(alphabet, 0));
    if (!ecurve)
        return nullptr;
    progress(progress_stream(), dir == direction::forward ? "fwd.ecurve" : "rev.ecurve", -1.0);

    try {
        if (dir == direction::forward) {
            if (load_training_file(infile, alpha.get(), idmap, set) != 0)
                return nullptr;
            counts.assign(zorva_idmap_size(idmap), family_counts{});
            for (const zorva_family f : set->families)
                ++counts[f].sequences;
            make_room(*set, collectors);
        } else {
            reverse_sequences(set);
        }
    } catch (const std::bad_alloc &) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    // Helper threads collect the passes, at most one per collector at a
    // time (a pass in flight holds its words twice over, which bounds them);
    // this thread appends them in letter order as they come, so the ecurve
    // is the same for any number of threads and reports stay on this thread.
    pass_queue queue(*set, filter, collectors);
    const int threads = omp_get_max_threads();
    for (int first = 0; first < ZORVA_ALPHABET_SIZE; ++first) {
        const std::vector<ecurve_entry> *entries = queue.wait(first);
        if (!entries) {
            zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
        const size_t n = queue.kept(first);
        progress(progress_stream(), nullptr, first * 5.0);
        for (size_t i = 0; i < n; ++i) {
            family_counts &c = counts[(*entries)[i].family];
            ++(dir == direction::forward ? c.forward_words : c.reverse_words);
        }
        if (zorva_ecurve_add_words(ecurve.get(), entries->data(), n, threads) != 0)
            return nullptr;
        queue.done(first);
    }
    if (zorva_ecurve_finalize(ecurve.get()) != 0)
        return nullptr;
    progress(progress_stream(), nullptr, 100.0);
    return ecurve.release();
}

int build_and_store(direction dir, const char *infile, const char *outdir, const char *shown_outdir,
                    const char *alphabet, zorva_idmap *idmap, word_filter filter, training_set *set,
                    std::vector<family_counts> &counts, zorva_io_type type,
                    std::vector<word_collector> &collectors)
{
    ecurve_ptr ecurve(build_ecurve(dir, infile, alphabet, idmap, filter, set, counts, collectors));
    if (!ecurve)
        return -1;
    const char *name = dir == direction::forward ? "fwd" : "rev";
    progress_text("Storing %s/%s.ecurve...", shown_outdir, name);
    const int ret = zorva_ecurve_store(ecurve.get(), ZORVA_ECURVE_BINARY, type,
                                       "%s/%s.ecurve", outdir, name);
    ecurve.reset();
    if (ret == 0)
        progress_text(" Done.");
    return ret;
}

} // namespace

// Prefix letters are base-20 digits, the first the most significant; suffix
// letters take 5 bits each, the first the highest.
bool pack_word(const int8_t *w, zorva_word *word)
{
    zorva_prefix prefix = 0;
    for (int j = 0; j < ZORVA_PREFIX_LENGTH; ++j) {
        if (w[j] < 0)
            return false;
        prefix = prefix * ZORVA_ALPHABET_SIZE + static_cast<zorva_prefix>(w[j]);
    }
    zorva_suffix suffix = 0;
    for (int j = ZORVA_PREFIX_LENGTH; j < ZORVA_WORD_LENGTH; ++j) {
        if (w[j] < 0)
            return false;
        suffix = suffix << ZORVA_AMINO_BITS | static_cast<zorva_suffix>(w[j]);
    }
    word->prefix = prefix;
    word->suffix = suffix;
    return true;
}

void crop_first_word(char *header)
{
    const char *start = header;
    while (*start && std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    const size_t len = std::strcspn(start, ", \f\n\r\t\v");
    std::memmove(header, start, len);
    header[len] = '\0';
}

int read_training_set(zorva_io_stream *stream, const zorva_alphabet *alpha, zorva_idmap *idmap,
                      training_set *set)
{
    owner<zorva_seqiter, zorva_seqiter_destroy> iter(zorva_seqiter_create(stream));
    if (!iter)
        return -1;
    std::array<int8_t, 256> aminos;
    for (int c = 0; c < 256; ++c)
        aminos[static_cast<size_t>(c)] = static_cast<int8_t>(zorva_alphabet_char_to_amino(alpha, c));

    zorva_sequence seq;
    int ret;
    try {
        while ((ret = zorva_seqiter_next(iter.get(), &seq)) == 0) {
            crop_first_word(seq.header);
            const zorva_family family = zorva_idmap_family(idmap, seq.header);
            if (family == ZORVA_IDMAP_NONE)
                return -1;
            set->starts.push_back(set->aminos.size());
            set->families.push_back(family);
            for (const char *p = seq.data; *p; ++p)
                set->aminos.push_back(aminos[static_cast<unsigned char>(*p)]);
            set->aminos.push_back(-1);
        }
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
    if (ret == 1)
        return 0;
    // An input without a single line ends the reader "successfully"; for a
    // training set that is no database at all.
    if (zorva_errno == ZORVA_SUCCESS)
        return zorva_errorf(ZORVA_EINVAL, "no sequences in the training file");
    return -1;
}

void reverse_sequences(training_set *set)
{
    const size_t count = set->starts.size();
    for (size_t s = 0; s < count; ++s) {
        const size_t end = s + 1 < count ? set->starts[s + 1] : set->aminos.size();
        // The last position of each sequence is its separator, which stays.
        std::reverse(set->aminos.begin() + static_cast<std::ptrdiff_t>(set->starts[s]),
                     set->aminos.begin() + static_cast<std::ptrdiff_t>(end - 1));
    }
}

std::vector<ecurve_entry> &word_collector::collect(const training_set &set, zorva_amino first)
{
    found_.clear();
    const int8_t *aminos = set.aminos.data();
    const size_t count = set.starts.size();
    for (size_t s = 0; s < count; ++s) {
        const size_t end = s + 1 < count ? set.starts[s + 1] : set.aminos.size();
        const int8_t *p = aminos + set.starts[s];
        const int8_t *const stop = aminos + end;
        // A window never runs past the sequence: its separator is not a letter.
        while ((p = static_cast<const int8_t *>(std::memchr(p, first, static_cast<size_t>(stop - p))))) {
            zorva_word word;
            if (pack_word(p, &word))
                found_.push_back({word, set.families[s]});
            ++p;
        }
    }

    sort_entries(found_, scratch_, static_cast<zorva_prefix>(first) * pass_prefixes);
    // Within a run of one word the families are sorted: the word belongs to
    // one family only when the run's first and last agree.
    size_t kept = 0;
    for (size_t i = 0; i < found_.size();) {
        size_t j = i + 1;
        while (j < found_.size() && same_word(found_[j].word, found_[i].word))
            ++j;
        if (found_[j - 1].family == found_[i].family)
            found_[kept++] = found_[i];
        i = j;
    }
    found_.resize(kept);
    return found_;
}

size_t filter_singletons(ecurve_entry *entries, size_t n)
{
    std::vector<uint8_t> mark(n, mark_none);
    auto family = [entries](size_t i) { return entries[i].family; };
    for (size_t i = 0; i < n; ++i) {
        if (i + 1 < n && family(i + 1) == family(i)) {
            mark[i] = mark[i + 1] = mark_next;
        } else if (i + 2 < n && family(i + 2) == family(i)) {
            if (mark[i + 1] == mark_skip || mark[i + 1] == mark_interleaved) {
                mark[i] = mark[i + 1] = mark[i + 2] = mark_interleaved;
            } else if (i + 3 < n && mark[i] != mark_next && family(i + 3) == family(i + 1)) {
                mark[i] = mark[i + 1] = mark[i + 2] = mark[i + 3] = mark_interleaved;
            } else {
                if (mark[i] != mark_next && mark[i] != mark_interleaved)
                    mark[i] = mark_skip;
                mark[i + 2] = mark_skip;
            }
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (mark[i] == mark_next || mark[i] == mark_skip)
            entries[kept++] = entries[i];
    return kept;
}

int build_ecurves(const char *infile, const char *outdir, const char *alphabet, zorva_idmap *idmap,
                  word_filter filter, std::vector<family_counts> *counts, zorva_io_type type,
                  const char *shown_outdir)
{
    if (!shown_outdir)
        shown_outdir = outdir;
    training_set set;
    std::vector<family_counts> own;
    std::vector<family_counts> &c = counts ? *counts : own;
    // The collectors serve both ecurves, so that the reverse one finds their
    // memory in place (fresh memory is slow to touch the first time).
    std::vector<word_collector> collectors;
    try {
        collectors.resize(static_cast<size_t>(std::clamp(omp_get_max_threads(), 1, max_collecting_passes)));
    } catch (const std::bad_alloc &) {
        return zorva_error(ZORVA_ENOMEM);
    }
    const int ret = build_and_store(direction::forward, infile, outdir, shown_outdir, alphabet, idmap, filter,
                                    &set, c, type, collectors);
    if (ret != 0)
        return ret;
    return build_and_store(direction::reverse, infile, outdir, shown_outdir, alphabet, idmap, filter, &set, c,
                           type, collectors);
}

int store_family_counts(const char *outdir, const zorva_idmap *idmap,
                        const std::vector<family_counts> &counts)
{
    owner<zorva_io_stream, zorva_io_close> out(
        zorva_io_open("w", ZORVA_IO_STDIO, "%s/families.tsv", outdir));
    if (!out)
        return -1;
    bool written = zorva_io_printf(out.get(), "family\tsequences\tforward_words\treverse_words\n") >= 0;
    for (size_t f = 0; f < counts.size() && written; ++f) {
        const family_counts &c = counts[f];
        written = zorva_io_printf(out.get(), "%s\t%zu\t%zu\t%zu\n",
                                  zorva_idmap_str(idmap, static_cast<zorva_family>(f)), c.sequences,
                                  c.forward_words, c.reverse_words) >= 0;
    }
    if (zorva_io_close(out.release()) != 0 || !written)
        return zorva_errorf(ZORVA_EIO, "failed to write %s/families.tsv", outdir);
    return 0;
}

void print_family_summary(std::FILE *out, const std::vector<family_counts> &counts)
{
    size_t none = 0, few = 0;
    for (const family_counts &c : counts) {
        const size_t words = c.forward_words + c.reverse_words;
        none += words == 0;
        few += words > 0 && words < few_words;
    }
    std::fprintf(out, "%zu of %zu families kept no word in either ecurve, %zu fewer than %zu words\n",
                 none, counts.size(), few, few_words);
}
