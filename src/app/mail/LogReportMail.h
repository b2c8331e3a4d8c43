#pragma once

#include "app/mail/MailSettings.h"

#include <QString>

// Mails the application log as a text attachment through the configured
// account, synchronously on the calling thread. Nothing goes out when the
// account is incomplete: never an open relay, never empty credentials.
class LogReportMail
{
public:
    LogReportMail(MailSettings settings, QString logPath);

    // Tests shorten these; the product keeps 5 s, 5 s and 60 s.
    void setTimeouts(int connectMsec, int replyMsec, int sendMsec);

    // True when the server accepted the message data.
    bool send();

private:
    MailSettings m_settings;
    QString m_logPath;
    int m_connectTimeout = 5000;
    int m_replyTimeout = 5000;
    int m_sendTimeout = 60000;
};
