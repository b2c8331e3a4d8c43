#pragma once

#include "app/CompanionCodeStore.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The per-user settings: flat keys, flushed on every write. The companion
// code ("REVEVOZ_CODE") is kept in its own owner-only store, never in the
// settings file, and its value never reaches a log line.
class SettingsStore
{
public:
    // Empty paths mean the application's native store and code file; only
    // the latter may hand the code to the desktop's secret store, so a store
    // on paths of its own never touches the presenter's secrets.
    explicit SettingsStore(const QString& settingsPath = QString(), const QString& codePath = QString());

    static bool isSecretKey(const QString& key);

    // The stored value; the texts "true" and "false" come back as booleans,
    // an absent key as an invalid value.
    QVariant value(const QString& key) const;
    // Writes and flushes at once. Returns false when the value was refused
    // (a companion code that is not four digits) or could not be written.
    bool setValue(const QString& key, const QVariant& value);

    QString fileName() const { return m_settings->fileName(); }

private:
    std::unique_ptr<QSettings> m_settings;
    CompanionCodeStore m_codes;
};
