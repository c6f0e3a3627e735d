// zorva-dna and zorva-prot: classify DNA/RNA reads or protein sequences into
// protein families and write CSV. One source, built twice: ZORVA_DNA_BUILD
// selects the DNA program.
#include "common.h"
#include "count_table.h"
#include "ppopts.h"

#include "libzorva/database.h"
#include "libzorva/dnaclass.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/idmap.h"
#include "libzorva/list.h"
#include "libzorva/mask.h"
#include "libzorva/model.h"
#include "libzorva/protclass.h"
#include "libzorva/seqio.h"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// -h lays each description out below its option.
constexpr int help_flags = PPOPTS_DESC_ON_NEXT_LINE;
constexpr int default_threads = 8;
constexpr int max_threads = 1024; // an absurd team size must not exhaust the machine
constexpr int default_orf_thresh_level = 2;
constexpr int n_families = 65536; // every value of zorva_family
constexpr long long max_chunk_size = 16384;
constexpr long long default_chunk_size = 1024;

// What differs between the two programs.
struct dna_traits {
    using classifier = zorva_dnaclass;
    using result = zorva_dnaresult;
    static constexpr bool dna = true;
    static constexpr const char *progname = "zorva-dna";
    static constexpr const char *sequence_kind = "DNA/RNA";
    static constexpr const char *masked_kind = "ORFs";
    // With every single-family word in the database, masking ORFs halves the
    // negatives with a result for a fraction of a point of recall.
    static constexpr bool mask_by_default = true;
    static constexpr const char *field_letters = "nhlFILfs";
    static constexpr const char *orf_field_help =
        "    F: ORF frame number (1-6)\n"
        "    I: ORF index in the DNA sequence (starting from 1)\n"
        "    L: ORF length\n";

    static const classifier *pick(const zorva_protclass *, const zorva_dnaclass *dc) { return dc; }
    // Reads classified in one call: the lookups of one read's ORFs run on
    // into the next one's instead of each read starting its own.
    static constexpr long long batch = 16;
    static int classify(const classifier *c, const char *const *seqs, size_t n, zorva_list **results,
                        zorva_dnaclass_done *done, void *arg)
    {
        return zorva_dnaclass_classify_many(c, seqs, n, results, done, arg);
    }
    // DNA results own a copy of their ORF.
    static void free_result(void *value, void *)
    {
        zorva_dnaresult_free(static_cast<zorva_dnaresult *>(value));
    }
    // -F letters F, I and L.
    static void orf_field(char letter, const result &r, auto add)
    {
        switch (letter) {
        case 'F': add(r.orf.frame + 1); break;
        case 'I': add(r.orf.start + 1); break;
        case 'L': add(r.orf.length); break;
        }
    }
    static void add_options(ppopts *opts)
    {
        ppopts_add(opts, PPOPTS_HEADER, "", "", "DNA CLASSIFICATION OPTIONS:");
        ppopts_add(opts, 'l', "long", "",
                   "Use long read mode (default): Only accept certain ORFs (see -O below) and report "
                   "all protein scores above the threshold (see -P above).");
        ppopts_add(opts, 's', "short", "",
                   "Use short read mode: Accept all ORFs, report only maximum protein score (if above "
                   "threshold).");
        ppopts_add(opts, 'O', "othresh", "N",
                   "ORF translation threshold level (only relevant in long read mode).\n"
                   "Allowed values:\n"
                   "    0   accept all ORFs\n"
                   "    1   less restrictive\n"
                   "    2   more restrictive\n"
                   "Default is %d.",
                   default_orf_thresh_level);
        ppopts_add(opts, 'm', "mask", "",
                   "Mask the low-complexity and tandem-repeat stretches of the ORFs, as zorva-prot "
                   "does with proteins (the default; see -X; the last of -m and -X counts).");
    }
};

struct prot_traits {
    using classifier = zorva_protclass;
    using result = zorva_protresult;
    static constexpr bool dna = false;
    static constexpr const char *progname = "zorva-prot";
    static constexpr const char *sequence_kind = "protein";
    static constexpr const char *masked_kind = "protein sequences";
    static constexpr bool mask_by_default = true;
    static constexpr const char *field_letters = "nhlfs";
    static constexpr const char *orf_field_help = "";

    static const classifier *pick(const zorva_protclass *pc, const zorva_dnaclass *) { return pc; }
    // A protein has words enough of its own to keep its lookups' stream full.
    static constexpr long long batch = 1;
    static int classify(const classifier *c, const char *const *seqs, size_t n, zorva_list **results,
                        zorva_dnaclass_done *done, void *arg)
    {
        for (size_t i = 0; i < n; ++i) {
            if (int rc = zorva_protclass_classify(c, seqs[i], results); rc != 0)
                return rc;
            if (int rc = done(i, *results, arg); rc != 0)
                return rc;
        }
        return 0;
    }
    static void free_result(void *, void *) {}
    static void orf_field(char, const result &, auto) {}
    static void add_options(ppopts *) {}
};

using traits = std::conditional_t<ZORVA_DNA_BUILD, dna_traits, prot_traits>;
using classifier = traits::classifier;
using result = traits::result;
constexpr const char *progname = traits::progname;

// Positional arguments, relative to the first one after the options.
enum nonopt_args { DBDIR = 0, MODELDIR = 1, INFILES = 2 };

long long chunk_size = default_chunk_size;

// A field of the -F format, and whether a comma follows it (one does
// whenever any letter follows, even one that names no field).
struct field {
    char letter;
    bool comma;
};

std::vector<field> parse_format(const char *format)
{
    std::vector<field> fields;
    for (const char *p = format; *p; ++p)
        if (std::strchr(traits::field_letters, *p))
            fields.push_back({*p, p[1] != '\0'});
    return fields;
}

// What a run adds up over all its input files.
struct tally {
    unsigned long n_seqs = 0;
    unsigned long n_seqs_unexplained = 0;
    unsigned long *counts = nullptr; // n_families entries
    zorva_io_stream *out_preds = nullptr;
    const zorva_idmap *idmap = nullptr;
    std::vector<field> fields; // of the result lines
};

// A sequence as the reader copied it into a pipeline buffer. The strings
// keep their storage from chunk to chunk, so that reading allocates nothing
// once the buffers have held sequences as long.
struct slot {
    std::string header, data;
};

// What the writer adds to the tally for a run of consecutive sequences:
// their result lines and the family of every result. Each block of a chunk
// has its own, filled by the one thread that classified the block; aligned
// so that two threads filling neighbouring blocks never share a cache line.
struct alignas(64) outcome {
    std::string lines;
    std::vector<zorva_family> families;
    unsigned long n_seqs = 0, n_unexplained = 0;

    void clear()
    {
        lines.clear();
        families.clear();
        n_seqs = n_unexplained = 0;
    }
};

// One pipeline buffer: a chunk of sequence copies and the outcomes of their
// blocks, with the progress of its classification.
struct buffer {
    std::vector<slot> seqs;
    std::vector<outcome> blocks; // one per claim_size slots
    unsigned long first = 0;     // the number of the sequence before slot 0
    long long n = 0;             // slots filled by the last read
    long long claimed = 0;       // slots handed out to classifying threads
    long long classified = 0;    // slots whose outcomes are ready
};

void determine_chunk_size()
{
    chunk_size = default_chunk_size;
    const char *text = std::getenv("ZORVA_CHUNK_SIZE");
    if (!text || !*text)
        return;
    char *end;
    const intmax_t value = std::strtoimax(text, &end, 10);
    if (*end || value < 1 || value > max_chunk_size)
        return;
    chunk_size = value;
}

// Appends the CSV lines of one sequence's results, fields chosen by the
// format letters.
void format_results(std::string &text, const tally &t, unsigned long seq_num, const char *header,
                    const char *data, const zorva_list *results)
{
    const int32_t n = results ? zorva_list_size(results) : 0;
    if (n == 0)
        return;
    // The sequence's own fields are the same on each of its lines.
    char number[24], length[24];
    const std::string_view number_text(number, std::to_chars(number, number + sizeof(number), seq_num).ptr);
    const std::string_view length_text(
        length, std::to_chars(length, length + sizeof(length), static_cast<unsigned long>(std::strlen(data))).ptr);
    const std::string_view header_text(header);
    auto add = [&](unsigned long value) { append_number(text, value); };
    for (int32_t i = 0; i < n; ++i) {
        result r;
        zorva_list_get_safe(results, i, &r, sizeof(r));
        char label[8];
        for (const field &f : t.fields) {
            switch (f.letter) {
            case 'n': text += number_text; break;
            case 'h': text += header_text; break;
            case 'l': text += length_text; break;
            case 'F':
            case 'I':
            case 'L': traits::orf_field(f.letter, r, add); break;
            case 'f': text += family_label(t.idmap, r.family, label); break;
            case 's': append_score(text, r.score); break;
            }
            if (f.comma)
                text += ',';
        }
        text += '\n';
    }
}

// Adds one classified sequence to an outcome.
void record(outcome &o, const tally &t, unsigned long seq_num, const char *header, const char *data,
            const zorva_list *results)
{
    ++o.n_seqs;
    const int32_t n = results ? zorva_list_size(results) : 0;
    if (n == 0) {
        ++o.n_unexplained;
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        result r;
        zorva_list_get_safe(results, i, &r, sizeof(r));
        o.families.push_back(r.family);
    }
    if (t.out_preds)
        format_results(o.lines, t, seq_num, header, data, results);
}

// Counts the sequences of an outcome and writes their lines.
void account(tally &t, const outcome &o)
{
    t.n_seqs += o.n_seqs;
    t.n_seqs_unexplained += o.n_unexplained;
    for (const zorva_family f : o.families)
        ++t.counts[f];
    if (t.out_preds && !o.lines.empty())
        zorva_io_write(o.lines.data(), o.lines.size(), 1, t.out_preds);
}

void destroy_results(zorva_list *results)
{
    if (!results)
        return;
    zorva_list_map(results, traits::free_result, nullptr);
    zorva_list_destroy(results);
}

// Classifies n consecutive sequences, the first numbered `number`, into
// the outcome; failures end the program through the error handler.
void classify_slots(const classifier *c, const slot *slots, size_t n, unsigned long number, const tally &t,
                    outcome &o, owner<zorva_list, destroy_results> &results)
{
    const char *seqs[traits::batch];
    for (size_t i = 0; i < n; ++i)
        seqs[i] = slots[i].data.c_str();
    struct context {
        const slot *slots;
        unsigned long number;
        const tally &t;
        outcome &o;
    } x{slots, number, t, o};
    auto done = [](size_t i, const zorva_list *list, void *arg) {
        const auto &x = *static_cast<context *>(arg);
        // Lines are formatted here, on every thread: on one they would
        // bound the speed of the whole team.
        record(x.o, x.t, x.number + i, x.slots[i].header.c_str(), x.slots[i].data.c_str(), list);
        return 0;
    };
    traits::classify(c, seqs, n, inout_ptr(results), done, &x);
}

// Storage that held a sequence this much longer than the one copied in is
// given back rather than kept for the chunks to come.
constexpr size_t kept_letters = size_t{1} << 20;

void copy_into(std::string &to, const char *from)
{
    const size_t n = std::strlen(from);
    if (to.capacity() > kept_letters && n < to.capacity() / 4)
        std::string().swap(to);
    to.assign(from, n);
}

// Fills the buffer with up to chunk_size sequences; false once nothing is left.
bool buffer_read(buffer *b, zorva_seqiter *iter)
{
    long long n = 0;
    zorva_sequence seq;
    while (n < chunk_size && zorva_seqiter_next(iter, &seq) == 0) {
        trim_header(seq.header);
        slot &s = b->seqs[static_cast<size_t>(n)];
        copy_into(s.header, seq.header);
        copy_into(s.data, seq.data);
        ++n;
    }
    b->n = n;
    b->claimed = 0;
    b->classified = 0;
    return n > 0;
}

// Slots a classifying thread takes at a time: sequences differ widely in
// cost (number and length of ORFs), and small blocks keep the chunk's end
// from waiting on one thread's long list; yet at least a batch.
constexpr long long claim_size = std::max(4LL, traits::batch);
static_assert(claim_size % traits::batch == 0);

// The chunks in flight, in a ring of buffers, and the team that works on
// them. Every thread takes whatever is due, in this order: write the oldest
// chunk once all its slots are classified, read the next chunk into a free
// buffer, classify the next unclaimed slots. No thread waits for a chunk to
// be finished by the others: a slow or descheduled thread delays only the
// writing of its own chunk while the rest classify the chunks read after
// it. Reading and writing stay one thread at a time and in order, so the
// output is that of the plain loop.
class pipeline {
  public:
    explicit pipeline(int team) : team_(team)
    {
        // Enough chunks that all threads find unclaimed slots while one
        // chunk is being read and the oldest waits for its last slots.
        const long long claim = std::min(claim_size, chunk_size);
        const long long spare = (2 * team * claim + chunk_size - 1) / chunk_size;
        bufs_.resize(static_cast<size_t>(3 + spare));
        for (buffer &b : bufs_) {
            b.seqs.resize(static_cast<size_t>(chunk_size));
            b.blocks.resize(static_cast<size_t>((chunk_size + claim_size - 1) / claim_size));
        }
    }
    pipeline(const pipeline &) = delete;
    pipeline &operator=(const pipeline &) = delete;

    void classify_file(zorva_seqiter *iter, const classifier *c, tally &t)
    {
        iter_ = iter;
        classifier_ = c;
        tally_ = &t;
        n_read_ = n_written_ = n_claimed_ = 0;
        numbered_ = t.n_seqs;
        input_done_ = reading_ = writing_ = false;
#pragma omp parallel num_threads(team_)
        work();
    }

  private:
    buffer &chunk(long long k) { return bufs_[static_cast<size_t>(k) % bufs_.size()]; }

    void write_chunk(const buffer &b)
    {
        auto lock = lock_output();
        for (long long i = 0; i < b.n; i += claim_size)
            account(*tally_, b.blocks[static_cast<size_t>(i / claim_size)]);
    }

    void work()
    {
        // Each thread's own: the results (and the ORF copies they own) are
        // made and freed by one thread, never handed to another.
        owner<zorva_list, destroy_results> results;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!writing_ && n_written_ < n_read_ && chunk(n_written_).classified == chunk(n_written_).n) {
                writing_ = true;
                buffer &b = chunk(n_written_);
                lock.unlock();
                write_chunk(b);
                lock.lock();
                writing_ = false;
                ++n_written_;
                done_.notify_all(); // a buffer is free, or the file is done
                continue;
            }
            if (!reading_ && !input_done_ && n_read_ - n_written_ < static_cast<long long>(bufs_.size())) {
                reading_ = true;
                buffer &b = chunk(n_read_);
                lock.unlock();
                const bool more = buffer_read(&b, iter_);
                b.first = numbered_;
                numbered_ += static_cast<unsigned long>(b.n);
                lock.lock();
                reading_ = false;
                if (more)
                    ++n_read_;
                else
                    input_done_ = true;
                done_.notify_all(); // new slots, or the end of the input
                continue;
            }
            // Written chunks were claimed whole, and their slots may be
            // being filled again by the reader: never look at them here.
            n_claimed_ = std::max(n_claimed_, n_written_);
            while (n_claimed_ < n_read_ && chunk(n_claimed_).claimed == chunk(n_claimed_).n)
                ++n_claimed_;
            if (n_claimed_ < n_read_) {
                buffer &b = chunk(n_claimed_);
                const long long first = b.claimed, last = std::min(first + claim_size, b.n);
                b.claimed = last;
                lock.unlock();
                outcome &o = b.blocks[static_cast<size_t>(first / claim_size)];
                o.clear();
                for (long long i = first; i < last; i += traits::batch)
                    classify_slots(classifier_, &b.seqs[static_cast<size_t>(i)],
                                   static_cast<size_t>(std::min(traits::batch, last - i)),
                                   b.first + static_cast<unsigned long>(i) + 1, *tally_, o, results);
                lock.lock();
                b.classified += last - first;
                continue;
            }
            if (input_done_ && !reading_ && n_written_ == n_read_)
                return;
            done_.wait(lock);
        }
    }

    const int team_;
    std::vector<buffer> bufs_;
    std::mutex mutex_;
    std::condition_variable done_; // signalled when a read or a write ends
    // The file in hand; what follows is guarded by mutex_.
    zorva_seqiter *iter_ = nullptr;
    const classifier *classifier_ = nullptr;
    tally *tally_ = nullptr;
    long long n_read_ = 0, n_written_ = 0; // chunks, counted from the file's start
    long long n_claimed_ = 0;              // chunks whose slots are all handed out
    unsigned long numbered_ = 0;           // sequences numbered by the reader (the reader's own)
    bool input_done_ = false, reading_ = false, writing_ = false;
};

// A batch of sequences at a time, copied as the pipeline's reader copies them.
void classify_file_st(zorva_seqiter *iter, const classifier *c, tally &t)
{
    owner<zorva_list, destroy_results> results;
    outcome o;
    slot batch[traits::batch];
    zorva_sequence seq;
    for (bool more = true; more;) {
        size_t n = 0;
        while (n < std::size(batch) && (more = zorva_seqiter_next(iter, &seq) == 0)) {
            trim_header(seq.header);
            copy_into(batch[n].header, seq.header);
            copy_into(batch[n].data, seq.data);
            ++n;
        }
        o.clear();
        classify_slots(c, batch, n, t.n_seqs + 1, t, o, results);
        account(t, o);
    }
}

// Threads (null: none) classify the file through the pipeline.
void classify_file(const char *path, const classifier *c, pipeline *threads, tally &t)
{
    const sequence_file in(path); // failures end the program through the error handler
    if (threads)
        threads->classify_file(in.sequences(), c, t);
    else
        classify_file_st(in.sequences(), c, t);
}

struct count {
    zorva_family fam;
    unsigned long n;
};

bool compare_count(const count &a, const count &b)
{
    if (a.n != b.n)
        return a.n > b.n;
    return a.fam < b.fam;
}

void print_counts(zorva_io_stream *stream, const unsigned long *counts, const zorva_idmap *idmap)
{
    std::vector<count> table;
    for (int fam = 0; fam < n_families; ++fam) {
        if (counts[fam])
            table.push_back({static_cast<zorva_family>(fam), counts[fam]});
    }
    std::sort(table.begin(), table.end(), compare_count);
    for (const count &c : table) {
        char label[8];
        zorva_io_printf(stream, "%s,%lu\n", family_label(idmap, c.fam, label), c.n);
    }
}

// What one input file added to the run's counters.
struct input_counts {
    std::string column;
    unsigned long n_seqs = 0, n_seqs_unexplained = 0;
    std::vector<std::pair<zorva_family, unsigned long>> families;
};

// Classifies one file and, when its counts are wanted on their own, takes
// them as the difference of the run's counters before and after it.
void classify_input(const char *path, const classifier *c, pipeline *threads, tally &t,
                    std::vector<input_counts> *per_input)
{
    if (!per_input) {
        classify_file(path, c, threads, t);
        return;
    }
    const std::vector<unsigned long> before(t.counts, t.counts + n_families);
    const unsigned long seqs_before = t.n_seqs, unexplained_before = t.n_seqs_unexplained;
    classify_file(path, c, threads, t);
    input_counts in;
    in.column = count_column_name(path);
    in.n_seqs = t.n_seqs - seqs_before;
    in.n_seqs_unexplained = t.n_seqs_unexplained - unexplained_before;
    for (int fam = 0; fam < n_families; ++fam) {
        if (t.counts[fam] != before[fam])
            in.families.emplace_back(static_cast<zorva_family>(fam), t.counts[fam] - before[fam]);
    }
    per_input->push_back(std::move(in));
}

// The -T table: families down, inputs across.
count_table input_table(const std::vector<input_counts> &inputs, const zorva_idmap *idmap)
{
    count_table table;
    std::vector<long> row_of(n_families, -1);
    for (size_t i = 0; i < inputs.size(); ++i) {
        table.columns.push_back(inputs[i].column);
        table.unclassified.push_back(inputs[i].n_seqs_unexplained);
        table.total.push_back(inputs[i].n_seqs);
        for (const auto &[fam, n] : inputs[i].families) {
            if (row_of[fam] < 0) {
                row_of[fam] = static_cast<long>(table.rows.size());
                char label[8];
                table.rows.push_back({family_label(idmap, fam, label), fam,
                                      std::vector<unsigned long>(inputs.size())});
            }
            table.rows[row_of[fam]].counts[i] = n;
        }
    }
    sort_count_rows(table.rows);
    return table;
}

bool gzip_name(const char *path)
{
    const size_t n = std::strlen(path);
    return n > 3 && std::strcmp(path + n - 3, ".gz") == 0;
}

void make_opts(ppopts *opts, const char *invocation)
{
    start_options(opts, progname, invocation, "DBDIR MODELDIR [INPUTFILES]");
    ppopts_add(opts, PPOPTS_TEXT, "", "",
               "Classifies %s sequences using the database in DBDIR and the model in MODELDIR. "
               "INPUTFILES can be zero or more files containing sequences in FASTA or FASTQ format "
               "(FASTQ qualities are ignored). If no file is specified or the file name is - "
               "(\"dash\" or \"minus\"), sequences will be read from standard input.",
               traits::sequence_kind);
    add_general_options(opts);
    ppopts_add(opts, 't', "threads", "N", "Maximum number of threads to use (default: %d).",
               default_threads);
    ppopts_add(opts, 'M', "mmap", "",
               "Map the database's ecurve files instead of loading them: they must be "
               "uncompressed (zorva-makedb -u, zorva-import -u). Runs on one machine then share "
               "one copy of them through the page cache.");
    ppopts_add(opts, PPOPTS_HEADER, "", "", "OUTPUT FORMAT:");
    ppopts_add(opts, 'p', "preds", "", "Print all classifications as CSV with the fields specified by -F.");
    ppopts_add(opts, 'F', "format", "FORMAT",
               "Columns to be printed when -p is used. By default, all of them are printed\n"
               "in the order as below:\n"
               "    n: sequence number (starting from 1)\n"
               "    h: sequence header up to the first whitespace\n"
               "    l: sequence length (this is a lowercase L)\n"
               "%s"
               "    f: predicted protein family\n"
               "    s: classification score",
               traits::orf_field_help);
    ppopts_add(opts, 'f', "stats", "", "Print \"CLASSIFIED,UNCLASSIFIED,TOTAL\" sequence counts.");
    ppopts_add(opts, 'c', "counts", "",
               "Print \"FAMILY,COUNT\" where COUNT is the number of classifications for FAMILY");
    ppopts_add(opts, PPOPTS_TEXT, "", "",
               "If none of the above is specified, -c is used. If multiple of them are specified, "
               "they are printed in the same order as above.");
    ppopts_add(opts, 'T', "table", "FILE",
               "Also write the counts of every input file to FILE (gzip-compressed when its name "
               "ends in .gz, - for standard output) as a tab-separated table: a header \"family\" "
               "and one column per input, named by the file's base name without its FASTA/FASTQ "
               "and .gz extensions (- for standard input); one row per family, sorted as with -c; "
               "then the rows \"unclassified\" and \"total\". zorva-merge adds such tables up.");
    add_output_options(opts);
    ppopts_add(opts, 'n', "numeric", "",
               "If used with -p or -c, print the internal numeric representation of the protein "
               "families instead of their names.");
    add_prot_thresh_option(opts);
    add_mask_option(opts, traits::masked_kind, traits::mask_by_default);
    add_control_option(opts);
    traits::add_options(opts);
}

// Which outputs a run writes, and how it classifies.
struct settings {
    bool preds = false, counts = false, stats = false, numeric = false;
    const char *format = traits::field_letters;
    zorva_io_stream *out = nullptr;
    zorva_io_stream *table = nullptr; // -T
    int prot_thresh_level = default_prot_thresh_level;
    int orf_thresh_level = default_orf_thresh_level;
    bool short_read_mode = false;
    bool mapped = false; // -M
    bool mask = traits::mask_by_default;
    bool control = true; // -C turns it off
    const char *dbdir = nullptr;
    const char *modeldir = nullptr;
    std::span<const char *const> inputs;
};

// Ends the program on a command line it cannot run; sets the thread count.
settings parse_options(int argc, char **argv)
{
    ppopts opts;
    make_opts(&opts, argv[0]);
    settings s;
    // Outputs given up stay open, unwritten, until the process ends.
    output_option output(false);
    int c;
    while ((c = next_option(&opts, argc, argv, progname, help_flags)) != -1) {
        if (output.handle(c, optarg))
            continue;
        switch (c) {
        case 't':
            omp_set_num_threads(
                std::min(positive_int_option(optarg, "-t requires a positive integer"), max_threads));
            break;
        case 'M': s.mapped = true; break;
        case 'p': s.preds = true; break;
        case 'f': s.stats = true; break;
        case 'c': s.counts = true; break;
        case 'n': s.numeric = true; break;
        case 'F': s.format = optarg; break;
        case 'T':
            // Opened at once, as -o and -z are; a replaced table is left empty.
            if (s.table && !s.table->stdstream)
                zorva_io_close(s.table);
            s.table = open_write(optarg, gzip_name(optarg) ? ZORVA_IO_GZIP : ZORVA_IO_STDIO);
            break;
        case 'P': s.prot_thresh_level = prot_thresh_option(optarg); break;
        case 'X': s.mask = false; break;
        case 'C': s.control = false; break;
        // Only the DNA program's table has -O, -m, -s and -l.
        case 'O': s.orf_thresh_level = orf_thresh_option(optarg); break;
        case 'm': s.mask = true; break;
        case 's': s.short_read_mode = true; break;
        case 'l': s.short_read_mode = false; break;
        default: std::exit(1);
        }
    }
    if (!s.preds && !s.stats && !s.counts)
        s.counts = true;
    require_operands(&opts, help_flags, argc, INFILES);
    s.out = output.stream;
    s.dbdir = argv[optind + DBDIR];
    s.modeldir = argv[optind + MODELDIR];
    s.inputs = input_paths(argc, argv, optind + INFILES);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    zorva_error_set_handler(errhandler_bail, nullptr);
    determine_chunk_size();
    omp_set_nested(1);
    omp_set_num_threads(default_threads);
    const settings s = parse_options(argc, argv);
    bail_set_output(s.out);

    // The model is loaded first, so that its failure is the one reported
    // when both directories are wrong.
    owner<zorva_model, zorva_model_destroy> model(zorva_model_load(s.modeldir, s.orf_thresh_level));
    if (!model)
        return 1;
    owner<zorva_database, zorva_database_destroy> db(
        s.mapped ? zorva_database_map(s.dbdir, s.prot_thresh_level)
                 : zorva_database_load(s.dbdir, s.prot_thresh_level, ZORVA_ECURVE_BINARY));
    if (!db)
        return 1;
    owner<zorva_masker, zorva_masker_destroy> masker(program_masker(s.mask));
    protclass_owner pc;
    dnaclass_owner dc;
    if (create_classifiers(pc, traits::dna ? &dc : nullptr, db.get(), model.get(), s.short_read_mode,
                           masker.get(), s.control) != 0)
        return 1;
    const classifier *used = traits::pick(pc.get(), dc.get());

    static unsigned long counts[n_families];
    tally t;
    t.counts = counts;
    t.out_preds = s.preds ? s.out : nullptr;
    t.idmap = s.numeric ? nullptr : zorva_database_idmap(db.get());
    t.fields = parse_format(s.format);

    // Kept to the end: the buffers serve every file.
    std::unique_ptr<pipeline> threads;
    if (omp_get_max_threads() > 1)
        threads = std::make_unique<pipeline>(omp_get_max_threads());
    std::vector<input_counts> per_input;
    for (const char *path : s.inputs)
        classify_input(path, used, threads.get(), t, s.table ? &per_input : nullptr);

    if (s.stats)
        zorva_io_printf(s.out, "%lu,%lu,%lu\n", t.n_seqs - t.n_seqs_unexplained,
                        t.n_seqs_unexplained, t.n_seqs);
    if (s.counts)
        print_counts(s.out, counts, t.idmap);
    if (s.table) {
        const bool written = write_count_table(input_table(per_input, t.idmap), s.table) == 0;
        if (s.table != s.out && close_output(s.table) != 0)
            return 1;
        if (!written) {
            std::fputs("failed to write the table\n", stderr);
            return 1;
        }
    }

    bail_set_output(nullptr);
    if (close_output(s.out) != 0)
        return 1;
    return 0;
}
