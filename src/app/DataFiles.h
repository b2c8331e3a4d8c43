#pragma once

#include <QString>
#include <QUrl>

// The favourites file "favorite.xml" and the typed-address history
// "history.xml" in the application's data folder, and the conversion of both
// from the formats of older releases.
class DataFiles
{
public:
    // An empty folder means the platform's per-application data folder.
    explicit DataFiles(QString dataFolder = QString());

    QString dataFolder() const { return m_dataFolder; }
    // The data folder's favourites file, which import, export and the format
    // conversion always use.
    QString favoritesPath() const;

    // When running from a removable token, a "favorite.xml" at the root of
    // the working directory's volume wins.
    QUrl getFavoritesFileUrl(bool runsFromToken) const;
    QUrl getAutoCompletionHistoryUrl() const;

    void addFavoriteDevice(const QString& name, const QString& ip, bool runsFromToken = false) const;
    void removeFavoriteDevice(const QString& name, const QString& ip, bool runsFromToken = false) const;
    void updateAutoCompletionHistory(const QString& keyword) const;

    // An older-format favourites file in the data folder moves to
    // "favorite_backup.xml" and its entries come back in the current format.
    void transferFavoriteFormat() const;
    void migrateFavorites(const QString& path) const;
    void migrateAutoCompletionHistory(const QString& path) const;

private:
    void ensureFolder() const;

    QString m_dataFolder;
};
