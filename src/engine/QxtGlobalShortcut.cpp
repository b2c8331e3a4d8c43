#include "engine/QxtGlobalShortcut.h"

#include "engine/EngineLog.h"
#include "platform/PlatformHotKeys.h"

#include <QCoreApplication>
#include <QHash>
#include <QPair>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QtDebug>

namespace
{
using NativeCombination = QPair<quint32, quint32>; // (key code, PlatformHotKeys modifier bits)

// The four modifiers Qt keeps in a key sequence beside the key.
constexpr int kModifierBits = int(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);

// One X connection for every shortcut of the process: opened with the first
// registration, closed when the last shortcut goes (the shortcuts' owner ends
// it). Never destroyed statically: at the process's exit the display may be
// gone already.
struct ShortcutRegistry
{
    std::unique_ptr<PlatformHotKeys> keys;
    std::unique_ptr<QSocketNotifier> notifier;
    QHash<NativeCombination, QxtGlobalShortcut*> shortcuts;
    int references = 0;
    bool dispatching = false;
    bool openFailed = false;
};

ShortcutRegistry& registry()
{
    static ShortcutRegistry* instance = new ShortcutRegistry;
    return *instance;
}

// The X keysym for a Qt key as the Qt desktop integration reads it, 0 for a
// key that has none here.
uint32_t keysymOf(int key)
{
    const bool keypad = key & Qt::KeypadModifier;
    key &= ~int(Qt::KeypadModifier);
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return 0xffb0 + uint32_t(key - Qt::Key_0); // KP_0..KP_9
        switch (key) {
        case Qt::Key_Asterisk:
            return 0xffaa; // KP_Multiply
        case Qt::Key_Plus:
            return 0xffab; // KP_Add
        case Qt::Key_Minus:
            return 0xffad; // KP_Subtract
        case Qt::Key_Period:
            return 0xffae; // KP_Decimal
        case Qt::Key_Slash:
            return 0xffaf; // KP_Divide
        case Qt::Key_Enter:
            return 0xff8d; // KP_Enter
        default:
            return 0;
        }
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t(key - Qt::Key_A + 'a');
    // Printable Latin-1 keys share their values with the keysyms.
    if ((key >= 0x20 && key <= 0x7e) || (key >= 0xa0 && key <= 0xff))
        return uint32_t(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + uint32_t(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Clear:
        return 0xff0b;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    case Qt::Key_Menu:
        return 0xff67;
    default:
        return 0;
    }
}
} // namespace

class QxtGlobalShortcutPrivate
{
public:
    explicit QxtGlobalShortcutPrivate(QxtGlobalShortcut* q) : q(q) { ++registry().references; }
    ~QxtGlobalShortcutPrivate();

    bool setShortcut(const QKeySequence& shortcut);
    bool unsetShortcut();

    static quint32 nativeKeycode(int key);
    static quint32 nativeModifiers(Qt::KeyboardModifiers modifiers);
    static bool registerShortcut(quint32 nativeKey, quint32 nativeMods);
    static bool unregisterShortcut(quint32 nativeKey, quint32 nativeMods);
    static void activateShortcut(quint32 nativeKey, quint32 nativeMods);
    static void dispatchPresses();
    static void closeWhenUnused();

    QxtGlobalShortcut* q;
    bool enabled = true;
    int key = 0; // a Qt::Key, with the keypad bit when it is a keypad key
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    bool registered = false;
    // What was grabbed, kept so the same keys are let go after a keymap change.
    quint32 nativeKey = 0;
    quint32 nativeMods = 0;
};

QxtGlobalShortcutPrivate::~QxtGlobalShortcutPrivate()
{
    --registry().references;
    closeWhenUnused();
}

void QxtGlobalShortcutPrivate::closeWhenUnused()
{
    ShortcutRegistry& r = registry();
    if (r.references > 0 || r.dispatching)
        return;
    r.notifier.reset();
    r.keys.reset();
    r.openFailed = false;
}

quint32 QxtGlobalShortcutPrivate::nativeKeycode(int key)
{
    const uint32_t keysym = keysymOf(key);
    ShortcutRegistry& r = registry();
    if (!keysym || !r.keys)
        return 0;
    return quint32(r.keys->keycodeOf(keysym));
}

quint32 QxtGlobalShortcutPrivate::nativeModifiers(Qt::KeyboardModifiers modifiers)
{
    quint32 native = 0;
    if (modifiers & Qt::ShiftModifier)
        native |= PlatformHotKeys::Shift;
    if (modifiers & Qt::ControlModifier)
        native |= PlatformHotKeys::Control;
    if (modifiers & Qt::AltModifier)
        native |= PlatformHotKeys::Alt;
    // Qt's Meta is the Super (logo) key on X11.
    if (modifiers & Qt::MetaModifier)
        native |= PlatformHotKeys::Super;
    return native;
}

bool QxtGlobalShortcutPrivate::registerShortcut(quint32 nativeKey, quint32 nativeMods)
{
    ShortcutRegistry& r = registry();
    return r.keys && r.keys->grab(int(nativeKey), nativeMods);
}

bool QxtGlobalShortcutPrivate::unregisterShortcut(quint32 nativeKey, quint32 nativeMods)
{
    ShortcutRegistry& r = registry();
    if (!r.keys)
        return false;
    r.keys->ungrab(int(nativeKey), nativeMods);
    return true;
}

void QxtGlobalShortcutPrivate::activateShortcut(quint32 nativeKey, quint32 nativeMods)
{
    QxtGlobalShortcut* shortcut = registry().shortcuts.value(qMakePair(nativeKey, nativeMods));
    if (shortcut && shortcut->isEnabled())
        Q_EMIT shortcut->activated();
}

void QxtGlobalShortcutPrivate::dispatchPresses()
{
    ShortcutRegistry& r = registry();
    if (!r.keys || r.dispatching)
        return;
    // Read everything first: a slot may drop shortcuts, even the last one,
    // which closes the connection once this loop is done.
    const std::vector<PlatformHotKeys::Press> presses = r.keys->takePresses();
    r.dispatching = true;
    for (const PlatformHotKeys::Press& press : presses)
        activateShortcut(quint32(press.keycode), press.modifiers);
    r.dispatching = false;
    closeWhenUnused();
}

bool QxtGlobalShortcutPrivate::setShortcut(const QKeySequence& shortcut)
{
    const int first = shortcut.isEmpty() ? 0 : shortcut[0];
    key = first & ~kModifierBits;
    mods = Qt::KeyboardModifiers(first & kModifierBits);
    if (!key)
        return false;

    ShortcutRegistry& r = registry();
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        ENGINE_LOG(LogWarn) << "QxtGlobalShortcut failed to register: " << shortcut.toString(QKeySequence::PortableText)
                            << " (not on the GUI thread)";
        return false;
    }
    if (!r.keys && !r.openFailed) {
        r.keys = PlatformHotKeys::open(std::string());
        r.openFailed = !r.keys;
        if (r.keys) {
            r.notifier = std::make_unique<QSocketNotifier>(r.keys->fileDescriptor(), QSocketNotifier::Read);
            QObject::connect(r.notifier.get(), &QSocketNotifier::activated, [] { dispatchPresses(); });
        } else
            ENGINE_LOG(LogWarn) << "[QxtGlobalShortcut] no X display: global hot keys are off";
    }

    const quint32 nativeKey = nativeKeycode(key);
    const quint32 nativeMods = nativeModifiers(mods);
    const NativeCombination combination(nativeKey, nativeMods);
    // A combination that cannot be made here, or that another shortcut
    // already answers, is refused: it never stands for another key, and it
    // never takes presses away from the shortcut that has them.
    const bool taken = nativeKey && r.shortcuts.contains(combination);
    registered = nativeKey && !taken && registerShortcut(nativeKey, nativeMods);
    if (registered) {
        this->nativeKey = nativeKey;
        this->nativeMods = nativeMods;
        r.shortcuts.insert(combination, q);
        // Presses read while the grab waited for the server sit in Xlib's
        // queue, where the socket notifier does not see them.
        QMetaObject::invokeMethod(
            r.notifier.get(), [] { dispatchPresses(); }, Qt::QueuedConnection);
    } else
        ENGINE_LOG(LogWarn) << "QxtGlobalShortcut failed to register: "
                            << shortcut.toString(QKeySequence::PortableText);
    return registered;
}

bool QxtGlobalShortcutPrivate::unsetShortcut()
{
    bool result = false;
    if (registered) {
        ShortcutRegistry& r = registry();
        const NativeCombination combination(nativeKey, nativeMods);
        if (r.shortcuts.value(combination) == q)
            r.shortcuts.remove(combination);
        result = unregisterShortcut(nativeKey, nativeMods);
        if (!result)
            ENGINE_LOG(LogWarn) << "QxtGlobalShortcut failed to unregister: "
                                << QKeySequence(key | int(mods)).toString(QKeySequence::PortableText);
    }
    registered = false;
    key = 0;
    mods = Qt::NoModifier;
    return result;
}

QxtGlobalShortcut::QxtGlobalShortcut(QObject* parent)
    : QObject(parent), d(std::make_unique<QxtGlobalShortcutPrivate>(this))
{
}

QxtGlobalShortcut::QxtGlobalShortcut(const QKeySequence& shortcut, QObject* parent) : QxtGlobalShortcut(parent)
{
    setShortcut(shortcut);
}

QxtGlobalShortcut::~QxtGlobalShortcut()
{
    if (d->key)
        d->unsetShortcut();
}

QKeySequence QxtGlobalShortcut::shortcut() const
{
    return QKeySequence(d->key | int(d->mods));
}

bool QxtGlobalShortcut::setShortcut(const QKeySequence& shortcut)
{
    if (d->key)
        d->unsetShortcut();
    return d->setShortcut(shortcut);
}

bool QxtGlobalShortcut::isRegistered() const
{
    return d->registered;
}

bool QxtGlobalShortcut::isEnabled() const
{
    return d->enabled;
}

void QxtGlobalShortcut::setEnabled(bool enabled)
{
    d->enabled = enabled;
}

void QxtGlobalShortcut::setDisabled(bool disabled)
{
    d->enabled = !disabled;
}
