/*
 * Checks the error state that a report leaves behind (code, message and location), the text
 * printed from it, and when the handler is called. Most tests make a report and then compare the
 * state, a handler log or captured standard error with it. The state belongs to the reporting
 * thread, so each check runs on, or copies from, the thread that reported.
 */
#include "libzorva/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

struct HandlerLog {
    int calls = 0;
    zorva_error_code num = ZORVA_SUCCESS;
    std::string msg, loc;
};

void record(zorva_error_code num, const char *msg, const char *loc, void *context)
{
    auto *log = static_cast<HandlerLog *>(context);
    ++log->calls;
    log->num = num;
    log->msg = msg;
    log->loc = loc;
}

// The argument "x" is consumed only by a format with a conversion; null and plain formats ignore
// it.
std::string perror_text(const char *fmt)
{
    testing::internal::CaptureStderr();
    zorva_perror(fmt, "x");
    return testing::internal::GetCapturedStderr();
}

class ErrorTest : public ::testing::Test {
  protected:
    // The logs given as handler context are locals of the test bodies, so the handler must not
    // stay set for the next test.
    void TearDown() override { zorva_error_set_handler(nullptr, nullptr); }
};

TEST_F(ErrorTest, ReportStoresCodeMessageAndLocation)
{
    // Must stay directly above the report, as the expected location is computed from it.
    const int line = __LINE__ + 1;
    EXPECT_EQ(zorva_errorf(ZORVA_EINVAL, "bad value %d", 42), -1);
    EXPECT_EQ(zorva_errno, ZORVA_EINVAL);
    EXPECT_STREQ(zorva_errmsg, "bad value 42");
    const std::string expected_loc = std::string(__func__) + "() [" + __FILE__ + ":" + std::to_string(line) + "]";
    EXPECT_EQ(std::string(zorva_errloc), expected_loc);
    EXPECT_EQ(perror_text("reading %s"), expected_loc + ": reading x: bad value 42: invalid argument\n");
}

TEST_F(ErrorTest, EveryFailureCodeReturnsMinusOneWithOrWithoutHandler)
{
    HandlerLog log;
    // Only the second pass has a handler. The call count can equal the last code because the codes
    // run without gaps from 1.
    for (int with_handler = 0; with_handler < 2; ++with_handler) {
        zorva_error_set_handler(with_handler ? record : nullptr, &log);
        for (int code = ZORVA_FAILURE; code <= ZORVA_ENOTSUP; ++code)
            EXPECT_EQ(zorva_error(static_cast<zorva_error_code>(code)), -1) << code;
    }
    EXPECT_EQ(log.calls, ZORVA_ENOTSUP);
    EXPECT_EQ(log.num, ZORVA_ENOTSUP);
    EXPECT_EQ(log.msg, ""); // never null, empty without a message
    EXPECT_EQ(log.loc, zorva_errloc);
}

TEST_F(ErrorTest, SuccessReportResetsStateWithoutCallingHandler)
{
    HandlerLog log;
    zorva_error_set_handler(record, &log);
    zorva_errorf(ZORVA_EIO, "failed");
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(zorva_error(ZORVA_SUCCESS), 0);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(zorva_errno, 0);
    EXPECT_STREQ(zorva_errmsg, "");
    // A success report still records its location, so the line keeps that prefix. Null and empty
    // formats both leave out the caller's part.
    EXPECT_EQ(perror_text(nullptr), std::string(zorva_errloc) + ": success\n");
    EXPECT_EQ(perror_text(""), std::string(zorva_errloc) + ": success\n");
}

TEST_F(ErrorTest, CodeTexts)
{
    const struct {
        zorva_error_code code;
        const char *text;
    } cases[] = {
        {ZORVA_FAILURE, "unspecified error"}, {ZORVA_ENOMEM, "memory allocation failed"},
        {ZORVA_EINVAL, "invalid argument"},   {ZORVA_ENOENT, "no such object"},
        {ZORVA_EEXIST, "object already exists"}, {ZORVA_EIO, "I/O error"},
        {ZORVA_ENOTSUP, "operation not supported"},
    };
    for (const auto &c : cases) {
        zorva_error(c.code);
        EXPECT_EQ(perror_text(nullptr), std::string(zorva_errloc) + ": " + c.text + "\n");
    }
    errno = ENOENT;
    zorva_error(ZORVA_ERRNO);
    // Set again so that the printed text does not depend on what the report call did to errno.
    errno = ENOENT;
    EXPECT_EQ(perror_text(nullptr), std::string(zorva_errloc) + ": No such file or directory\n");
}

TEST_F(ErrorTest, CodeOutsideTableDoesNotReadPastIt)
{
    zorva_error(ZORVA_EIO);
    // Values below and above the known codes, assigned directly. Only the location prefix and the
    // final newline are checked; the wording between them is left open.
    for (int bad : {-1, 9, 1000}) {
        zorva_errno = bad;
        const std::string text = perror_text(nullptr);
        EXPECT_EQ(text.rfind(std::string(zorva_errloc) + ": ", 0), 0u);
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST_F(ErrorTest, LongTextsAreCutAt255Characters)
{
    const std::string longmsg(1000, 'm');
    zorva_errorf(ZORVA_EINVAL, "%s", longmsg.c_str());
    EXPECT_EQ(std::string(zorva_errmsg), longmsg.substr(0, 255));
    const std::string longfunc(600, 'f');
    // Called directly because the function name has to be made up. At 600 characters it fills the
    // location by itself, so the file and line are cut off entirely.
    zorva_error_(ZORVA_EINVAL, longfunc.c_str(), "file.cpp", 1, nullptr);
    EXPECT_EQ(std::string(zorva_errloc), longfunc.substr(0, 255));
}

TEST_F(ErrorTest, StateIsPerThread)
{
    zorva_errorf(ZORVA_EIO, "main thread");
    std::string other_before_msg, other_after_msg;
    // Starts at -1 so that the 0 expected later proves the worker really read a clean state.
    int other_before = -1, other_after = -1;
    std::string other_perror;
    std::thread t([&] {
        other_before = zorva_errno;
        other_before_msg = zorva_errmsg;
        // The capture covers the whole process, which works here because the main thread is only
        // waiting in the join.
        testing::internal::CaptureStderr();
        zorva_perror(nullptr);
        other_perror = testing::internal::GetCapturedStderr();
        zorva_errorf(ZORVA_ENOMEM, "worker");
        other_after = zorva_errno;
        other_after_msg = zorva_errmsg;
    });
    t.join();
    EXPECT_EQ(other_before, 0);
    EXPECT_EQ(other_before_msg, "");
    // With no report made on that thread the location is empty, so the line begins with the
    // separator.
    EXPECT_EQ(other_perror, ": success\n");
    EXPECT_EQ(other_after, ZORVA_ENOMEM);
    EXPECT_EQ(other_after_msg, "worker");
    EXPECT_EQ(zorva_errno, ZORVA_EIO);
    EXPECT_STREQ(zorva_errmsg, "main thread");
}

} // namespace
