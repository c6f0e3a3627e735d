// Every file of the system is read through these streams: bytes per second
// of whole-line reads over a FASTA-like text (plain, gzip, and uncompressed
// through gzip as the programs read it), of one large block read, and of
// formatted writes.
#include "libzorva/io.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

// 32 << 20 is 33,554,432 bytes. It is the least length of the text, not the exact one: the
// generator stops after the record that reaches it.
constexpr size_t text_bytes = 32 << 20;

// Owns a directory with the same text stored twice, plain and gzipped. Both files exist once the
// constructor returns and go with the directory in the destructor, so the paths are valid only
// while the object lives.
struct Files {
    fs::path dir;
    std::string plain, gz;

    Files()
    {
        // The process id in the name keeps benchmark processes that run at the same time out of
        // each other's directory.
        dir = fs::temp_directory_path() / ("zorva-io-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        plain = (dir / "text").string();
        gz = (dir / "text.gz").string();
        // The fixed seed repeats the same letters in each run, so that timings of different runs
        // compare.
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> pick(0, 19);
        const char *letters = "ACDEFGHIKLMNPQRSTVWY";
        std::string text;
        text.reserve(text_bytes + 200);
        // The size is tested only between records, so the last one is whole: a header line and
        // five lines of 60 letters plus a newline, 305 bytes after the header.
        for (long n = 0; text.size() < text_bytes; ++n) {
            text += ">seq" + std::to_string(n) + " family\n";
            for (int line = 0; line < 5; ++line) {
                for (int i = 0; i < 60; ++i)
                    text += letters[pick(rng)];
                text += '\n';
            }
        }
        FILE *f = std::fopen(plain.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        gzFile g = gzopen(gz.c_str(), "wb");
        // gzwrite takes its length as unsigned, which holds this text of little more than 32 MiB
        // in one call. The file is complete only after gzclose.
        gzwrite(g, text.data(), static_cast<unsigned>(text.size()));
        gzclose(g);
    }
    ~Files() { fs::remove_all(dir); }
};

const Files &files()
{
    // Built by the first caller and shared by the later ones; the destructor runs at normal
    // process exit. The benchmarks call files() ahead of their timed loops, so writing the input
    // is not measured.
    static Files f;
    return f;
}

void BM_getline(benchmark::State &state, zorva_io_type type, bool compressed)
{
    const std::string &path = compressed ? files().gz : files().plain;
    // The line buffer and its size carry over from line to line and from one iteration to the
    // next, and are freed once at the end.
    char *line = nullptr;
    size_t n = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        zorva_io_stream *s = zorva_io_open("r", type, "%s", path.c_str());
        long len;
        // Only a negative length ends the pass; a length of 0 would go on to the next line.
        while ((len = zorva_io_getline(&line, &n, s)) >= 0)
            bytes += static_cast<size_t>(len);
        zorva_io_close(s);
    }
    std::free(line);
    // bytes already sums over all iterations, so it is not multiplied by their number as in
    // BM_block_read.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_getline, plain, ZORVA_IO_STDIO, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_getline, gzip, ZORVA_IO_GZIP, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_getline, uncompressed_through_gzip, ZORVA_IO_GZIP, false)
    ->Unit(benchmark::kMillisecond);

void BM_block_read(benchmark::State &state, bool compressed)
{
    const std::string &path = compressed ? files().gz : files().plain;
    // Room for 4,194,304 values of 8 bytes, exactly text_bytes. The text is at least that long, so
    // one read can fill the buffer, and the rate below counts text_bytes per iteration.
    std::vector<uint64_t> buf(text_bytes / sizeof(uint64_t));
    for (auto _ : state) {
        zorva_io_stream *s = zorva_io_open("rb", ZORVA_IO_GZIP, "%s", path.c_str());
        benchmark::DoNotOptimize(zorva_io_read(buf.data(), sizeof buf[0], buf.size(), s));
        zorva_io_close(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}
BENCHMARK_CAPTURE(BM_block_read, gzip, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_block_read, uncompressed_through_gzip, false)->Unit(benchmark::kMillisecond);

void BM_printf(benchmark::State &state, zorva_io_type type)
{
    // The output goes into the shared directory and is removed with it. Each iteration, and both
    // variants, write to this one name.
    const std::string path = (files().dir / "out").string();
    const long lines = 200000;
    for (auto _ : state) {
        zorva_io_stream *s = zorva_io_open("w", type, "%s", path.c_str());
        for (long i = 0; i < lines; ++i)
            zorva_io_printf(s, "%ld,read_%ld,%s,%.6f\n", i, i * 31, "family", i * 0.25);
        zorva_io_close(s);
    }
    // Items are lines here, so the result is lines per second and not bytes.
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK_CAPTURE(BM_printf, plain, ZORVA_IO_STDIO)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_printf, gzip, ZORVA_IO_GZIP)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
