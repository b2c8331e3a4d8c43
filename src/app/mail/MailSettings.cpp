/*
 * Defines the settings keys of the log-report account and turns their values into a MailSettings,
 * filling in defaults for the port and the sender.
 */
#include "app/mail/MailSettings.h"

const QString MailSettings::kHostKey = QStringLiteral("LOG_MAIL_HOST");
const QString MailSettings::kPortKey = QStringLiteral("LOG_MAIL_PORT");
const QString MailSettings::kSecurityKey = QStringLiteral("LOG_MAIL_SECURITY");
const QString MailSettings::kUserKey = QStringLiteral("LOG_MAIL_USER");
const QString MailSettings::kPasswordKey = QStringLiteral("LOG_MAIL_PASSWORD");
const QString MailSettings::kFromKey = QStringLiteral("LOG_MAIL_FROM");
const QString MailSettings::kToKey = QStringLiteral("LOG_MAIL_TO");
const QString MailSettings::kCaFileKey = QStringLiteral("LOG_MAIL_CA_FILE");

bool MailSettings::isComplete() const
{
    // A port outside 1 to 65535, such as 0 or 70000, counts as incomplete, just like an empty
    // host, user, password or recipient.
    return !host.isEmpty() && port > 0 && port <= 65535 && !user.isEmpty() && !password.isEmpty() && !to.isEmpty();
}

MailSettings MailSettings::read(const std::function<QVariant(const QString&)>& value)
{
    MailSettings s;
    s.host = value(kHostKey).toString().trimmed();
    bool ok = false;
    const int port = value(kPortKey).toInt(&ok);
    // Only a value that does not convert, such as an absent key or "abc", falls back to 465. A
    // stored "0" is kept and later fails isComplete.
    s.port = ok ? port : 465;
    // Any security text other than "starttls", including "ssl" or a typo, means implicit TLS.
    s.startTls = value(kSecurityKey).toString().trimmed().compare(QStringLiteral("starttls"), Qt::CaseInsensitive) == 0;
    // User and password are not trimmed, so spaces in them are kept.
    s.user = value(kUserKey).toString();
    s.password = value(kPasswordKey).toString();
    s.from = value(kFromKey).toString().trimmed();
    if (s.from.isEmpty())
        s.from = s.user;
    s.to = value(kToKey).toString().trimmed();
    s.caFile = value(kCaFileKey).toString();
    return s;
}
