/*
 * Presents a flat list of device pointers to QML as rows with name, ip and type roles, and to C++
 * as Device pointers. Rows are added only through appendDevice, which refuses null and name-and-IP
 * duplicates. Every change runs inside the matching begin/end calls and is followed by
 * countChanged, so bound views and the count stay current. The model never deletes a device;
 * clearing or removing only drops pointers.
 */
#include "app/DeviceListModel.h"

#include "app/AppLog.h"

#include "engine/Device.h"

int DeviceListModel::rowCount(const QModelIndex&) const
{
    return m_devices.size();
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    // A row outside the list gives null here, and so an invalid value for every role.
    const Device* device = getDevice(index.row());
    if (!device)
        return QVariant();
    switch (role) {
    case NameRole:
        return device->getName();
    case IpRole:
        return device->getIP();
    case TypeRole:
        // The type is handed out as a plain int so QML can read it.
        return int(device->getType());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    return {{NameRole, "name"}, {IpRole, "ip"}, {TypeRole, "type"}};
}

bool DeviceListModel::containsEntry(const QString& name, const QString& ip) const
{
    // An entry matches only when both IP and name agree; the same IP under another name counts as
    // a new device.
    for (const Device* device : m_devices)
        if (device->getIP() == ip && device->getName() == name)
            return true;
    return false;
}

bool DeviceListModel::contains(const Device* device) const
{
    return device && containsEntry(device->getName(), device->getIP());
}

bool DeviceListModel::contains(QVariantMap device) const
{
    return containsEntry(device.value(QStringLiteral("name")).toString(),
                         device.value(QStringLiteral("ip")).toString());
}

int DeviceListModel::getDeviceIndexByIP(QString strIP) const
{
    // The first matching row wins; the result is -1 when none matches.
    for (int row = 0; row < m_devices.size(); ++row)
        if (m_devices[row]->getIP() == strIP)
            return row;
    return -1;
}

int DeviceListModel::getDeviceIndexByName(QString strName) const
{
    for (int row = 0; row < m_devices.size(); ++row)
        if (m_devices[row]->getName() == strName)
            return row;
    return -1;
}

QVariantMap DeviceListModel::get(int row) const
{
    QVariantMap entry;
    // An out-of-range row yields an invalid index, so the map still has all three keys, each
    // holding an invalid value.
    const QModelIndex at = index(row, 0);
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        entry.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return entry;
}

Device* DeviceListModel::getDevice(int row) const
{
    return row >= 0 && row < m_devices.size() ? m_devices[row] : nullptr;
}

void DeviceListModel::appendDevice(Device* pDevice)
{
    if (!pDevice)
        return;
    APPLOG_DEBUG() << "[DeviceListModel::appendDevice] name = " << pDevice->getName() << ", ip = " << pDevice->getIP();
    if (contains(pDevice))
        return;
    beginInsertRows(QModelIndex(), m_devices.size(), m_devices.size());
    m_devices.append(pDevice);
    endInsertRows();
    Q_EMIT countChanged();
}

void DeviceListModel::clear()
{
    beginResetModel();
    m_devices.clear();
    endResetModel();
    Q_EMIT countChanged();
}

void DeviceListModel::removeDevice(int row)
{
    APPLOG_DEBUG() << "[DeviceListModel::removeDevice] index = " << row;
    if (row >= 0 && row < m_devices.size()) {
        beginRemoveRows(QModelIndex(), row, row);
        m_devices.removeAt(row);
        endRemoveRows();
    }
    Q_EMIT countChanged();
}
