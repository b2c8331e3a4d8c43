#pragma once

// A desktop without a compositor for the portal tests: a private session bus,
// a PipeWire daemon with its session manager, a GStreamer test pattern as the
// screen's video node, and the stand-in portals (portal_mock.py) on that bus.
// Everything runs in a runtime folder of its own and ends with the object.
// Tests run as root; the daemons allow it in a private runtime folder.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>

#include "TestDaemons.h"
#include "support/TestPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

class PortalTestDesktop
{
public:
    static constexpr int kWidth = 320, kHeight = 240;
    static constexpr const char* kNodeName = "veylis-test-screen";

    PortalTestDesktop()
    {
        if (!m_dir.isValid()) {
            m_daemons.setError("no temporary folder");
            return;
        }
        m_root = m_dir.path().toStdString();
        m_runtime = m_root + "/run";
        if (mkdir(m_runtime.c_str(), 0700) != 0 || mkdir((m_root + "/home").c_str(), 0700) != 0) {
            m_daemons.setError("cannot make the runtime folder");
            return;
        }
        m_bus = "unix:path=" + m_runtime + "/bus";
        m_daemons.configure(m_root,
                            {"XDG_RUNTIME_DIR=" + m_runtime, "HOME=" + m_root + "/home",
                             "XDG_CONFIG_HOME=" + m_root + "/home/.config", "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                             "DBUS_SESSION_BUS_ADDRESS=" + m_bus, "GST_REGISTRY=" + m_root + "/gst-registry.bin"});
        writeOpenBusConfig(m_root + "/bus.conf", m_bus);
        if (!m_daemons.spawn("dbus", {"dbus-daemon", "--nofork", "--config-file=" + m_root + "/bus.conf"}) ||
            !m_daemons.waitFor([&] { return access((m_runtime + "/bus").c_str(), F_OK) == 0; }, "the session bus"))
            return;
        if (!m_daemons.spawn("pipewire", {"pipewire"}) ||
            !m_daemons.waitFor([&] { return access((m_runtime + "/pipewire-0").c_str(), F_OK) == 0; },
                               "the PipeWire daemon"))
            return;
        if (!m_daemons.spawn("wireplumber", {"wireplumber"}))
            return;
        if (!startSource())
            return;
        m_ready = true;
    }

    ~PortalTestDesktop()
    {
        QDBusConnection::disconnectFromBus(connectionName());
        stopPortal();
    }

    bool ready() const { return m_ready; }
    // Why the desktop could not start, with the daemons' output.
    std::string error() const { return m_daemons.error(); }
    const std::string& busAddress() const { return m_bus; }
    const std::string& root() const { return m_root; }
    uint32_t node() const { return m_node; }

    // Starts the stand-in portals with these extra arguments, over a fresh
    // test pattern (the GStreamer sink serves a second consumer unreliably,
    // so each test gets its own); false with error() when they do not come up.
    bool startPortal(const std::vector<std::string>& extra = {}, const std::string& pattern = "smpte")
    {
        stopPortal();
        if (!startSource(pattern))
            return false;
        std::vector<std::string> args = {"/usr/bin/python3", testpaths::sourceDir() + "/tests/platform/portal_mock.py",
                                         "--node",           std::to_string(m_node),
                                         "--size",           std::to_string(kWidth) + "x" + std::to_string(kHeight)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_daemons.spawn("portal", args, &m_portal))
            return false;
        m_daemons.release(m_portal); // ended by stopPortal
        return m_daemons.waitFor([&] { return portalCall("Calls").type() == QDBusMessage::ReplyMessage; },
                                 "the portals");
    }

    bool startSource(const std::string& pattern = "smpte")
    {
        m_daemons.end(m_source);
        m_source = 0;
        m_node = 0;
        // Ids are reused; names tell the new node from the old one.
        m_nodeName = std::string(kNodeName) + "-" + std::to_string(++m_sources);
        const std::string caps = "video/x-raw,format=BGRx,width=" + std::to_string(kWidth) +
            ",height=" + std::to_string(kHeight) + ",framerate=30/1";
        // The live source paces itself; a sink that also waits for the clock
        // was seen to stop providing for good on a starved machine.
        if (!m_daemons.spawn("gst",
                             {"gst-launch-1.0", "-q", "videotestsrc", "pattern=" + pattern, "is-live=true", "!", caps,
                              "!", "pipewiresink", "mode=provide", "sync=false",
                              "stream-properties=p,media.class=Video/Source,node.name=" + m_nodeName},
                             &m_source))
            return false;
        return m_daemons.waitFor([&] { return (m_node = findNode()) != 0; }, "the test pattern's PipeWire node");
    }

    void stopPortal()
    {
        endProcess(m_portal);
        m_portal = 0;
    }

    // The calls the portals recorded, as JSON arrays ["Method", args...].
    std::vector<std::string> calls()
    {
        std::vector<std::string> result;
        const QDBusMessage reply = portalCall("Calls");
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            for (const QString& s : reply.arguments().first().toStringList())
                result.push_back(s.toStdString());
        return result;
    }

    QDBusMessage portalCall(const char* method)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_bus), connectionName());
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.veylis.test.PortalMock"), QString::fromLatin1(method));
        call.setAutoStartService(false);
        return bus.call(call, QDBus::Block, 5000);
    }

private:
    // Named connections are shared by name: one per desktop.
    QString connectionName() const { return QStringLiteral("portal-test-") + m_dir.path(); }

    // The node id of the test pattern, from the PipeWire command-line tool.
    uint32_t findNode()
    {
        const std::string command = "XDG_RUNTIME_DIR=" + m_runtime + " pw-cli ls Node 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return 0;
        std::string text;
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
        uint32_t id = 0;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            unsigned value = 0;
            if (std::sscanf(line.c_str(), " id %u,", &value) == 1)
                id = value;
            else if (line.find("node.name = \"" + m_nodeName + "\"") != std::string::npos)
                return id;
        }
        return 0;
    }

    QTemporaryDir m_dir;
    std::string m_root, m_runtime, m_bus;
    TestDaemons m_daemons;
    pid_t m_portal = 0;
    pid_t m_source = 0;
    int m_sources = 0;
    std::string m_nodeName;
    uint32_t m_node = 0;
    bool m_ready = false;
};
