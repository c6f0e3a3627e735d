// Writes the data for classify_speed.sh: a database built from a training
// FASTA file (family = first word of each header), the synthetic model of the
// tests, and N reads taken in turn from a reads FASTA file.
//
//   classify_bench_data TRAIN.fasta READS.fasta OUTDIR N
#include "testdb.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace {

struct record {
    std::string header, data;
};

std::vector<record> read_fasta(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<record> records;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (line[0] == '>')
            records.push_back({line.substr(1), ""});
        else if (!records.empty())
            records.back().data += line;
    }
    return records;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " TRAIN.fasta READS.fasta OUTDIR N\n";
        return 1;
    }
    try {
        const std::string out = argv[3];
        const long n_reads = std::stol(argv[4]);
        std::vector<std::string> names;
        std::map<std::string, int> numbers;
        std::vector<std::pair<int, std::string>> training;
        for (const record &r : read_fasta(argv[1])) {
            const std::string family = r.header.substr(0, r.header.find_first_of(" \t"));
            auto [it, fresh] = numbers.emplace(family, static_cast<int>(names.size()));
            if (fresh)
                names.push_back(family);
            training.emplace_back(it->second, r.data);
        }
        std::filesystem::create_directories(out + "/db");
        std::filesystem::create_directories(out + "/model");
        testdb::write_database(out + "/db", names, training, ZORVA_IO_GZIP);
        testdb::write_model(out + "/model");

        const std::vector<record> reads = read_fasta(argv[2]);
        std::ofstream fa(out + "/reads.fa");
        for (long i = 0; i < n_reads; ++i)
            fa << ">r" << i + 1 << "\n" << reads[i % reads.size()].data << "\n";
        if (!fa)
            throw std::runtime_error("cannot write reads");
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
