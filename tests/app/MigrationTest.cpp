/*
 * Tests the one-time carry-over of an older release's files when a Controller is built on paths
 * inside a temporary folder. The fixture writes old preferences and hotkeys as property lists and
 * old device and history lists as XML. Constructing the Controller converts them into the settings
 * file, favorite.xml and history.xml, keeps backups and removes the originals. The tests check
 * value mapping, that files not in the old format stay in place, that a second start changes
 * nothing, and that the secure code shows neither in the settings file nor in log output.
 */
#include "CodeLeak.h"
#include "app/Controller.h"
#include "app/SettingsMigration.h"

#include "common/TempDir.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

namespace
{
// Filled by collect while it is the installed Qt message handler, so logged lines can be searched
// for the code afterwards.
QStringList g_messages;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages << message;
}

void write(const QString& path, const QByteArray& content)
{
    // Creates the parent folders first, because the old files live in nested folders that nothing
    // else makes.
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Wraps dictionary entries in a property-list header and root.
QByteArray plist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

struct MigrationTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    // Every path the Controller is given lies inside the temporary folder, and the old files below
    // are placed under its config and generic folders.
    Controller::Paths paths{base + "/settings.ini", base + "/code", base + "/data", base + "/config",
                            base + "/generic"};
    QString oldPrefs = base + "/config/com.Reflexon.Veylis.plist";
    QString oldHotkeys = base + "/generic/Tolvane/Corvel/HotKeyList.plist";
    QString oldDevices = base + "/generic/Tolvane/Corvel/Device_List.xml";
    QString oldHistory = base + "/generic/Tolvane/Corvel/History_List.xml";

    void writeOldRelease()
    {
        write(oldPrefs,
              plist("<key>PS_GEN_LOGIN_NAME_KEY</key><string>Presenter</string>"
                    "<key>PS_GEN_ENABLE_REVEVOZ_KEY</key><true/>"
                    "<key>PS_GEN_REVEVOZ_SECURE_CODE_KEY</key><string>7391</string>"
                    "<key>PS_GEN_AUTO_CHECK_UPDATES</key><false/>"
                    "<key>PS_FAV_OPEN_DEF_LIST_KEY</key><string>PS_FAV_FAVORITES_LIST_KEY</string>"
                    "<key>PS_ADV_PROJECTION_MODE_KEY</key><string>Pro_Mode_Duplicate</string>"
                    "<key>PS_ADV_SHORTCUT_BEHAVIOR_PROJECTION_KEY</key>"
                    "<string>PS_ADV_SHORTCUT_BEHAVIOR_PROJECTION_KEY</string>"
                    "<key>PS_ADV_PROJECTION_ASPECTRATIO_KEY</key><string>AR_Fit_Screen</string>"
                    "<key>UNRELATED</key><string>x</string>"));
        // An earlier backup already exists; the migration replaces it with the current
        // preferences, which the test later checks by looking for Presenter.
        write(oldPrefs.left(oldPrefs.size() - 6) + "_backup.plist", "earlier backup");
        // Four hotkey entries: a modifier value with a key, a key with no modifier, a modifier
        // with no KeyCode, and a DisplayName the migration does not know.
        write(oldHotkeys,
              "<plist><array>"
              "<dict><key>DisplayName</key><string>PS_HK_STOP</string><key>SpecialKey</key>"
              "<string>10</string><key>KeyCode</key><string>P</string></dict>"
              "<dict><key>DisplayName</key><string>PS_HK_PLAY_PAUSE</string><key>SpecialKey</key>"
              "<string>0</string><key>KeyCode</key><string>F5</string></dict>"
              "<dict><key>DisplayName</key><string>PS_HK_MUTE_UNMUTE</string><key>SpecialKey</key>"
              "<string>5</string></dict>"
              "<dict><key>DisplayName</key><string>PS_HK_UNKNOWN</string><key>SpecialKey</key>"
              "<string>8</string><key>KeyCode</key><string>Q</string></dict>"
              "</array></plist>");
        write(oldDevices,
              "<Device_List><Device><Device_name>Hall</Device_name><IP>10.2.0.1</IP></Device>"
              "<Device><Device_name>Lab</Device_name><IP>10.2.0.2</IP></Device></Device_List>");
        // The empty ssidname must be skipped, which leaves two items.
        write(oldHistory,
              "<History><devicelist><ssidname>10.3.0.1</ssidname><ssidname></ssidname>"
              "<ssidname>Board room</ssidname></devicelist></History>");
    }
};
} // namespace

TEST_F(MigrationTest, AnOlderReleaseIsCarriedOverOnceAndItsSecretNeverLogged)
{
    writeOldRelease();
    g_messages.clear();
    // Captures every message logged while the Controller is built; the previous handler is
    // restored right after construction.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    {
        Controller controller(nullptr, false, nullptr, paths);
        qInstallMessageHandler(previous);

        EXPECT_EQ(controller.getSettingsValue("LOGIN_USER_NAME"), QVariant("Presenter"));
        EXPECT_EQ(controller.getSettingsValue("ENABLE_REVEVOZ"), QVariant(true));
        EXPECT_EQ(controller.getSettingsValue("REVEVOZ_CODE"), QVariant("7391"));
        EXPECT_EQ(controller.getSettingsValue("SOFTWARE_UPDATE"), QVariant(false));
        // Old values are mapped by meaning; the favorites-list key becomes Favorites.
        EXPECT_EQ(controller.getSettingsValue("DEFAULT_DEVICE_LIST"), QVariant("Favorites"));
        // Duplicate mode means no extended display.
        EXPECT_EQ(controller.getSettingsValue("ENABLE_EXTEND_DISPLAY"), QVariant(false));
        EXPECT_EQ(controller.getSettingsValue("SHORTCUT_BEHAVIOR_PROJECTION"), QVariant("Projection"));
        // Fit-to-screen means the aspect ratio is not kept.
        EXPECT_EQ(controller.getSettingsValue("KEEP_ASPECT_RATIO"), QVariant(false));
        // Keys the migration does not know are dropped.
        EXPECT_FALSE(controller.getSettingsValue("UNRELATED").isValid());

        // Each hotkey joins the stored modifier value with the KeyCode; an entry without a KeyCode
        // keeps only its modifiers.
        EXPECT_EQ(controller.getSettingsValue("HOTKEY_STOP"), QVariant("Ctrl+Meta+P"));
        EXPECT_EQ(controller.getSettingsValue("HOTKEY_PLAY_PAUSE"), QVariant("F5"));
        EXPECT_EQ(controller.getSettingsValue("HOTKEY_MUTE_UNMUTE"), QVariant("Alt+Shift"));
        // No entry maps to the auto-layout hotkey, so the unknown DisplayName sets nothing.
        EXPECT_FALSE(controller.getSettingsValue("HOTKEY_AUTO_LAYOUT").isValid());

        const QString favorites = text(base + "/data/favorite.xml");
        EXPECT_TRUE(favorites.contains("<Name>Hall</Name>") && favorites.contains("<IP>10.2.0.2</IP>"));
        const QString history = text(base + "/data/history.xml");
        EXPECT_TRUE(history.contains("<Item>10.3.0.1</Item>") && history.contains("<Item>Board room</Item>"));
        // The empty history entry is dropped, so exactly two items remain.
        EXPECT_EQ(history.count("<Item>"), 2);
    }
    // All four old files are gone once the Controller is destroyed; preferences, hotkeys and
    // history remain as _backup copies.
    for (const QString& old : {oldPrefs, oldHotkeys, oldDevices, oldHistory})
        EXPECT_FALSE(QFile::exists(old)) << old.toStdString();
    EXPECT_TRUE(text(base + "/config/com.Reflexon.Veylis_backup.plist").contains("Presenter"));
    EXPECT_TRUE(QFile::exists(base + "/generic/Tolvane/Corvel/HotKeyList_backup.plist"));
    EXPECT_TRUE(QFile::exists(base + "/generic/Tolvane/Corvel/History_List_backup.xml"));
    // containsCode must find the code neither in the written settings file nor in any captured log
    // line.
    EXPECT_FALSE(containsCode(text(paths.settingsFile), QStringLiteral("7391")));
    for (const QString& line : g_messages)
        EXPECT_FALSE(containsCode(line, QStringLiteral("7391"))) << line.toStdString();

    // A second start finds nothing to do and changes nothing.
    const QString settingsBefore = text(paths.settingsFile);
    const QString favoritesBefore = text(base + "/data/favorite.xml");
    // With the old files gone, this construction must leave the settings and favorites text
    // exactly as it was.
    Controller again(nullptr, false, nullptr, paths);
    EXPECT_EQ(text(paths.settingsFile), settingsBefore);
    EXPECT_EQ(text(base + "/data/favorite.xml"), favoritesBefore);
}

TEST_F(MigrationTest, ValuesAreMappedByMeaningAndUnknownOnesTakeTheDefault)
{
    // Each case writes a preferences file holding a single old key and builds a new Controller; a
    // value that is not recognised falls back to the default.
    const struct
    {
        const char* oldKey;
        const char* oldValue;
        const char* newKey;
        QVariant expected;
    } cases[] = {
        {"PS_FAV_OPEN_DEF_LIST_KEY", "PS_FAV_AUTO_LIST_KEY", "DEFAULT_DEVICE_LIST", "Auto"},
        {"PS_ADV_PROJECTION_MODE_KEY", "Pro_Mode_Extend", "ENABLE_EXTEND_DISPLAY", true},
        {"PS_ADV_PROJECTION_MODE_KEY", "something else", "ENABLE_EXTEND_DISPLAY", false},
        {"PS_ADV_SHORTCUT_BEHAVIOR_PROJECTION_KEY", "PS_ADV_SHORTCUT_BEHAVIOR_CONNECTION_KEY",
         "SHORTCUT_BEHAVIOR_PROJECTION", "Connection"},
        {"PS_ADV_SHORTCUT_BEHAVIOR_PROJECTION_KEY", "other", "SHORTCUT_BEHAVIOR_PROJECTION", "Projection"},
        {"PS_ADV_PROJECTION_ASPECTRATIO_KEY", "AR_Keep", "KEEP_ASPECT_RATIO", true},
    };
    for (const auto& c : cases) {
        // Removing the settings file keeps each case's result from coming from an earlier case.
        QFile::remove(paths.settingsFile);
        write(oldPrefs, plist(QByteArray("<key>") + c.oldKey + "</key><string>" + c.oldValue + "</string>"));
        Controller controller(nullptr, false, nullptr, paths);
        EXPECT_EQ(controller.getSettingsValue(c.newKey), c.expected) << c.oldKey << " " << c.oldValue;
    }
}

TEST_F(MigrationTest, FilesThatAreNotTheOldFormatStayInPlace)
{
    write(oldPrefs, "not a property list");
    write(oldHotkeys, "<broken");
    write(oldDevices, "<broken");
    // A History root with item elements, rather than a devicelist of ssidname entries, is not the
    // old format.
    write(oldHistory, "<History><item>x</item></History>");
    write(base + "/generic/Tolvane/Corvel/Device_List_backup.xml", "keep");
    // None of these files is moved, the existing device backup is not overwritten, and no
    // favorites file is created.
    Controller controller(nullptr, false, nullptr, paths);
    for (const QString& old : {oldPrefs, oldHotkeys, oldDevices, oldHistory})
        EXPECT_TRUE(QFile::exists(old)) << old.toStdString();
    EXPECT_EQ(text(base + "/generic/Tolvane/Corvel/Device_List_backup.xml"), "keep");
    EXPECT_FALSE(QFile::exists(base + "/data/favorite.xml"));
}

TEST_F(MigrationTest, ACurrentReceiverListIsNotConverted)
{
    // A device list already in the current Favorites format stays where it is.
    write(oldDevices, "<Favorites><Device><Name>A</Name><IP>1.1.1.1</IP><Type>Veylis</Type></Device></Favorites>");
    Controller controller(nullptr, false, nullptr, paths);
    EXPECT_TRUE(QFile::exists(oldDevices));
}
