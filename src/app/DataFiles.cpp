/*
 * Keeps the favourites and the typed-address history as XML files under one data folder, and
 * converts older favourites files to the current layout. Each add or remove builds a small element
 * and hands it, with the file's URL, to XmlHandler, which does the file work. The URL getters
 * create the folder when it is missing. The favourites getter may instead point at a file on the
 * working volume. Conversion first renames an old favourites file aside and then replays its
 * entries through addFavoriteDevice.
 */
#include "app/DataFiles.h"

#include "app/AppLog.h"
#include "app/XmlHandler.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>

namespace
{
const QString kProductType = QStringLiteral("Veylis");

// Builds a Device element with Name, IP and Type children, in that order. The document only serves
// as a factory, so callers pass a throwaway one and use the element detached.
QDomElement favoriteElement(QDomDocument& document, const QString& name, const QString& ip)
{
    QDomElement device = document.createElement(QStringLiteral("Device"));
    const std::pair<QString, QString> children[] = {
        {QStringLiteral("Name"), name}, {QStringLiteral("IP"), ip}, {QStringLiteral("Type"), kProductType}};
    for (const auto& child : children) {
        QDomElement element = document.createElement(child.first);
        element.appendChild(document.createTextNode(child.second));
        device.appendChild(element);
    }
    return device;
}

bool readDocument(const QString& path, QDomDocument& document)
{
    QFile file(path);
    // Returns false both when the file cannot be opened and when its content is not well-formed
    // XML; the two cases are not told apart.
    return file.open(QIODevice::ReadOnly) && document.setContent(&file);
}
} // namespace

DataFiles::DataFiles(QString dataFolder) : m_dataFolder(std::move(dataFolder))
{
    // If the platform lists no data location, the folder stays empty.
    if (m_dataFolder.isEmpty()) {
        const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
        m_dataFolder = locations.isEmpty() ? QString() : locations.first();
    }
}

QString DataFiles::favoritesPath() const
{
    return m_dataFolder + QStringLiteral("/favorite.xml");
}

void DataFiles::ensureFolder() const
{
    QDir folder(m_dataFolder);
    if (!folder.exists()) {
        // mkpath also makes missing parent folders; a failure is only logged, and callers go on
        // with the path.
        const bool made = QDir().mkpath(m_dataFolder);
        APPLOG_DEBUG() << "Create path " << m_dataFolder << " result = " << (made ? "true" : "false");
    }
}

QUrl DataFiles::getFavoritesFileUrl(bool runsFromToken) const
{
    if (runsFromToken) {
        // This is the root of the volume that holds the working directory: working in
        // /media/token/app gives /media/token/favorite.xml.
        const QString onVolume =
            QDir(QStorageInfo(QDir::currentPath()).rootPath()).filePath(QStringLiteral("favorite.xml"));
        // Without such a file, the data folder's copy is used, just as when not running from a
        // token.
        if (QFile::exists(onVolume))
            return QUrl::fromLocalFile(onVolume);
    }
    ensureFolder();
    return QUrl::fromLocalFile(QStringLiteral("%1/%2").arg(m_dataFolder, QStringLiteral("favorite.xml")));
}

QUrl DataFiles::getAutoCompletionHistoryUrl() const
{
    ensureFolder();
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("%1/%2").arg(m_dataFolder, QStringLiteral("history.xml")));
    APPLOG_DEBUG() << "[Controller::getAutoCompletionHistoryUrl] docFile = " << url.toString();
    return url;
}

void DataFiles::addFavoriteDevice(const QString& name, const QString& ip, bool runsFromToken) const
{
    QDomDocument document;
    XmlHandler(getFavoritesFileUrl(runsFromToken))
        .addNode(QStringLiteral("Favorites"), favoriteElement(document, name, ip));
}

void DataFiles::removeFavoriteDevice(const QString& name, const QString& ip, bool runsFromToken) const
{
    // The element is built exactly as addFavoriteDevice builds it, Type included, so the element
    // removed has the shape of the one added.
    QDomDocument document;
    XmlHandler(getFavoritesFileUrl(runsFromToken)).removeNode(favoriteElement(document, name, ip));
}

void DataFiles::updateAutoCompletionHistory(const QString& keyword) const
{
    if (keyword.isEmpty())
        return;
    QDomDocument document;
    QDomElement item = document.createElement(QStringLiteral("Item"));
    item.appendChild(document.createTextNode(keyword));
    XmlHandler(getAutoCompletionHistoryUrl()).addNode(QStringLiteral("Devices"), item);
}

void DataFiles::transferFavoriteFormat() const
{
    APPLOG_DEBUG() << "[Controller::transferFavoriteFormat]";
    const QString base = m_dataFolder + QStringLiteral("/favorite");
    const QString current = base + QStringLiteral(".xml");
    const QString backup = base + QStringLiteral("_backup.xml");
    QDomDocument document;
    // Only a file that parses and lacks the current root is an older one;
    // an unreadable or empty file is left as it is.
    if (!readDocument(current, document))
        return;
    if (!document.elementsByTagName(QStringLiteral("Favorites")).isEmpty())
        return;
    // A leftover backup is removed first because QFile::rename does not overwrite an existing
    // target; if the rename still fails, the current file stays and nothing is converted.
    QFile::remove(backup);
    if (!QFile::rename(current, backup))
        return;
    // With the current path now free, each old entry is re-added to favorite.xml in the data
    // folder.
    migrateFavorites(backup);
}

void DataFiles::migrateFavorites(const QString& path) const
{
    QDomDocument document;
    if (!readDocument(path, document))
        return;
    const QDomNodeList devices = document.elementsByTagName(QStringLiteral("Device"));
    for (int i = 0; i < devices.size(); ++i) {
        QString name;
        QString ip;
        // A Device that lacks a Device_name or IP child is still added, with that value empty.
        for (QDomElement child = devices.at(i).firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("Device_name"))
                name = child.text();
            else if (child.tagName() == QLatin1String("IP"))
                ip = child.text();
        }
        // The default runsFromToken is false, so converted entries go to the data folder's file
        // and never to a token's.
        addFavoriteDevice(name, ip);
    }
}

void DataFiles::migrateAutoCompletionHistory(const QString& path) const
{
    QDomDocument document;
    if (!readDocument(path, document))
        return;
    const QDomNodeList entries = document.elementsByTagName(QStringLiteral("ssidname"));
    for (int i = 0; i < entries.size(); ++i)
        updateAutoCompletionHistory(entries.at(i).toElement().text());
}
