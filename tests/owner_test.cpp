// The shared owners: release at scope exit, lending through an address, and
// the line buffer of the line readers.
#include "libzorva/owner_internal.h"

#include "testutil.h"

#include <vector>

namespace {

struct thing {
    int id;
};

std::vector<int> released;

void release_thing(thing *t)
{
    released.push_back(t->id);
    delete t;
}

using thing_owner = owner<thing, release_thing>;

// Like the library's list-filling calls: creates the object when *p is null,
// otherwise keeps it or (replace) releases it and creates another.
void fill(thing **p, int id, bool replace)
{
    if (*p && replace) {
        release_thing(*p);
        *p = nullptr;
    }
    if (!*p)
        *p = new thing{id};
}

TEST(Owner, ReleasesInReverseOrderOfDeclaration)
{
    released.clear();
    {
        thing_owner first(new thing{1});
        thing_owner second(new thing{2});
        thing_owner none;
    }
    EXPECT_EQ(released, (std::vector<int>{2, 1}));
}

TEST(Owner, InoutPtrHoldsWhatTheCallLeft)
{
    released.clear();
    {
        thing_owner t;
        fill(inout_ptr(t), 1, false); // created
        ASSERT_TRUE(t);
        EXPECT_EQ(t->id, 1);
        thing *kept = t.get();
        fill(inout_ptr(t), 2, false); // kept
        EXPECT_EQ(t.get(), kept);
        EXPECT_TRUE(released.empty());
        fill(inout_ptr(t), 3, true); // replaced by the call itself
        EXPECT_EQ(t->id, 3);
        EXPECT_EQ(released, (std::vector<int>{1}));
    }
    EXPECT_EQ(released, (std::vector<int>{1, 3}));
}

TEST(Owner, LineBufferReadsWholeLinesOfAnyLength)
{
    testutil::TempDir dir;
    const std::string long_line(10000, 'x');
    testutil::write_file(dir.file("lines"), "a\n" + long_line + "\nlast");
    owner<zorva_io_stream, zorva_io_close> in(zorva_io_open("r", ZORVA_IO_STDIO, "%s", dir.file("lines").c_str()));
    ASSERT_TRUE(in);
    line_buffer buf;
    EXPECT_EQ(buf.read(in.get()), 2);
    EXPECT_STREQ(buf.line, "a\n");
    EXPECT_EQ(buf.read(in.get()), static_cast<long>(long_line.size() + 1));
    EXPECT_EQ(std::string(buf.line), long_line + "\n");
    EXPECT_EQ(buf.read(in.get()), 4);
    EXPECT_STREQ(buf.line, "last");
    EXPECT_EQ(buf.read(in.get()), -1);
}

} // namespace
