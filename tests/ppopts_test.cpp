// Option table: capacity and cutting, the getopt_long tables built from it,
// and the exact layout of the help text.
#include "../tools/ppopts.h"

#include <gtest/gtest.h>

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string help(const ppopts &o, int wrap, int flags)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    ppopts_print(&o, f, wrap, flags);
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

// Runs the whole getopt loop and records each result with its argument.
std::vector<std::string> parse(const ppopts &o, std::vector<const char *> args)
{
    args.insert(args.begin(), "prog");
    optind = 0; // full re-initialisation of getopt's state
    opterr = 0;
    std::vector<std::string> got;
    int c;
    while ((c = ppopts_getopt(&o, static_cast<int>(args.size()), args.data())) != -1) {
        std::string item(1, static_cast<char>(c));
        if (c != '?' && optarg) {
            item += '=';
            item += optarg;
        }
        got.push_back(item);
    }
    for (int i = optind; i < static_cast<int>(args.size()); ++i)
        got.push_back(std::string("arg:") + args[i]);
    return got;
}

// Two options whose columns are 17 wide: "-a    --all      " and "-n N  --num N    ".
ppopts two_options(const char *desc_a, const char *desc_n)
{
    ppopts o;
    ppopts_init(&o);
    ppopts_add(&o, 'a', "all", "", "%s", desc_a);
    ppopts_add(&o, 'n', "num", "N", "%s", desc_n);
    return o;
}

TEST(Ppopts, TableKeepsFiftyEntriesAndCutsLongTexts)
{
    ppopts o;
    ppopts_init(&o);
    for (int i = 0; i < 50; ++i)
        ppopts_add(&o, PPOPTS_TEXT, "", "", "entry %d", i);
    ppopts_add(&o, 'x', "a-very-long-name-that-would-widen", "ARG", "dropped");
    EXPECT_EQ(o.n, 50);
    EXPECT_STREQ(o.options[49].desc, "entry 49");
    EXPECT_EQ(o.maxlen_longopt, 0);
    EXPECT_EQ(o.maxlen_argname, 0);

    ppopts_init(&o);
    const std::string long40 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    ppopts_add(&o, 'l', long40.c_str(), "VERYLONGARGNAME", "%s", std::string(5000, 'x').c_str());
    EXPECT_STREQ(o.options[0].longopt, long40.substr(0, 30).c_str());
    EXPECT_STREQ(o.options[0].argname, "VERYLONGAR");
    EXPECT_EQ(o.maxlen_longopt, 40);
    EXPECT_EQ(o.maxlen_argname, 15);
    EXPECT_EQ(std::string(o.options[0].desc), std::string(4096, 'x'));

    // The columns are as wide as the names passed, not as those stored.
    o.options[0].desc[0] = '\0';
    const std::string expected = "-l VERYLONGAR       --" + long40.substr(0, 30) + std::string(10, ' ') +
                                 " VERYLONGAR     " + "    ";
    EXPECT_EQ(help(o, 80, PPOPTS_DESC_ON_NEXT_LINE), expected);
    // The cut name is the one getopt_long knows.
    EXPECT_EQ(parse(o, {("--" + long40.substr(0, 30)).c_str(), "v"}),
              (std::vector<std::string>{"l=v"}));
}

TEST(Ppopts, GetoptTablesFollowTheEntries)
{
    ppopts o;
    ppopts_init(&o);
    ppopts_add(&o, PPOPTS_TEXT, "", "", "usage");
    ppopts_add(&o, PPOPTS_HEADER, "", "", "OPTIONS:");
    ppopts_add(&o, 'p', "preds", "", "flag");
    ppopts_add(&o, 't', "threads", "N", "with argument");

    EXPECT_EQ(parse(o, {"-p", "-t", "3", "--threads=4", "--threads", "5", "-t6", "--preds", "db"}),
              (std::vector<std::string>{"p", "t=3", "t=4", "t=5", "t=6", "p", "arg:db"}));
    // Missing argument, unknown option, argument given to a flag: all "?".
    EXPECT_EQ(parse(o, {"-t"}), (std::vector<std::string>{"?"}));
    EXPECT_EQ(parse(o, {"-x", "--nope"}), (std::vector<std::string>{"?", "?"}));
    EXPECT_EQ(parse(o, {"--preds=1"}), (std::vector<std::string>{"?"}));

    // Pseudo-entries add neither letters nor long names.
    ppopts pseudo;
    ppopts_init(&pseudo);
    ppopts_add(&pseudo, PPOPTS_TEXT, "", "", "text");
    ppopts_add(&pseudo, PPOPTS_HEADER, "", "", "HEADER:");
    EXPECT_EQ(parse(pseudo, {"--", "x"}), (std::vector<std::string>{"arg:x"}));
    EXPECT_EQ(parse(pseudo, {"-\x80", "--"}), (std::vector<std::string>{"?"}));
}

struct Layout {
    const char *name;
    int wrap;
    int flags;
    ppopts table;
    std::string expected;
};

TEST(Ppopts, HelpLayout)
{
    std::vector<Layout> cases;

    // Paragraph (its first line would reach the width exactly with "ab"),
    // header, option with a wrapped description below it, option with an
    // empty description as the last entry.
    {
        ppopts o;
        ppopts_init(&o);
        ppopts_add(&o, PPOPTS_TEXT, "", "", "alpha  beta\tgamma ab epsilon");
        ppopts_add(&o, PPOPTS_HEADER, "", "", "OPTS:");
        ppopts_add(&o, 'a', "all", "", "one two three four five six");
        ppopts_add(&o, 'n', "num", "N", "%s", "");
        cases.push_back({"below", 20, PPOPTS_DESC_ON_NEXT_LINE, o,
                         "alpha beta gamma \n"
                         "ab epsilon\n"
                         "\n"
                         "\n"
                         "OPTS:\n"
                         "-a    --all      \n"
                         "    one two three \n"
                         "    four five six\n"
                         "\n"
                         "-n N  --num N    "});
    }
    // Descriptions beside the columns, continuation lines indented by the
    // column width; a description with newlines is printed as written.
    cases.push_back({"beside", 30, 0, two_options("one two three four five six", "x\n  y"),
                     "-a    --all      one two \n"
                     "                 three four \n"
                     "                 five six\n"
                     "\n"
                     "-n N  --num N    \n"
                     "    x\n"
                     "      y\n"});
    // A word longer than the width still opens its own line.
    cases.push_back({"long word", 30, 0, two_options("ab abcdefghijklmnop cd", ""),
                     "-a    --all      ab \n"
                     "                 abcdefghijklmnop \n"
                     "                 cd\n"
                     "\n"
                     "-n N  --num N    "});
    // Columns wider than the wrap: descriptions and headers wrap at
    // (columns - 4), descriptions below the options.
    {
        ppopts o;
        ppopts_init(&o);
        ppopts_add(&o, PPOPTS_HEADER, "", "", "OPTIONS AND MORE");
        ppopts_add(&o, 'a', "all", "", "one two three four");
        ppopts_add(&o, 'n', "num", "N", "%s", "");
        cases.push_back({"narrow", 16, 0, o,
                         "OPTIONS AND \n"
                         "MORE\n"
                         "-a    --all      \n"
                         "    one two \n"
                         "    three \n"
                         "    four\n"
                         "\n"
                         "-n N  --num N    "});
    }
    // Headers and paragraphs are wrapped even when they hold newlines.
    {
        ppopts o;
        ppopts_init(&o);
        ppopts_add(&o, PPOPTS_TEXT, "", "", "first\nparagraph");
        ppopts_add(&o, PPOPTS_TEXT, "", "", "second");
        ppopts_add(&o, PPOPTS_HEADER, "", "", "HEAD\nER:");
        ppopts_add(&o, PPOPTS_TEXT, "", "", "last");
        cases.push_back({"paragraphs", 80, PPOPTS_DESC_ON_NEXT_LINE, o,
                         "first paragraph\n"
                         "\n"
                         "second\n"
                         "\n"
                         "\n"
                         "HEAD ER:\n"
                         "last\n"});
    }

    for (const Layout &c : cases)
        EXPECT_EQ(help(c.table, c.wrap, c.flags), c.expected) << c.name;
}

// A long description below its option: no line of words reaches 76
// characters, and every line but the last is full as far as the next word allows.
TEST(Ppopts, WrapsBelowOptionAt76Columns)
{
    std::string desc;
    for (int i = 0; i < 60; ++i)
        desc += std::string(1 + (i * 7) % 11, static_cast<char>('a' + i % 26)) + " ";
    ppopts o;
    ppopts_init(&o);
    ppopts_add(&o, 'a', "all", "", "%s", desc.c_str());
    const std::string out = help(o, 80, PPOPTS_DESC_ON_NEXT_LINE);

    std::vector<std::string> lines;
    size_t start = 0, nl;
    while ((nl = out.find('\n', start)) != std::string::npos) {
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "-a   --all     ");
    std::string rejoined;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        ASSERT_EQ(l.substr(0, 4), "    ");
        const std::string text = l.substr(4);
        EXPECT_LT(text.size(), 76u) << l;
        if (i + 1 < lines.size()) {
            const std::string next_word = lines[i + 1].substr(4, lines[i + 1].find(' ', 4) - 4 + 1);
            EXPECT_GE(text.size() + next_word.size(), 76u) << "line " << i << " could hold more";
        }
        rejoined += text;
    }
    EXPECT_EQ(rejoined, desc);
}

} // namespace
