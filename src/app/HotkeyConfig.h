#pragma once

#include <QString>

class SettingsStore;

// The five system-wide hot keys: their settings keys, default sequences,
// display form and the confirmation of a sequence taken from another action.
class HotkeyConfig
{
public:
    enum Action {
        PlayPause = 0,
        Stop = 1,
        ExtendDisplay = 2,
        MuteUnmute = 3,
        AutoLayout = 4,
    };
    static constexpr int kCount = 5;
    // Stored for an action that has no hot key.
    static const QString kNone;

    static QString keyOf(int index);
    static QString defaultOf(int index);
    static QString labelOf(int index);
    // The index of a settings key, compared without regard to case; -1 if none.
    static int indexOfKey(const QString& name);
    // Modifier names as the settings window shows them.
    static QString transformHotkeyValue(const QString& sequence);

    explicit HotkeyConfig(SettingsStore& store) : m_store(store) { }

    // The stored sequence, the default when it is absent or empty, or the
    // empty text for a name that is not a hot-key key.
    QString getHotkeyValue(const QString& name) const;
    void setHotkey(int index, const QString& sequence);
    void updateHotkey(int indexNew, int indexOld, const QString& sequence);
    // The pending action takes the sequence; the action that had it gets none.
    void confirmHotkey();
    void resetHotkey();

private:
    SettingsStore& m_store;
    int m_pendingNew = -1;
    int m_pendingOld = -1;
    QString m_pendingSequence;
};
