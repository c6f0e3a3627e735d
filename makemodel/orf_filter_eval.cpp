// orf_filter_eval: measures how ORF thresholds calibrated for several shares
// of random ORFs sort the ORFs of reads of known origin, to choose the shares
// of a model's two threshold levels.
//
//   orf_filter_eval MODELDIR READS INFO [READS INFO ...]
//
// INFO is the tab-separated origin table of the reads (read id, family,
// origin), the origin being "... offset N strand +|-" for a read cut from a
// coding sequence at offset N, or containing "16S rRNA", "23S rRNA" or
// "non-coding" for a non-coding read. An ORF of a coding read is true-frame when it is read in the codon
// frame and strand of its coding sequence, wrong-frame otherwise; every ORF
// of a non-coding read is non-coding. Only ORFs of at least 20 amino acids
// are counted, since shorter ones never pass the classifiers' filter.
//
// The thresholds are calibrated with the model's codon scores and the same
// settings as zorva-makemodel's defaults, so a share listed here gives
// exactly the thresholds zorva-makemodel writes for it.

#include "model_inputs.h"
#include "orf_calib.h"

#include "libzorva/error.h"
#include "libzorva/io.h"
#include "libzorva/matrix.h"
#include "libzorva/orf.h"
#include "libzorva/seqio.h"

#include <omp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class kind { true_frame, wrong_frame, non_coding };

struct orf_record {
    kind k;
    double score;
    size_t seq_len;
    double gc;
    size_t read; // index of the read
};

struct origin {
    bool coding = false;
    unsigned frame = 0; // the true ORF frame, 0 to 5
};

struct collect_arg {
    std::vector<orf_record> *out;
    origin o;
    size_t read;
};

bool collect(const zorva_orf *orf, const char *, size_t seq_len, double gc, void *arg)
{
    auto *a = static_cast<collect_arg *>(arg);
    if (orf->length >= orf_min_length) {
        const kind k = !a->o.coding ? kind::non_coding
                       : orf->frame == a->o.frame ? kind::true_frame
                                                  : kind::wrong_frame;
        a->out->push_back({k, orf->score, seq_len, gc, a->read});
    }
    return false;
}

// The frame of the iterator in which the codons of the coding sequence are
// read, for a read of length len cut at offset off on the given strand.
unsigned true_frame(size_t len, size_t off, bool plus)
{
    const size_t first = (3 - off % 3) % 3; // first codon start in the cut
    if (plus)
        return static_cast<unsigned>(first);
    // The read is the reverse complement: a codon at j of the cut starts at
    // len - 3 - j of the read, read on the reverse strand.
    return static_cast<unsigned>(3 + (len + 3 * 3 - 3 - first) % 3);
}

std::map<std::string, std::string> read_origins(const char *path)
{
    std::ifstream in(path);
    if (!in)
        throw input_error(std::string(path) + ": cannot open");
    std::map<std::string, std::string> out;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos)
            throw input_error(std::string(path) + ": malformed line " + line);
        out[line.substr(0, t1)] = line.substr(t2 + 1);
    }
    return out;
}

origin parse_origin(const std::string &text, size_t len)
{
    origin o;
    for (const char *word : {"16S rRNA", "23S rRNA", "non-coding"})
        if (text.find(word) != std::string::npos)
            return o;
    const size_t p = text.find(" offset ");
    if (p == std::string::npos)
        throw input_error("origin without offset: " + text);
    size_t off;
    char strand;
    if (std::sscanf(text.c_str() + p, " offset %zu strand %c", &off, &strand) != 2)
        throw input_error("unreadable origin: " + text);
    o.coding = true;
    o.frame = true_frame(len, off, strand == '+');
    return o;
}

void read_orfs(const char *reads, const char *info, const double *table, std::vector<orf_record> *orfs,
               size_t *n_reads, std::vector<bool> *read_coding)
{
    const auto origins = read_origins(info);
    zorva_io_stream *in = zorva_io_open("r", ZORVA_IO_GZIP, "%s", reads);
    if (!in)
        throw input_error(std::string(reads) + ": cannot open");
    zorva_seqiter *it = zorva_seqiter_create(in);
    zorva_sequence seq;
    while (zorva_seqiter_next(it, &seq) == 0) {
        std::string id(seq.header);
        id = id.substr(0, id.find_first_of(" \t"));
        const auto o = origins.find(id);
        if (o == origins.end())
            throw input_error("read without origin: " + id);
        collect_arg arg{orfs, parse_origin(o->second, std::strlen(seq.data)), (*n_reads)++};
        read_coding->push_back(arg.o.coding);
        zorva_orfiter *oi = zorva_orfiter_create(seq.data, table, collect, &arg);
        zorva_orf orf;
        while (zorva_orfiter_next(oi, &orf) == 0) {
        }
        zorva_orfiter_destroy(oi);
    }
    zorva_seqiter_destroy(it);
    zorva_io_close(in);
}

double pct(size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0; }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc % 2) {
        std::fprintf(stderr, "usage: %s MODELDIR READS INFO [READS INFO ...]\n", argv[0]);
        return 1;
    }
    try {
        zorva_matrix *scores = zorva_matrix_load(ZORVA_IO_GZIP, "%s/codon_scores", argv[1]);
        if (!scores) {
            zorva_perror("error loading codon scores");
            return 1;
        }
        std::vector<double> table(4096);
        zorva_orf_codonscores(table.data(), scores);
        zorva_matrix_destroy(scores);

        std::vector<orf_record> orfs;
        size_t n_reads = 0;
        std::vector<bool> read_coding;
        for (int i = 2; i + 1 < argc; i += 2)
            read_orfs(argv[i], argv[i + 1], table.data(), &orfs, &n_reads, &read_coding);

        const std::vector<double> shares = {0.9, 0.7, 0.5, 0.3, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001};
        orf_calib_settings calib;
        calib.threads = omp_get_max_threads();
        const auto thresholds = calibrate_orf_thresholds(table.data(), shares, calib);
        if (thresholds.empty()) {
            zorva_perror("error while calibrating");
            return 1;
        }
        const size_t cols = static_cast<size_t>(calib.max_length) + 1;

        size_t n_coding_reads = 0;
        for (bool c : read_coding)
            n_coding_reads += c;
        std::printf("reads: %zu (%zu coding), ORFs of at least %zu amino acids: %zu\n", n_reads,
                    n_coding_reads, orf_min_length, orfs.size());
        std::printf("%-9s %12s %14s %14s %14s\n", "share", "true kept %", "wrong rej. %", "noncod rej. %",
                    "reads found %");
        for (size_t s = 0; s <= shares.size(); ++s) {
            size_t count[3] = {}, kept[3] = {};
            std::vector<bool> found(n_reads, false);
            for (const orf_record &o : orfs) {
                bool pass = true;
                if (s < shares.size()) {
                    size_t row = static_cast<size_t>(o.gc * 100);
                    row = row < orf_gc_rows ? row : orf_gc_rows - 1;
                    const size_t col = o.seq_len < cols ? o.seq_len : cols - 1;
                    pass = o.score >= thresholds[s][row * cols + col];
                }
                const auto k = static_cast<size_t>(o.k);
                ++count[k];
                kept[k] += pass;
                if (pass && o.k == kind::true_frame)
                    found[o.read] = true;
            }
            size_t reads_found = 0;
            for (bool f : found)
                reads_found += f;
            char label[32];
            if (s < shares.size())
                std::snprintf(label, sizeof label, "%g", shares[s]);
            else
                std::snprintf(label, sizeof label, "none");
            std::printf("%-9s %12.1f %14.1f %14.1f %14.1f\n", label, pct(kept[0], count[0]),
                        100.0 - pct(kept[1], count[1]), 100.0 - pct(kept[2], count[2]),
                        pct(reads_found, n_coding_reads));
        }
    } catch (const input_error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
