#include "app/CompanionCodeStore.h"

#include "app/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

CompanionCodeStore::CompanionCodeStore(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        m_path = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/companion-code");
}

bool CompanionCodeStore::isValidCode(const QString& code)
{
    static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    return fourDigits.match(code).hasMatch();
}

QString CompanionCodeStore::code() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString stored = QString::fromLatin1(file.read(16)).trimmed();
    return isValidCode(stored) ? stored : QString();
}

bool CompanionCodeStore::setCode(const QString& code)
{
    if (code.isEmpty())
    {
        QFile::remove(m_path);
        return true;
    }
    if (!isValidCode(code))
    {
        APPLOG_WARN() << "[CompanionCodeStore] refused a code that is not four digits";
        return false;
    }
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file is owner-only before the code is written to it.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
    {
        file.cancelWriting();
        return false;
    }
    file.write(code.toLatin1());
    return file.commit();
}
