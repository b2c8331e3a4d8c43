// Keeping the display awake: the screen-saver inhibit call on a private
// session bus with a stand-in screen saver, and the X server's suspension
// when no bus answers.
#include "platform/ScreenKeepAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

// Passed to posix_spawnp, so dbus-daemon inherits this process's environment.
extern char** environ;

namespace
{
// A dbus-daemon of the test's own, reached by its socket in a temporary folder.
class PrivateBus
{
public:
    // Writes a bus config, starts dbus-daemon without forking, then polls for the socket file
    // every 20 ms for up to 20 s.
    PrivateBus()
    {
        if (!mDir.isValid())
            return;
        const std::string root = mDir.path().toStdString();
        mAddress = "unix:path=" + root + "/bus";
        // The policy allows any client to own any name and send anywhere, so the mock can claim
        // the screen saver's well-known name.
        std::ofstream(root + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << mAddress
            << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
        std::vector<std::string> args = {"dbus-daemon", "--nofork", "--config-file=" + root + "/bus.conf"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // On failure mPid stays 0, so the destructor sends no signal.
        if (posix_spawnp(&mPid, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) {
            mPid = 0;
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && access((root + "/bus").c_str(), F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The socket is checked again after the loop, because the deadline may pass just as the
        // socket appears.
        mReady = access((root + "/bus").c_str(), F_OK) == 0;
    }
    ~PrivateBus()
    {
        // Blocks in waitpid after SIGTERM, so the daemon is reaped before its folder is removed.
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    bool ready() const { return mReady; }
    QString address() const { return QString::fromStdString(mAddress); }

private:
    QTemporaryDir mDir;
    std::string mAddress;
    pid_t mPid = 0;
    bool mReady = false;
};
} // namespace

// The stand-in screen saver, served on a thread of its own so the blocking
// call of the code under test is answered.
class MockScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    struct Call
    {
        QString method;
        QString application;
        QString reason;
        // For Inhibit this is the cookie returned; for UnInhibit it is the cookie received.
        uint cookie;
    };
    // Returns a copy under the lock, because the slots append on the service thread while the test
    // thread reads.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mCalls;
    }

public Q_SLOTS:
    uint Inhibit(const QString& application, const QString& reason)
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Always hands out cookie 4242, so the test can check that the same value comes back in
        // UnInhibit.
        mCalls.push_back({QStringLiteral("Inhibit"), application, reason, 4242});
        return 4242;
    }
    void UnInhibit(uint cookie)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.push_back({QStringLiteral("UnInhibit"), QString(), QString(), cookie});
    }

private:
    std::mutex mLock;
    std::vector<Call> mCalls;
};

TEST(ScreenKeepAwake, InhibitsOnTheSessionBusAndReleasesWithTheSameCookie)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
    QThread serviceThread;
    // Made before its thread starts: the bus hands the calls over inside Qt,
    // where the thread checker sees no order after the construction.
    MockScreenSaver saver;
    saver.moveToThread(&serviceThread);
    serviceThread.start();
    // The service and the client use separately named connections, because Qt shares a connection
    // among users of the same name.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("keep-awake-service"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                       QDBusConnection::ExportAllSlots));
    // Claims the well-known name the code under test calls; without it the call would find no
    // screen saver.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("keep-awake-client"));
    {
        ScreenKeepAwake awake(client, QStringLiteral("Veylis"), QStringLiteral("Sharing the screen"));
        EXPECT_EQ(awake.method(), ScreenKeepAwake::Method::SessionBus);
        const auto calls = saver.calls();
        // Exactly one call is recorded while the object still lives: the Inhibit sent during
        // construction.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, QStringLiteral("Inhibit"));
        EXPECT_EQ(calls[0].application, QStringLiteral("Veylis"));
        EXPECT_EQ(calls[0].reason, QStringLiteral("Sharing the screen"));
    }
    const auto calls = saver.calls();
    // Leaving the scope destroyed the object, which must have sent UnInhibit with the cookie from
    // Inhibit.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, QStringLiteral("UnInhibit"));
    EXPECT_EQ(calls[1].cookie, 4242u);

    // Teardown order: disconnect the client, unregister the object before its connection goes,
    // then stop the thread before saver is destroyed.
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-awake-client"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-awake-service"));
    serviceThread.quit();
    serviceThread.wait();
}

TEST(ScreenKeepAwake, WithoutAScreenSaverOnTheBusTheXServerKeepsTheDisplayAwake)
{
    // The X11 fallback needs a display, and this test expects one to be set.
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "the test runs on a virtual display";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    struct Case
    {
        const char* name;
        QString address;
    };
    // The first case has a reachable bus where nobody owns the screen saver name. The second has
    // an address that cannot connect at all.
    const Case cases[] = {
        {"a bus without a screen saver", bus.address()},
        {"no bus at all", QStringLiteral("unix:path=/nonexistent/bus")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name per case, because reusing a name would return the earlier, already
        // disconnected connection.
        const QString name = QStringLiteral("keep-awake-fallback-%1").arg(n++);
        QDBusConnection client = QDBusConnection::connectToBus(c.address, name);
        {
            ScreenKeepAwake awake(client, QStringLiteral("Veylis"), QStringLiteral("Sharing the screen"));
            // With no answer on the bus, the object must choose X11 and still report itself
            // active.
            EXPECT_EQ(awake.method(), ScreenKeepAwake::Method::X11);
            EXPECT_TRUE(awake.active());
        }
        QDBusConnection::disconnectFromBus(name);
    }
}

#include "ScreenKeepAwakeTest.moc"
