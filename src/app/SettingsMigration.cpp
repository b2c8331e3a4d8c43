/*
 * Moves settings left by an older release into the current store and data files.
 * migrateAllConfiguration runs four separate steps: the preferences property list and the hot-key
 * list are read as XML and their values written to the SettingsStore under new keys, while the
 * device list and history list are handed to DataFiles for conversion. A step returns quietly when
 * its file is absent, and a file that has been converted is renamed to a backup, so a later start
 * finds nothing left to migrate.
 */
#include "app/SettingsMigration.h"

#include "app/AppLog.h"
#include "app/DataFiles.h"
#include "app/HotkeyConfig.h"
#include "app/SettingsStore.h"

#include <QDomDocument>
#include <QFile>
#include <QStandardPaths>

namespace
{
QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList locations = QStandardPaths::standardLocations(location);
    // An empty result makes the default paths start at the root, for example
    // '/com.Reflexon.Veylis.plist'.
    return locations.isEmpty() ? QString() : locations.first();
}

bool readDocument(const QString& path, QDomDocument& document)
{
    QFile file(path);
    // Fails both for an unreadable file and for text that is not well-formed XML.
    return file.open(QIODevice::ReadOnly) && document.setContent(&file);
}

// Replaces an earlier backup with the file.
bool moveToBackup(const QString& path, const QString& backup)
{
    // Removed first, because QFile::rename does not overwrite an existing target.
    QFile::remove(backup);
    return QFile::rename(path, backup);
}

QString backupName(const QString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // Inserts the suffix before the last dot: '/x/HotKeyList.plist' becomes
    // '/x/HotKeyList_backup.plist'.
    return path.left(dot) + QStringLiteral("_backup") + path.mid(dot);
}

QVariant plistValue(const QDomElement& element)
{
    // Property-list scalar tags map to typed values; any other tag, such as string or date, keeps
    // its text, and a nested element yields the joined text of its contents.
    const QString tag = element.tagName();
    if (tag == QLatin1String("true"))
        return true;
    if (tag == QLatin1String("false"))
        return false;
    if (tag == QLatin1String("integer"))
        return element.text().toLongLong();
    if (tag == QLatin1String("real"))
        return element.text().toDouble();
    return element.text();
}

// Old action names, in the same order as HotkeyConfig's indexes.
const char* const kOldHotkeyActions[HotkeyConfig::kCount] = {"PS_HK_PLAY_PAUSE", "PS_HK_STOP", "PS_HK_EXTEND_DISPLAY",
                                                             "PS_HK_MUTE_UNMUTE", "PS_HK_AUTO_LAYOUT"};
} // namespace

SettingsMigration::SettingsMigration(SettingsStore& store, const DataFiles& dataFiles, QString configFolder,
                                     QString genericDataFolder)
    : m_store(store), m_dataFiles(dataFiles), m_configFolder(std::move(configFolder)),
      m_dataFolder(std::move(genericDataFolder))
{
    // An empty argument means the first standard location of that kind.
    if (m_configFolder.isEmpty())
        m_configFolder = firstLocation(QStandardPaths::ConfigLocation);
    if (m_dataFolder.isEmpty())
        m_dataFolder = firstLocation(QStandardPaths::GenericDataLocation);
}

QString SettingsMigration::oldPreferencesPath() const
{
    return m_configFolder + QStringLiteral("/com.Reflexon.Veylis.plist");
}

QString SettingsMigration::oldHotKeysPath() const
{
    return m_dataFolder + QStringLiteral("/Tolvane/Corvel/HotKeyList.plist");
}

QString SettingsMigration::oldDeviceListPath() const
{
    return m_dataFolder + QStringLiteral("/Tolvane/Corvel/Device_List.xml");
}

QString SettingsMigration::oldHistoryPath() const
{
    return m_dataFolder + QStringLiteral("/Tolvane/Corvel/History_List.xml");
}

void SettingsMigration::migrateAllConfiguration()
{
    // The steps do not depend on each other; one that finds no file or fails does not stop the
    // others.
    migrateMacSettings();
    migrateMacHotKeys();
    migrateDeviceList();
    migrateHistory();
}

bool SettingsMigration::readPropertyList(const QString& path, QMap<QString, QVariant>& values)
{
    QDomDocument document;
    // Only a document whose root is plist and which has a dict child is accepted.
    if (!readDocument(path, document) || document.documentElement().tagName() != QLatin1String("plist"))
        return false;
    const QDomElement dict = document.documentElement().firstChildElement(QStringLiteral("dict"));
    if (dict.isNull())
        return false;
    // Pairs each key with the element after it:
    // <key>A</key><true/><key>N</key><integer>3</integer> gives A=true and N=3, and a later
    // duplicate key overwrites an earlier one.
    for (QDomElement key = dict.firstChildElement(); !key.isNull(); key = key.nextSiblingElement()) {
        if (key.tagName() != QLatin1String("key"))
            continue;
        const QDomElement value = key.nextSiblingElement();
        // A trailing key with no value ends the scan; the pairs read so far are kept.
        if (value.isNull())
            break;
        values.insert(key.text(), plistValue(value));
        // Jumping to the value makes the loop step past it, so a value is never read as a key.
        key = value;
    }
    return true;
}

void SettingsMigration::migrateMacSettings()
{
    const QString path = oldPreferencesPath();
    if (!QFile::exists(path))
        return;
    QMap<QString, QVariant> old;
    if (!readPropertyList(path, old)) {
        APPLOG_WARN() << "[Controller::migrateMacSettings] not an older preferences file, left in place:" << path;
        return;
    }
    // Pairs of old key and new key; values are copied as read, so an integer stays an integer.
    static const std::pair<const char*, const char*> copied[] = {
        {"PS_GEN_LOGIN_NAME_KEY", "LOGIN_USER_NAME"},
        {"PS_GEN_ENABLE_NAERCUE_KEY", "ENABLE_NEARCUE"},
        {"PS_GEN_ENABLE_WEBSIDES_KEY", "ENABLE_WEB_SLIDE"},
        {"PS_GEN_ENABLE_REVEVOZ_KEY", "ENABLE_REVEVOZ"},
        {"PS_GEN_REVEVOZ_SECURE_CODE_KEY", "REVEVOZ_CODE"},
        {"PS_GEN_ENABLE_VIRTUALFRAME_KEY", "SHOW_MIRRORING_ALERT"},
        {"PS_GEN_ENABLE_REOMTECONTROL_KEY", "ENABLE_REMOTE_CONTROL"},
        {"PS_GEN_AUTO_CHECK_UPDATES", "SOFTWARE_UPDATE"},
    };
    for (const auto& pair : copied) {
        const QString oldKey = QLatin1String(pair.first);
        if (old.contains(oldKey))
            m_store.setValue(QLatin1String(pair.second), old.value(oldKey));
    }
    // Each old choice becomes the new value of the same meaning; a value this
    // release does not know takes the new default.
    const auto text = [&old](const char* key) { return old.value(QLatin1String(key)).toString(); };
    // 'PS_FAV_FAVORITES_LIST_KEY' becomes 'Favorites', and any other stored choice becomes 'Auto'.
    if (old.contains(QStringLiteral("PS_FAV_OPEN_DEF_LIST_KEY")))
        m_store.setValue(QStringLiteral("DEFAULT_DEVICE_LIST"),
                         text("PS_FAV_OPEN_DEF_LIST_KEY") == QLatin1String("PS_FAV_FAVORITES_LIST_KEY")
                             ? QStringLiteral("Favorites")
                             : QStringLiteral("Auto"));
    if (old.contains(QStringLiteral("PS_ADV_PROJECTION_MODE_KEY")))
        m_store.setValue(QStringLiteral("ENABLE_EXTEND_DISPLAY"),
                         text("PS_ADV_PROJECTION_MODE_KEY") == QLatin1String("Pro_Mode_Extend"));
    if (old.contains(QStringLiteral("PS_ADV_SHORTCUT_BEHAVIOR_PROJECTION_KEY")))
        m_store.setValue(QStringLiteral("SHORTCUT_BEHAVIOR_PROJECTION"),
                         text("PS_ADV_SHORTCUT_BEHAVIOR_PROJECTION_KEY") ==
                                 QLatin1String("PS_ADV_SHORTCUT_BEHAVIOR_CONNECTION_KEY")
                             ? QStringLiteral("Connection")
                             : QStringLiteral("Projection"));
    // Any value other than 'AR_Fit_Screen', unknown ones included, keeps the aspect ratio.
    if (old.contains(QStringLiteral("PS_ADV_PROJECTION_ASPECTRATIO_KEY")))
        m_store.setValue(QStringLiteral("KEEP_ASPECT_RATIO"),
                         text("PS_ADV_PROJECTION_ASPECTRATIO_KEY") != QLatin1String("AR_Fit_Screen"));
    // After the rename the next start finds no old file and does not migrate again.
    moveToBackup(path, m_configFolder + QStringLiteral("/com.Reflexon.Veylis_backup.plist"));
}

void SettingsMigration::migrateMacHotKeys()
{
    const QString path = oldHotKeysPath();
    if (!QFile::exists(path))
        return;
    QDomDocument document;
    if (!readDocument(path, document)) {
        APPLOG_WARN() << "[Controller::migrateMacHotKeys] not an older hot-key list, left in place:" << path;
        return;
    }
    // elementsByTagName finds every dict in the document, nested ones included, and each is taken
    // as one hot key.
    const QDomNodeList dicts = document.elementsByTagName(QStringLiteral("dict"));
    for (int i = 0; i < dicts.size(); ++i) {
        QMap<QString, QString> entries;
        QString name;
        int position = 1;
        // Children alternate name and value: odd positions hold names, even positions the value of
        // the name before, for example DisplayName followed by PS_HK_STOP.
        for (QDomNode child = dicts.at(i).firstChild(); !child.isNull(); child = child.nextSibling(), ++position) {
            if (!child.isElement())
                continue;
            const QString text = child.toElement().text();
            if (position % 2 == 1)
                name = text;
            else
                entries.insert(name, text);
        }
        int action = -1;
        for (int a = 0; a < HotkeyConfig::kCount; ++a)
            if (entries.value(QStringLiteral("DisplayName")) == QLatin1String(kOldHotkeyActions[a]))
                action = a;
        // Entries with no known action name or no SpecialKey are skipped.
        if (action < 0 || !entries.contains(QStringLiteral("SpecialKey")))
            continue;
        // Bits 8, 4, 2 and 1 give Ctrl, Alt, Meta and Shift in that order, so SpecialKey 10 with
        // KeyCode P is written as 'Ctrl+Meta+P'.
        const uint flags = entries.value(QStringLiteral("SpecialKey")).toUInt();
        QStringList parts;
        if (flags & 8)
            parts << QStringLiteral("Ctrl");
        if (flags & 4)
            parts << QStringLiteral("Alt");
        if (flags & 2)
            parts << QStringLiteral("Meta");
        if (flags & 1)
            parts << QStringLiteral("Shift");
        if (entries.contains(QStringLiteral("KeyCode")))
            parts << entries.value(QStringLiteral("KeyCode"));
        // The KeyCode text is kept as stored, and a later entry for the same action overwrites an
        // earlier one.
        m_store.setValue(HotkeyConfig::keyOf(action), parts.join(QLatin1Char('+')));
    }
    // The file is moved even when no entry matched an action.
    moveToBackup(path, backupName(path));
}

void SettingsMigration::migrateDeviceList()
{
    const QString path = oldDeviceListPath();
    QDomDocument document;
    if (!QFile::exists(path) || !readDocument(path, document))
        return;
    // A list that already contains Favorites is left untouched and is not moved.
    if (!document.elementsByTagName(QStringLiteral("Favorites")).isEmpty())
        return;
    const QString backup = backupName(path);
    // Conversion reads the backup, so it runs only when the rename succeeded.
    if (moveToBackup(path, backup))
        m_dataFiles.migrateFavorites(backup);
}

void SettingsMigration::migrateHistory()
{
    const QString path = oldHistoryPath();
    QDomDocument document;
    if (!QFile::exists(path) || !readDocument(path, document))
        return;
    // Only a file with a devicelist element is converted; any other file is left in place.
    if (document.elementsByTagName(QStringLiteral("devicelist")).isEmpty())
        return;
    const QString backup = backupName(path);
    // As with the device list, DataFiles reads the moved copy, and only after a successful rename.
    if (moveToBackup(path, backup))
        m_dataFiles.migrateAutoCompletionHistory(backup);
}
