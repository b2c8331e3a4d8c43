/*
 * Maps cloud paths onto files below one canonical local folder and copies files into and out of
 * that folder. The folder is kept under a mutex because setSyncFolder may run on another thread
 * than the operations. Operations check usable(), then turn the cloud path into a local one with
 * resolve(), which refuses anything that leads out of the folder. Copies go through copyInto(),
 * which writes into a QSaveFile.
 */
#include "app/workspace/DropboxService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include "app/AppLog.h"

const QString DropboxService::kSyncFolderKey = QStringLiteral("CLOUD_SYNC_FOLDER");

namespace
{

// Reading 64 KiB at a time keeps the memory a copy needs fixed, whatever the file's size.
constexpr qint64 kCopyChunk = 64 * 1024;

bool isInside(const QString& canonical, const QString& root)
{
    // With root "/data", both "/data" and "/data/x" count as inside, but "/database" does not. A
    // root that already ends in '/', such as "/" itself, is used as the prefix unchanged.
    return canonical == root || canonical.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// Copies in chunks into a file that replaces the target only when complete.
bool copyInto(QFile& from, const QString& to)
{
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) {
        APPLOG_WARN() << "Couldn't open save file.";
        return false;
    }
    while (!from.atEnd()) {
        const QByteArray chunk = from.read(kCopyChunk);
        // An empty read only stops the loop when the source reports an error; the check after the
        // loop decides what that means.
        if (chunk.isEmpty() && from.error() != QFileDevice::NoError)
            break;
        if (target.write(chunk) != chunk.size())
            break;
    }
    if (from.error() != QFileDevice::NoError) {
        // cancelWriting makes the following commit discard the temporary file, so the target keeps
        // whatever it held before.
        target.cancelWriting();
        target.commit();
        return false;
    }
    return target.commit();
}

} // namespace

DropboxService::DropboxService(const QString& syncFolder)
{
    setSyncFolder(syncFolder);
}

void DropboxService::setSyncFolder(const QString& folder)
{
    // canonicalFilePath is empty for a path that does not exist, so a missing folder ends up
    // unusable just like an empty setting. The path also has its links resolved, so resolve()
    // compares canonical paths with canonical paths.
    QString root = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        root.clear();
        APPLOG_DEBUG() << "cloud-synced folder unusable:" << folder;
    } else {
        APPLOG_DEBUG() << "cloud-synced folder:" << root;
    }
    // Only the assignment is done under the lock; the checks and logging above need no lock.
    std::lock_guard<std::mutex> hold(m_rootLock);
    m_root = root;
}

QString DropboxService::syncFolder() const
{
    std::lock_guard<std::mutex> hold(m_rootLock);
    return m_root;
}

bool DropboxService::usable(const char* operation) const
{
    if (syncFolder().isEmpty()) {
        APPLOG_CRITICAL()
            << QStringLiteral("[DropboxService::%1] ERROR: no cloud-synced folder").arg(QLatin1String(operation));
        return false;
    }
    return true;
}

QString DropboxService::resolve(const QString& cloudPath) const
{
    // One reading: the folder may be changed by the window thread meanwhile.
    const QString root = syncFolder();
    // With no usable folder every cloud path resolves to empty, so operations that skip usable()
    // still fail here.
    if (root.isEmpty())
        return QString();
    // Only absolute cloud paths are accepted, and an embedded NUL is refused outright.
    if (!cloudPath.startsWith(QLatin1Char('/')) || cloudPath.contains(QChar(0)))
        return QString();
    // Empty segments are dropped, so "//Team//a.png" gives "Team" and "a.png". A path of just "/"
    // leaves nothing and is refused. "." and ".." are refused rather than folded away.
    const QStringList parts = cloudPath.mid(1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    }
    const QString local = root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    // The synced folder may hold links: what exists must resolve inside it,
    // and so must the folder that a new file goes into.
    const QFileInfo info(local);
    // isSymLink catches a dangling link, which does not "exist"; its canonical path is empty, so
    // it is refused.
    if (info.exists() || info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        return !canonical.isEmpty() && isInside(canonical, root) ? local : QString();
    }
    // For a path that does not exist yet, the parent folder is checked instead. A parent that does
    // not exist either has an empty canonical path, and the path is then returned as built.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent.isEmpty() || isInside(parent, root) ? local : QString();
}

bool DropboxService::checkFolderExist(QString folder, bool isCreate)
{
    APPLOG_DEBUG() << "[DropboxService::checkFolderExist] folder = " << folder;
    if (!usable("checkFolderExist"))
        return false;
    const QString local = resolve(QLatin1Char('/') + folder);
    // The folder must be a readable directory; a file of that name counts as missing.
    const bool listed = !local.isEmpty() && QFileInfo(local).isDir() && QFileInfo(local).isReadable();
    if (!listed && isCreate)
        createFolder(folder);
    return listed;
}

bool DropboxService::createFolder(QString name)
{
    APPLOG_DEBUG() << "[DropboxService::createFolder] name = " << name;
    if (!usable("createFolder"))
        return false;
    const QString local = resolve(QLatin1Char('/') + name);
    // Resolving again after mkpath checks the canonical path of the folder that now exists. If it
    // lies outside the root, the result is false even though mkpath succeeded.
    const bool result = !local.isEmpty() && QDir().mkpath(local) && !resolve(QLatin1Char('/') + name).isEmpty();
    APPLOG_DEBUG() << "create result = " << (result ? "true" : "false");
    return result;
}

bool DropboxService::downloadFile(QString path, QString saveTo)
{
    APPLOG_DEBUG() << "[DropboxService::downloadFile] path = " << path << ", saveTo = " << saveTo;
    if (!usable("downloadFile"))
        return false;
    const QString local = resolve(path);
    QFile cloudFile(local);
    if (local.isEmpty() || !cloudFile.open(QIODevice::ReadOnly)) {
        APPLOG_DEBUG() << "[DropboxService::downloadFile] file NOT exist";
        return false;
    }
    // A link is followed here, so a link to a regular file inside the root is accepted. Anything
    // other than a regular file is refused before saveTo is touched.
    if (!QFileInfo(local).isFile()) {
        APPLOG_DEBUG() << "[DropboxService::downloadFile] metadata is NOT valid";
        return false;
    }
    if (!copyInto(cloudFile, saveTo))
        return false;
    APPLOG_DEBUG() << "[DropboxService::downloadFile] save done!";
    return true;
}

bool DropboxService::uploadFile(QString localPath, QString cloudPath)
{
    APPLOG_DEBUG() << "[DropboxService::uploadFile] localPath = " << localPath << ", cloudPath = " << cloudPath;
    // usable() is not called here; with no folder set, resolve() below returns empty and the
    // upload fails without the critical log.
    if (!QFileInfo::exists(localPath)) {
        APPLOG_DEBUG() << "[DropboxService::uploadFile] localPath NOT exist!";
        return false;
    }
    QFile localFile(localPath);
    if (!localFile.open(QIODevice::ReadOnly)) {
        APPLOG_DEBUG() << "[DropboxService::uploadFile] localFile open ERROR!";
        return false;
    }
    const QString target = resolve(cloudPath);
    // An existing directory at the cloud path is refused before anything is copied.
    if (target.isEmpty() || QFileInfo(target).isDir()) {
        APPLOG_DEBUG() << "[DropboxService::uploadFile] cloud dbFile ERROR!";
        return false;
    }
    if (!copyInto(localFile, target)) {
        APPLOG_DEBUG() << "[DropboxService::uploadFile] cloud dbFile flush ERROR!";
        return false;
    }
    return true;
}

void DropboxService::onErrorOccurred(int errorcode, QString errormessage)
{
    // Errors are only logged; nothing else reacts to them.
    APPLOG_DEBUG() << "[DropboxService::onErrorOccurred] errorcode = " << errorcode
                   << ", errormessage = " << errormessage;
}
