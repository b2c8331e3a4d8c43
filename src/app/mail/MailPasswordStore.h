#pragma once

#include <QString>

// The password of the log-report mail account: kept out of the settings
// file and the log, in a file of its own that only the owner can read,
// replaced whole on every change.
class MailPasswordStore
{
public:
    // An empty path means the per-user configuration folder of the application.
    explicit MailPasswordStore(QString path = QString());

    QString password() const;
    // The empty text removes the stored password.
    bool setPassword(const QString& password);

    QString path() const { return m_path; }

private:
    QString m_path;
};
