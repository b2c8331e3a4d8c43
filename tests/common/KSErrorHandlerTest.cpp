/*
 * Tests KSErrorHandler, which keeps the last result code together with a message and the place it
 * was recorded. The message is built from a code table or from the system's error text, and each
 * failure is written to an attached Logger. Recorder gives tests direct access to RecordResult, so
 * each test can pass its own line and file the way call sites do. The cases cover the default
 * state, the "text [file:line]" message form, how long arguments are cut, password masking, backup
 * and restore, copying and adopting results between handlers, and recording and copying from
 * several threads at once.
 */
#include "common/KSErrorHandler.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace
{

// Records results the way SDK call sites do.
class Recorder : public KSErrorHandler
{
public:
    // Returns RecordResult's value unchanged; a success code 0 comes back as 0.
    int Record(int code, const char* a1, const char* a2, int line, const char* file)
    {
        return RecordResult(code, a1, a2, line, file);
    }
};

std::string SysText(int errnum)
{
    // Expectations are built from the platform's own strerror text rather than fixed strings, so
    // they hold whatever the C library says.
    return strerror(errnum);
}

} // namespace

TEST(KSErrorHandler, NewHandlerIsOkWithEmptyPlace)
{
    KSErrorHandler h;
    EXPECT_EQ(h.GetErrorCode(), 0);
    // Every message ends in " [file:line]"; with nothing recorded the file is empty and the line
    // is 0, giving "[:0]".
    EXPECT_STREQ(h.GetErrorMessage(), "OK [:0]");
    EXPECT_STREQ(h.GetErrFileLine(), ":0");
    EXPECT_FALSE(h.GetLogger()->IsOpen());
    // The default logger is never opened: recording a failure must not fail.
    h.SetError(-6527010, nullptr, nullptr);
    EXPECT_EQ(h.GetErrorCode(), -6527010);
}

TEST(KSErrorHandler, SetErrorBuildsTableMessageAndLogsOneLine)
{
    TempDir dir;
    Logger log;
    ASSERT_EQ(log.Open(dir.file("sdk.log").c_str(), 300, false), 0);
    KSErrorHandler h;
    h.SetLogger(&log);
    EXPECT_EQ(h.GetLogger(), &log);
    // Both arguments are placed verbatim into the table text, so the trailing space of "3268 "
    // shows up as the double space before "[". The place in the expected text is where SetError
    // itself records, and it shows the base name only.
    h.SetError(-6528001, "192.168.1.20", "3268 ");
    const std::string expected =
        "No TCP connection could be built to IP:192.168.1.20 Port:3268  [KSErrorHandler.cpp:111]";
    EXPECT_EQ(h.GetErrorCode(), -6528001);
    EXPECT_EQ(h.GetErrorMessage(), expected);
    log.Close();
    std::string text = ReadAll(dir.file("sdk.log"));
    ASSERT_GT(text.size(), 13u);
    // substr(12) skips the time stamp but keeps the space before the tag; the line form is "ERROR
    // | ErrorCode=<code> -> <message>".
    EXPECT_EQ(text.substr(12), " ERROR | ErrorCode=-6528001 -> " + expected + "\n");
}

TEST(KSErrorHandler, SuccessKeepsTheLastFailingFile)
{
    Recorder h;
    h.Record(-6527010, "", "", 20, "/src/legacy/ProtocolBase.cpp");
    EXPECT_STREQ(h.GetErrorMessage(), "Connection Failed! [ProtocolBase.cpp:20]");
    // A success resets the code to 0 and the text to "OK" and takes the new line number, 35. It
    // keeps the file of the last failure, ProtocolBase.cpp, not Other.cpp.
    EXPECT_EQ(h.Record(0, "", "", 35, "/src/legacy/Other.cpp"), 0);
    EXPECT_STREQ(h.GetErrorMessage(), "OK [ProtocolBase.cpp:35]");
    EXPECT_STREQ(h.GetErrLineStr(), "35");
}

TEST(KSErrorHandler, UnknownNegativeCodeUsesSystemTextAndFirstArgumentOnly)
{
    Recorder h;
    // A negative code with no table row becomes strerror(-code) followed directly by the first
    // argument, with no separator; the second argument is never used.
    h.Record(-ECONNREFUSED, "10.0.0.9", "never shown", 7, "Sock.cpp");
    EXPECT_EQ(h.GetErrorMessage(), SysText(ECONNREFUSED) + "10.0.0.9 [Sock.cpp:7]");
    h.Record(-ECONNREFUSED, "", "", 8, "Sock.cpp");
    EXPECT_EQ(h.GetErrorMessage(), SysText(ECONNREFUSED) + " [Sock.cpp:8]");
    // A gap between table rows is a system number like any other.
    h.Record(-6527006, "x", "", 9, "Sock.cpp");
    // -6527006 lies between table codes but has no row, so it is looked up as the system number
    // 6527006.
    EXPECT_EQ(h.GetErrorMessage(), SysText(6527006) + "x [Sock.cpp:9]");
    h.Record(INT_MIN, "", "", 10, "Sock.cpp");
    // INT_MIN has no positive int counterpart; the expected text shows its magnitude, 2147483648,
    // in the unknown-error form.
    EXPECT_STREQ(h.GetErrorMessage(), "Unknown error 2147483648 [Sock.cpp:10]");
}

TEST(KSErrorHandler, TableHasEightySevenRowsWithOnlyStringConversions)
{
    Recorder h;
    int rows = 0;
    auto check = [&](int code) {
        h.Record(code, "<1>", "<2>", 1, "T.cpp");
        std::string msg = h.GetErrorMessage();
        // A message that starts with the system text for -code means the code has no row, so it is
        // not counted. rfind at position 0 acts as a prefix test.
        if (msg.rfind(SysText(-code), 0) == 0)
            return;
        ++rows;
        // A '%' left in the text would mean a row's format holds a conversion that the two string
        // arguments do not fill.
        EXPECT_EQ(msg.find('%'), std::string::npos) << code << ": " << msg;
        const std::string place = " [T.cpp:1]";
        EXPECT_EQ(msg.substr(msg.size() - place.size()), place) << code;
    };
    // Scans all 2201 codes from -6529200 through -6527000. After the loop, -32601 is checked on
    // its own because it lies outside that range.
    for (int code = -6529200; code <= -6527000; ++code)
        check(code);
    check(-32601);
    // 86 inherited rows and ours for a receiver certificate we do not trust.
    EXPECT_EQ(rows, 87);

    const std::pair<int, const char*> samples[] = {
        {-32601, "JSON RPC method not found! [T.cpp:1]"},
        {-6528322, "Failed to create log file \"<1>\" [T.cpp:1]"},
        {-6528321, "Device returned fail on changing value -> name:<1>, value:<2> [T.cpp:1]"},
        {-6528101, "<1> command failed to receive response packet within <2> seconds. [T.cpp:1]"},
        {-6529100, "AP protocol general error. [T.cpp:1]"},
    };
    for (const auto& s : samples) {
        h.Record(s.first, "<1>", "<2>", 1, "T.cpp");
        EXPECT_STREQ(h.GetErrorMessage(), s.second);
    }
}

TEST(KSErrorHandler, RejectedLoginNeverShowsThePassword)
{
    TempDir dir;
    Logger log;
    // A threshold of 700 lets ERROR lines through, so the failure is written and the log can be
    // searched for the password.
    ASSERT_EQ(log.Open(dir.file("sdk.log").c_str(), 700, false), 0);
    Recorder h;
    h.SetLogger(&log);
    // The second argument is the password. The row shows *** in its place, and the password must
    // appear neither in the message nor in the log line.
    h.Record(-6528301, "admin", "s3cret", 5, "CmdClient.cpp");
    EXPECT_STREQ(h.GetErrorMessage(), "Login rejected. User name = admin, Password = *** [CmdClient.cpp:5]");
    log.Close();
    EXPECT_EQ(ReadAll(dir.file("sdk.log")).find("s3cret"), std::string::npos);
}

TEST(KSErrorHandler, LongArgumentsAreCutNotOverflowed)
{
    Recorder h;
    const std::string huge(5000, 'h');
    h.Record(-6527001, huge.c_str(), huge.c_str(), 1, huge.c_str());
    std::string msg = h.GetErrorMessage();
    const std::string place = " [" + std::string(2050, 'h') + ":1]";
    ASSERT_GT(msg.size(), place.size());
    // The text before the place is cut to 1023 characters. The file name in the place is cut
    // separately, to 2050 characters, so the length is 1023 plus the size of " [" + 2050×'h' +
    // ":1]".
    EXPECT_EQ(msg.size(), 1023 + place.size());
    EXPECT_EQ(msg.substr(msg.size() - place.size()), place);

    h.Record(-ENOENT, huge.c_str(), "", 1, "F.cpp");
    msg = h.GetErrorMessage();
    // The system-text path is cut the same way: strerror text plus the first argument come to 1023
    // characters before the place.
    EXPECT_EQ(msg.size(), 1023 + std::string(" [F.cpp:1]").size());
}

TEST(KSErrorHandler, BackupRestoreAndCopy)
{
    Recorder a;
    a.Record(-6528002, "", "", 10, "/x/First.cpp");
    a.GetErrorMessage();
    const std::string first = a.GetErrorMessage();
    // BackupError saves the code, message and line; the record of Second.cpp replaces them until
    // RestoreError brings them back.
    a.BackupError();
    a.Record(-6528102, "q", "r", 20, "/x/Second.cpp");
    EXPECT_STRNE(a.GetErrorMessage(), first.c_str());
    a.RestoreError();
    EXPECT_EQ(a.GetErrorCode(), -6528002);
    EXPECT_EQ(a.GetErrorMessage(), first);
    EXPECT_STREQ(a.GetErrLineStr(), "10");

    Recorder b;
    b.Record(-6527009, "", "", 30, "Peer.cpp");
    b.BackupError();
    b.Record(-6527002, "Connect", "", 31, "Peer.cpp");
    // CopyError takes b's current state (-6527002 with "Connect"), not the one b backed up.
    a.CopyError(&b);
    EXPECT_EQ(a.GetErrorCode(), -6527002);
    EXPECT_STREQ(a.GetErrorMessage(), "Function reentry is not allowed: Connect [Peer.cpp:31]");
    // Backups are not copied: restoring brings back a's own.
    a.RestoreError();
    EXPECT_EQ(a.GetErrorCode(), -6528002);
    // Copying from nullptr or from the handler itself leaves a's state as it was.
    a.CopyError(nullptr);
    a.CopyError(&a);
    EXPECT_EQ(a.GetErrorCode(), -6528002);
}

// A call's result decides what is adopted from the handler it was made on,
// whatever that handler recorded since (its other threads keep recording).
TEST(KSErrorHandler, AdoptedResultIsTheCallsOwn)
{
    struct Case
    {
        int result;
        int laterCode; // what the other handler holds when adopted
        const char* message;
    };
    const Case cases[] = {
        {0, -6529006, "OK [:0]"},
        {0, 0, "OK [:0]"},
        {-6527002, -6527002, "Function reentry is not allowed: Connect [Peer.cpp:31]"},
        {-6527002, -6529006, "Function reentry is not allowed:  [:0]"},
        {-6527002, 0, "Function reentry is not allowed:  [:0]"},
    };
    for (const Case& c : cases) {
        Recorder mine, other;
        mine.Record(-6528002, "", "", 10, "Mine.cpp");
        other.Record(c.laterCode, "Connect", "", 31, "/x/Peer.cpp");
        // AdoptResult returns the result given and sets that code. Other's message is used only
        // when other still holds that same code; otherwise the table text is rebuilt with empty
        // arguments and an empty place. For 0 the message is always "OK [:0]", dropping Mine.cpp.
        EXPECT_EQ(mine.AdoptResult(c.result, &other), c.result);
        EXPECT_EQ(mine.GetErrorCode(), c.result);
        EXPECT_STREQ(mine.GetErrorMessage(), c.message) << c.result << " after " << c.laterCode;
    }
}

TEST(KSErrorHandler, ConcurrentRecordingAndCrossCopyingIsSafe)
{
    TempDir dir;
    Logger log;
    ASSERT_EQ(log.Open(dir.file("sdk.log").c_str(), 700, false), 0);
    Recorder a, b;
    a.SetLogger(&log);
    b.SetLogger(&log);
    auto work = [](Recorder* self, Recorder* other) {
        for (int i = 0; i < 300; ++i) {
            // Cycles through codes -6527000 down to -6527011, so every record is a failure that
            // writes one log line.
            self->Record(-6527000 - (i % 12), "arg", "arg2", i, "Thread.cpp");
            self->GetErrorMessage();
            self->BackupError();
            // Each thread copies from the other handler while other threads record into it, and t1
            // and t3 share a.
            self->CopyError(other);
            self->RestoreError();
        }
    };
    std::thread t1(work, &a, &b), t2(work, &b, &a), t3(work, &a, &b);
    t1.join();
    t2.join();
    t3.join();
    log.Close();
    EXPECT_LT(a.GetErrorCode(), 0);
    const std::string text = ReadAll(dir.file("sdk.log"));
    // Three threads times 300 failures give 900 ERROR lines, each ending in one newline. Backup,
    // copy and restore add none, so any other count means lines were lost or merged.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 900);
}
