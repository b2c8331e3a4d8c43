#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>

class Device;

// Receivers as the window lists them: discovered ones ("deviceListModel")
// or the ones logged in to ("currentReceivers"). Holds plain pointers; the
// engine owns the devices for the whole run. Names are plain text.
class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT
    // The window binds to the row count.
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles {
        NameRole = 257,
        IpRole = 258,
        TypeRole = 259,
    };

    explicit DeviceListModel(QObject* parent = nullptr) : QAbstractListModel(parent) { }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool contains(const Device* device) const;
    Q_INVOKABLE bool contains(QVariantMap device) const;
    Q_INVOKABLE int getDeviceIndexByIP(QString strIP) const;
    Q_INVOKABLE int getDeviceIndexByName(QString strName) const;
    Q_INVOKABLE QVariantMap get(int row) const;

    // Null for a row outside the list.
    Device* getDevice(int row) const;
    QList<Device*> deviceList() const { return m_devices; }
    void clear();
    void removeDevice(int row);

Q_SIGNALS:
    void countChanged();

public Q_SLOTS:
    void appendDevice(Device* pDevice);

private:
    bool containsEntry(const QString& name, const QString& ip) const;

    QList<Device*> m_devices;
};
