// Sequence reading throughput: FASTA with one-line reads, FASTA wrapped at 60
// columns, FASTQ reads, each from a plain and a gzip-compressed file, read
// through the gzip layer as the programs do.
#include "libzorva/io.h"
#include "libzorva/seqio.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr size_t input_bytes = 64u << 20;

// The numbers serve as benchmark arguments and as file names, so READS_FASTA is layout 0 in the
// results and its files are "0" and "0.gz".
enum Layout { READS_FASTA, WRAPPED_FASTA, READS_FASTQ };

std::string make_input(Layout layout)
{
    // A new generator with the same seed for each call gives the plain and the compressed file of
    // a layout identical text.
    std::mt19937 rng(7);
    const char bases[] = "ACGT";
    auto random_bases = [&](size_t n) {
        std::string s(n, 'A');
        for (char &c : s)
            c = bases[rng() & 3];
        return s;
    };
    std::string text;
    // The spare room covers the last record, which may start just below input_bytes. The longest
    // is a wrapped one: 200 lines of 61 bytes, 12,200 in all, plus its header.
    text.reserve(input_bytes + 20000);
    for (int i = 0; text.size() < input_bytes; i++) {
        const std::string name = "read" + std::to_string(i) + " sample=1 length=150";
        if (layout == READS_FASTQ) {
            // The quality line has one character per base, so its 150 must change together with
            // the length of the sequence.
            text += "@" + name + "\n" + random_bases(150) + "\n+\n" + std::string(150, 'I') + "\n";
        } else if (layout == READS_FASTA) {
            text += ">" + name + "\n" + random_bases(150) + "\n";
        } else {
            text += ">contig" + std::to_string(i) + "\n";
            for (int line = 0; line < 200; line++)
                text += random_bases(60) + "\n";
        }
    }
    return text;
}

// The input files, written once per process and removed at exit.
class Inputs {
  public:
    Inputs() : dir_(fs::temp_directory_path() / ("zorva-seqio-bench-" + std::to_string(getpid())))
    {
        fs::create_directories(dir_);
    }
    ~Inputs() { fs::remove_all(dir_); }

    // Path of the file for a layout, plain or compressed; its size in bytes
    // of uncompressed text.
    std::string path(Layout layout, bool compressed, size_t *bytes)
    {
        // The same name is the file's name in the directory and its key in sizes_.
        const std::string name = std::to_string(layout) + (compressed ? ".gz" : "");
        const fs::path p = dir_ / name;
        // Only the first request for a name generates and writes the file. Google Benchmark may
        // call a benchmark function several times while it settles the iteration count, and later
        // calls find the file here.
        if (!sizes_.count(name)) {
            const std::string text = make_input(layout);
            sizes_[name] = text.size();
            if (compressed) {
                gzFile gz = gzopen(p.c_str(), "wb6");
                gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
                gzclose(gz);
            } else {
                // The temporary stream is destroyed at the end of this statement, which closes the
                // file before its path is returned.
                std::ofstream(p, std::ios::binary) << text;
            }
        }
        *bytes = sizes_[name];
        return p.string();
    }

  private:
    fs::path dir_;
    // An entry means that the file has been written. Its value is the length of the text before
    // compression, for ".gz" names too.
    std::map<std::string, size_t> sizes_;
};

Inputs &inputs()
{
    static Inputs in;
    return in;
}

void BM_read(benchmark::State &state)
{
    const auto layout = static_cast<Layout>(state.range(0));
    const bool compressed = state.range(1) != 0;
    size_t bytes = 0;
    // Called ahead of the timed loop, so that generating and compressing the text is not measured.
    const std::string path = inputs().path(layout, compressed, &bytes);
    size_t residues = 0;
    for (auto _ : state) {
        zorva_io_stream *in = zorva_io_open("r", ZORVA_IO_GZIP, "%s", path.c_str());
        zorva_seqiter *iter = zorva_seqiter_create(in);
        struct zorva_sequence seq;
        // The length is found by scanning to the terminating NUL, so that scan is part of the
        // measured time for each record.
        while (zorva_seqiter_next(iter, &seq) == 0)
            residues += std::char_traits<char>::length(seq.data);
        // The iterator reads from the stream, so it is destroyed first.
        zorva_seqiter_destroy(iter);
        zorva_io_close(in);
    }
    benchmark::DoNotOptimize(residues);
    // Counts uncompressed text with its headers and newlines, so plain and gzip runs of a layout
    // share one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_read)
    ->ArgNames({"layout", "gz"})
    ->ArgsProduct({{READS_FASTA, WRAPPED_FASTA, READS_FASTQ}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
