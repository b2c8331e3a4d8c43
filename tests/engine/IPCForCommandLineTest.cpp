/*
 * Tests IPCForCommandLine, the local-socket channel through which a later start passes its parsed
 * command line to an instance already running. Each test gives the channel a socket path inside
 * its own TempDir. A first instance listens with startRecvIPCMessage and reports each accepted
 * record through sgOnRecvDataFromIPC. Senders run on a thread of their own because
 * sendDataToPreviousInstance blocks, while the test thread pumps the event loop that the listener
 * needs in order to accept and read.
 */
#include "engine/CCommandLineParser.h"
#include "engine/IPCForCommandLine.h"

#include "common/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
QByteArray recordFor(const char* ip)
{
    CCommandLineParser::SParserData data;
    data.commandType = CCommandLineParser::SParserData::LOGIN;
    // Only the command type, the address and the login code are set. The comparisons below check
    // received messages against a second call with the same address.
    std::strcpy(data.ip, ip);
    std::strcpy(data.loginCode, "1234");
    return data.toBytes();
}

// The sending side blocks, as a later start does; it runs on a thread of
// its own while the receiving side's event loop turns.
bool sendFromThread(const QString& path, const QByteArray& bytes)
{
    std::atomic<bool> done{false};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        // 5000 is the wait the sender is allowed, in milliseconds.
        sent = IPCForCommandLine(path).sendDataToPreviousInstance(bytes, 5000);
        done = true;
    });
    // Turns events in 10 ms slices until the sender reports done or 20 s pass; join then waits for
    // the sender either way.
    QDeadlineTimer deadline(20000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sender.join();
    return sent;
}

// What the first instance passed on, in order.
struct Received
{
    explicit Received(IPCForCommandLine& channel)
    {
        // Each delivered message is appended in the order the signals arrive.
        QObject::connect(&channel, &IPCForCommandLine::sgOnRecvDataFromIPC,
                         [this](QByteArray data) { messages.push_back(data); });
    }
    int count() const { return int(messages.size()); }
    std::vector<QByteArray> messages;
};

// Pumps events for up to 10 s and returns whether at least count messages arrived.
bool waitForCount(const Received& received, int count)
{
    QDeadlineTimer deadline(10000);
    while (received.count() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return received.count() >= count;
}
} // namespace

TEST(IPCForCommandLineTest, RecordsArriveInOrderAndOtherMessagesAreDropped)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("ReflexonIPC"));
    IPCForCommandLine first(path);
    ASSERT_TRUE(first.startRecvIPCMessage());
    // Only this user may open the socket.
    EXPECT_EQ(QFileInfo(path).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    Received received(first);

    EXPECT_TRUE(sendFromThread(path, recordFor("10.0.0.1")));
    EXPECT_TRUE(sendFromThread(path, recordFor("10.0.0.2")));
    ASSERT_TRUE(waitForCount(received, 2));
    EXPECT_EQ(received.messages[0], recordFor("10.0.0.1"));
    EXPECT_EQ(received.messages[1], recordFor("10.0.0.2"));

    // Too short, too long, and a peer that connects and says nothing: none of
    // them reaches the controller nor stops the next record.
    QLocalSocket idle;
    // idle stays connected and silent for the rest of the test, so the record sent after it shows
    // that a silent peer does not block the listener.
    idle.connectToServer(path);
    ASSERT_TRUE(idle.waitForConnected(5000));
    // The return values are ignored; all that matters is that neither message is delivered.
    sendFromThread(path, QByteArray(100, 'a'));
    sendFromThread(path, QByteArray(2000, 'a'));
    EXPECT_TRUE(sendFromThread(path, recordFor("10.0.0.3")));
    ASSERT_TRUE(waitForCount(received, 3));
    // One more pass of events after the third record, so a late delivery of a rejected message
    // would still push the count above 3.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(), 3);
    EXPECT_EQ(received.messages[2], recordFor("10.0.0.3"));
}

// A stop-everything record makes the first instance mark itself ending while
// it handles the record; a start right after the sender must find it so.
TEST(IPCForCommandLineTest, TheSenderEndsOnlyOnceItsRecordWasHandled)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("ReflexonIPC"));
    IPCForCommandLine first(path);
    ASSERT_TRUE(first.startRecvIPCMessage());
    std::atomic<bool> handled{false};
    // The handler sleeps 300 ms on the test thread before marking the record handled, which would
    // give the sender time to return first if it did not wait for the handler.
    QObject::connect(&first, &IPCForCommandLine::sgOnRecvDataFromIPC, [&handled](const QByteArray&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        handled = true;
    });
    std::atomic<bool> done{false};
    std::atomic<bool> sent{false};
    std::atomic<bool> handledWhenSent{false};
    std::thread sender([&] {
        sent = IPCForCommandLine(path).sendDataToPreviousInstance(recordFor("10.0.0.1"), 5000);
        // Read on the sender thread right after the send returns. Atomics make these reads across
        // threads well defined.
        handledWhenSent = handled.load();
        done = true;
    });
    QDeadlineTimer deadline(20000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(handledWhenSent);
}

TEST(IPCForCommandLineTest, ASocketLeftByACrashIsReplacedAndNoListenerCostsOnlyTheWait)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("ReflexonIPC"));
    {
        // A plain file at the socket path, like one a crash could leave behind.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    // With nothing listening, the send fails after its 500 ms wait instead of hanging.
    EXPECT_FALSE(IPCForCommandLine(path).sendDataToPreviousInstance(recordFor("10.0.0.1"), 500));
    IPCForCommandLine first(path);
    // Listening succeeds even though the stale file already occupies the path.
    EXPECT_TRUE(first.startRecvIPCMessage());
    Received received(first);
    EXPECT_TRUE(sendFromThread(path, recordFor("10.0.0.1")));
    EXPECT_TRUE(waitForCount(received, 1));
}

TEST(IPCForCommandLineTest, TheDefaultServerLivesInTheRuntimeFolder)
{
    // Saved so the variable can be restored afterwards. A null array means it was unset.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    TempDir dir;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.path()));
    // Gives the temporary folder owner-only access, 0700.
    QFile::setPermissions(QString::fromStdString(dir.path()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(IPCForCommandLine().serverPath(), QString::fromStdString(dir.file("ReflexonIPC")));
    // Restores the previous value, or unsets the variable if it was unset before, so later tests
    // see the environment unchanged.
    if (runtime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
}
