/*
 * Checks that the idmap numbers names in order of first appearance and that its text form, a
 * bracketed count followed by one name per line, survives storing and loading. A lookup of an
 * unknown name adds it, so the tests fill maps simply by asking for family numbers. Loading tests
 * write literal file contents into a temporary directory and then compare either the resulting
 * names or the recorded error. Maps are held in an owning pointer that tests false when creation
 * or loading failed.
 */
#include "libzorva/error.h"
#include "libzorva/idmap.h"
#include "libzorva/owner_internal.h"

#include "testutil.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using testutil::TempDir;
using idmap_ptr = owner<zorva_idmap, zorva_idmap_destroy>;

idmap_ptr make_map()
{
    return idmap_ptr(zorva_idmap_create());
}

// Reuses the one file name "idmap" in dir, so a caller can open that file again after the call to
// read the same content another way. The gzip default also reads uncompressed text.
idmap_ptr load_text(const TempDir &dir, const std::string &content, zorva_io_type type = ZORVA_IO_GZIP)
{
    testutil::write_file(dir.file("idmap"), content);
    return idmap_ptr(zorva_idmap_load(type, "%s/idmap", dir.path().c_str()));
}

std::vector<std::string> names_of(const zorva_idmap *map)
{
    std::vector<std::string> names;
    // Family numbers run from 0 without gaps, so the size bounds them. Going past it would build a
    // string from the null that zorva_idmap_str returns there.
    for (size_t i = 0; i < zorva_idmap_size(map); ++i)
        names.emplace_back(zorva_idmap_str(map, static_cast<zorva_family>(i)));
    return names;
}

TEST(Idmap, NumbersFollowFirstAppearanceAndNamesAreExactBytes)
{
    auto map = make_map();
    ASSERT_TRUE(map);
    // Eight lookups give five names: a repeat returns its old number, while case, a trailing space
    // and the empty string each make a name of their own.
    const std::vector<std::pair<const char *, zorva_family>> steps = {
        {"A", 0}, {"B", 1}, {"A", 0}, {"a", 2}, {"A ", 3}, {"", 4}, {"B", 1}, {"", 4},
    };
    for (const auto &[name, expected] : steps)
        EXPECT_EQ(zorva_idmap_family(map.get(), name), expected) << '"' << name << '"';
    EXPECT_EQ(zorva_idmap_size(map.get()), 5u);
    EXPECT_STREQ(zorva_idmap_str(map.get(), 1), "B");
    EXPECT_STREQ(zorva_idmap_str(map.get(), 3), "A ");
    EXPECT_EQ(zorva_idmap_str(map.get(), 5), nullptr);
    EXPECT_EQ(zorva_idmap_str(map.get(), 65535), nullptr);
}

TEST(Idmap, StoreWritesHeaderAndOneNamePerLine)
{
    TempDir dir;
    auto map = make_map();
    zorva_idmap_family(map.get(), "A");
    zorva_idmap_family(map.get(), "B");
    ASSERT_EQ(zorva_idmap_store(map.get(), ZORVA_IO_STDIO, "%s/%s", dir.path().c_str(), "plain"), 0);
    EXPECT_EQ(testutil::read_file(dir.file("plain")), "[2]\nA\nB\n");

    auto empty = make_map();
    ASSERT_EQ(zorva_idmap_store(empty.get(), ZORVA_IO_STDIO, "%s/empty", dir.path().c_str()), 0);
    EXPECT_EQ(testutil::read_file(dir.file("empty")), "[0]\n");
}

TEST(Idmap, CompressedRoundTripKeepsNamesAndNumbers)
{
    TempDir dir;
    auto map = make_map();
    for (const char *name : {"two words", "", "tab\there", "last"})
        zorva_idmap_family(map.get(), name);
    ASSERT_EQ(zorva_idmap_store(map.get(), ZORVA_IO_GZIP, "%s/idmap", dir.path().c_str()), 0);
    // A plain file would begin with the header "[4]".
    EXPECT_NE(testutil::read_file(dir.file("idmap")).substr(0, 2), "[4") << "not compressed";

    idmap_ptr back(zorva_idmap_load(ZORVA_IO_GZIP, "%s/idmap", dir.path().c_str()));
    ASSERT_TRUE(back) << zorva_errmsg;
    EXPECT_EQ(names_of(back.get()), names_of(map.get()));
    // Found again as the fourth name; had the loaded map missed it, the lookup would have added it
    // as 4.
    EXPECT_EQ(zorva_idmap_family(back.get(), "last"), 3);
}

TEST(Idmap, LoadAcceptsWhatTheHeaderCounts)
{
    TempDir dir;
    struct Case {
        std::string content;
        std::vector<std::string> names;
    };
    // The count decides how many lines are read: after "[2" and two names, the second "x" is not
    // seen as a duplicate. The closing bracket may be absent, and a carriage return stays in the
    // name.
    const std::vector<Case> cases = {
        {"[0]\nanything\nat all", {}},
        {"[ 2]\na b\n\n", {"a b", ""}},
        {"[2\nx\ny\nnot read\nx\n", {"x", "y"}},
        {"[1]\r\nname \r\n", {"name \r"}},
    };
    for (const auto &c : cases) {
        auto map = load_text(dir, c.content);
        ASSERT_TRUE(map) << c.content << ": " << zorva_errmsg;
        EXPECT_EQ(names_of(map.get()), c.names) << c.content;
    }
}

TEST(Idmap, LoadRefusesMalformedFiles)
{
    TempDir dir;
    struct Case {
        std::string content;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"[3]\nx\ny\nx\n", "line 4: duplicate ID"},
        {"[2]\nx\n", "unexpected end of file"},
        {"[1]\nx", "line 2: expected newline after ID"},
        {"[2]\nx\ny", "line 3: expected newline after ID"},
        {"[65535]\n", "idmap size too large"},
        {"[99999999999]\n", "idmap size too large"},
        {"2\nx\ny\n", "invalid idmap header"},
        {"[]\n", "invalid idmap header"},
        {"", "invalid idmap header"},
    };
    for (const auto &c : cases) {
        // Loaded by path, the report names the file in front of the message.
        for (zorva_io_type type : {ZORVA_IO_STDIO, ZORVA_IO_GZIP}) {
            // Cleared so that the code left by the preceding case cannot satisfy the check below.
            zorva_errno = ZORVA_SUCCESS;
            EXPECT_FALSE(load_text(dir, c.content, type)) << c.content;
            EXPECT_EQ(zorva_errno, ZORVA_EINVAL) << c.content;
            EXPECT_EQ(zorva_errmsg, dir.file("idmap") + ": " + c.message) << c.content;
        }
        zorva_io_stream *stream = zorva_io_open("r", ZORVA_IO_GZIP, "%s", dir.file("idmap").c_str());
        ASSERT_NE(stream, nullptr);
        // Given only an open stream, the loader has no path to put before the message.
        EXPECT_EQ(zorva_idmap_loads(stream), nullptr);
        EXPECT_STREQ(zorva_errmsg, c.message) << c.content;
        zorva_io_close(stream);
    }
}

TEST(Idmap, FullMapLoadsAndRefusesOneMore)
{
    TempDir dir;
    std::string content = "[65534]\n";
    for (unsigned i = 0; i < ZORVA_IDMAP_CAPACITY; ++i)
        content += "family" + std::to_string(i) + "\n";
    auto map = load_text(dir, content);
    ASSERT_TRUE(map) << zorva_errmsg;
    ASSERT_EQ(zorva_idmap_size(map.get()), size_t{ZORVA_IDMAP_CAPACITY});
    // A stride of 997 samples 66 names, from 0 to 64805, instead of looking up all 65534.
    for (unsigned i = 0; i < ZORVA_IDMAP_CAPACITY; i += 997)
        EXPECT_EQ(zorva_idmap_family(map.get(), ("family" + std::to_string(i)).c_str()), i);

    EXPECT_EQ(zorva_idmap_family(map.get(), "one more"), ZORVA_IDMAP_NONE);
    EXPECT_EQ(zorva_errno, ZORVA_ENOENT);
    EXPECT_STREQ(zorva_errmsg, "idmap exhausted");
    // Being full refuses only new names; the last one stored still resolves, and the size is
    // unchanged by the refusal.
    EXPECT_EQ(zorva_idmap_family(map.get(), "family65533"), 65533);
    EXPECT_EQ(zorva_idmap_size(map.get()), size_t{ZORVA_IDMAP_CAPACITY});
}

TEST(Idmap, PathsThatCannotBeUsedFail)
{
    TempDir dir;
    zorva_errno = ZORVA_SUCCESS;
    EXPECT_EQ(zorva_idmap_load(ZORVA_IO_GZIP, "%s/missing", dir.path().c_str()), nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_ERRNO);

    auto map = make_map();
    zorva_idmap_family(map.get(), "A");
    // The parent directories do not exist, so the file cannot be created.
    EXPECT_EQ(zorva_idmap_store(map.get(), ZORVA_IO_STDIO, "%s/no/such/dir", dir.path().c_str()), -1);
    // A full device takes the buffered lines and refuses them when they are
    // flushed on close: the store must not pass for a success.
    if (testutil::fs::exists("/dev/full")) {
        EXPECT_EQ(zorva_idmap_store(map.get(), ZORVA_IO_STDIO, "/dev/full"), -1);
        EXPECT_EQ(zorva_idmap_store(map.get(), ZORVA_IO_GZIP, "/dev/full"), -1);
    }
}

} // namespace
