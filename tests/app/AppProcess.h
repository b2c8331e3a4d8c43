#pragma once

#include "UserFolders.h"

#include "common/TempDir.h"
#include "support/TestPaths.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

// The real program with its own home, configuration, data and runtime
// folders: started, handed command lines by later starts, and read.
struct AppProcess : ::testing::Test
{
    TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        const QString base = QString::fromStdString(dir.path());
        // TMPDIR too: the instance marker is keyed through a file in the
        // temporary folder, and a private one keeps other runs of the program apart.
        useOwnUserFolders(base, env);
        env.insert("QT_QPA_PLATFORM", "xcb");
        // No GL driver in the program under test: it draws with the software
        // renderer then, the same on every machine and processor.
        env.insert("QT_XCB_GL_INTEGRATION", "none");
        // Never the presenter's own desktop bus and secret service.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("QT_LOGGING_RULES", "veylis.app.info=true");
        // The toolkit's desktop-bus and theme plugins keep buffers to the end
        // and are unloaded before the leak count, so their stacks cannot be
        // matched; the program's own code is leak-checked in app_tests.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    }

    void start(QProcess& process, const QStringList& arguments)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(QString::fromStdString(dir.path()));
        process.start(QString::fromStdString(testpaths::appBinary()), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // A later start that hands its command line over to the running program.
    void handOver(const QStringList& arguments)
    {
        QProcess later;
        start(later, arguments);
        // The hand-over gives each of its three steps 10 s.
        ASSERT_TRUE(later.waitForFinished(60000)) << later.readAll().toStdString();
        EXPECT_EQ(later.exitCode(), 0);
    }

    // Quits the running program through a later start; it ends with status 0.
    void quit(QProcess& running, QByteArray& output)
    {
        handOver({"-X"});
        EXPECT_TRUE(running.waitForFinished(30000));
        output += running.readAll();
        EXPECT_EQ(running.exitCode(), 0) << output.toStdString();
    }

    // Reads the program's output until the line shows up at or after `from`,
    // or time runs out.
    static bool waitForOutput(QProcess& process, QByteArray& output, const char* line, int ms, int from = 0)
    {
        QDeadlineTimer deadline(ms);
        while (output.indexOf(line, from) < 0 && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            output += process.readAll();
            if (process.state() == QProcess::NotRunning) {
                output += process.readAll();
                break;
            }
        }
        return output.indexOf(line, from) >= 0;
    }
};
