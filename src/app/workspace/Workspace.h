#pragma once

#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

class DropboxService;

// The workspace file "WorkSpace.json" in the data folder and its
// synchronisation with one folder of the cloud storage: each installation
// uploads the files of its own items and fetches those of the others.
// The Controller forwards its workspace invokables and signals here.
// Lives on the GUI thread; only the folder check runs on the thread pool.
//
// Safety: own files are uploaded only from the content folder
// (<data>/WorkSpaceFiles), checked after resolving links, so an item that
// arrived from the cloud can name nothing else; names from the cloud that
// are empty, ".", ".." or hold a separator are never used.
class Workspace : public QObject
{
    Q_OBJECT
public:
    struct Folders
    {
        QString data; // holds WorkSpace.json
        QString content; // own files that may be uploaded
        QString cache; // flat copies of other installations' files
        QString download; // per-user place of the downloaded WorkSpace.json
        // The platform's per-user locations.
        static Folders standard();
    };

    Workspace(DropboxService* service, Folders folders, QObject* parent = nullptr);
    // Waits for a running folder check, which uses the service.
    ~Workspace() override;

    // This installation's "Uuid" setting (braced UUID text).
    void setInstallationUuid(const QString& uuid) { m_uuid = uuid; }
    const Folders& folders() const { return m_folders; }
    const QString& cloudFolder() const { return m_CloudFolder; }

    QVariant getWorkSpaceJSONString();
    bool saveWorkSpaceJSONString(QString jsonString);
    QString getWorkSpaceCacheFileUrl(QUrl oriUrl);
    void checkFolderExist(QString folder, bool isCreate);
    void syncFromCloud();
    void syncToCloud();
    QString getCurrentTimeStamp();

    QUrl getWorkSpaceFileUrl();
    QDateTime getWorkSpaceTimeStamp(QString path);
    QJsonArray getWorkSpaceContentList(QString path);

public Q_SLOTS:
    void onCheckFolderExist();

Q_SIGNALS:
    void checkFolderFinished(bool isExist);
    void cloudSyncDone();

private:
    bool readFile(const QString& path, QByteArray& bytes) const;
    bool writeWorkspace(const QByteArray& bytes);
    QString uploadableLocalPath(const QString& urlText) const;
    void uploadOwn(const QString& urlText, const char* missingTrace);
    void fetchOther(const QString& urlText, const char* existTrace);
    QString cloudPath(const QString& name) const;

    DropboxService* m_service;
    Folders m_folders;
    QString m_uuid;
    QString m_CloudFolder;
    QFutureWatcher<bool> m_watcher;
};
