// ORF extraction throughput in nucleotides per second: long reads (10 kb)
// and short reads (150 bases) of random DNA, scored with a codon table.
#include "libzorva/matrix.h"
#include "libzorva/orf.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> random_reads(size_t count, size_t length)
{
    std::mt19937 rng(11);
    const char bases[] = "ACGT";
    std::vector<std::string> reads(count, std::string(length, 'A'));
    for (std::string &read : reads) {
        for (char &c : read)
            c = bases[rng() & 3];
    }
    return reads;
}

std::vector<double> codon_table()
{
    std::vector<double> values(64);
    // Made-up scores that cycle through seven values from -0.5 to 1.0, so both signs occur: i = 0
    // gives -0.5 and i = 9 gives 2 * 0.25 - 0.5 = 0.
    for (int i = 0; i < 64; i++)
        values[i] = (i % 7) * 0.25 - 0.5;
    zorva_matrix *m = zorva_matrix_create(64, 1, values.data());
    std::vector<double> table(4096);
    zorva_orf_codonscores(table.data(), m);
    zorva_matrix_destroy(m);
    return table;
}

void BM_orfs(benchmark::State &state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    // The count shrinks as the length grows, so both arguments scan about 4 million bases: 419
    // reads of 10,000 or 27,962 of 150.
    const auto reads = random_reads((4u << 20) / length, length);
    const auto table = codon_table();
    size_t letters = 0;
    for (auto _ : state) {
        for (const std::string &read : reads) {
            zorva_orfiter *iter = zorva_orfiter_create(read.c_str(), table.data(), nullptr, nullptr);
            struct zorva_orf orf;
            // Any nonzero result ends the read. The summed ORF lengths only give the work a
            // visible result; the rate below is based on the input bases instead.
            while (zorva_orfiter_next(iter, &orf) == 0)
                letters += orf.length;
            zorva_orfiter_destroy(iter);
        }
    }
    benchmark::DoNotOptimize(letters);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reads.size() * length));
}
BENCHMARK(BM_orfs)->ArgName("read_length")->Arg(10000)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_codonscores(benchmark::State &state)
{
    // Times the whole of codon_table, so filling the values and creating and destroying the matrix
    // count too.
    for (auto _ : state)
        benchmark::DoNotOptimize(codon_table());
}
BENCHMARK(BM_codonscores)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
