#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QQmlContext;

// File access for the window: import and export of the favourites file,
// whole-file writes and reads for the automatic-test window, and keeping a
// document the desktop opened with the application.
class FileProxy : public QObject
{
    Q_OBJECT
public:
    // Publishes itself as "fileProxy" when a context is given. An empty
    // favourites path means the data folder's "favorite.xml".
    explicit FileProxy(QQmlContext* context = nullptr, QString favoritesPath = QString(),
                       QString documentFolder = QString());

    Q_INVOKABLE bool importFavoriteXML(QString sourceFile);
    Q_INVOKABLE bool exportFavoriteXML(QString destinationFile);
    Q_INVOKABLE bool saveFile(QByteArray sourceData, int sourceDataLength, QString destinationFile, QString identifier);
    Q_INVOKABLE QString getFile(QString sourceFile);
    Q_INVOKABLE QString getDocumentPath();

    // The target is written aside and renamed over the old one only after the
    // whole source was read, so a failed copy leaves the target as it was.
    static bool replaceWithCopy(const QString& source, const QString& target);

Q_SIGNALS:
    void fileSaved(QString filepath, QString identifier);

public Q_SLOTS:
    void onSaveFile(QString fullFileName);

private:
    QString m_favoritesPath;
    QString m_documentFolder;
};
