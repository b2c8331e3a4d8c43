#pragma once

#include "app/CommandLineRecord.h"
#include "app/DataFiles.h"
#include "app/HotkeyConfig.h"
#include "app/SettingsStore.h"
#include "app/mail/MailPasswordStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

class DropboxService;
class QQmlContext;
class Workspace;

// The one object through which the window reaches settings, hot keys, the
// data files and (through the command line) the running instance.
class Controller : public QObject
{
    Q_OBJECT
public:
    // Where the controller keeps its files; empty entries mean the platform's
    // per-user locations.
    struct Paths
    {
        QString settingsFile;
        QString companionCodeFile;
        QString dataFolder;
        QString configFolder;
        QString genericDataFolder;
    };

    explicit Controller(QQmlContext* context = nullptr, bool autoTesting = false, const Paths& paths = Paths());
    ~Controller() override;

    bool isAutoTesting() const { return m_autoTesting; }
    QString uuid() const { return m_uuid; }

    // Settings.
    Q_INVOKABLE QVariant getSettingsValue(QString key);
    Q_INVOKABLE void setSettingsValue(QString key, QVariant value);
    Q_INVOKABLE int caculateCharArraySize(QString srcString);
    Q_INVOKABLE QString getLogPath();

    // Hot keys.
    Q_INVOKABLE QString getHotkeyValue(QString name);
    Q_INVOKABLE QString transformHotkeyValue(QString name);
    Q_INVOKABLE void setHotkey(int index, QString hotkeyValue, bool regsiter);
    Q_INVOKABLE void setHotkey(int index, QString hotkeyValue);
    Q_INVOKABLE void updateHotkey(int indexNew, int indexOld, QString hotkeyValue);
    Q_INVOKABLE void confirmHotkey();
    Q_INVOKABLE void resetHotkey();
    Q_INVOKABLE void refreshHotkeyItems();

    // Favourites and history.
    Q_INVOKABLE QUrl getFavoritesFileUrl();
    Q_INVOKABLE void addFavoriteDevice(QString name, QString IP);
    Q_INVOKABLE void removeFavoriteDevice(QString name, QString IP);
    Q_INVOKABLE void transferFavoriteFormat();
    Q_INVOKABLE QUrl getAutoCompletionHistoryUrl();
    Q_INVOKABLE void updateAutoCompletionHistory(QString keyword);
    void migrateAllConfiguration();

    // Command lines, at start and handed over by a later start.
    void onRecvCommandLine(const CommandLineRecord& record);
    void onRecvAutoTestingCommandLine(const CommandLineRecord& record);

    // Log report: mails the log through the account in the settings.
    Q_INVOKABLE bool sendLogByEmail();

    // Workspace file and its cloud synchronisation (see Workspace).
    Q_INVOKABLE QVariant getWorkSpaceJSONString();
    Q_INVOKABLE bool saveWorkSpaceJSONString(QString jsonString);
    Q_INVOKABLE QString getWorkSpaceCacheFileUrl(QUrl oriUrl);
    Q_INVOKABLE void checkFolderExist(QString folder, bool isCreate);
    Q_INVOKABLE void syncFromCloud();
    Q_INVOKABLE void syncToCloud();
    Q_INVOKABLE QString getCurrentTimeStamp();
    QUrl getWorkSpaceFileUrl();
    QDateTime getWorkSpaceTimeStamp(QString path);
    QJsonArray getWorkSpaceContentList(QString path);
    Workspace* workspace() const { return m_workspace; }

Q_SIGNALS:
    void checkFolderFinished(bool isExist);
    void cloudSyncDone();
    void reloadHotkey();
    void requestRefreshItems();

public Q_SLOTS:
    void onRecvDataFromIPC(QByteArray data);

private:
    bool m_autoTesting;
    Paths m_paths;
    std::unique_ptr<SettingsStore> m_settings;
    DataFiles m_dataFiles;
    HotkeyConfig m_hotkeys;
    QString m_uuid;
    MailPasswordStore m_mailPassword;
    DropboxService* m_dropbox = nullptr;
    Workspace* m_workspace = nullptr;
};
