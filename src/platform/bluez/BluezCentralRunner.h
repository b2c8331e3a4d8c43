#pragma once

#include "platform/PlatformBleCentral.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>

class BluezCentral;
class QEventLoop;

// The bus thread's side of a BluezCentral: follows the adapters and devices
// BlueZ publishes and turns device changes into advertisements.
class BluezCentralRunner : public QObject
{
    Q_OBJECT

public:
    BluezCentralRunner(BluezCentral& central, QDBusConnection connection);

    void run();

public Q_SLOTS:
    void startScan();
    void stopScan();
    void stop();
    void refresh();
    void lost();
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusMessage& message);
    void onPropertiesChanged(const QDBusMessage& message);

private:
    struct Device
    {
        QString address;
        QString name;
        bool hasRssi = false;
        int rssi = 0;
        PlatformBleAdvertisement advertisement;
    };

    void addObject(const QString& path, const QMap<QString, QVariantMap>& interfaces, bool announce);
    // Applies Device1 property changes; whether an advertisement was heard.
    bool updateDevice(Device& device, const QVariantMap& changed, const QStringList& invalidated);
    void updateState();
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {});

    BluezCentral& m_central;
    QDBusConnection m_connection;
    QEventLoop* m_loop = nullptr;
    bool m_stopped = false;
    bool m_scanWanted = false;
    QString m_adapter; // object path of the adapter in use
    std::map<QString, bool> m_adapters; // path -> powered
    std::map<QString, Device> m_devices;
};
