/*
 * Checks global hotkeys on a live X display, both through DesktopClient's registerHotkey and
 * unregisterHotkey and through QxtGlobalShortcut directly. A Keyboard helper holds its own X
 * connection, fakes key presses through XTest, and probes whether a combination is free by trying
 * to grab it itself. Each test registers shortcuts, presses keys, waits with eventually for
 * activations delivered through the Qt event loop, and then checks which combinations the process
 * still holds. Every test first asserts that the display opened.
 */
#include "engine/DesktopClient.h"
#include "engine/QxtGlobalShortcut.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

// Xlib last: its macros break Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <iterator>
#include <vector>

namespace
{
// The presenter's keyboard: a connection of the test's own that presses keys
// through XTest, as a person at the desktop would.
struct Keyboard
{
    // A connection separate from the code under test, so the X server treats its grabs as those of
    // another client.
    X11DisplayPtr display = x11::openDisplay(nullptr);

    // Maps a keysym to the keycode the current keyboard mapping gives it, because XTest and
    // XGrabKey both work in keycodes.
    int code(KeySym keysym) { return XKeysymToKeycode(display.get(), keysym); }

    // Presses each key in the given order, then releases them in reverse order, as a person
    // holding the modifiers down would.
    void press(std::initializer_list<KeySym> keys)
    {
        for (KeySym key : keys)
            XTestFakeKeyEvent(display.get(), code(key), True, CurrentTime);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            XTestFakeKeyEvent(display.get(), code(*key), False, CurrentTime);
        // Flushes and waits for the server, so all the fake events have been sent before press
        // returns.
        XSync(display.get(), False);
    }

    // Whether another client could take the combination now.
    bool canGrab(KeySym key, unsigned mask)
    {
        Window root = DefaultRootWindow(display.get());
        x11::clearError();
        // If another client already holds the combination, XGrabKey fails with an error that
        // arrives asynchronously.
        XGrabKey(display.get(), code(key), mask, root, False, GrabModeAsync, GrabModeAsync);
        // XSync makes the grab's error, if there is one, arrive before lastError is read.
        XSync(display.get(), False);
        const bool grabbed = x11::lastError() == 0;
        // The probe lets go at once, so it never holds the combination itself.
        XUngrabKey(display.get(), code(key), mask, root);
        XSync(display.get(), False);
        x11::clearError();
        return grabbed;
    }
};

// The modifier mask checked for the Meta part of the shortcut strings, which the tests press with
// Super_L.
constexpr unsigned kSuper = Mod4Mask;
} // namespace

TEST(GlobalShortcutTest, ControlSuperSFiresTheStopActionWhicheverLockIsOn)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.display) << "needs the test display";
    DesktopClient client(nullptr, false);
    std::vector<int> fired;
    QObject::connect(&client, &ClientEngine::hotkeyControl, [&](int id) { fired.push_back(id); });
    const unsigned kStop = 1;
    client.registerHotkey(0, QStringLiteral("Ctrl+Meta+P"));
    client.registerHotkey(kStop, QStringLiteral("Ctrl+Meta+S"));
    // Called after both combinations are given. The check below requires the stop hotkey to be
    // registered by this point.
    client.registerHotkey();
    ASSERT_TRUE(client.hotkey(kStop) && client.hotkey(kStop)->isRegistered());
    // Held by us now, so no other program can take it.
    EXPECT_FALSE(keyboard.canGrab(XK_s, ControlMask | kSuper));

    keyboard.press({XK_Control_L, XK_Super_L, XK_s});
    // Activations reach the client only through the event loop that eventually turns, so the wait
    // allows up to 10 s.
    ASSERT_TRUE(eventually([&] { return fired.size() == 1; }, 10000));
    EXPECT_EQ(fired[0], int(kStop));

    // Caps Lock on: still the same combination.
    keyboard.press({XK_Caps_Lock});
    keyboard.press({XK_Control_L, XK_Super_L, XK_s});
    keyboard.press({XK_Caps_Lock});
    ASSERT_TRUE(eventually([&] { return fired.size() == 2; }, 10000));
    EXPECT_EQ(fired[1], int(kStop));

    // Control+S alone, and Control+Super+P, are not the stop action.
    keyboard.press({XK_Control_L, XK_s});
    keyboard.press({XK_Control_L, XK_Super_L, XK_p});
    ASSERT_TRUE(eventually([&] { return fired.size() == 3; }, 10000));
    EXPECT_EQ(fired[2], 0);

    client.unregisterHotkey();
    EXPECT_EQ(client.hotkey(kStop), nullptr);
    // After unregistering, the test's own probe can grab the combination again.
    EXPECT_TRUE(keyboard.canGrab(XK_s, ControlMask | kSuper));
}

TEST(GlobalShortcutTest, RegisteringAgainReplacesAndOddIdsAndBlanksRegisterNothing)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.display);
    DesktopClient client(nullptr, false);
    EXPECT_EQ(client.hotkey(0), nullptr);
    client.registerHotkey(5, QStringLiteral("Ctrl+Meta+E"));
    EXPECT_TRUE(keyboard.canGrab(XK_e, ControlMask | kSuper));

    std::vector<int> fired;
    QObject::connect(&client, &ClientEngine::hotkeyControl, [&](int id) { fired.push_back(id); });
    // Id 2 is given the combination already held for id 5, then a different one. After both calls
    // nothing holds Control+Super+E any longer, and id 2 answers to M.
    client.registerHotkey(2, QStringLiteral("Ctrl+Meta+E"));
    client.registerHotkey(2, QStringLiteral("Ctrl+Meta+M"));
    // The first combination was let go; the second answers, once.
    EXPECT_TRUE(keyboard.canGrab(XK_e, ControlMask | kSuper));
    keyboard.press({XK_Control_L, XK_Super_L, XK_m});
    ASSERT_TRUE(eventually([&] { return fired.size() == 1; }, 10000));
    EXPECT_EQ(fired[0], 2);
    // A second press adds exactly one more entry, so each press fires once.
    keyboard.press({XK_Control_L, XK_Super_L, XK_m});
    ASSERT_TRUE(eventually([&] { return fired.size() == 2; }, 10000));
    EXPECT_EQ(fired[1], 2);

    // A blank text still leaves a hotkey object for id 2, but its shortcut is empty, it is not
    // registered, and M is free again.
    client.registerHotkey(2, QStringLiteral(" "));
    ASSERT_NE(client.hotkey(2), nullptr);
    EXPECT_TRUE(client.hotkey(2)->shortcut().isEmpty());
    EXPECT_FALSE(client.hotkey(2)->isRegistered());
    EXPECT_TRUE(keyboard.canGrab(XK_m, ControlMask | kSuper));
}

TEST(GlobalShortcutTest, CombinationsThatCannotBeHeldAreRefusedNotReplaced)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.display);

    // Keys beyond the letters keep their own meaning.
    for (const char* text : {"Ctrl+F5", "Shift+Ctrl+'", "Alt+Space", "Ctrl+Meta+Num+*"}) {
        QxtGlobalShortcut shortcut{QKeySequence(QString::fromLatin1(text))};
        EXPECT_TRUE(shortcut.isRegistered()) << text;
    }
    // The Ctrl+F5 shortcut from the loop was destroyed at the end of its pass, so the combination
    // is free again.
    EXPECT_TRUE(keyboard.canGrab(XK_F5, ControlMask));

    // A key with no X counterpart is refused, never taken as another key.
    QxtGlobalShortcut media{QKeySequence(Qt::CTRL | Qt::Key_MediaPlay)};
    EXPECT_FALSE(media.isRegistered());
    EXPECT_EQ(media.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_MediaPlay));
    // Ctrl+A still being free shows that the media key was not mapped onto some other key.
    EXPECT_TRUE(keyboard.canGrab(XK_a, ControlMask));

    // Held by another program: refused.
    Window root = DefaultRootWindow(keyboard.display.get());
    XGrabKey(keyboard.display.get(), keyboard.code(XK_x), ControlMask | kSuper, root, False, GrabModeAsync,
             GrabModeAsync);
    XSync(keyboard.display.get(), False);
    // Made while the test's connection holds Control+Super+X, so the grab fails and the shortcut
    // reports that it is not registered.
    QxtGlobalShortcut taken{QKeySequence(QStringLiteral("Ctrl+Meta+X"))};
    EXPECT_FALSE(taken.isRegistered());
    XUngrabKey(keyboard.display.get(), keyboard.code(XK_x), ControlMask | kSuper, root);
    XSync(keyboard.display.get(), False);

    // Held by one of ours: the second is refused and the first keeps its
    // presses; a disabled shortcut swallows its press and emits nothing.
    QxtGlobalShortcut first{QKeySequence(QStringLiteral("Ctrl+Meta+J"))};
    QxtGlobalShortcut second{QKeySequence(QStringLiteral("Ctrl+Meta+J"))};
    // marker is there so the test can tell when the key events sent after the disabled press have
    // been handled.
    QxtGlobalShortcut marker{QKeySequence(QStringLiteral("Ctrl+Meta+K"))};
    ASSERT_TRUE(first.isRegistered());
    EXPECT_FALSE(second.isRegistered());
    int firstFired = 0, secondFired = 0, markerFired = 0;
    QObject::connect(&first, &QxtGlobalShortcut::activated, [&] { ++firstFired; });
    QObject::connect(&second, &QxtGlobalShortcut::activated, [&] { ++secondFired; });
    QObject::connect(&marker, &QxtGlobalShortcut::activated, [&] { ++markerFired; });
    keyboard.press({XK_Control_L, XK_Super_L, XK_j});
    ASSERT_TRUE(eventually([&] { return firstFired == 1; }, 10000));
    EXPECT_EQ(secondFired, 0);

    first.setDisabled(true);
    keyboard.press({XK_Control_L, XK_Super_L, XK_j});
    keyboard.press({XK_Control_L, XK_Super_L, XK_k});
    // The J press is sent before the K press, so once marker has fired the disabled J press has
    // been processed too. firstFired still being 1 shows that press was swallowed.
    ASSERT_TRUE(eventually([&] { return markerFired == 1; }, 10000));
    EXPECT_EQ(firstFired, 1);
    first.setEnabled(true);
    keyboard.press({XK_Control_L, XK_Super_L, XK_j});
    ASSERT_TRUE(eventually([&] { return firstFired == 2; }, 10000));
}

TEST(GlobalShortcutTest, AShortcutMayBeDeletedByItsOwnActivation)
{
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.display);
    // Allocated on the heap so that its own activated handler can delete it.
    auto* shortcut = new QxtGlobalShortcut(QKeySequence(QStringLiteral("Ctrl+Meta+D")));
    ASSERT_TRUE(shortcut->isRegistered());
    bool deleted = false;
    QObject::connect(shortcut, &QxtGlobalShortcut::activated, [&] {
        delete shortcut;
        deleted = true;
    });
    keyboard.press({XK_Control_L, XK_Super_L, XK_d});
    // The second press may arrive after the shortcut is gone, so the code under test also has to
    // handle a press whose shortcut no longer exists.
    keyboard.press({XK_Control_L, XK_Super_L, XK_d});
    ASSERT_TRUE(eventually([&] { return deleted; }, 10000));
    EXPECT_TRUE(keyboard.canGrab(XK_d, ControlMask | kSuper));
    // The last shortcut closed the connection; a new one opens it again.
    QxtGlobalShortcut again{QKeySequence(QStringLiteral("Ctrl+Meta+D"))};
    EXPECT_TRUE(again.isRegistered());
}
