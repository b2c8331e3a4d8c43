#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class DropboxService;

// The workspace file "WorkSpace.json" in the data folder and its
// synchronisation with one folder of the cloud storage: each installation
// uploads the files of its own items and fetches those of the others.
// The Controller forwards its workspace invokables and signals here.
// Lives on the GUI thread; only the folder checks run on a thread of its own.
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
    // Lets the folder checks already asked for finish: they use the service.
    ~Workspace() override;

    // This installation's "Uuid" setting (braced UUID text).
    void setInstallationUuid(const QString& uuid) { m_uuid = uuid; }
    const Folders& folders() const { return m_folders; }
    const QString& cloudFolder() const { return m_CloudFolder; }

    QVariant getWorkSpaceJSONString();
    bool saveWorkSpaceJSONString(QString jsonString);
    QString getWorkSpaceCacheFileUrl(QUrl oriUrl);
    // Answers once through checkFolderFinished; a check started before the
    // previous one answered replaces it (only the newest folder is answered).
    void checkFolderExist(QString folder, bool isCreate);
    void syncFromCloud();
    void syncToCloud();
    QString getCurrentTimeStamp();

    QUrl getWorkSpaceFileUrl();
    QDateTime getWorkSpaceTimeStamp(QString path);
    QJsonArray getWorkSpaceContentList(QString path);

public Q_SLOTS:
    // Window thread: the check thread posts this once it has handed an answer over.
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

    struct FolderCheck
    {
        QString folder;
        bool isCreate;
        quint64 serial;
    };
    void runFolderChecks();

    // The check thread takes its work from m_checks and hands its answers
    // back under m_checkLock. Serials: started and reported belong to the
    // window thread, answered is the newest check whose answer is in
    // m_checkExists.
    std::mutex m_checkLock;
    std::condition_variable m_checkWake;
    std::deque<FolderCheck> m_checks; // oldest first: one at a time, in order
    bool m_checkStop = false;
    quint64 m_checkStarted = 0;
    quint64 m_checkAnswered = 0;
    quint64 m_checkReported = 0;
    bool m_checkExists = false;
    std::thread m_checkThread; // started by the first check
};
