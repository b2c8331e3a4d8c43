/*
 * Tests the local-socket channel through which a second start hands its command line to the first
 * instance. The first instance listens on a path in a temporary folder; a sender on its own thread
 * pushes bytes while the test thread pumps the event loop so the listener can accept them.
 * Payloads of other lengths than a serialised CommandLineRecord must not raise
 * sgOnRecvDataFromIPC, and a file left at the socket path must not stop a new listener.
 */
#include "app/CommandLineRecord.h"
#include "app/HandoffChannel.h"

#include "common/TempDir.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// The sending side blocks, as a second start does; it runs on a thread of
// its own while the receiving side's event loop turns.
bool sendFromThread(const QString& path, const QByteArray& bytes)
{
    std::atomic<bool> done{false};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        sent = HandoffChannel(path).sendDataToPreviousInstance(bytes, 5000);
        done = true;
    });
    QDeadlineTimer deadline(10000);
    // The listener is served by this thread's event loop, so events are processed here; the 10 s
    // deadline outlasts the sender's 5 s timeout.
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sender.join();
    return sent;
}
} // namespace

TEST(HandoffChannelTest, ARecordReachesTheFirstInstanceAndOtherLengthsAreDropped)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("ReflexonIPC"));
    HandoffChannel first(path);
    // Nothing listens yet, so the probe fails after its 200 ms wait.
    EXPECT_FALSE(first.anotherInstanceListens(200));
    ASSERT_TRUE(first.startRecvIPCMessage());
    EXPECT_TRUE(HandoffChannel(path).anotherInstanceListens(1000));
    QSignalSpy received(&first, &HandoffChannel::sgOnRecvDataFromIPC);

    CommandLineRecord record;
    bool autoTesting = false;
    ASSERT_TRUE(CommandLineRecord::parse({"-L", "-IP", "10.0.0.5", "-C", "1234"}, record, autoTesting));
    EXPECT_TRUE(sendFromThread(path, record.toBytes()));
    // The signal may already have fired while sendFromThread processed events, so the count is
    // checked before waiting.
    ASSERT_TRUE(received.count() == 1 || received.wait(5000));
    EXPECT_EQ(received.at(0).at(0).toByteArray(), record.toBytes());

    // Of these three sends, the test expects only the last to raise a signal.
    sendFromThread(path, QByteArray(100, 'a'));
    sendFromThread(path, QByteArray(2000, 'a'));
    sendFromThread(path, record.toBytes());
    ASSERT_TRUE(received.count() == 2 || received.wait(5000));
    EXPECT_EQ(received.count(), 2);
}

TEST(HandoffChannelTest, ASocketLeftByACrashIsReplaced)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("ReflexonIPC"));
    {
        // An ordinary file at the socket path, as a crash can leave behind.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    HandoffChannel first(path);
    EXPECT_FALSE(first.anotherInstanceListens(200));
    EXPECT_TRUE(first.startRecvIPCMessage());
}
