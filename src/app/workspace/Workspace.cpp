#include "app/workspace/Workspace.h"

#include "app/workspace/DropboxService.h"
#include "app/workspace/WorkspaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>
#include <QDeadlineTimer>
#include <QThread>
#include <QtDebug>

namespace {

const QString kWorkspaceName = QStringLiteral("WorkSpace.json");
const QString kFilePrefix = QStringLiteral("file://");

QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList all = QStandardPaths::standardLocations(location);
    return all.isEmpty() ? QStandardPaths::writableLocation(location) : all.first();
}

} // namespace

Workspace::Folders Workspace::Folders::standard()
{
    Folders f;
    f.data = firstLocation(QStandardPaths::AppDataLocation);
    f.content = f.data + QStringLiteral("/WorkSpaceFiles");
    f.cache = firstLocation(QStandardPaths::CacheLocation);
    f.download = f.data + QStringLiteral("/CloudDownload");
    return f;
}

Workspace::Workspace(DropboxService* service, Folders folders, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_folders(std::move(folders))
{
    // Once: every finished check answers exactly once.
    connect(&m_watcher, &QFutureWatcher<bool>::finished, this, &Workspace::onCheckFolderExist);
}

Workspace::~Workspace()
{
    m_watcher.waitForFinished();
}

QUrl Workspace::getWorkSpaceFileUrl()
{
    QDir dir(m_folders.data);
    if (!dir.exists()) {
        const bool made = dir.mkpath(QStringLiteral("."));
        qDebug() << "Create path " << m_folders.data << " result = " << (made ? "true" : "false");
    }
    const QString path = m_folders.data + QLatin1Char('/') + kWorkspaceName;
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        const bool made = file.open(QIODevice::ReadWrite | QIODevice::Text);
        file.close();
        qDebug() << "Create file " << path << " result = " << (made ? "true" : "false");
    }
    return QUrl::fromLocalFile(path);
}

bool Workspace::readFile(const QString& path, QByteArray& bytes) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Couldn't open save file.";
        return false;
    }
    if (file.size() > WorkspaceFile::kMaxBytes) {
        qWarning() << "workspace file too large:" << path;
        bytes.clear();
        return true;
    }
    bytes = file.readAll();
    return true;
}

QVariant Workspace::getWorkSpaceJSONString()
{
    const QString path = getWorkSpaceFileUrl().toLocalFile();
    qDebug() << "[Controller::getWorkSpaceJSONString] path = " << path;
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
        qWarning() << "Couldn't open save file.";
        return false;
    }
    file.write(bytes);
    return file.commit();
}

bool Workspace::saveWorkSpaceJSONString(QString jsonString)
{
    if (jsonString.isEmpty())
        return false;
    qDebug() << "[Controller::saveWorkSpaceJSONString] path = " << getWorkSpaceFileUrl().toLocalFile();
    return writeWorkspace(jsonString.toUtf8());
}

QString Workspace::getWorkSpaceCacheFileUrl(QUrl oriUrl)
{
    if (oriUrl.isEmpty())
        return QString();
    qDebug() << "[Controller::getWorkSpaceCacheFileUrl] oriUrl = " << oriUrl;
    const QString name = oriUrl.fileName(QUrl::FullyDecoded);
    if (!WorkspaceFile::isSafeFileName(name)) {
        qWarning() << "[Controller::getWorkSpaceCacheFileUrl] refused name" << name;
        return QString();
    }
    const QUrl cacheFile = QUrl::fromLocalFile(m_folders.cache + QLatin1Char('/') + name);
    qDebug() << "[Controller::getWorkSpaceCacheFileUrl] cacheFile = " << cacheFile;
    return cacheFile.toString();
}

QString Workspace::getCurrentTimeStamp()
{
    qDebug() << "[Controller::getCurrentTimeStamp]";
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    qDebug() << "timestamp = " << stamp;
    return stamp;
}

QDateTime Workspace::getWorkSpaceTimeStamp(QString path)
{
    qDebug() << "[Controller::getWorkSpaceTimeStamp] filePath = " << path;
    QByteArray bytes;
    if (!readFile(path, bytes))
        return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QDateTime stamp = WorkspaceFile::timeStamp(WorkspaceFile::parse(bytes));
    qDebug() << "timestamp = " << stamp;
    return stamp;
}

QJsonArray Workspace::getWorkSpaceContentList(QString path)
{
    qDebug() << "[Controller::getWorkSpaceContentList] filePath = " << path;
    QByteArray bytes;
    if (!readFile(path, bytes))
        return QJsonArray();
    QString error;
    const QJsonDocument document = WorkspaceFile::parse(bytes, &error);
    if (document.isNull()) {
        qDebug() << error;
        return QJsonArray();
    }
    const QJsonArray list = WorkspaceFile::contentList(document);
    qDebug() << "contentList size:" << list.size();
    return list;
}

void Workspace::checkFolderExist(QString folder, bool isCreate)
{
    qDebug() << "[Controller::checkFolderExist], folder = " << folder;
    m_CloudFolder = folder;
    m_watcher.setFuture(QtConcurrent::run(m_service, &DropboxService::checkFolderExist, folder, isCreate));
}

bool Workspace::waitForFolderCheck(int msecs)
{
    QFuture<bool> future = m_watcher.future();
    QDeadlineTimer deadline(msecs);
    while (!future.isFinished()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

void Workspace::onCheckFolderExist()
{
    qDebug() << "[Controller::onCheckFolderExist]";
    const bool result = m_watcher.future().result();
    qDebug() << "result = " << (result ? "true" : "false");
    Q_EMIT checkFolderFinished(result);
}

QString Workspace::cloudPath(const QString& name) const
{
    return QStringLiteral("/%1/%2").arg(m_CloudFolder, name);
}

QString Workspace::uploadableLocalPath(const QString& urlText) const
{
    if (!urlText.startsWith(kFilePrefix))
        return QString();
    const QString canonical = QFileInfo(urlText.mid(kFilePrefix.size())).canonicalFilePath();
    const QString root = QFileInfo(m_folders.content).canonicalFilePath();
    if (canonical.isEmpty() || root.isEmpty() || !canonical.startsWith(root + QLatin1Char('/'))
        || !QFileInfo(canonical).isFile())
        return QString();
    return canonical;
}

void Workspace::uploadOwn(const QString& urlText, const char* missingTrace)
{
    const QString name = WorkspaceFile::fileNameOf(urlText);
    if (!WorkspaceFile::isSafeFileName(name)) {
        qWarning() << "[Controller::syncToCloud] refused name" << name;
        return;
    }
    const QString uploadPath = cloudPath(name);
    const QString local = uploadableLocalPath(urlText);
    if (local.isEmpty()) {
        if (QFileInfo::exists(urlText.mid(kFilePrefix.size())))
            qWarning() << "[Controller::syncToCloud] not in the workspace content folder:" << urlText;
        else
            qDebug() << missingTrace << uploadPath;
        return;
    }
    m_service->uploadFile(local, uploadPath);
}

void Workspace::syncToCloud()
{
    qDebug() << "[Controller::syncToCloud], m_CloudFolder = " << m_CloudFolder;
    const QString path = getWorkSpaceFileUrl().toLocalFile();
    if (!m_service->uploadFile(path, cloudPath(kWorkspaceName))) {
        qDebug() << "[Controller::syncToCloud], upload error";
        return;
    }
    const QJsonArray list = getWorkSpaceContentList(path);
    if (!m_uuid.isEmpty()) {
        for (const QJsonValue& item : list) {
            if (WorkspaceFile::itemText(item, QStringLiteral("Uuid")) != m_uuid)
                continue;
            const QString thumbnail = WorkspaceFile::itemText(item, QStringLiteral("Thumbnail"));
            const QString fileUrl = WorkspaceFile::itemText(item, QStringLiteral("FileUrl"));
            uploadOwn(thumbnail, "local thumbnail NOT exist! uploadPath = ");
            if (fileUrl != thumbnail)
                uploadOwn(fileUrl, "local fileUrl NOT exist! uploadPath = ");
        }
    }
    Q_EMIT cloudSyncDone();
    qDebug() << "[Controller::syncToCloud] Done!";
}

void Workspace::fetchOther(const QString& urlText, const char* existTrace)
{
    const QString name = WorkspaceFile::fileNameOf(urlText);
    if (!WorkspaceFile::isSafeFileName(name)) {
        qWarning() << "[Controller::syncFromCloud] refused name" << name;
        return;
    }
    const QString local = QStringLiteral("%1/%2").arg(m_folders.cache, name);
    if (QFileInfo::exists(local) || QFileInfo(local).isSymLink()) {
        qDebug() << existTrace;
        return;
    }
    m_service->downloadFile(cloudPath(name), local);
}

void Workspace::syncFromCloud()
{
    qDebug() << "[Controller::syncFromCloud], m_CloudFolder = " << m_CloudFolder;
    QDir().mkpath(m_folders.download);
    const QString copy = m_folders.download + QLatin1Char('/') + kWorkspaceName;
    if (!m_service->downloadFile(cloudPath(kWorkspaceName), copy)) {
        qDebug() << "[Controller::syncFromCloud], download error";
        return;
    }
    QByteArray bytes;
    if (!readFile(copy, bytes))
        return;

    const QJsonArray list = getWorkSpaceContentList(copy);
    QDir().mkpath(m_folders.cache);
    for (const QJsonValue& item : list) {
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
    Q_EMIT cloudSyncDone();
    qDebug() << "[Controller::syncFromCloud] Done!";
}
