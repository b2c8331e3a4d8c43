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

#include "TestDaemons.h"

#include <unistd.h>

#include <string>
#include <vector>

class BluezMockBus
{
public:
    BluezMockBus()
    {
        // If the temporary folder cannot be made, the root and address stay empty, nothing is
        // spawned and ready() stays false.
        if (!m_dir.isValid()) {
            m_daemons.setError("no temporary folder");
            return;
        }
        m_root = m_dir.path().toStdString();
        // For a root of "/tmp/x" the address is "unix:path=/tmp/x/bus". The daemon creates its
        // socket at that path, and the wait below polls for the file to appear.
        m_address = "unix:path=" + m_root + "/bus";
        m_daemons.configure(m_root,
                            {"HOME=" + m_root, "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                             "DBUS_SESSION_BUS_ADDRESS=" + m_address, "DBUS_SYSTEM_BUS_ADDRESS=" + m_address});
        // The config file must exist before the daemon starts, because its path is passed on the
        // daemon's command line.
        writeOpenBusConfig(m_root + "/bus.conf", m_address);
        if (!m_daemons.spawn("dbus", {"dbus-daemon", "--nofork", "--config-file=" + m_root + "/bus.conf"}) ||
            !m_daemons.waitFor([&] { return access((m_root + "/bus").c_str(), F_OK) == 0; }, "the private bus"))
            return;
        if (!m_daemons.spawn("bluez", {"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5", "--session"}) ||
            !m_daemons.waitFor(
                [&] {
                    return call("/", "org.freedesktop.DBus.Introspectable", "Introspect", {}).type() ==
                        QDBusMessage::ReplyMessage;
                },
                "the BlueZ stand-in (python3-dbusmock)"))
            return;
        // Reached only when both daemons started and both waits succeeded.
        m_ready = true;
    }

    // Uses the same name that call() connects with, so it closes the one connection all helpers
    // shared.
    ~BluezMockBus() { QDBusConnection::disconnectFromBus(connectionName()); }

    bool ready() const { return m_ready; }
    // Why the bus could not start, with the daemons' output.
    std::string error() const { return m_daemons.error(); }
    const std::string& address() const { return m_address; }

    // Returns the adapter's object path ("/org/bluez/<name>").
    std::string addAdapter(const std::string& name)
    {
        // pathOf gives an empty string when the call fails, so callers can test the result against
        // empty.
        return pathOf(
            call("/", "org.bluez.Mock", "AddAdapter", {QString::fromStdString(name), QStringLiteral("veylis-test")}));
    }
    std::string addDevice(const std::string& adapter, const std::string& address, const std::string& name)
    {
        return pathOf(
            call("/", "org.bluez.Mock", "AddDevice",
                 {QString::fromStdString(adapter), QString::fromStdString(address), QString::fromStdString(name)}));
    }
    void removeDevice(const std::string& adapterPath, const std::string& devicePath)
    {
        // The device is sent as a QDBusObjectPath so that it is marshalled as an object path. The
        // reply is ignored and no error is recorded.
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
        // The dictionary is built by hand as a D-Bus map from a 16-bit key to a variant, with one
        // entry: company to data. Wrapping the QDBusArgument in a QVariant keeps that map type on
        // the wire.
        QDBusArgument manufacturer;
        manufacturer.beginMap(qMetaTypeId<quint16>(), qMetaTypeId<QDBusVariant>());
        manufacturer.beginMapEntry();
        manufacturer << quint16(company) << QDBusVariant(data);
        manufacturer.endMapEntry();
        manufacturer.endMap();
        // The first Set that fails ends the advertisement, and the later properties are not sent.
        // With no service UUID, exactly two Sets go out: ManufacturerData, then RSSI.
        if (!set(device, "ManufacturerData", QVariant::fromValue(manufacturer)))
            return false;
        // The service data is sent only when a UUID is given. An empty serviceData with a UUID
        // still goes out as an empty byte array.
        if (!serviceUuid.isEmpty()) {
            QDBusArgument services;
            // This map has string keys (the UUID), so its key type differs from the manufacturer
            // map's.
            services.beginMap(qMetaTypeId<QString>(), qMetaTypeId<QDBusVariant>());
            services.beginMapEntry();
            services << serviceUuid << QDBusVariant(serviceData);
            services.endMapEntry();
            services.endMap();
            if (!set(device, "ServiceData", QVariant::fromValue(services)))
                return false;
        }
        // RSSI last, as a 16-bit signed value. An int such as -60 is narrowed to qint16.
        return set(device, "RSSI", QVariant::fromValue(qint16(rssi)));
    }

    bool set(const std::string& device, const char* name, const QVariant& value)
    {
        // Always sets on the Device1 interface. The value is wrapped in a QDBusVariant so that
        // Properties.Set receives the variant it expects.
        const QDBusMessage reply = call(
            device, "org.freedesktop.DBus.Properties", "Set",
            {QStringLiteral("org.bluez.Device1"), QString::fromLatin1(name), QVariant::fromValue(QDBusVariant(value))});
        if (reply.type() != QDBusMessage::ReplyMessage)
            m_daemons.setError(std::string("Set ") + name + ": " + reply.errorMessage().toStdString());
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool updateProperties(const std::string& path, const char* interface, const QVariantMap& changed)
    {
        const QDBusMessage reply =
            call(path, "org.freedesktop.DBus.Mock", "UpdateProperties", {QString::fromLatin1(interface), changed});
        if (reply.type() != QDBusMessage::ReplyMessage)
            m_daemons.setError("UpdateProperties: " + reply.errorMessage().toStdString());
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // A signal of any shape, sent from the stand-in's object at `path`.
    bool emitSignal(const std::string& path, const char* interface, const char* name, const char* signature,
                    const QVariantList& args)
    {
        const QDBusMessage reply =
            call(path, "org.freedesktop.DBus.Mock", "EmitSignal",
                 {QString::fromLatin1(interface), QString::fromLatin1(name), QString::fromLatin1(signature), args});
        if (reply.type() != QDBusMessage::ReplyMessage)
            m_daemons.setError(std::string("EmitSignal ") + name + ": " + reply.errorMessage().toStdString());
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // The methods the stand-in saw called on an object, in order, with their
    // arguments as the stand-in prints them.
    std::vector<std::string> calls(const std::string& path)
    {
        std::vector<std::string> result;
        const QDBusMessage reply = call(path, "org.freedesktop.DBus.Mock", "GetCalls", {});
        // A failed call or an empty reply gives an empty list, and no error is recorded.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return result;
        // The reply is an array of structures: a timestamp, the method name and the argument list.
        // Only the method name of each entry goes into the result; the timestamp and arguments are
        // read just to move past them.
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
        // Returns an invalid QVariant on any error. Callers cannot tell an error apart from a
        // property that is absent.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Properties.Get answers with a variant, which is unwrapped here to the plain value.
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QDBusMessage call(const std::string& path, const char* interface, const char* method, const QVariantList& args)
    {
        // Qt returns the already open connection when one with this name exists, so repeated calls
        // share one connection to the private bus.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), connectionName());
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QString::fromStdString(path),
                                           QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(args);
        message.setAutoStartService(false);
        // Blocks for at most 5000 ms. On a timeout or error, the returned message is an error
        // message rather than a reply.
        return bus.call(message, QDBus::Block, 5000);
    }

private:
    // The folder path makes the name unique per instance, so two buses in one process never share
    // a connection.
    QString connectionName() const { return QStringLiteral("bluez-test-") + m_dir.path(); }

    static std::string pathOf(const QDBusMessage& reply)
    {
        // An error reply, or a reply without arguments, gives an empty path.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::string();
        return reply.arguments().first().toString().toStdString();
    }

    // Members are destroyed in reverse order, so m_daemons goes before m_dir removes the folder.
    // m_dir is initialised first, which the constructor body relies on when it reads its path.
    QTemporaryDir m_dir;
    std::string m_root, m_address;
    TestDaemons m_daemons;
    bool m_ready = false;
};
