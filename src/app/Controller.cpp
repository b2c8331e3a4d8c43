#include "app/Controller.h"

#include "app/AppLog.h"
#include "app/SettingsMigration.h"
#include "app/mail/LogReportMail.h"
#include "app/mail/MailSettings.h"
#include "app/workspace/DropboxService.h"
#include "app/workspace/Workspace.h"

#include "common/SecretMask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QStandardPaths>
#include <QUuid>

#include <cstring>

Controller::Controller(QQmlContext* context, bool autoTesting, const Paths& paths)
    : QObject(context), m_autoTesting(autoTesting), m_paths(paths),
      m_settings(std::make_unique<SettingsStore>(paths.settingsFile, paths.companionCodeFile)),
      m_dataFiles(paths.dataFolder), m_hotkeys(*m_settings),
      m_mailPassword(paths.companionCodeFile.isEmpty()
                         ? QString()
                         : QFileInfo(paths.companionCodeFile).absolutePath() + QStringLiteral("/mail-password"))
{
    migrateAllConfiguration();
    m_uuid = m_settings->value(QStringLiteral("Uuid")).toString();
    if (m_uuid.isEmpty())
    {
        m_uuid = QUuid::createUuid().toString();
        m_settings->setValue(QStringLiteral("Uuid"), m_uuid);
    }
    m_dropbox = new DropboxService(m_settings->value(DropboxService::kSyncFolderKey).toString());
    Workspace::Folders folders = Workspace::Folders::standard();
    if (!paths.dataFolder.isEmpty())
    {
        folders.data = paths.dataFolder;
        folders.content = paths.dataFolder + QStringLiteral("/WorkSpaceFiles");
        folders.download = paths.dataFolder + QStringLiteral("/CloudDownload");
    }
    m_workspace = new Workspace(m_dropbox, folders, this);
    m_workspace->setInstallationUuid(m_uuid);
    // A child after the workspace, so it goes after it: a running folder check uses it.
    m_dropbox->setParent(this);
    connect(m_workspace, &Workspace::checkFolderFinished, this, &Controller::checkFolderFinished);
    connect(m_workspace, &Workspace::cloudSyncDone, this, &Controller::cloudSyncDone);
    if (context)
    {
        context->setContextProperty(QStringLiteral("ctrl"), this);
        context->setContextProperty(QStringLiteral("dropbox"), m_dropbox);
    }
}

Controller::~Controller() = default;

void Controller::migrateAllConfiguration()
{
    SettingsMigration(*m_settings, m_dataFiles, m_paths.configFolder, m_paths.genericDataFolder)
        .migrateAllConfiguration();
}

QVariant Controller::getSettingsValue(QString key)
{
    // The mail password never comes back in the clear.
    if (key == MailSettings::kPasswordKey)
        return m_mailPassword.password().isEmpty() ? QVariant() : QVariant(SecretMask::mask(QStringLiteral("x")));
    return m_settings->value(key);
}

void Controller::setSettingsValue(QString key, QVariant value)
{
    if (key == MailSettings::kPasswordKey)
    {
        m_mailPassword.setPassword(value.toString());
        return;
    }
    m_settings->setValue(key, value);
    if (key == DropboxService::kSyncFolderKey)
        m_dropbox->setSyncFolder(value.toString());
}

int Controller::caculateCharArraySize(QString srcString)
{
    const QByteArray utf8 = srcString.toUtf8();
    char buffer[100] = {};
    std::memcpy(buffer, utf8.constData(), std::min<size_t>(99, size_t(utf8.size())));
    return int(strnlen(buffer, sizeof(buffer)));
}

QString Controller::getLogPath()
{
    // A per-user folder, never a shared temporary one.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/log.dat");
}

QString Controller::getHotkeyValue(QString name)
{
    return m_hotkeys.getHotkeyValue(name);
}

QString Controller::transformHotkeyValue(QString name)
{
    return HotkeyConfig::transformHotkeyValue(name);
}

void Controller::setHotkey(int index, QString hotkeyValue, bool)
{
    m_hotkeys.setHotkey(index, hotkeyValue);
}

void Controller::setHotkey(int index, QString hotkeyValue)
{
    m_hotkeys.setHotkey(index, hotkeyValue);
}

void Controller::updateHotkey(int indexNew, int indexOld, QString hotkeyValue)
{
    m_hotkeys.updateHotkey(indexNew, indexOld, hotkeyValue);
}

void Controller::confirmHotkey()
{
    m_hotkeys.confirmHotkey();
    Q_EMIT reloadHotkey();
}

void Controller::resetHotkey()
{
    m_hotkeys.resetHotkey();
}

void Controller::refreshHotkeyItems()
{
    Q_EMIT requestRefreshItems();
}

QUrl Controller::getFavoritesFileUrl()
{
    return m_dataFiles.getFavoritesFileUrl(false);
}

void Controller::addFavoriteDevice(QString name, QString IP)
{
    m_dataFiles.addFavoriteDevice(name, IP);
}

void Controller::removeFavoriteDevice(QString name, QString IP)
{
    m_dataFiles.removeFavoriteDevice(name, IP);
}

void Controller::transferFavoriteFormat()
{
    m_dataFiles.transferFavoriteFormat();
}

QUrl Controller::getAutoCompletionHistoryUrl()
{
    return m_dataFiles.getAutoCompletionHistoryUrl();
}

void Controller::updateAutoCompletionHistory(QString keyword)
{
    m_dataFiles.updateAutoCompletionHistory(keyword);
}

void Controller::onRecvDataFromIPC(QByteArray data)
{
    APPLOG_DEBUG() << "void Controller::onRecvDataFromIPC(QByteArray)";
    CommandLineRecord record;
    if (!CommandLineRecord::fromBytes(data, record))
    {
        APPLOG_WARN() << "[Controller::onRecvDataFromIPC] dropped a message of" << data.size() << "bytes";
        return;
    }
    if (m_autoTesting)
        return;
    onRecvCommandLine(record);
}

void Controller::onRecvCommandLine(const CommandLineRecord& record)
{
    APPLOG_DEBUG() << "void Controller::onRecvCommandLine(CCommandLineParser::SParserData)"
                   << " commandType:" << record.commandType << " IP:" << QString::fromUtf8(record.ip)
                   << " Username:" << QString::fromUtf8(record.userName)
                   << " LoginCode:" << SecretMask::mask(QString::fromUtf8(record.loginCode))
                   << " Filepath:" << QString::fromUtf8(record.filePath)
                   << " FunctionOption:" << record.functionOptions;
    switch (record.commandType)
    {
    case CommandLineRecord::DISCONNECT_ALL:
        QCoreApplication::quit();
        break;
    default:
        break;
    }
}

void Controller::onRecvAutoTestingCommandLine(const CommandLineRecord&)
{
}

bool Controller::sendLogByEmail()
{
    const MailSettings settings = MailSettings::read([this](const QString& key) {
        return key == MailSettings::kPasswordKey ? QVariant(m_mailPassword.password()) : m_settings->value(key);
    });
    return LogReportMail(settings, getLogPath()).send();
}

QVariant Controller::getWorkSpaceJSONString()
{
    return m_workspace->getWorkSpaceJSONString();
}

bool Controller::saveWorkSpaceJSONString(QString jsonString)
{
    return m_workspace->saveWorkSpaceJSONString(jsonString);
}

QString Controller::getWorkSpaceCacheFileUrl(QUrl oriUrl)
{
    return m_workspace->getWorkSpaceCacheFileUrl(oriUrl);
}

void Controller::checkFolderExist(QString folder, bool isCreate)
{
    m_workspace->checkFolderExist(folder, isCreate);
}

void Controller::syncFromCloud()
{
    m_workspace->syncFromCloud();
}

void Controller::syncToCloud()
{
    m_workspace->syncToCloud();
}

QString Controller::getCurrentTimeStamp()
{
    return m_workspace->getCurrentTimeStamp();
}

QUrl Controller::getWorkSpaceFileUrl()
{
    return m_workspace->getWorkSpaceFileUrl();
}

QDateTime Controller::getWorkSpaceTimeStamp(QString path)
{
    return m_workspace->getWorkSpaceTimeStamp(path);
}

QJsonArray Controller::getWorkSpaceContentList(QString path)
{
    return m_workspace->getWorkSpaceContentList(path);
}
