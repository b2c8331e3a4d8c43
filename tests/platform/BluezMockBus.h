#pragma once

// A private bus with a stand-in BlueZ (python3-dbusmock's bluez5 template) for
// the Bluetooth tests. The test adds adapters and devices and changes their
// properties through the stand-in's own control calls; everything ends with
// the object.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <QVariantMap>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class BluezMockBus
{
public:
    BluezMockBus()
    {
        if (!m_dir.isValid()) {
            m_error = "no temporary folder";
            return;
        }
        m_root = m_dir.path().toStdString();
        m_address = "unix:path=" + m_root + "/bus";
        std::ofstream(m_root + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << m_address
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
        if (!spawn("dbus", {"dbus-daemon", "--nofork", "--config-file=" + m_root + "/bus.conf"}) ||
            !waitFor([&] { return access((m_root + "/bus").c_str(), F_OK) == 0; }, "the private bus"))
            return;
        if (!spawn("bluez", {"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5", "--session"}) ||
            !waitFor([&] { return call("/", "org.freedesktop.DBus.Introspectable", "Introspect", {}).type() ==
                                  QDBusMessage::ReplyMessage; },
                     "the BlueZ stand-in (python3-dbusmock)"))
            return;
        m_ready = true;
    }

    ~BluezMockBus()
    {
        QDBusConnection::disconnectFromBus(connectionName());
        for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it)
            end(*it);
    }

    bool ready() const { return m_ready; }
    std::string error() const
    {
        std::string all = m_error;
        for (const char* name : {"dbus", "bluez"}) {
            std::ifstream in(m_root + "/" + name + ".log");
            std::stringstream text;
            text << in.rdbuf();
            all += std::string("\n--- ") + name + ":\n" + text.str().substr(0, 4000);
        }
        return all;
    }
    const std::string& address() const { return m_address; }

    // Returns the adapter's object path ("/org/bluez/<name>").
    std::string addAdapter(const std::string& name)
    {
        return pathOf(call("/", "org.bluez.Mock", "AddAdapter",
                           {QString::fromStdString(name), QStringLiteral("veylis-test")}));
    }
    std::string addDevice(const std::string& adapter, const std::string& address, const std::string& name)
    {
        return pathOf(call("/", "org.bluez.Mock", "AddDevice",
                           {QString::fromStdString(adapter), QString::fromStdString(address),
                            QString::fromStdString(name)}));
    }
    void removeDevice(const std::string& adapterPath, const std::string& devicePath)
    {
        call(adapterPath, "org.bluez.Adapter1", "RemoveDevice",
             {QVariant::fromValue(QDBusObjectPath(QString::fromStdString(devicePath)))});
    }

    // An advertisement as BlueZ shows it: the device's data blocks, then its
    // new signal figure. The stand-in's UpdateProperties cannot carry
    // dictionaries, so each property is set on its own (each set is one
    // PropertiesChanged, as BlueZ sends when only one of them changed).
    bool advertise(const std::string& device, int rssi, uint16_t company, const QByteArray& data,
                   const QString& serviceUuid = QString(), const QByteArray& serviceData = QByteArray())
    {
        QDBusArgument manufacturer;
        manufacturer.beginMap(qMetaTypeId<quint16>(), qMetaTypeId<QDBusVariant>());
        manufacturer.beginMapEntry();
        manufacturer << quint16(company) << QDBusVariant(data);
        manufacturer.endMapEntry();
        manufacturer.endMap();
        if (!set(device, "ManufacturerData", QVariant::fromValue(manufacturer)))
            return false;
        if (!serviceUuid.isEmpty()) {
            QDBusArgument services;
            services.beginMap(qMetaTypeId<QString>(), qMetaTypeId<QDBusVariant>());
            services.beginMapEntry();
            services << serviceUuid << QDBusVariant(serviceData);
            services.endMapEntry();
            services.endMap();
            if (!set(device, "ServiceData", QVariant::fromValue(services)))
                return false;
        }
        return set(device, "RSSI", QVariant::fromValue(qint16(rssi)));
    }

    bool set(const std::string& device, const char* name, const QVariant& value)
    {
        const QDBusMessage reply = call(device, "org.freedesktop.DBus.Properties", "Set",
                                        {QStringLiteral("org.bluez.Device1"), QString::fromLatin1(name),
                                         QVariant::fromValue(QDBusVariant(value))});
        if (reply.type() != QDBusMessage::ReplyMessage)
            m_error = std::string("Set ") + name + ": " + reply.errorMessage().toStdString();
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool updateProperties(const std::string& path, const char* interface, const QVariantMap& changed)
    {
        const QDBusMessage reply =
            call(path, "org.freedesktop.DBus.Mock", "UpdateProperties", {QString::fromLatin1(interface), changed});
        if (reply.type() != QDBusMessage::ReplyMessage)
            m_error = "UpdateProperties: " + reply.errorMessage().toStdString();
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // The methods the stand-in saw called on an object, in order, with their
    // arguments as the stand-in prints them.
    std::vector<std::string> calls(const std::string& path)
    {
        std::vector<std::string> result;
        const QDBusMessage reply = call(path, "org.freedesktop.DBus.Mock", "GetCalls", {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return result;
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            qulonglong when = 0;
            QString method;
            QVariantList args;
            arg.beginStructure();
            arg >> when >> method >> args;
            arg.endStructure();
            result.push_back(method.toStdString());
        }
        arg.endArray();
        return result;
    }

    QVariant property(const std::string& path, const char* interface, const char* name)
    {
        const QDBusMessage reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                                        {QString::fromLatin1(interface), QString::fromLatin1(name)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QDBusMessage call(const std::string& path, const char* interface, const char* method, const QVariantList& args)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), connectionName());
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QString::fromStdString(path),
                                                              QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(args);
        message.setAutoStartService(false);
        return bus.call(message, QDBus::Block, 5000);
    }

private:
    QString connectionName() const { return QStringLiteral("bluez-test-") + m_dir.path(); }

    static std::string pathOf(const QDBusMessage& reply)
    {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::string();
        return reply.arguments().first().toString().toStdString();
    }

    bool spawn(const std::string& name, std::vector<std::string> args)
    {
        std::vector<std::string> env = {"HOME=" + m_root, "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                        "DBUS_SESSION_BUS_ADDRESS=" + m_address,
                                        "DBUS_SYSTEM_BUS_ADDRESS=" + m_address};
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
        return true;
    }

    template <typename Ready> bool waitFor(Ready ready, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready())
                return true;
            for (pid_t pid : m_pids) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    m_error = what + ": a daemon ended early";
                    return false;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_error = "timed out waiting for " + what;
        return false;
    }

    static void end(pid_t pid)
    {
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
    std::string m_root, m_address, m_error;
    std::vector<pid_t> m_pids;
    bool m_ready = false;
};
