#include "app/Controller.h"

#include "app/AppLog.h"
#include "app/SettingsMigration.h"

#include "common/SecretMask.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QStandardPaths>
#include <QUuid>

#include <cstring>

Controller::Controller(QQmlContext* context, bool autoTesting, const Paths& paths)
    : QObject(context), m_autoTesting(autoTesting), m_paths(paths),
      m_settings(std::make_unique<SettingsStore>(paths.settingsFile, paths.companionCodeFile)),
      m_dataFiles(paths.dataFolder), m_hotkeys(*m_settings)
{
    migrateAllConfiguration();
    m_uuid = m_settings->value(QStringLiteral("Uuid")).toString();
    if (m_uuid.isEmpty())
    {
        m_uuid = QUuid::createUuid().toString();
        m_settings->setValue(QStringLiteral("Uuid"), m_uuid);
    }
    if (context)
        context->setContextProperty(QStringLiteral("ctrl"), this);
}

Controller::~Controller() = default;

void Controller::migrateAllConfiguration()
{
    SettingsMigration(*m_settings, m_dataFiles, m_paths.configFolder, m_paths.genericDataFolder)
        .migrateAllConfiguration();
}

QVariant Controller::getSettingsValue(QString key)
{
    return m_settings->value(key);
}

void Controller::setSettingsValue(QString key, QVariant value)
{
    m_settings->setValue(key, value);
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
