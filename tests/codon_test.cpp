/*
 * Checks the codon tables and operations against hand-written expectations, and several of them
 * over the full range of 4096 codon values. A codon is 12 bits, one nibble per position with the
 * first base highest, and a nibble is a set of possible bases: A=1, C=2, G=4, T=8. codon_of turns
 * letters into that form through char_to_nt and zorva_codon_append, and its result indexes the
 * tables, so a failure in the tests of those two can also upset the others. The tests share no
 * changing state and run in any order.
 */
#include "libzorva/codon.h"
#include "libzorva/codon_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Builds a codon from three IUPAC letters.
zorva_codon codon_of(const std::string &letters)
{
    // Starting from zero leaves every position empty, so a string shorter than three letters gives
    // a codon with empty high nibbles.
    zorva_codon c = 0;
    for (char ch : letters)
        zorva_codon_append(&c, char_to_nt[static_cast<unsigned char>(ch)]);
    return c;
}

TEST(CharToNt, LettersAndOtherBytes)
{
    // Ambiguity letters are the OR of their bases, as in R = A|G = 1+4 = 5. Other letters give -2
    // and bytes that are not letters give -1. The int keys let byte 200 be listed without turning
    // negative, as it could in a plain char.
    const std::map<int, int> cases = {
        {'A', 1},  {'a', 1},  {'C', 2},   {'g', 4},   {'T', 8},   {'t', 8},   {'U', 8},
        {'u', 8},  {'R', 5},  {'y', 10},  {'S', 6},   {'w', 9},   {'K', 12},  {'m', 3},
        {'B', 14}, {'d', 13}, {'H', 11},  {'v', 7},   {'N', 15},  {'n', 15},  {'X', -2},
        {'x', -2}, {'E', -2}, {'z', -2},  {'o', -2},  {'-', -1},  {'*', -1},  {'\n', -1},
        {0, -1},   {'5', -1}, {'@', -1},  {'[', -1},  {'`', -1},  {'{', -1},  {200, -1},
    };
    for (const auto &[byte, nt] : cases)
        EXPECT_EQ(char_to_nt[byte], nt) << "byte " << byte;

    // Every byte not listed above falls in one of the three groups by letter class.
    int iupac = 0, other_letters = 0, no_letter = 0;
    for (int v : char_to_nt) {
        if (v > 0)
            iupac++;
        else if (v == ZORVA_NT_NOT_IUPAC)
            other_letters++;
        else if (v == ZORVA_NT_NOT_CHAR)
            no_letter++;
    }
    // Sixteen letters, U included, in two cases make 32; the other ten make 20. A stray 0 or other
    // negative value would be counted nowhere and leave a total short.
    EXPECT_EQ(iupac, 32);
    EXPECT_EQ(other_letters, 20);
    EXPECT_EQ(no_letter, 256 - 52);
}

TEST(CodonTables, ConcreteCodonsFollowTheStandardCode)
{
    // The standard genetic code listed by amino acid, independently of the
    // table the library builds from.
    const std::map<char, std::string> code = {
        {'A', "GCT GCC GCA GCG"},         {'R', "CGT CGC CGA CGG AGA AGG"},
        {'N', "AAT AAC"},                 {'D', "GAT GAC"},
        {'C', "TGT TGC"},                 {'Q', "CAA CAG"},
        {'E', "GAA GAG"},                 {'G', "GGT GGC GGA GGG"},
        {'H', "CAT CAC"},                 {'I', "ATT ATC ATA"},
        {'L', "TTA TTG CTT CTC CTA CTG"}, {'K', "AAA AAG"},
        {'M', "ATG"},                     {'F', "TTT TTC"},
        {'P', "CCT CCC CCA CCG"},         {'S', "TCT TCC TCA TCG AGT AGC"},
        {'T', "ACT ACC ACA ACG"},         {'W', "TGG"},
        {'Y', "TAT TAC"},                 {'V', "GTT GTC GTA GTG"},
        {'*', "TAA TAG TGA"},
    };
    std::set<zorva_codon> seen;
    for (const auto &[aa, codons] : code) {
        // Each entry is three letters plus a space, hence the step of 4.
        for (std::size_t i = 0; i < codons.size(); i += 4) {
            const std::string triplet = codons.substr(i, 3);
            const zorva_codon c = codon_of(triplet);
            seen.insert(c);
            EXPECT_EQ(codon_is_stop[c], aa == '*') << triplet;
            EXPECT_EQ(codon_to_char[c], aa == '*' ? 'X' : aa) << triplet;
        }
    }
    // A codon listed twice or left out would make the set smaller than 4*4*4.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(CodonTables, AmbiguousCodons)
{
    struct Case {
        const char *codon;
        char aa;
        bool stop;
    };
    // A letter is expected only when all expansions agree: MGR covers AGA, AGG, CGA and CGG, all
    // R, while ATN also takes in ATG and becomes X. TRR is no stop because it includes TGG.
    const Case cases[] = {
        {"GCN", 'A', false}, {"YTR", 'L', false}, {"MGR", 'R', false}, {"ATH", 'I', false},
        {"TTY", 'F', false}, {"RAY", 'X', false}, {"ATN", 'X', false}, {"TAR", 'X', true},
        {"TRA", 'X', true},  {"TRR", 'X', false}, {"TNA", 'X', false}, {"NNN", 'X', false},
        {"ACN", 'T', false}, {"GGN", 'G', false}, {"TAY", 'Y', false}, {"ATD", 'X', false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codon_to_char[codon_of(c.codon)], c.aa) << c.codon;
        EXPECT_EQ(codon_is_stop[codon_of(c.codon)], c.stop) << c.codon;
    }
}

TEST(CodonTables, WholeTableCounts)
{
    std::set<zorva_codon> stops;
    int letters = 0;
    for (zorva_codon c = 0; c < 4096; c++) {
        // An empty nibble allows no base at that position, so the codon can neither translate nor
        // be a stop.
        const bool empty_nibble = (c & 0xF) == 0 || (c & 0xF0) == 0 || (c & 0xF00) == 0;
        if (empty_nibble) {
            EXPECT_EQ(codon_to_char[c], 'X') << std::hex << c;
            EXPECT_EQ(codon_is_stop[c], 0) << std::hex << c;
        }
        if (codon_is_stop[c]) {
            stops.insert(c);
            EXPECT_EQ(codon_to_char[c], 'X');
        }
        if (codon_to_char[c] != 'X') {
            letters++;
            EXPECT_TRUE(codon_to_char[c] >= 'A' && codon_to_char[c] <= 'Z');
        }
    }
    EXPECT_EQ(letters, 171);
    EXPECT_EQ(stops, (std::set<zorva_codon>{codon_of("TAA"), codon_of("TAG"), codon_of("TGA"),
                                            codon_of("TAR"), codon_of("TRA")}));
}

TEST(CodonTables, ReverseComplement)
{
    const std::pair<const char *, const char *> cases[] = {
        {"AAA", "TTT"}, {"ATG", "CAT"}, {"ACG", "CGT"}, {"RKS", "SMY"},
        {"WNB", "VNW"}, {"HDC", "GHD"}, {"NNN", "NNN"},
    };
    // For example, RKS is 5,12,6; complementing gives 10,3,6 and reversing gives 6,3,10, which is
    // SMY.
    for (const auto &[codon, rc] : cases)
        EXPECT_EQ(codon_complement[codon_of(codon)], static_cast<int>(codon_of(rc))) << codon;

    // Empty positions stay empty and move with the reversal.
    EXPECT_EQ(codon_complement[0x000], 0x000);
    EXPECT_EQ(codon_complement[0x001], 0x800);
    EXPECT_EQ(codon_complement[0x040], 0x020);

    for (zorva_codon c = 0; c < 4096; c++)
        ASSERT_EQ(codon_complement[codon_complement[c]], static_cast<int>(c)) << std::hex << c;
}

TEST(Codon, AppendPrependAndPositions)
{
    zorva_codon c = 0;
    zorva_codon_append(&c, ZORVA_NT_A);
    zorva_codon_append(&c, ZORVA_NT_T);
    zorva_codon_append(&c, ZORVA_NT_G);
    EXPECT_EQ(c, 0x184u);
    EXPECT_EQ(codon_to_char[c], 'M');

    EXPECT_EQ(zorva_codon_get_nt(c, 0), ZORVA_NT_G);
    EXPECT_EQ(zorva_codon_get_nt(c, 1), ZORVA_NT_T);
    EXPECT_EQ(zorva_codon_get_nt(c, 2), ZORVA_NT_A);
    // Positions count from the last base, so 3 and beyond lie outside the codon and must read as
    // empty.
    EXPECT_EQ(zorva_codon_get_nt(c, 3), 0);
    EXPECT_EQ(zorva_codon_get_nt(c, 1000), 0);

    // Works on a copy because the append below still needs ATG in c.
    zorva_codon prepended = c;
    zorva_codon_prepend(&prepended, ZORVA_NT_C);
    EXPECT_EQ(prepended, 0x218u); // CAT

    zorva_codon_append(&c, ZORVA_NT_C); // the A drops out
    EXPECT_EQ(c, 0x842u);
}

TEST(Codon, Match)
{
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"ATG", "NTG", true},  {"ATG", "ATG", true},  {"RTG", "NTG", true},
        {"RTG", "ATG", false}, {"ATG", "CTG", false}, {"ATG", "ATR", true},
        {"ATR", "ATG", false}, {"NNN", "NNN", true},  {"ACG", "NNA", false},
    };
    // Each codon position must be a non-empty subset of the mask's: ATG fits ATR since 4 is within
    // 5, but ATR does not fit ATG.
    for (const auto &[codon, mask, expected] : cases)
        EXPECT_EQ(zorva_codon_match(codon_of(codon), codon_of(mask)), expected) << codon << " " << mask;

    // Even the mask NNN must reject a codon with an empty position, although an empty set is a
    // subset of anything.
    for (zorva_codon c = 0; c < 4096; c++) {
        const bool empty_nibble = (c & 0xF) == 0 || (c & 0xF0) == 0 || (c & 0xF00) == 0;
        ASSERT_EQ(zorva_codon_match(c, 0xFFF), !empty_nibble) << std::hex << c;
    }
}

} // namespace
