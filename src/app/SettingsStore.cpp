/*
 * Backs the settings with either an INI file at a given path or the platform's native per-user
 * store, and sends the companion code key to a separate code store instead. Reading that key asks
 * the code store, and an empty code comes back as an invalid value. Other reads turn the texts
 * "true" and "false" into booleans. Writing that key logs a masked value and hands the text to the
 * code store. Other writes are flushed at once, so the returned status covers the disk write
 * itself.
 */
#include "app/SettingsStore.h"

#include "app/AppLog.h"

#include "common/SecretMask.h"

#include <QCoreApplication>

namespace
{
const QString kCompanionCodeKey = QStringLiteral("REVEVOZ_CODE");

// Without an organisation name the toolkit files the settings under "Unknown
// Organization" and reports every later write as failed: the application's
// own name stands in for it.
std::unique_ptr<QSettings> nativeSettings()
{
    const QString application = QCoreApplication::applicationName();
    const QString organization = QCoreApplication::organizationName();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       organization.isEmpty() ? application : organization, application);
}
} // namespace

SettingsStore::SettingsStore(const QString& settingsPath, const QString& codePath)
    : m_settings(settingsPath.isEmpty() ? nativeSettings()
                                        : std::make_unique<QSettings>(settingsPath, QSettings::IniFormat)),
      m_codes(codePath, codePath.isEmpty())
{
}

bool SettingsStore::isSecretKey(const QString& key)
{
    return key == kCompanionCodeKey;
}

QVariant SettingsStore::value(const QString& key) const
{
    APPLOG_DEBUG() << "[Controller::getSettingsValue], key = " << key;
    if (isSecretKey(key)) {
        const QString code = m_codes.code();
        return code.isEmpty() ? QVariant() : QVariant(code);
    }
    const QVariant stored = m_settings->value(key, QVariant());
    const QString text = stored.toString();
    // Stores often hand booleans back as text. For example, true read from an INI file arrives as
    // the string "true" and becomes a real bool here. Texts such as "True" or "1" pass through
    // unchanged.
    if (stored.isValid() && (text == QLatin1String("true") || text == QLatin1String("false")))
        return QVariant(text == QLatin1String("true"));
    return stored;
}

bool SettingsStore::setValue(const QString& key, const QVariant& value)
{
    if (isSecretKey(key)) {
        APPLOG_DEBUG() << "[Controller::setSettingsValue], key = " << key
                       << ", value = " << SecretMask::mask(value.toString());
        return m_codes.setCode(value.toString());
    }
    APPLOG_DEBUG() << "[Controller::setSettingsValue], key = " << key << ", value = " << value.toString();
    m_settings->setValue(key, value);
    // The store is synced before its status is read, so a failed write is reported to this caller
    // and not at some later flush.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}
