/*
 * Holds the fixed table of hot-key actions, indexed by the Action values, and reads and writes
 * their sequences through the shared SettingsStore. Changing a hot key takes two steps:
 * updateHotkey records which action takes a sequence and which action loses it, and confirmHotkey
 * then writes both.
 */
#include "app/HotkeyConfig.h"

#include "app/AppLog.h"
#include "app/SettingsStore.h"

#include <QStringList>

namespace
{
struct HotkeyAction
{
    const char* key;
    const char* sequence;
    const char* label;
};

// The order must match the Action enumerators, because each index is used directly as a row.
const HotkeyAction kActions[HotkeyConfig::kCount] = {
    {"HOTKEY_PLAY_PAUSE", "Ctrl+Meta+P", "Play/Pause"},
    {"HOTKEY_STOP", "Ctrl+Meta+S", "Stop"},
    {"HOTKEY_EXTEND_DISPLAY", "Ctrl+Meta+E", "Toggle Extended Screen"},
    {"HOTKEY_MUTE_UNMUTE", "Ctrl+Meta+M", "Mute/Unmute"},
    {"HOTKEY_AUTO_LAYOUT", "Ctrl+Meta+A", "Toggle Full Screen/Auto Layout"},
};

bool inRange(int index)
{
    return index >= 0 && index < HotkeyConfig::kCount;
}
} // namespace

const QString HotkeyConfig::kNone = QStringLiteral(" ");

QString HotkeyConfig::keyOf(int index)
{
    return inRange(index) ? QString::fromLatin1(kActions[index].key) : QString();
}

QString HotkeyConfig::defaultOf(int index)
{
    return inRange(index) ? QString::fromLatin1(kActions[index].sequence) : QString();
}

QString HotkeyConfig::labelOf(int index)
{
    return inRange(index) ? QString::fromLatin1(kActions[index].label) : QString();
}

int HotkeyConfig::indexOfKey(const QString& name)
{
    for (int i = 0; i < kCount; ++i)
        if (name.compare(QLatin1String(kActions[i].key), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Stored sequences use the toolkit's names; on this desktop its Meta is the
// Super key. Only modifier parts are renamed, never a key's own name.
QString HotkeyConfig::transformHotkeyValue(const QString& sequence)
{
    QStringList parts = sequence.split(QLatin1Char('+'));
    // For example 'Ctrl+Meta+P' becomes 'Ctrl+Super+P', while a lone 'Meta' is the last part and
    // stays as it is.
    for (int i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] == QLatin1String("Meta"))
            parts[i] = QStringLiteral("Super");
    return parts.join(QLatin1Char('+'));
}

QString HotkeyConfig::getHotkeyValue(const QString& name) const
{
    // Matching ignores case, so 'hotkey_stop' finds index 1 and, with nothing stored, returns
    // 'Ctrl+Meta+S'.
    const int index = indexOfKey(name);
    if (index < 0)
        return QString();
    const QString stored = m_store.value(keyOf(index)).toString();
    return stored.isEmpty() ? defaultOf(index) : stored;
}

void HotkeyConfig::setHotkey(int index, const QString& sequence)
{
    // An out-of-range index, such as the -1 held before any updateHotkey, writes nothing.
    if (!inRange(index))
        return;
    m_store.setValue(keyOf(index), sequence);
}

void HotkeyConfig::updateHotkey(int indexNew, int indexOld, const QString& sequence)
{
    m_pendingNew = indexNew;
    m_pendingOld = indexOld;
    m_pendingSequence = sequence;
}

void HotkeyConfig::confirmHotkey()
{
    APPLOG_DEBUG() << "void Controller::confirmHotkey()";
    // The new action is written before the old one, so when both indexes are equal the second
    // write wins and the action ends with no hot key.
    setHotkey(m_pendingNew, m_pendingSequence);
    setHotkey(m_pendingOld, kNone);
}

void HotkeyConfig::resetHotkey()
{
    // Writes each default explicitly rather than removing the stored keys.
    for (int i = 0; i < kCount; ++i)
        setHotkey(i, defaultOf(i));
}
