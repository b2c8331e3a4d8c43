#pragma once

#include <QString>
#include <QVariant>

#include <functional>

// The mail server and account that the log report goes through, read from
// the settings. The report is sent only when all of host, user, password and
// recipient are set; the connection is always encrypted.
struct MailSettings
{
    static const QString kHostKey; // "LOG_MAIL_HOST"
    static const QString kPortKey; // "LOG_MAIL_PORT", default 465
    static const QString kSecurityKey; // "LOG_MAIL_SECURITY": "ssl" (default) or "starttls"
    static const QString kUserKey; // "LOG_MAIL_USER"
    static const QString kPasswordKey; // "LOG_MAIL_PASSWORD" (a secret)
    static const QString kFromKey; // "LOG_MAIL_FROM", default the user
    static const QString kToKey; // "LOG_MAIL_TO"
    static const QString kCaFileKey; // "LOG_MAIL_CA_FILE": PEM file of an extra trusted authority

    QString host;
    int port = 465;
    bool startTls = false;
    QString user;
    QString password;
    QString from;
    QString to;
    QString caFile;

    bool isComplete() const;

    // `value` answers one settings key (the settings store's value()).
    static MailSettings read(const std::function<QVariant(const QString&)>& value);
};
