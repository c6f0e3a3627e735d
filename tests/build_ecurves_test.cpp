// The ecurve builder: word collection, the singleton filter, header names.
#include "makedb/build_ecurves.h"

#include "makedb_testutil.h"
#include "testutil.h"

#include "libzorva/alphabet.h"
#include "libzorva/ecurve.h"
#include "libzorva/ecurve_storage.h"
#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/io.h"
#include "libzorva/owner_internal.h"
#include "libzorva/word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <omp.h>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testutil::TempDir;
using testutil::write_file;

using Alphabet = owner<zorva_alphabet, zorva_alphabet_destroy>;
using Idmap = owner<zorva_idmap, zorva_idmap_destroy>;
using Stream = owner<zorva_io_stream, zorva_io_close>;

// Families as letters, one entry per letter; each entry's prefix records its
// original position so that the survivors can be named.
std::vector<ecurve_entry> entries_of(const std::string &families)
{
    // The prefix is the entry's index and the suffix stays 0, so the words are distinct and
    // ascending, and the family is the letter's character code. "ABA" gives prefixes 0, 1, 2 with
    // families 'A', 'B', 'A'.
    std::vector<ecurve_entry> entries;
    for (size_t i = 0; i < families.size(); ++i)
        entries.push_back({{static_cast<zorva_prefix>(i), 0}, static_cast<zorva_family>(families[i])});
    return entries;
}

// Both the choice of survivors and their order are checked, because the expected lists name them
// by original position.
TEST(SingletonFilter, KeepsWordsWithTheirFamilyNearby)
{
    const struct {
        const char *families;
        std::vector<zorva_prefix> kept;
    } cases[] = {
        {"", {}},
        {"A", {}},                      // an isolated word
        {"AB", {}},
        {"AAB", {0, 1}},                // the last entry has no neighbour of its family
        {"ABA", {0, 2}},                // one foreign word between
        {"ABAB", {}},                   // two families interleaved word by word
        {"ABABB", {3, 4}},              // a later pair overwrites the interleaving mark
        {"AABB", {0, 1, 2, 3}},
        {"ABBA", {1, 2}},
        {"ABAA", {0, 2, 3}},
        {"ABCA", {}},                   // two foreign words between are too many
        {"AAABA", {0, 1, 2, 4}},        // the pair keeps its mark against the skip rule
        {"ABACA", {0, 2, 4}},
        {"ABABAB", {}},
        {"BAABAB", {1, 2}},
    };
    for (const auto &c : cases) {
        auto entries = entries_of(c.families);
        // The filter works in place: it moves the survivors to the front and returns their number.
        // Entries from n on are not looked at, as their content means nothing after the call.
        const size_t n = filter_singletons(entries.data(), entries.size());
        std::vector<zorva_prefix> kept;
        for (size_t i = 0; i < n; ++i)
            kept.push_back(entries[i].word.prefix);
        EXPECT_EQ(kept, c.kept) << "families " << c.families;
    }
}

TEST(CropFirstWord, TakesTheFirstWordOfTheHeader)
{
    // Leading blanks and tabs are skipped, and the name then ends at a blank, tab, comma or
    // carriage return. A comma in front ends the name before it begins, which leaves it empty.
    const struct {
        const char *header, *name;
    } cases[] = {
        {"fam0 training_1 description", "fam0"},
        {"   fam0 description", "fam0"},
        {"\t fam0\tx", "fam0"},
        {"fam0", "fam0"},
        {"fam0,more", "fam0"},
        {",fam0 x", ""},
        {"", ""},
        {"fam0\r", "fam0"},
    };
    for (const auto &c : cases) {
        // Cropping rewrites the buffer, so it needs a copy of the literal.
        std::string header = c.header;
        crop_first_word(header.data());
        // The string object still has its old size after cropping, so the comparison goes through
        // c_str(), which ends at the first null character.
        EXPECT_STREQ(header.c_str(), c.name) << "header \"" << c.header << "\"";
    }
}

// Each test gets its own directory, alphabet and family map. Within one test the map is shared by
// every call of read, so families keep the numbers given by earlier calls.
class TrainingSetTest : public ::testing::Test {
  protected:
    // Writes the text to a file and parses it back through a stream. The return code goes to the
    // member result, since the set itself is the return value; check result before using the set.
    training_set read(const std::string &text)
    {
        write_file(dir.file("train.fasta"), text);
        Stream in(zorva_io_open("r", ZORVA_IO_GZIP, "%s", dir.file("train.fasta").c_str()));
        // An ASSERT would not compile here, because it returns without a value from a function
        // that must return one.
        EXPECT_TRUE(in);
        training_set set;
        result = read_training_set(in.get(), alpha.get(), idmap.get(), &set);
        return set;
    }

    TempDir dir;
    Alphabet alpha{zorva_alphabet_create(makedb_test::alphabet)};
    Idmap idmap{zorva_idmap_create()};
    // Neither 0 nor -1, so a test that forgets to call read can pass for neither success nor
    // failure.
    int result = -2;
};

// The unique words of one first letter, found the straightforward way: every
// window the word iterator yields, in an ordered map, marked when two
// families share it.
std::vector<std::tuple<zorva_prefix, zorva_suffix, zorva_family>>
reference_words(const std::vector<std::pair<std::string, zorva_family>> &seqs,
                const zorva_alphabet *alpha, zorva_amino first)
{
    // Family numbers start at 0, so -1 cannot collide with one. The map holds int rather than the
    // family type to have room for it.
    constexpr int shared = -1;
    // Ordered by prefix, then suffix. The collector's result is compared element by element, so it
    // must come out in this same order.
    std::map<std::pair<zorva_prefix, zorva_suffix>, int> words;
    for (const auto &[data, family] : seqs) {
        // A new iterator for each sequence keeps windows from running across two sequences.
        owner<zorva_worditer, zorva_worditer_destroy> it(zorva_worditer_create(data.c_str(), alpha));
        size_t index;
        zorva_word fwd, rev;
        // Only the forward word is used; the reverse direction is covered by handing in sequences
        // that are already reversed.
        while (zorva_worditer_next(it.get(), &index, &fwd, &rev) == 0) {
            if (!zorva_word_startswith(&fwd, first))
                continue;
            // The first sighting stores the family, and a repeat in the same family changes
            // nothing. Families 0, 0, 1 leave 0, 0, -1; a later 0 differs from -1 and sets -1
            // again, so the mark is never lifted.
            auto [pos, added] = words.try_emplace({fwd.prefix, fwd.suffix}, family);
            if (!added && pos->second != family)
                pos->second = shared;
        }
    }
    std::vector<std::tuple<zorva_prefix, zorva_suffix, zorva_family>> out;
    for (const auto &[word, family] : words)
        if (family != shared)
            out.emplace_back(word.first, word.second, static_cast<zorva_family>(family));
    return out;
}

// Brings the entries into the type that reference_words returns, so that one comparison covers
// content, order and count.
std::vector<std::tuple<zorva_prefix, zorva_suffix, zorva_family>>
as_tuples(const std::vector<ecurve_entry> &entries)
{
    std::vector<std::tuple<zorva_prefix, zorva_suffix, zorva_family>> out;
    for (const auto &e : entries)
        out.emplace_back(e.word.prefix, e.word.suffix, e.family);
    return out;
}

TEST_F(TrainingSetTest, CollectsTheWordsOfOneFamilyOnlyInBothDirections)
{
    // Few letters make shared words common; characters outside the alphabet
    // (lower case, X, *) break windows, and sequences are short enough that
    // some hold no word at all.
    makedb_test::Rng rng(7);
    // Half of these are valid letters, so about half of the replacements below leave the sequence
    // unbroken.
    const std::string letters = "ACDEacX*";
    std::string text;
    std::vector<std::pair<std::string, zorva_family>> forward, reverse;
    for (int i = 0; i < 300; ++i) {
        const int family = static_cast<int>(rng.below(3));
        std::string data = makedb_test::random_text(rng, rng.below(60), "ACDE");
        for (auto &c : data)
            if (rng.below(25) == 0)
                c = letters[rng.below(letters.size())];
        // Two blanks before the name and a word after it make the reader crop the header to get
        // "f0", "f1" or "f2".
        text += ">  f" + std::to_string(family) + " seq\n" + data + "\n";
        forward.emplace_back(data, static_cast<zorva_family>(family));
        reverse.emplace_back(std::string(data.rbegin(), data.rend()), static_cast<zorva_family>(family));
    }
    training_set set = read(text);
    ASSERT_EQ(result, 0) << zorva_errmsg;
    // Sequences without any letters count too: each header has its place in the set, and the
    // indexes stay in step with forward and reverse.
    ASSERT_EQ(set.families.size(), 300u);
    // Names are numbered in order of appearance; the reference uses the numbers.
    std::map<zorva_family, std::string> first_seen;
    for (size_t i = 0; i < forward.size(); ++i) {
        std::string name = "f";
        name += std::to_string(forward[i].second);
        EXPECT_STREQ(zorva_idmap_str(idmap.get(), set.families[i]), name.c_str());
        first_seen.try_emplace(set.families[i], name);
        // The generated numbers give way to those the map assigned. If the first sequence is "f2",
        // the map calls that family 0, and the reference must do the same or the tuples would
        // differ.
        forward[i].second = reverse[i].second = set.families[i];
    }
    EXPECT_EQ(first_seen.size(), 3u);
    EXPECT_EQ(set.families[0], 0);

    // One collector serves all 40 passes, so anything left over from one letter or direction would
    // show up in the next comparison.
    word_collector collector;
    size_t total = 0;
    for (zorva_amino first = 0; first < 20; ++first) {
        const auto found = as_tuples(collector.collect(set, first));
        EXPECT_EQ(found, reference_words(forward, alpha.get(), first)) << "first letter " << first;
        total += found.size();
    }
    EXPECT_GT(total, 100u); // the comparison was not vacuous
    // Reverses the set in place, so the forward passes have to be finished before this.
    reverse_sequences(&set);
    for (zorva_amino first = 0; first < 20; ++first)
        EXPECT_EQ(as_tuples(collector.collect(set, first)),
                  reference_words(reverse, alpha.get(), first))
            << "reversed, first letter " << first;
}

TEST_F(TrainingSetTest, ReportsMalformedOrEmptyInput)
{
    const struct {
        const char *text, *message;
    } cases[] = {
        {">fam0 x\nACDEFGHIKLMNPQRSTVWY\n>", "expected fasta header in line 4"},
        {"", "no sequences in the training file"},
    };
    for (const auto &c : cases) {
        // The returned set is ignored; only the code and the error state matter. Both cases expect
        // the same error number, so the message is what tells them apart.
        read(c.text);
        EXPECT_EQ(result, -1) << c.message;
        EXPECT_EQ(zorva_errno, ZORVA_EINVAL) << c.message;
        EXPECT_STREQ(zorva_errmsg, c.message);
    }
}

TEST(BuildEcurves, StoresEveryWordOfAllTrainingSequencesInBothDirections)
{
    TempDir dir;
    // Three families use 12 letters: the passes of the other 8 find no word.
    const auto seqs = makedb_test::family_sequences(3, 4, 40);
    write_file(dir.file("train.fasta"), makedb_test::fasta(seqs));
    Idmap idmap(zorva_idmap_create());
    ASSERT_EQ(build_ecurves(dir.file("train.fasta").c_str(), dir.path().c_str(), makedb_test::alphabet,
                            idmap.get()),
              0)
        << zorva_errmsg;
    ASSERT_EQ(zorva_idmap_size(idmap.get()), 3u);

    for (const bool reverse : {false, true}) {
        owner<zorva_ecurve, zorva_ecurve_destroy> ecurve(zorva_ecurve_load(
            ZORVA_ECURVE_BINARY, ZORVA_IO_GZIP, "%s/%s.ecurve", dir.path().c_str(), reverse ? "rev" : "fwd"));
        ASSERT_TRUE(ecurve) << zorva_errmsg;
        // The words looked up are encoded with the alphabet of the loaded ecurve, not with a
        // separate one.
        const zorva_alphabet *alpha = zorva_ecurve_alphabet(ecurve.get());
        for (const auto &seq : seqs) {
            const std::string data = reverse ? std::string(seq.data.rbegin(), seq.data.rend()) : seq.data;
            // The names were registered during the build, so this finds their numbers. A new name
            // would be added instead, which is why the size is checked first.
            const zorva_family family = zorva_idmap_family(idmap.get(), seq.family.c_str());
            // Adding on the left avoids an unsigned wrap when a sequence is shorter than a word.
            // With words of 18 letters, 40 letters give 23 windows.
            for (size_t i = 0; i + ZORVA_WORD_LENGTH <= data.size(); ++i) {
                zorva_word word, lower, upper;
                zorva_family lower_family, upper_family;
                ASSERT_EQ(zorva_word_from_string(&word, data.c_str() + i, alpha), 0);
                ASSERT_EQ(zorva_ecurve_lookup(ecurve.get(), &word, &lower, &lower_family, &upper,
                                              &upper_family),
                          ZORVA_ECURVE_EXACT)
                    << (reverse ? "reverse" : "forward") << " word at " << i << " of " << seq.data;
                EXPECT_EQ(lower_family, family);
            }
        }
    }
}

// The passes are collected on helper threads and appended in letter order:
// the files must not depend on how many there are, with either filter.
TEST(BuildEcurves, StoresTheSameBytesForAnyNumberOfThreads)
{
    TempDir dir;
    // Every first letter finds words, and a mixed family shares words with the others.
    auto seqs = makedb_test::family_sequences(5, 6, 300);
    makedb_test::Rng rng(9);
    for (int i = 0; i < 6; ++i)
        seqs.push_back({"mixed", makedb_test::random_text(rng, 300, makedb_test::alphabet)});
    write_file(dir.file("train.fasta"), makedb_test::fasta(seqs));
    // Stored uncompressed: the bytes are the builder's, and the test stays quick.
    const int saved = omp_get_max_threads();
    for (const word_filter filter : {word_filter::none, word_filter::neighbours}) {
        // Declared inside the filter loop, so thread counts are compared under the same filter and
        // the two filters are never compared with each other.
        std::string first_files;
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, filter " << static_cast<int>(filter));
            omp_set_num_threads(threads);
            const std::string out = dir.file("db" + std::to_string(threads));
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            // A new map for each build restarts the family numbers at 0; numbers carried over
            // could hide a difference in how they are assigned.
            Idmap idmap(zorva_idmap_create());
            ASSERT_EQ(build_ecurves(dir.file("train.fasta").c_str(), out.c_str(), makedb_test::alphabet,
                                    idmap.get(), filter, nullptr, ZORVA_IO_STDIO),
                      0)
                << zorva_errmsg;
            const std::string files =
                testutil::read_file(out + "/fwd.ecurve") + testutil::read_file(out + "/rev.ecurve");
            // The run with one thread sets the reference and so matches itself; the run with 8
            // threads is the real comparison.
            if (first_files.empty())
                first_files = files;
            // Comparing inside EXPECT_TRUE keeps the binary contents of the files out of a failure
            // report.
            EXPECT_TRUE(files == first_files);
            // The next filter uses the same directory names, and mkdir fails on one that exists.
            std::filesystem::remove_all(out);
        }
    }
    // The setting outlives this test, so later tests in the process would otherwise run with 8
    // threads.
    omp_set_num_threads(saved);
}

TEST(FamilyCounts, AreStoredPerFamilyAndSummarised)
{
    TempDir dir;
    Idmap idmap(zorva_idmap_create());
    // The order of registration gives the numbers 0 to 3, which are the indexes into counts below.
    for (const char *name : {"wza", "gtr5", "pgm", "empty"})
        zorva_idmap_family(idmap.get(), name);
    // Each entry holds sequences, forward words and reverse words, in the order of the file's
    // columns.
    const std::vector<family_counts> counts{{12, 3400, 3390}, {1, 0, 0}, {2, 4, 5}, {1, 0, 1}};
    ASSERT_EQ(store_family_counts(dir.path().c_str(), idmap.get(), counts), 0) << zorva_errmsg;
    EXPECT_EQ(testutil::read_file(dir.file("families.tsv")),
              "family\tsequences\tforward_words\treverse_words\n"
              "wza\t12\t3400\t3390\n"
              "gtr5\t1\t0\t0\n"
              "pgm\t2\t4\t5\n"
              "empty\t1\t0\t1\n");

    // 4 + 5 words is below the handful, 10 would not be.
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    print_family_summary(out, counts);
    // A stream that was written must be repositioned before it is read.
    std::rewind(out);
    char line[200] = "";
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    // "gtr5" has 0 + 0 words and is the one without any. "pgm" with 9 and "empty" with 1 are the
    // two below 10; "gtr5" is not counted there again.
    EXPECT_STREQ(line, "1 of 4 families kept no word in either ecurve, 2 fewer than 10 words\n");

    // The directory is not created on demand: storing into a missing one fails.
    EXPECT_EQ(store_family_counts(dir.file("missing/dir").c_str(), idmap.get(), counts), -1);
}

} // namespace
