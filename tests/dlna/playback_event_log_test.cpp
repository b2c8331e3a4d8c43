/*
 * Checks two playback helpers. Event is a one-shot reply signal: it is armed with StartEvent,
 * fired with StopEvent and awaited with WaitArmed or WaitUntilResponse. The DLNA control log
 * writes only to a file the user has already created in the configured folder. The event tests
 * send the reply before and during the wait. The log tests point the folder at a temporary
 * directory and reset it afterwards.
 */
#include "common/TempDir.h"
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/Event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

TEST(DlnaEvent, ReplyBeforeOrDuringWaitIsNeverATimeout)
{
    Event event;
    // A reply that comes between arming and the wait is still a reply.
    event.StartEvent();
    event.StopEvent();
    EXPECT_FALSE(event.GetWaitingState());
    // The event was armed before the reply, so the reply is kept and the wait returns at once
    // despite its short limit.
    EXPECT_EQ(event.WaitArmed(1, 1), DLNA_OK);

    event.StartEvent();
    std::thread replier([&] { event.StopEvent(); });
    EXPECT_EQ(event.WaitArmed(5000, 2), DLNA_OK);
    replier.join();
    EXPECT_FALSE(event.GetWaitingState());

    // WaitUntilResponse arms itself: only a reply during the wait counts.
    std::thread late([&] {
        // Waits until WaitUntilResponse has armed itself, because a StopEvent sent before then has
        // no effect on that wait.
        while (!event.GetWaitingState())
            std::this_thread::yield();
        event.StopEvent();
    });
    EXPECT_EQ(event.WaitUntilResponse(5000, 2), DLNA_OK);
    late.join();
}

TEST(DlnaEvent, NoReplyTimesOutAndClearsWaiting)
{
    Event event;
    EXPECT_EQ(event.WaitUntilResponse(2, 3), DLNA_ERR_ACTION_TIMEOUT);
    EXPECT_FALSE(event.GetWaitingState());
    // StopEvent with nobody waiting does nothing, so a later timed wait runs out.
    event.StopEvent();
    EXPECT_FALSE(event.WaitUntilTimeout(1));
}

class DlnaLogTest : public ::testing::Test
{
protected:
    void SetUp() override { DLNALogSetFolder(dir.path()); }
    void TearDown() override
    {
        // Closes the log and clears the folder so later tests do not write into the removed
        // temporary directory.
        DestoryLogger();
        DLNALogSetFolder("");
    }
    TempDir dir;
};

TEST_F(DlnaLogTest, WritesOnlyWhenTheUserMadeTheFile)
{
    InitLogger();
    EXPECT_FALSE(DLNALogIsOpen());
    DLNA_LOG("======== dropped ========");
    DestoryLogger();
    // InitLogger does not create the file: without it nothing is written and no file appears.
    EXPECT_FALSE(std::filesystem::exists(DLNALogPath()));

    int fd = open(DLNALogPath().c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    InitLogger();
    ASSERT_TRUE(DLNALogIsOpen());
    DLNA_LOG("======== Play by ID %d ========", 3);
    DestoryLogger();
    std::string text = ReadAll(DLNALogPath());
    EXPECT_NE(text.find("Begin DLNA Control Pointer Log"), std::string::npos);
    EXPECT_NE(text.find("======== Play by ID 3 ========"), std::string::npos);
    EXPECT_NE(text.find("End DLNA Control Pointer Log"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(DLNALogPath().c_str(), &st), 0);
    // The file was created with mode 0644 but is expected to end with 0600 once the logger has
    // written it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DlnaLogTest, NeverFollowsALink)
{
    std::string target = dir.file("elsewhere");
    {
        std::ofstream(target) << "";
    }
    // The log path is a symbolic link to another file; the logger must refuse to open it, leaving
    // the target empty.
    ASSERT_EQ(symlink(target.c_str(), DLNALogPath().c_str()), 0);
    InitLogger();
    EXPECT_FALSE(DLNALogIsOpen());
    DLNA_LOG("======== must not arrive ========");
    DestoryLogger();
    EXPECT_EQ(ReadAll(target), "");
}

} // namespace
