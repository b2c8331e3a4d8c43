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

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class PortalTestDesktop
{
public:
    static constexpr int kWidth = 320, kHeight = 240;
    static constexpr const char* kNodeName = "veylis-test-screen";

    PortalTestDesktop()
    {
        if (!m_dir.isValid()) {
            m_error = "no temporary folder";
            return;
        }
        m_root = m_dir.path().toStdString();
        m_runtime = m_root + "/run";
        if (mkdir(m_runtime.c_str(), 0700) != 0 || mkdir((m_root + "/home").c_str(), 0700) != 0) {
            m_error = "cannot make the runtime folder";
            return;
        }
        m_bus = "unix:path=" + m_runtime + "/bus";
        std::ofstream(m_root + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << m_bus
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
        if (!spawn("dbus", {"dbus-daemon", "--nofork", "--config-file=" + m_root + "/bus.conf"}) ||
            !waitFor([&] { return access((m_runtime + "/bus").c_str(), F_OK) == 0; }, "the session bus"))
            return;
        if (!spawn("pipewire", {"pipewire"}) ||
            !waitFor([&] { return access((m_runtime + "/pipewire-0").c_str(), F_OK) == 0; }, "the PipeWire daemon"))
            return;
        if (!spawn("wireplumber", {"wireplumber"}))
            return;
        if (!startSource())
            return;
        m_ready = true;
    }

    ~PortalTestDesktop()
    {
        QDBusConnection::disconnectFromBus(connectionName());
        stopPortal();
        for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it)
            end(*it);
    }

    bool ready() const { return m_ready; }
    // Why the desktop could not start, with the daemons' output.
    std::string error() const { return m_error + "\n" + logs(); }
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
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VEYLIS_PORTAL_MOCK), "--node",
                                         std::to_string(m_node), "--size",
                                         std::to_string(kWidth) + "x" + std::to_string(kHeight)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!spawn("portal", args, &m_portal))
            return false;
        m_pids.pop_back(); // ended by stopPortal
        return waitFor([&] { return portalCall("Calls").type() == QDBusMessage::ReplyMessage; }, "the portals");
    }

    bool startSource(const std::string& pattern = "smpte")
    {
        if (m_source > 0) {
            end(m_source);
            m_pids.erase(std::find(m_pids.begin(), m_pids.end(), m_source));
        }
        m_source = 0;
        m_node = 0;
        // Ids are reused; names tell the new node from the old one.
        m_nodeName = std::string(kNodeName) + "-" + std::to_string(++m_sources);
        const std::string caps = "video/x-raw,format=BGRx,width=" + std::to_string(kWidth) +
                                 ",height=" + std::to_string(kHeight) + ",framerate=30/1";
        if (!spawn("gst", {"gst-launch-1.0", "-q", "videotestsrc", "pattern=" + pattern, "is-live=true", "!", caps, "!",
                           "pipewiresink", "mode=provide",
                           "stream-properties=p,media.class=Video/Source,node.name=" + m_nodeName},
                   &m_source))
            return false;
        return waitFor([&] { return (m_node = findNode()) != 0; },
                       "the test pattern's PipeWire node");
    }

    void stopPortal()
    {
        if (m_portal > 0)
            end(m_portal);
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

    std::string logs() const
    {
        std::string all;
        for (const char* name : {"dbus", "pipewire", "wireplumber", "gst", "portal"}) {
            std::ifstream in(m_root + "/" + name + ".log");
            std::stringstream text;
            text << in.rdbuf();
            if (!text.str().empty())
                all += std::string("--- ") + name + ":\n" + text.str().substr(0, 4000) + "\n";
        }
        return all;
    }

    bool spawn(const std::string& name, std::vector<std::string> args, pid_t* out = nullptr)
    {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_runtime, "HOME=" + m_root + "/home",
                                        "XDG_CONFIG_HOME=" + m_root + "/home/.config",
                                        "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "DBUS_SESSION_BUS_ADDRESS=" + m_bus,
                                        "GST_REGISTRY=" + m_root + "/gst-registry.bin"};
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = m_root + "/" + name + ".log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_error = "cannot run " + args[0] + " (is its package installed?)";
            return false;
        }
        m_pids.push_back(pid);
        if (out)
            *out = pid;
        return true;
    }

    template <typename Ready> bool waitFor(Ready ready, const std::string& what)
    {
        // Well under a second each on an idle machine; a loaded one needs more.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready())
                return true;
            for (pid_t pid : m_pids) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    m_error = what + ": a daemon ended early";
                    m_pids.erase(std::find(m_pids.begin(), m_pids.end(), pid));
                    return false;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_error = "timed out waiting for " + what;
        return false;
    }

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

    void end(pid_t pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    QTemporaryDir m_dir;
    std::string m_root, m_runtime, m_bus, m_error;
    std::vector<pid_t> m_pids;
    pid_t m_portal = 0;
    pid_t m_source = 0;
    int m_sources = 0;
    std::string m_nodeName;
    uint32_t m_node = 0;
    bool m_ready = false;
};
