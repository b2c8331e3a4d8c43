// File bytes into the program's readers of files it did not write itself or
// that may have been damaged: the first byte picks the file, written into a
// scratch folder of this process, then read by the function the program
// calls on it.
//   0  a connection file (address, receiver name);
//   1  the receiver profile, enciphered first under the built-in key when
//      bit 3 is set (as a receiver writes it), else taken as it is;
//   2  the older preferences property list, migrated into the settings;
//   3  the older hot-key list, migrated;
//   4  the older device and history lists, migrated into the data files;
//   5  the favourites file, edited (add, replace, move, remove) through the
//      data files and the XML handler;
//   6  the companion code file (no desktop secret store);
//   7  a cloud path (UTF-8) downloaded from the synced folder, which holds a
//      link to a file outside: that file's content must never come back.
// Fails on any sanitizer report or the outside file leaking.
#include "app/CompanionCodeStore.h"
#include "app/ConnectionFile.h"
#include "app/DataFiles.h"
#include "app/SettingsMigration.h"
#include "app/SettingsStore.h"
#include "app/XmlHandler.h"
#include "app/workspace/DropboxService.h"
#include "engine/ReceiverProfile.h"

#include "support/QtApp.h"
#include "support/ScratchPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

const QByteArray kOutside("outside-secret-bytes");
QString scratchRoot;

struct Scratch
{
    QtApp app;
    QString root;

    Scratch()
    {
        // In memory where there is a memory file system: the program writes
        // its files by replacement, and each replacement syncs to the disk.
        const QString base =
            QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        root = QString::fromStdString(scratchPath(base.toStdString(), "veylis-fuzz-files"));
        QDir(root).removeRecursively();
        QDir().mkpath(root);
    }
    QString path(const QString& name) const { return root + QLatin1Char('/') + name; }
    // A clean folder per input: what one input left cannot change the next.
    void reset() const
    {
        const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& entry : entries) {
            QFileInfo info(path(entry));
            if (info.isDir() && !info.isSymLink())
                QDir(info.filePath()).removeRecursively();
            else
                QFile::remove(info.filePath());
        }
    }
};

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

void migrate(const Scratch& s, int which, const QByteArray& bytes)
{
    SettingsStore store(s.path(QStringLiteral("settings.ini")), s.path(QStringLiteral("companion-code")));
    DataFiles data(s.path(QStringLiteral("data")));
    SettingsMigration migration(store, data, s.path(QStringLiteral("config")), s.path(QStringLiteral("generic")));
    switch (which) {
    case 2:
        write(migration.oldPreferencesPath(), bytes);
        migration.migrateMacSettings();
        break;
    case 3:
        write(migration.oldHotKeysPath(), bytes);
        migration.migrateMacHotKeys();
        break;
    default:
        write(migration.oldDeviceListPath(), bytes);
        write(migration.oldHistoryPath(), bytes);
        migration.migrateDeviceList();
        migration.migrateHistory();
        break;
    }
}

void favourites(const Scratch& s, const QByteArray& bytes)
{
    DataFiles data(s.path(QStringLiteral("data")));
    write(data.favoritesPath(), bytes);
    data.transferFavoriteFormat();
    data.addFavoriteDevice(QStringLiteral("Room"), QStringLiteral("10.0.0.7"));
    XmlHandler handler(QUrl::fromLocalFile(data.favoritesPath()));
    QDomDocument document;
    QDomElement device = document.createElement(QStringLiteral("Device"));
    QDomElement ip = document.createElement(QStringLiteral("IP"));
    ip.appendChild(document.createTextNode(QStringLiteral("10.0.0.8")));
    device.appendChild(ip);
    handler.replaceNode(QStringLiteral("Devices"), device, QStringLiteral("IP"), QStringLiteral("10.0.0.7"));
    handler.moveNode(QStringLiteral("Device"), 0, 1);
    handler.removeNode(device);
    data.removeFavoriteDevice(QStringLiteral("Room"), QStringLiteral("10.0.0.7"));
}

void cloudPath(const Scratch& s, const QByteArray& bytes)
{
    write(s.path(QStringLiteral("outside/secret")), kOutside);
    QDir().mkpath(s.path(QStringLiteral("cloud/Team")));
    QFile::link(s.path(QStringLiteral("outside/secret")), s.path(QStringLiteral("cloud/Team/link")));
    QFile::link(s.path(QStringLiteral("outside")), s.path(QStringLiteral("cloud/away")));
    write(s.path(QStringLiteral("cloud/Team/a.png")), QByteArray("png"));
    DropboxService cloud(s.path(QStringLiteral("cloud")));
    const QString path = QString::fromUtf8(bytes);
    cloud.checkFolderExist(path, false);
    const QString out = s.path(QStringLiteral("download"));
    if (cloud.downloadFile(path, out)) {
        QFile got(out);
        if (got.open(QIODevice::ReadOnly) && got.readAll() == kOutside)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch* scratch = [] {
        // The folder goes at exit; memory is not the place to leave it.
        std::atexit([] { QDir(scratchRoot).removeRecursively(); });
        auto* made = new Scratch();
        scratchRoot = made->root;
        return made;
    }();
    if (size < 1 || size > 16384)
        return 0;
    scratch->reset();
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    switch (data[0] % 8) {
    case 0: {
        const QString path = scratch->path(QStringLiteral("room.occ"));
        write(path, bytes);
        volatile int n = ConnectionFile::parseAddress(path).size() + ConnectionFile::parseProjectorName(path).size();
        (void)n;
        break;
    }
    case 1: {
        ReceiverProfile profile;
        const QString path = scratch->path(QString::fromLatin1(ReceiverProfile::kFileName));
        write(path, (data[0] & 8) ? profile.processBlocks(true, bytes) : bytes);
        if (profile.getReceiverInfoFromBAIFile(path)) {
            volatile int n = profile.profileIP().size() + profile.profileLoginCode().size() +
                profile.wifiSSID().size() + profile.wifiKey().size();
            (void)n;
        }
        break;
    }
    case 2:
    case 3:
    case 4:
        migrate(*scratch, data[0] % 8, bytes);
        break;
    case 5:
        favourites(*scratch, bytes);
        break;
    case 6: {
        const QString path = scratch->path(QStringLiteral("companion-code"));
        write(path, bytes);
        volatile int n = CompanionCodeStore(path, false).code().size();
        (void)n;
        break;
    }
    case 7:
        cloudPath(*scratch, bytes);
        break;
    }
    return 0;
}
