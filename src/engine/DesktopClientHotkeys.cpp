// The desktop client's global hot keys: one shortcut per mapping id, routed
// through one mapper to hotkeyControl(id) on the GUI thread.
#include "engine/DesktopClient.h"

#include "engine/EngineLog.h"
#include "engine/QxtGlobalShortcut.h"

#include <QSignalMapper>

void DesktopClient::registerHotkey(uint id, QString keySequence)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " mappingID: " << id << " hotkeyName: " << keySequence;
    // The check keeps id a valid index into mHotkeys; larger ids are dropped silently.
    if (id >= kHotkeyCount)
        return;
    // A single space means no key, so the shortcut is built from an empty sequence.
    if (keySequence.compare(QStringLiteral(" "), Qt::CaseInsensitive) == 0)
        keySequence.clear();
    // The mapper is created on first registration and is a child of this client.
    if (!mHotkeyMapper)
        mHotkeyMapper = new QSignalMapper(this);
    // Re-registering an id first unhooks the old shortcut and removes its mapping, so the mapper
    // never keeps a pointer to the deleted shortcut.
    if (QxtGlobalShortcut* old = mHotkeys[id]) {
        ENGINE_LOG(LogDebug) << "reset hotkey";
        old->disconnect(mHotkeyMapper);
        mHotkeyMapper->removeMappings(old);
        mHotkeys[id] = nullptr;
        delete old;
    }
    auto* shortcut = new QxtGlobalShortcut(QKeySequence(keySequence, QKeySequence::NativeText), this);
    mHotkeys[id] = shortcut;
    connect(shortcut, &QxtGlobalShortcut::activated, mHotkeyMapper, qOverload<>(&QSignalMapper::map));
    mHotkeyMapper->setMapping(shortcut, int(id));
    // Disconnecting before connecting leaves exactly one mapper connection however often this
    // runs, so one key press reports once.
    disconnect(mHotkeyMapper, &QSignalMapper::mappedInt, this, &DesktopClient::onHotkeyEvent);
    connect(mHotkeyMapper, &QSignalMapper::mappedInt, this, &DesktopClient::onHotkeyEvent);
}

void DesktopClient::registerHotkey()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // This does nothing before any shortcut is registered, or after unregisterHotkey has deleted
    // the mapper.
    if (!mHotkeyMapper)
        return;
    disconnect(mHotkeyMapper, &QSignalMapper::mappedInt, this, &DesktopClient::onHotkeyEvent);
    connect(mHotkeyMapper, &QSignalMapper::mappedInt, this, &DesktopClient::onHotkeyEvent);
}

void DesktopClient::unregisterHotkey()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Each slot is nulled, so a later registration finds no old shortcut to remove.
    for (QxtGlobalShortcut*& shortcut : mHotkeys) {
        delete shortcut;
        shortcut = nullptr;
    }
    if (mHotkeyMapper) {
        disconnect(mHotkeyMapper, &QSignalMapper::mappedInt, this, &DesktopClient::onHotkeyEvent);
        // Once the mapper is gone, only registerHotkey(id, keySequence) can build a new one.
        delete mHotkeyMapper;
        mHotkeyMapper = nullptr;
    }
}

void DesktopClient::onHotkeyEvent(int id)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " " << id;
    Q_EMIT hotkeyControl(id);
}
