/*
 * Tests the settings store, the hotkey configuration and the controller's settings, each on files
 * in a fresh temporary directory. The store turns the text "true" into a boolean and keeps
 * REVEVOZ_CODE out of the settings file, in an owner-only file of four digits. The hotkey tests
 * cover defaults, blank values and moving a sequence from one action to another. The controller
 * tests show the uuid is made once per settings file and how text length is capped in UTF-8 bytes.
 */
#include "CodeLeak.h"
#include "app/Controller.h"
#include "app/HotkeyConfig.h"
#include "app/SettingsStore.h"

#include "common/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{
// All five controller paths sit inside dir, so controllers built from the same dir share their
// files.
Controller::Paths pathsIn(const TempDir& dir)
{
    const QString base = QString::fromStdString(dir.path());
    return {base + "/settings.ini", base + "/code", base + "/data", base + "/config", base + "/generic"};
}
} // namespace

TEST(SettingsStoreTest, TextBooleansComeBackAsBooleansAndAbsentKeysAsInvalid)
{
    TempDir dir;
    SettingsStore store(QString::fromStdString(dir.file("s.ini")), QString::fromStdString(dir.file("code")));
    store.setValue("A", "true");
    store.setValue("B", "True");
    store.setValue("C", false);
    store.setValue("D", "Favorites");
    EXPECT_EQ(store.value("A"), QVariant(true));
    // Only lowercase "true" becomes a boolean; "True" stays text.
    EXPECT_EQ(store.value("B"), QVariant("True"));
    EXPECT_EQ(store.value("C"), QVariant(false));
    EXPECT_EQ(store.value("D"), QVariant("Favorites"));
    EXPECT_FALSE(store.value("MISSING").isValid());

    // Flushed at once: a second store on the same file sees every value.
    SettingsStore again(QString::fromStdString(dir.file("s.ini")), QString::fromStdString(dir.file("code")));
    EXPECT_EQ(again.value("A"), QVariant(true));
}

TEST(SettingsStoreTest, CompanionCodeIsFourDigitsInAnOwnerOnlyFileNotTheSettings)
{
    TempDir dir;
    const QString settingsPath = QString::fromStdString(dir.file("s.ini"));
    const QString codePath = QString::fromStdString(dir.file("code"));
    SettingsStore store(settingsPath, codePath);
    EXPECT_FALSE(store.value("REVEVOZ_CODE").isValid());
    for (const char* bad : {"123", "12345", "12a4", " 1234"})
        EXPECT_FALSE(store.setValue("REVEVOZ_CODE", bad)) << bad;
    EXPECT_TRUE(store.setValue("REVEVOZ_CODE", "4821"));
    // A refused value leaves the earlier code in place.
    EXPECT_FALSE(store.setValue("REVEVOZ_CODE", "99"));
    EXPECT_EQ(store.value("REVEVOZ_CODE"), QVariant("4821"));
    EXPECT_EQ(QFileInfo(codePath).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    QFile settings(settingsPath);
    settings.open(QIODevice::ReadOnly);
    // The code never reaches the settings file.
    EXPECT_FALSE(containsCode(settings.readAll(), "4821"));
    EXPECT_TRUE(store.setValue("REVEVOZ_CODE", ""));
    // Empty text clears the code, after which the key reads as absent.
    EXPECT_FALSE(store.value("REVEVOZ_CODE").isValid());
}

TEST(SettingsStoreTest, TheUsersOwnStoreIsFiledUnderTheApplicationAndWritesSucceed)
{
    TempDir dir;
    const QString config = QString::fromStdString(dir.file("config"));
    // Set before construction: with an empty settings path, the store files its settings under
    // this folder.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    SettingsStore store(QString(), QString::fromStdString(dir.file("code")));
    EXPECT_TRUE(store.setValue("A", "x"));
    const QString application = QCoreApplication::applicationName();
    EXPECT_EQ(store.fileName(), config + "/" + application + "/" + application + ".conf");
    EXPECT_TRUE(QFile::exists(store.fileName()));
}

TEST(HotkeyConfigTest, ValuesDefaultsAndDisplayForm)
{
    TempDir dir;
    SettingsStore store(QString::fromStdString(dir.file("s.ini")), QString::fromStdString(dir.file("code")));
    HotkeyConfig hotkeys(store);
    EXPECT_EQ(hotkeys.getHotkeyValue("hotkey_stop"), "Ctrl+Meta+S");
    // The lower-case key still finds Stop's default; full screen has an empty default.
    EXPECT_EQ(hotkeys.getHotkeyValue("HOTKEY_FULL_SCREEN"), "");
    store.setValue("HOTKEY_STOP", "");
    // An empty stored value falls back to the default, while a single space is kept as it is.
    EXPECT_EQ(hotkeys.getHotkeyValue("HOTKEY_STOP"), "Ctrl+Meta+S");
    store.setValue("HOTKEY_STOP", " ");
    EXPECT_EQ(hotkeys.getHotkeyValue("HOTKEY_STOP"), " ");

    // This desktop's names for what is registered: the toolkit's Meta is Super.
    EXPECT_EQ(HotkeyConfig::transformHotkeyValue("Ctrl+Meta+P"), "Ctrl+Super+P");
    EXPECT_EQ(HotkeyConfig::transformHotkeyValue("Alt+Shift+F5"), "Alt+Shift+F5");

    hotkeys.setHotkey(5, "Ctrl+X");
    hotkeys.setHotkey(-1, "Ctrl+X");
    EXPECT_FALSE(store.value("HOTKEY_FULL_SCREEN").isValid());
}

TEST(HotkeyConfigTest, ConfirmMovesTheSequenceAndResetRestoresDefaults)
{
    TempDir dir;
    Controller controller(nullptr, false, nullptr, pathsIn(dir));
    QSignalSpy reload(&controller, &Controller::reloadHotkey);
    // Nothing is pending, so confirming writes nothing.
    controller.confirmHotkey(); // nothing pending: nothing stored
    EXPECT_FALSE(controller.getSettingsValue("HOTKEY_STOP").isValid());

    // Moves Ctrl+Meta+P from play/pause to stop; confirming stores it under stop, leaves a single
    // space under play/pause, and emits reloadHotkey twice in all.
    controller.updateHotkey(HotkeyConfig::Stop, HotkeyConfig::PlayPause, "Ctrl+Meta+P");
    controller.confirmHotkey();
    EXPECT_EQ(controller.getHotkeyValue("HOTKEY_STOP"), "Ctrl+Meta+P");
    EXPECT_EQ(controller.getHotkeyValue("HOTKEY_PLAY_PAUSE"), " ");
    EXPECT_EQ(reload.count(), 2);

    // Reset writes every hotkey's default into the settings.
    controller.resetHotkey();
    for (int i = 0; i < HotkeyConfig::kCount; ++i)
        EXPECT_EQ(controller.getSettingsValue(HotkeyConfig::keyOf(i)).toString(), HotkeyConfig::defaultOf(i));
}

TEST(ControllerSettingsTest, UuidIsMadeOnceAndNameSizeIsCappedUtf8Length)
{
    TempDir dir;
    QString first;
    {
        Controller controller(nullptr, false, nullptr, pathsIn(dir));
        first = controller.uuid();
        EXPECT_TRUE(first.startsWith('{'));
    }
    // A second controller on the same files reads the stored uuid back instead of making a new
    // one.
    Controller again(nullptr, false, nullptr, pathsIn(dir));
    EXPECT_EQ(again.uuid(), first);

    const struct
    {
        QString text;
        int size;
    } cases[] = {{QString(70, 'a'), 70},
                 {QString(120, 'a'), 99},
                 {QString(40, QChar(0x20AC)), 99},
                 {"", 0},
                 {QString("ab") + QChar(0) + "cd", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(again.caculateCharArraySize(c.text), c.size) << c.text.toStdString();
}
