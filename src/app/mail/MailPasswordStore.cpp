/*
 * Stores the mail password as UTF-8 in a single file. The file is read back whole and written
 * through a save file that is given owner-only permissions before any bytes go in.
 */
#include "app/mail/MailPasswordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace
{

// Far beyond any real password; a larger file is not ours.
constexpr qint64 kMaxPasswordBytes = 4096;

} // namespace

MailPasswordStore::MailPasswordStore(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        m_path = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/mail-password");
}

QString MailPasswordStore::password() const
{
    QFile file(m_path);
    // A missing file, an unreadable file or one over 4096 bytes all read as no password.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPasswordBytes)
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool MailPasswordStore::setPassword(const QString& password)
{
    // Clearing succeeds when the file is already gone or when removing it works.
    if (password.isEmpty())
        return !QFile::exists(m_path) || QFile::remove(m_path);
    const QFileInfo info(m_path);
    // The folder is created first, because a fresh configuration folder may not exist yet.
    QDir().mkpath(info.absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner-only before the secret is written.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        // Cancelling discards the temporary file, so the secret is never written without
        // owner-only permissions.
        file.cancelWriting();
        return false;
    }
    file.write(password.toUtf8());
    return file.commit();
}
