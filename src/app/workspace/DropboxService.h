#pragma once

#include <QObject>
#include <QString>

#include <mutex>

// The cloud storage: a folder that the desktop's own sync client carries to
// the account (chosen in the settings). Cloud paths such as "/Team/a.png"
// name files below that folder; a path that would leave it is refused.
// Every operation blocks until the copy is complete.
class DropboxService : public QObject
{
    Q_OBJECT
public:
    static const QString kSyncFolderKey; // settings key "CLOUD_SYNC_FOLDER"

    // An empty folder leaves the service unusable until setSyncFolder().
    explicit DropboxService(const QString& syncFolder = QString());

    // Any thread: a folder check runs on a pool thread while the window
    // thread may change the setting.
    void setSyncFolder(const QString& folder);
    QString syncFolder() const;

    // True when "/" + folder existed; creates it when it did not and
    // isCreate is true (the answer stays false then).
    bool checkFolderExist(QString folder, bool isCreate);
    bool createFolder(QString name);
    // The local target is touched only once the cloud file has opened, and
    // replaced whole (never left half written).
    bool downloadFile(QString path, QString saveTo);
    bool uploadFile(QString localPath, QString cloudPath);

public Q_SLOTS:
    void onErrorOccurred(int errorcode, QString errormessage);

private:
    // The local path of a cloud path, or empty when it is malformed or
    // leaves the synced folder (also through a link).
    QString resolve(const QString& cloudPath) const;
    bool usable(const char* operation) const;

    mutable std::mutex m_rootLock;
    QString m_root; // canonical, empty when unusable; under m_rootLock
};
