/*
 * Checks that an error report can be carried from the thread that met it to another. One thread
 * saves its error state into a report, and after the join the main thread replays it, which sets
 * that thread's own error state and calls the handler there. The join has to come first, because
 * the report is a plain local shared by both threads. The last test covers putting a name before a
 * saved message.
 */
#include "libzorva/error.h"
#include "libzorva/error_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

struct seen {
    std::vector<std::string> msgs;
    std::thread::id thread;
};

void record(zorva_error_code, const char *msg, const char *, void *context)
{
    auto *s = static_cast<seen *>(context);
    s->msgs.push_back(msg);
    s->thread = std::this_thread::get_id();
}

TEST(ErrorHandoff, HeldReportIsRecordedAndReplayedOnAnotherThread)
{
    seen s;
    zorva_error_set_handler(record, &s);
    zorva_error_report report{};
    std::string helper_loc;
    // Holding returns the previous setting, hence false and then true. The location is copied out
    // because the error state is per thread and ends with the helper.
    std::thread helper([&] {
        EXPECT_FALSE(zorva_error_hold(true));
        EXPECT_EQ(zorva_errorf(ZORVA_EIO, "helper %d", 7), -1);
        EXPECT_TRUE(zorva_error_hold(false));
        helper_loc = zorva_errloc;
        zorva_error_save(&report);
    });
    helper.join();
    EXPECT_TRUE(s.msgs.empty());

    // Cleared so that the code checked below can only have come from the report.
    zorva_errno = ZORVA_SUCCESS;
    EXPECT_EQ(zorva_error_replay(&report), -1);
    zorva_error_set_handler(nullptr, nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_EIO);
    EXPECT_STREQ(zorva_errmsg, "helper 7");
    EXPECT_EQ(zorva_errloc, helper_loc);
    ASSERT_EQ(s.msgs, std::vector<std::string>{"helper 7"});
    EXPECT_EQ(s.thread, std::this_thread::get_id());

    // A saved clean end is replayed as one: no handler call, result 0.
    zorva_error(ZORVA_SUCCESS);
    zorva_error_save(&report);
    zorva_error_set_handler(record, &s);
    // A stale failure is planted to show that replaying success overwrites it.
    zorva_errno = ZORVA_EINVAL;
    EXPECT_EQ(zorva_error_replay(&report), 0);
    zorva_error_set_handler(nullptr, nullptr);
    EXPECT_EQ(zorva_errno, ZORVA_SUCCESS);
    EXPECT_EQ(s.msgs.size(), 1u);
}

// errno belongs to the thread that met the failure: a ZORVA_ERRNO report
// replayed elsewhere brings its errno along, since that is what it prints.
TEST(ErrorHandoff, ReplayBringsTheReportingThreadsErrno)
{
    zorva_error_report report{};
    std::thread helper([&] {
        errno = ENOSPC;
        zorva_error(ZORVA_ERRNO);
        zorva_error_save(&report);
    });
    helper.join();
    errno = 0;
    zorva_error_replay(&report);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(ErrorHandoff, NamingPutsTheNameInFrontOfTheMessage)
{
    // An empty message yields the name alone, without a colon. In the last case 10 characters of
    // prefix plus 250 make 260, so 245 of the m's survive the cut at 255.
    const struct {
        std::string msg, name, named;
    } cases[] = {
        {"invalid value or EOF", "model/codon_scores", "model/codon_scores: invalid value or EOF"},
        {"", "db/fwd.ecurve", "db/fwd.ecurve"},
        {std::string(250, 'm'), "db/idmap", ("db/idmap: " + std::string(250, 'm')).substr(0, 255)},
    };
    for (const auto &c : cases) {
        zorva_errorf(ZORVA_EINVAL, "%s", c.msg.c_str());
        zorva_error_report report{};
        zorva_error_save(&report);
        zorva_error_name(&report, c.name.c_str());
        EXPECT_EQ(report.msg, c.named);
        EXPECT_EQ(report.num, ZORVA_EINVAL);
    }
}

} // namespace
