/*
 * Gives QML plain file operations: copying the favourites file in or out, writing a byte payload
 * whole, reading a text file, and copying an opened document into the documents folder. Copies of
 * the favourites file go through replaceWithCopy, which reads the source fully before a QSaveFile
 * commit replaces the target. When the constructor gets empty paths, they default to the data
 * folder's favourites file and the platform's documents folder.
 */
#include "app/FileProxy.h"

#include "app/AppLog.h"
#include "app/DataFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

// The context becomes the parent, so the proxy lives as long as that context.
FileProxy::FileProxy(QQmlContext* context, QString favoritesPath, QString documentFolder)
    : QObject(context), m_favoritesPath(std::move(favoritesPath)), m_documentFolder(std::move(documentFolder))
{
    APPLOG_DEBUG() << "FileProxy::FileProxy(QQmlContext *)";
    if (m_favoritesPath.isEmpty())
        m_favoritesPath = DataFiles().favoritesPath();
    if (context)
        context->setContextProperty(QStringLiteral("fileProxy"), this);
}

bool FileProxy::replaceWithCopy(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(content) != content.size()) {
        // A short write cancels, so the partial temporary file is discarded and the old target
        // stays.
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool FileProxy::importFavoriteXML(QString sourceFile)
{
    return replaceWithCopy(sourceFile, m_favoritesPath);
}

bool FileProxy::exportFavoriteXML(QString destinationFile)
{
    return replaceWithCopy(m_favoritesPath, destinationFile);
}

bool FileProxy::saveFile(QByteArray sourceData, int, QString destinationFile, QString identifier)
{
    APPLOG_DEBUG() << "bool FileProxy::saveFile(const QByteArray &, int, QString, QString)"
                   << " Will save file to " << destinationFile;
    QSaveFile file(destinationFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 written = file.write(sourceData);
    // Nothing written counts as failure, so an empty payload returns false and fileSaved is not
    // emitted.
    if (!file.commit() || written <= 0)
        return false;
    Q_EMIT fileSaved(destinationFile, identifier);
    return true;
}

QString FileProxy::getFile(QString sourceFile)
{
    QFile file(sourceFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    QString result;
    QString line;
    // Each line is appended after a newline, since readLineInto strips the line endings from what
    // it reads.
    while (stream.readLineInto(&line))
        result += QLatin1Char('\n') + line;
    return result;
}

QString FileProxy::getDocumentPath()
{
    APPLOG_DEBUG() << "QString FileProxy::getDocumentPath()";
    if (!m_documentFolder.isEmpty())
        return m_documentFolder;
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return locations.isEmpty() ? QString() : locations.first();
}

void FileProxy::onSaveFile(QString fullFileName)
{
    APPLOG_DEBUG() << "void FileProxy::onSaveFile(QString)"
                   << "FileProxy::onSaveFile call :" << fullFileName;
    const QString target = getDocumentPath() + QLatin1Char('/') + QFileInfo(fullFileName).fileName();
    // QFile::copy does not overwrite, so a file of the same name already in the documents folder
    // makes the copy fail; the result is only logged.
    const bool copied = QFile::copy(fullFileName, target);
    APPLOG_DEBUG() << "void FileProxy::onSaveFile(QString)"
                   << " Copy File result :" << (copied ? "Yes" : "No") << " From: " << fullFileName << "To: " << target;
}
