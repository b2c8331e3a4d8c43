/*
 * Keeps the workspace JSON file in the application data folder, reading and replacing it whole,
 * and syncs it with the cloud folder through DropboxService. Uploading sends the workspace plus
 * the files of items whose Uuid matches m_uuid; downloading fetches other items' files into the
 * cache and then overwrites the local workspace. Folder checks are queued for one background
 * thread, and serial numbers make sure only the newest check's answer is emitted, back on the
 * object's thread. m_CloudFolder, set by checkFolderExist, forms every cloud path, so a check must
 * be requested before syncing.
 */
#include "app/workspace/Workspace.h"

#include "app/workspace/DropboxService.h"
#include "app/workspace/WorkspaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include "app/AppLog.h"

#include <pthread.h>

namespace
{

const QString kWorkspaceName = QStringLiteral("WorkSpace.json");
const QString kFilePrefix = QStringLiteral("file://");

QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList all = QStandardPaths::standardLocations(location);
    // The first standard location is the one with the highest priority; the writable one is only
    // the fallback for an empty list.
    return all.isEmpty() ? QStandardPaths::writableLocation(location) : all.first();
}

} // namespace

Workspace::Folders Workspace::Folders::standard()
{
    // The content and download folders sit inside the data folder; the cache may be somewhere
    // else.
    Folders f;
    f.data = firstLocation(QStandardPaths::AppDataLocation);
    f.content = f.data + QStringLiteral("/WorkSpaceFiles");
    f.cache = firstLocation(QStandardPaths::CacheLocation);
    f.download = f.data + QStringLiteral("/CloudDownload");
    return f;
}

Workspace::Workspace(DropboxService* service, Folders folders, QObject* parent)
    : QObject(parent), m_service(service), m_folders(std::move(folders))
{
}

Workspace::~Workspace()
{
    {
        std::lock_guard<std::mutex> hold(m_checkLock);
        m_checkStop = true;
    }
    // The thread stops only once its queue is empty, so the join also waits for checks that are
    // still queued.
    m_checkWake.notify_all();
    if (m_checkThread.joinable())
        m_checkThread.join();
}

QUrl Workspace::getWorkSpaceFileUrl()
{
    // The data folder and an empty workspace file are made on demand, so every caller gets a path
    // that exists. Opening ReadWrite creates the file.
    QDir dir(m_folders.data);
    if (!dir.exists()) {
        const bool made = dir.mkpath(QStringLiteral("."));
        APPLOG_DEBUG() << "Create path " << m_folders.data << " result = " << (made ? "true" : "false");
    }
    const QString path = m_folders.data + QLatin1Char('/') + kWorkspaceName;
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        const bool made = file.open(QIODevice::ReadWrite | QIODevice::Text);
        file.close();
        APPLOG_DEBUG() << "Create file " << path << " result = " << (made ? "true" : "false");
    }
    return QUrl::fromLocalFile(path);
}

bool Workspace::readFile(const QString& path, QByteArray& bytes) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        APPLOG_WARN() << "Couldn't open save file.";
        return false;
    }
    // An oversized file is reported as read but empty, so callers see no content rather than a
    // failed read.
    if (file.size() > WorkspaceFile::kMaxBytes) {
        APPLOG_WARN() << "workspace file too large:" << path;
        bytes.clear();
        return true;
    }
    bytes = file.readAll();
    return true;
}

QVariant Workspace::getWorkSpaceJSONString()
{
    const QString path = getWorkSpaceFileUrl().toLocalFile();
    APPLOG_DEBUG() << "[Controller::getWorkSpaceJSONString] path = " << path;
    QByteArray bytes;
    if (!readFile(path, bytes))
        return QVariant(QStringLiteral("{}"));
    const QJsonDocument document = WorkspaceFile::parse(bytes);
    if (document.isNull())
        return QVariant();
    return document.toVariant();
}

bool Workspace::writeWorkspace(const QByteArray& bytes)
{
    QSaveFile file(getWorkSpaceFileUrl().toLocalFile());
    if (!file.open(QIODevice::WriteOnly)) {
        APPLOG_WARN() << "Couldn't open save file.";
        return false;
    }
    file.write(bytes);
    return file.commit();
}

bool Workspace::saveWorkSpaceJSONString(QString jsonString)
{
    // An empty string is refused, so the stored workspace is never replaced by nothing.
    if (jsonString.isEmpty())
        return false;
    APPLOG_DEBUG() << "[Controller::saveWorkSpaceJSONString] path = " << getWorkSpaceFileUrl().toLocalFile();
    return writeWorkspace(jsonString.toUtf8());
}

QString Workspace::getWorkSpaceCacheFileUrl(QUrl oriUrl)
{
    if (oriUrl.isEmpty())
        return QString();
    APPLOG_DEBUG() << "[Controller::getWorkSpaceCacheFileUrl] oriUrl = " << oriUrl;
    // Only the percent-decoded last path segment is used, and it must pass isSafeFileName before
    // it names a file in the cache folder.
    const QString name = oriUrl.fileName(QUrl::FullyDecoded);
    if (!WorkspaceFile::isSafeFileName(name)) {
        APPLOG_WARN() << "[Controller::getWorkSpaceCacheFileUrl] refused name" << name;
        return QString();
    }
    const QUrl cacheFile = QUrl::fromLocalFile(m_folders.cache + QLatin1Char('/') + name);
    APPLOG_DEBUG() << "[Controller::getWorkSpaceCacheFileUrl] cacheFile = " << cacheFile;
    return cacheFile.toString();
}

QString Workspace::getCurrentTimeStamp()
{
    APPLOG_DEBUG() << "[Controller::getCurrentTimeStamp]";
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    APPLOG_DEBUG() << "timestamp = " << stamp;
    return stamp;
}

QDateTime Workspace::getWorkSpaceTimeStamp(QString path)
{
    APPLOG_DEBUG() << "[Controller::getWorkSpaceTimeStamp] filePath = " << path;
    QByteArray bytes;
    if (!readFile(path, bytes))
        return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QDateTime stamp = WorkspaceFile::timeStamp(WorkspaceFile::parse(bytes));
    APPLOG_DEBUG() << "timestamp = " << stamp;
    return stamp;
}

QJsonArray Workspace::getWorkSpaceContentList(QString path)
{
    APPLOG_DEBUG() << "[Controller::getWorkSpaceContentList] filePath = " << path;
    QByteArray bytes;
    if (!readFile(path, bytes))
        return QJsonArray();
    QString error;
    const QJsonDocument document = WorkspaceFile::parse(bytes, &error);
    if (document.isNull()) {
        APPLOG_DEBUG() << error;
        return QJsonArray();
    }
    const QJsonArray list = WorkspaceFile::contentList(document);
    APPLOG_DEBUG() << "contentList size:" << list.size();
    return list;
}

void Workspace::checkFolderExist(QString folder, bool isCreate)
{
    APPLOG_DEBUG() << "[Controller::checkFolderExist], folder = " << folder;
    // Set on the calling thread at once, before the check answers; every later cloud path is built
    // from it.
    m_CloudFolder = folder;
    {
        std::lock_guard<std::mutex> hold(m_checkLock);
        // Each check gets the next serial under the lock. For example, two quick calls queue
        // serials 1 and 2, and only the answer to 2 can be emitted.
        m_checks.push_back({folder, isCreate, ++m_checkStarted});
    }
    m_checkWake.notify_one();
    // The thread is started on the first call only; later calls just queue work and wake it.
    if (!m_checkThread.joinable())
        m_checkThread = std::thread([this] { runFolderChecks(); });
}

// Check thread. Posts the answer by name: a queued call carrying anything of
// ours would cross threads through Qt's locks, which the thread checker
// cannot see.
void Workspace::runFolderChecks()
{
    pthread_setname_np(pthread_self(), "WorkspaceCheck");
    std::unique_lock<std::mutex> lock(m_checkLock);
    for (;;) {
        m_checkWake.wait(lock, [this] { return m_checkStop || !m_checks.empty(); });
        // The queue can only be empty here when stop was set, so pending checks are all done
        // before the thread returns.
        if (m_checks.empty())
            return;
        const FolderCheck check = std::move(m_checks.front());
        m_checks.pop_front();
        // The lock is released during the blocking filesystem check so callers can keep queueing.
        lock.unlock();
        const bool exists = m_service->checkFolderExist(check.folder, check.isCreate);
        lock.lock();
        // Only an answer with a higher serial than the last one stored replaces it.
        if (check.serial > m_checkAnswered) {
            m_checkAnswered = check.serial;
            m_checkExists = exists;
        }
        lock.unlock();
        // Queued by method name onto the object's thread, and called with the lock released.
        QMetaObject::invokeMethod(this, "onCheckFolderExist", Qt::QueuedConnection);
        lock.lock();
    }
}

void Workspace::onCheckFolderExist()
{
    APPLOG_DEBUG() << "[Controller::onCheckFolderExist]";
    bool result = false;
    {
        std::lock_guard<std::mutex> hold(m_checkLock);
        // An older check's answer, or one already reported, stays unsaid.
        if (m_checkAnswered != m_checkStarted || m_checkReported == m_checkAnswered)
            return;
        // Example: with started 3 and answered 3, reported 2, the answer is emitted and reported
        // becomes 3. The next queued call finds reported equal to answered and stays silent; with
        // answered 2 it also stays silent.
        m_checkReported = m_checkAnswered;
        result = m_checkExists;
    }
    APPLOG_DEBUG() << "result = " << (result ? "true" : "false");
    Q_EMIT checkFolderFinished(result);
}

QString Workspace::cloudPath(const QString& name) const
{
    // Folder "Team" and name "a.png" give "/Team/a.png". An empty folder gives "//a.png", which
    // resolve() reads as "a.png" directly in the synced folder.
    return QStringLiteral("/%1/%2").arg(m_CloudFolder, name);
}

QString Workspace::uploadableLocalPath(const QString& urlText) const
{
    if (!urlText.startsWith(kFilePrefix))
        return QString();
    const QString canonical = QFileInfo(urlText.mid(kFilePrefix.size())).canonicalFilePath();
    const QString root = QFileInfo(m_folders.content).canonicalFilePath();
    // The file must be a regular file strictly below the content folder; the folder itself does
    // not qualify.
    if (canonical.isEmpty() || root.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')) ||
        !QFileInfo(canonical).isFile())
        return QString();
    return canonical;
}

void Workspace::uploadOwn(const QString& urlText, const char* missingTrace)
{
    const QString name = WorkspaceFile::fileNameOf(urlText);
    if (!WorkspaceFile::isSafeFileName(name)) {
        APPLOG_WARN() << "[Controller::syncToCloud] refused name" << name;
        return;
    }
    const QString uploadPath = cloudPath(name);
    const QString local = uploadableLocalPath(urlText);
    if (local.isEmpty()) {
        // A file that exists outside the content folder is warned about, while a missing one is
        // only traced with its cloud path.
        if (QFileInfo::exists(urlText.mid(kFilePrefix.size())))
            APPLOG_WARN() << "[Controller::syncToCloud] not in the workspace content folder:" << urlText;
        else
            APPLOG_DEBUG() << missingTrace << uploadPath;
        return;
    }
    m_service->uploadFile(local, uploadPath);
}

void Workspace::syncToCloud()
{
    APPLOG_DEBUG() << "[Controller::syncToCloud], m_CloudFolder = " << m_CloudFolder;
    const QString path = getWorkSpaceFileUrl().toLocalFile();
    // The workspace file goes first; if it fails, no item file is sent and cloudSyncDone is not
    // emitted.
    if (!m_service->uploadFile(path, cloudPath(kWorkspaceName))) {
        APPLOG_DEBUG() << "[Controller::syncToCloud], upload error";
        return;
    }
    const QJsonArray list = getWorkSpaceContentList(path);
    // Without a uuid only the workspace file is uploaded.
    if (!m_uuid.isEmpty()) {
        for (const QJsonValue& item : list) {
            if (WorkspaceFile::itemText(item, QStringLiteral("Uuid")) != m_uuid)
                continue;
            const QString thumbnail = WorkspaceFile::itemText(item, QStringLiteral("Thumbnail"));
            const QString fileUrl = WorkspaceFile::itemText(item, QStringLiteral("FileUrl"));
            uploadOwn(thumbnail, "local thumbnail NOT exist! uploadPath = ");
            // A thumbnail and file URL that are the same are uploaded once.
            if (fileUrl != thumbnail)
                uploadOwn(fileUrl, "local fileUrl NOT exist! uploadPath = ");
        }
    }
    Q_EMIT cloudSyncDone();
    APPLOG_DEBUG() << "[Controller::syncToCloud] Done!";
}

void Workspace::fetchOther(const QString& urlText, const char* existTrace)
{
    const QString name = WorkspaceFile::fileNameOf(urlText);
    if (!WorkspaceFile::isSafeFileName(name)) {
        APPLOG_WARN() << "[Controller::syncFromCloud] refused name" << name;
        return;
    }
    // Cache files are named by file name alone, so items from different folders with the same name
    // share one cache file.
    const QString local = QStringLiteral("%1/%2").arg(m_folders.cache, name);
    // An existing cache file, or any link including a dangling one, is left alone and never
    // refreshed from the cloud.
    if (QFileInfo::exists(local) || QFileInfo(local).isSymLink()) {
        APPLOG_DEBUG() << existTrace;
        return;
    }
    m_service->downloadFile(cloudPath(name), local);
}

void Workspace::syncFromCloud()
{
    APPLOG_DEBUG() << "[Controller::syncFromCloud], m_CloudFolder = " << m_CloudFolder;
    QDir().mkpath(m_folders.download);
    const QString copy = m_folders.download + QLatin1Char('/') + kWorkspaceName;
    // The cloud workspace is downloaded into the download folder, not straight over the local
    // file.
    if (!m_service->downloadFile(cloudPath(kWorkspaceName), copy)) {
        APPLOG_DEBUG() << "[Controller::syncFromCloud], download error";
        return;
    }
    QByteArray bytes;
    // These bytes are kept to replace the local workspace once the item files have been fetched; a
    // failed read ends the sync without the signal.
    if (!readFile(copy, bytes))
        return;

    // The item list comes from the downloaded copy, not from the local workspace.
    const QJsonArray list = getWorkSpaceContentList(copy);
    QDir().mkpath(m_folders.cache);
    for (const QJsonValue& item : list) {
        // This instance's own items are skipped; with an empty uuid, every item is fetched.
        if (WorkspaceFile::itemText(item, QStringLiteral("Uuid")) == m_uuid && !m_uuid.isEmpty())
            continue;
        const QString thumbnail = WorkspaceFile::itemText(item, QStringLiteral("Thumbnail"));
        const QString fileUrl = WorkspaceFile::itemText(item, QStringLiteral("FileUrl"));
        fetchOther(thumbnail, "thumbnail exist, do nothing");
        if (fileUrl != thumbnail)
            fetchOther(fileUrl, "fileUrl exist, do nothing");
    }

    // The downloaded bytes replace the local workspace as they are.
    if (!bytes.isEmpty())
        writeWorkspace(bytes);
    // Failed item downloads do not stop the loop or this signal, since their results are not
    // checked.
    Q_EMIT cloudSyncDone();
    APPLOG_DEBUG() << "[Controller::syncFromCloud] Done!";
}
