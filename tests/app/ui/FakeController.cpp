/*
 * The invokables whose bodies need more than one line. Each one reads or writes the fake's public
 * settings map, so what the window stores through setSettingsValue or setExtendDisplay is what it
 * reads back through getSettingsValue or getHotkeyValue.
 */
#include "FakeController.h"

#include "app/HotkeyConfig.h"

void FakeController::setSettingsValue(QString key, QVariant value)
{
    settings.insert(key, value);
    record("setSettingsValue", key, value);
}

bool FakeController::setExtendDisplay(bool isEnable)
{
    record("setExtendDisplay", isEnable);
    // Turning the display off always succeeds. Turning it on succeeds only while
    // extendDisplaySwitches is set: with that flag false, it stores false, returns false and still
    // emits the signal.
    const bool ok = !isEnable || extendDisplaySwitches;
    settings.insert(QStringLiteral("ENABLE_EXTEND_DISPLAY"), ok && isEnable);
    Q_EMIT switchExtendDisplay();
    return ok;
}

QString FakeController::getHotkeyValue(QString name)
{
    static const QVariantMap defaults{{QStringLiteral("HOTKEY_PLAY_PAUSE"), QStringLiteral("Ctrl+Meta+P")},
                                      {QStringLiteral("HOTKEY_STOP"), QStringLiteral("Ctrl+Meta+S")},
                                      {QStringLiteral("HOTKEY_EXTEND_DISPLAY"), QStringLiteral("Ctrl+Meta+E")},
                                      {QStringLiteral("HOTKEY_MUTE_UNMUTE"), QStringLiteral("Ctrl+Meta+M")},
                                      {QStringLiteral("HOTKEY_AUTO_LAYOUT"), QStringLiteral("Ctrl+Meta+A")}};
    const QString stored = settings.value(name).toString();
    // An empty stored string counts as unset, so the default shows. An unknown name with nothing
    // stored gives an empty string.
    return stored.isEmpty() ? defaults.value(name).toString() : stored;
}

QString FakeController::transformHotkeyValue(QString name)
{
    return HotkeyConfig::transformHotkeyValue(name);
}

QString FakeController::getCurrentKeyFromCode(uint code)
{
    // Only the digits and the capital letters map to themselves; a lower-case 'a' gives an empty
    // string.
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
        return QString(QChar(code));
    return QString();
}
