// zorva-merge as a user runs it: columns of the same name added, rows in the
// programs' order, tables of other databases refused.
#include "testutil.h"

#include "libzorva/idmap.h"

#include <string>
#include <vector>

using namespace testutil;

namespace {

std::string merge(const std::string &args)
{
    return shell_quote(program("zorva-merge")) + " " + args;
}

// A table from rows of tab-separated fields, one text per line.
std::string table(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// A database directory whose family map gives the names these numbers.
void write_idmap(const std::string &dir, const std::vector<std::string> &names)
{
    fs::create_directories(dir);
    zorva_idmap *map = zorva_idmap_create();
    ASSERT_TRUE(map);
    for (const std::string &name : names)
        ASSERT_NE(zorva_idmap_family(map, name.c_str()), ZORVA_IDMAP_NONE);
    ASSERT_EQ(zorva_idmap_store(map, ZORVA_IO_GZIP, "%s/idmap", dir.c_str()), 0);
    zorva_idmap_destroy(map);
}

} // namespace

TEST(MergeProgram, AddsColumnsOfTheSameNameAndKeepsOthers)
{
    TempDir dir;
    // Two shards of sample a, the second also with sample b; shard 2 of a
    // and b both hold family wzc only.
    write_file(dir.file("1.tsv"), table({"family\ta", "wza\t5", "wzc\t2", "unclassified\t3", "total\t9"}));
    testutil::write_gzip_file(dir.file("2.tsv.gz"),
               table({"family\ta\tb", "wzc\t4\t1", "gpi\t0\t2", "unclassified\t1\t0", "total\t5\t3"}));
    const std::string expected = table({"family\ta\tb", "wzc\t6\t1", "wza\t5\t0", "gpi\t0\t2",
                                        "unclassified\t4\t0", "total\t14\t3"});

    const std::string cd = "cd " + shell_quote(dir.path().string()) + " && ";
    const RunResult r = run(cd + merge("1.tsv 2.tsv.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    // Standard input, gzip output, and a column added within one table.
    const RunResult z = run(cd + merge("-z merged.tsv.gz 1.tsv -"), read_file(dir.file("1.tsv")));
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(read_gzip_file(dir.file("merged.tsv.gz")),
              table({"family\ta", "wza\t10", "wzc\t4", "unclassified\t6", "total\t18"}));
    write_file(dir.file("twice.tsv"), table({"family\ta\ta", "wza\t1\t2", "unclassified\t0\t1", "total\t1\t3"}));
    const RunResult within = run(cd + merge("twice.tsv"));
    EXPECT_EQ(within.out, table({"family\ta", "wza\t3", "unclassified\t1", "total\t4"})) << within.err;
}

// Families of equal total follow their family numbers: from the database's
// map, from -n labels, or from the order the tables show.
TEST(MergeProgram, OrdersFamiliesOfEqualTotalByFamilyNumber)
{
    TempDir dir;
    write_idmap(dir.file("db"), {"wza", "wzb", "wzc"});
    const std::string cd = "cd " + shell_quote(dir.path().string()) + " && ";
    // Each shard has a single family with a count, so only the map knows
    // that wzb comes before wzc.
    write_file(dir.file("c.tsv"), table({"family\ts", "wzc\t2", "unclassified\t0", "total\t2"}));
    write_file(dir.file("b.tsv"), table({"family\ts", "wzb\t2", "unclassified\t0", "total\t2"}));
    const RunResult by_map = run(cd + merge("-d db c.tsv b.tsv"));
    ASSERT_EQ(by_map.status, 0) << by_map.err;
    EXPECT_EQ(by_map.out, table({"family\ts", "wzb\t2", "wzc\t2", "unclassified\t0", "total\t4"}));

    // A family with no name in the map is written as its number.
    write_file(dir.file("unnamed.tsv"), table({"family\ts", "wza\t2", "7\t2", "unclassified\t0", "total\t4"}));
    const RunResult unnamed = run(cd + merge("-d db unnamed.tsv b.tsv"));
    ASSERT_EQ(unnamed.status, 0) << unnamed.err;
    EXPECT_EQ(unnamed.out,
              table({"family\ts", "wza\t2", "wzb\t2", "7\t2", "unclassified\t0", "total\t6"}));

    write_file(dir.file("n1.tsv"), table({"family\ts", "12\t1", "unclassified\t0", "total\t1"}));
    write_file(dir.file("n2.tsv"), table({"family\ts", "3\t1", "unclassified\t0", "total\t1"}));
    const RunResult numeric = run(cd + merge("-n n1.tsv n2.tsv"));
    ASSERT_EQ(numeric.status, 0) << numeric.err;
    EXPECT_EQ(numeric.out, table({"family\ts", "3\t1", "12\t1", "unclassified\t0", "total\t2"}));

    // Without the map: the last table shows wzb before wzc at equal counts,
    // which overrides that wzc was seen first.
    write_file(dir.file("bc.tsv"),
               table({"family\tt", "wza\t3", "wzb\t1", "wzc\t1", "unclassified\t0", "total\t5"}));
    const RunResult tie_by_tables = run(cd + merge("c.tsv b.tsv bc.tsv"));
    ASSERT_EQ(tie_by_tables.status, 0) << tie_by_tables.err;
    EXPECT_EQ(tie_by_tables.out, table({"family\ts\tt", "wzb\t2\t1", "wzc\t2\t1", "wza\t0\t3",
                                        "unclassified\t0\t0", "total\t4\t5"}));
}

TEST(MergeProgram, RefusesWhatIsNoCountTableOrComesFromAnotherDatabase)
{
    TempDir dir;
    write_idmap(dir.file("db"), {"wza", "wzb", "wzc"});
    const std::string cd = "cd " + shell_quote(dir.path().string()) + " && ";
    write_file(dir.file("good.tsv"), table({"family\ts", "wzb\t1", "wzc\t1", "unclassified\t0", "total\t2"}));
    const struct {
        const char *what;
        std::string content;
        const char *args;
        const char *message;
    } cases[] = {
        {"empty", "", "", "not a count table: the first line is not a header"},
        {"CSV of -c", "wza,3\n", "", "the first line is not a header"},
        {"no column", table({"family", "unclassified", "total"}), "", "the first line is not a header"},
        {"no total", table({"family\ts", "wza\t1", "unclassified\t0"}), "",
         "the last two rows are not \"unclassified\" and \"total\""},
        {"short row", table({"family\ts\tt", "wza\t1", "unclassified\t0\t0", "total\t1\t0"}), "",
         "line 2 has 2 fields, the header 3"},
        {"not a number", table({"family\ts", "wza\t-1", "unclassified\t0", "total\t1"}), "",
         "a count that is not a number: \"-1\""},
        {"twice", table({"family\ts", "wza\t1", "wza\t1", "unclassified\t0", "total\t2"}), "",
         "family wza has more than one row"},
        {"unsorted", table({"family\ts", "wza\t1", "wzb\t2", "unclassified\t0", "total\t3"}), "",
         "the rows are not sorted by their total count (family wzb)"},
        {"more unclassified than total", table({"family\ts", "unclassified\t3", "total\t2"}), "",
         "the counts of column s do not add up"},
        {"fewer family counts than classified", table({"family\ts", "wza\t1", "unclassified\t0", "total\t2"}), "",
         "the counts of column s do not add up"},
        {"opposite order", table({"family\ts", "wzc\t1", "wzb\t1", "unclassified\t0", "total\t2"}), "",
         "contradicting ways (among wzc, wzb): they come from different databases"},
        {"order against the map", table({"family\ts", "wzc\t1", "wza\t1", "unclassified\t0", "total\t2"}),
         "-d db", "lists family wzc before wza at equal counts, against their family numbers"},
        {"family not in the map", table({"family\ts", "gpi\t1", "unclassified\t0", "total\t1"}), "-d db",
         "family gpi is not in the database db"},
        {"number with a name in the map", table({"family\ts", "1\t1", "unclassified\t0", "total\t1"}),
         "-d db", "family 1 is named wzb in the database db: merge tables written with -n with -n"},
        {"name with -n", table({"family\ts", "wza\t1", "unclassified\t0", "total\t1"}), "-n",
         "-n: family wza is not a family number"},
    };
    for (const auto &c : cases) {
        write_file(dir.file("bad.tsv"), c.content);
        const RunResult r = run(cd + merge(std::string(c.args) + " bad.tsv good.tsv"));
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
    }
    const RunResult missing = run(cd + merge("good.tsv absent.tsv"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("absent.tsv"), std::string::npos) << missing.err;
    const RunResult none = run(merge(""));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("USAGE: "), std::string::npos) << none.out;
}
