#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

class DataFiles;
class SettingsStore;

// Carries the preferences, hot keys, receiver list and history of older
// releases into the current settings and data files once, then moves each
// old file to its backup name. Files that do not parse as the old format
// stay where they are and are not touched.
class SettingsMigration
{
public:
    // Empty folders mean the platform's configuration and generic data folders.
    SettingsMigration(SettingsStore& store, const DataFiles& dataFiles, QString configFolder = QString(),
                      QString genericDataFolder = QString());

    void migrateAllConfiguration();
    void migrateMacSettings();
    void migrateMacHotKeys();
    void migrateDeviceList();
    void migrateHistory();

    // The key-value pairs of an XML property list's top dictionary; false
    // when the file is not one.
    static bool readPropertyList(const QString& path, QMap<QString, QVariant>& values);

    QString oldPreferencesPath() const;
    QString oldHotKeysPath() const;
    QString oldDeviceListPath() const;
    QString oldHistoryPath() const;

private:
    SettingsStore& m_store;
    const DataFiles& m_dataFiles;
    QString m_configFolder;
    QString m_dataFolder;
};
