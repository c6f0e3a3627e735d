// The classifier's own speed on a real database, without the programs'
// start-up, reading or output: loads DBDIR and MODELDIR once, reads the
// sequences of FASTA into memory and classifies them all ROUNDS times in
// this thread, then prints each round's time and, for proteins, the time per
// query word (a word per letter beyond the 17th). Times are the thread's CPU
// time, which a loaded machine spoils less than the wall clock does. The results of the last
// round are summed into a digest, so that two builds can be checked to give
// the same families and scores bit for bit.
//
//   classify_rate [-d] [-b READS] [-X] [-C] [-M] [-r ROUNDS] DBDIR MODELDIR FASTA
//
// -d classifies DNA reads (the programs' default mode), READS at a time
// with -b (zorva_dnaclass_classify_many; default 1, a call each), -X leaves out the
// masker, -C the shuffle control; -M maps the database's ecurve files
// (quick to start under an instruction counter). The database is loaded at
// threshold level 0, as zorva-prot -P 0 does.
#include "libzorva/database.h"
#include "libzorva/dnaclass.h"
#include "libzorva/error.h"
#include "libzorva/filter.h"
#include "libzorva/io.h"
#include "libzorva/list.h"
#include "libzorva/mask.h"
#include "libzorva/model.h"
#include "libzorva/owner_internal.h"
#include "libzorva/protclass.h"
#include "libzorva/seqio.h"
#include "libzorva/word.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "classify_rate: %s failed\n", what);
    std::exit(1);
}

std::vector<std::string> read_sequences(const char *path)
{
    owner<zorva_io_stream, zorva_io_close> in(zorva_io_open("r", ZORVA_IO_GZIP, "%s", path));
    if (!in)
        fail("opening the input");
    owner<zorva_seqiter, zorva_seqiter_destroy> iter(zorva_seqiter_create(in.get()));
    if (!iter)
        fail("reading the input");
    std::vector<std::string> seqs;
    zorva_sequence seq;
    while (zorva_seqiter_next(iter.get(), &seq) == 0)
        seqs.emplace_back(seq.data);
    return seqs;
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Order-dependent, so that results in another order count as different.
struct digest {
    uint64_t value = 0, results = 0;
    void add(zorva_family family, double score)
    {
        value = (value ^ family ^ std::bit_cast<uint64_t>(score)) * 0x100000001b3u;
        results++;
    }
};

} // namespace

int main(int argc, char **argv)
{
    bool dna = false, mask = true, control = true, mapped = false;
    int rounds = 3, c;
    size_t batch = 1;
    while ((c = getopt(argc, argv, "db:XCMr:")) != -1) {
        switch (c) {
        case 'd': dna = true; break;
        case 'b': batch = static_cast<size_t>(std::max(1, std::atoi(optarg))); break;
        case 'X': mask = false; break;
        case 'C': control = false; break;
        case 'M': mapped = true; break;
        case 'r': rounds = std::max(1, std::atoi(optarg)); break;
        default: return 2;
        }
    }
    if (argc - optind != 3) {
        std::fprintf(stderr, "usage: classify_rate [-d] [-b READS] [-X] [-C] [-M] [-r ROUNDS] DBDIR MODELDIR FASTA\n");
        return 2;
    }
    owner<zorva_model, zorva_model_destroy> model(zorva_model_load(argv[optind + 1], 0));
    owner<zorva_database, zorva_database_destroy> db(
        mapped ? zorva_database_map(argv[optind], 0) : zorva_database_load(argv[optind], 0, ZORVA_ECURVE_BINARY));
    if (!model || !db)
        fail("loading");
    owner<zorva_masker, zorva_masker_destroy> masker(mask ? zorva_masker_create(nullptr) : nullptr);
    owner<zorva_protclass, zorva_protclass_destroy> pc(zorva_protclass_create(
        ZORVA_PROTCLASS_ALL, zorva_database_ecurve_forward(db.get()), zorva_database_ecurve_reverse(db.get()),
        zorva_model_substitution_matrix(model.get()), zorva_protfilter_threshold, nullptr));
    if (!pc)
        fail("creating the classifier");
    zorva_protclass_set_masker(pc.get(), masker.get());
    zorva_protclass_set_shuffle_control(pc.get(), control);
    owner<zorva_dnaclass, zorva_dnaclass_destroy> dc(
        dna ? zorva_dnaclass_create(ZORVA_DNACLASS_ALL, pc.get(), zorva_model_codon_scores(model.get()),
                                    zorva_orffilter_threshold, zorva_model_orf_threshold(model.get()))
            : nullptr);
    if (dna && !dc)
        fail("creating the DNA classifier");

    const std::vector<std::string> seqs = read_sequences(argv[optind + 2]);
    std::vector<const char *> seq_ptrs;
    for (const std::string &s : seqs)
        seq_ptrs.push_back(s.c_str());
    size_t words = 0, letters = 0;
    for (const std::string &s : seqs) {
        letters += s.size();
        words += s.size() > ZORVA_WORD_LENGTH - 1 ? s.size() - (ZORVA_WORD_LENGTH - 1) : 0;
    }

    owner<zorva_list, zorva_list_destroy> prot, reads;
    std::vector<double> seconds;
    digest d;
    // The digest takes the family and score of either kind of result.
    auto add_results = [&d]<typename Result>(const zorva_list *list) {
        for (int32_t i = 0; i < zorva_list_size(list); i++) {
            Result res;
            zorva_list_get(list, i, &res);
            d.add(res.family, res.score);
        }
    };
    for (int r = 0; r < rounds; r++) {
        d = digest{};
        const double start = cpu_seconds();
        if (dna && batch > 1) {
            auto done = [](size_t, const zorva_list *list, void *arg) {
                (*static_cast<decltype(add_results) *>(arg)).operator()<zorva_dnaresult>(list);
                return 0;
            };
            for (size_t i = 0; i < seqs.size(); i += batch)
                if (zorva_dnaclass_classify_many(dc.get(), seq_ptrs.data() + i, std::min(batch, seqs.size() - i),
                                                 inout_ptr(reads), done, &add_results) != 0)
                    fail("classifying");
            seconds.push_back(cpu_seconds() - start);
            continue;
        }
        for (const std::string &s : seqs) {
            if (dna) {
                if (zorva_dnaclass_classify(dc.get(), s.c_str(), inout_ptr(reads)) != 0)
                    fail("classifying");
                add_results.operator()<zorva_dnaresult>(reads.get());
            } else {
                if (zorva_protclass_classify(pc.get(), s.c_str(), inout_ptr(prot)) != 0)
                    fail("classifying");
                add_results.operator()<zorva_protresult>(prot.get());
            }
        }
        seconds.push_back(cpu_seconds() - start);
    }
    std::printf("%zu sequences, %zu letters%s; results %llu, digest %016llx\n", seqs.size(), letters,
                dna ? "" : (", " + std::to_string(words) + " words").c_str(),
                static_cast<unsigned long long>(d.results), static_cast<unsigned long long>(d.value));
    for (double s : seconds) {
        if (dna)
            std::printf("%.3f s: %.0f reads/s\n", s, seqs.size() / s);
        else
            std::printf("%.3f s: %.1f ns/word, %.2f M words/s\n", s, s / words * 1e9, words / s / 1e6);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("median %.3f s\n", seconds[seconds.size() / 2]);
    return 0;
}
