/*
 * Sends one log report. It checks the mail settings, then configures an SMTP client with their
 * server, security mode, credentials, timeouts and optional extra authorities. It builds a
 * multipart message holding a fixed text and the attached log file. Connecting, logging in and
 * sending run in that order, each only when the step before succeeded, and the session is closed
 * whenever a connection was made.
 */
#include "app/mail/LogReportMail.h"

#include "app/mail/MimeAttachment.h"
#include "app/mail/MimeMessage.h"
#include "app/mail/MimeText.h"
#include "app/mail/SmtpClient.h"

#include <QFile>
#include <QSslCertificate>
#include "app/AppLog.h"

LogReportMail::LogReportMail(MailSettings settings, QString logPath)
    : m_settings(std::move(settings)), m_logPath(std::move(logPath))
{
}

void LogReportMail::setTimeouts(int connectMsec, int replyMsec, int sendMsec)
{
    m_connectTimeout = connectMsec;
    m_replyTimeout = replyMsec;
    m_sendTimeout = sendMsec;
}

bool LogReportMail::send()
{
    if (!m_settings.isComplete()) {
        APPLOG_WARN() << "[LogReportMail::send] no mail account is configured";
        return false;
    }

    SmtpClient smtp(m_settings.host, m_settings.port,
                    m_settings.startTls ? SmtpClient::StartTls : SmtpClient::ImplicitSsl);
    smtp.setUser(m_settings.user);
    smtp.setPassword(m_settings.password);
    smtp.setConnectionTimeout(m_connectTimeout);
    smtp.setResponseTimeout(m_replyTimeout);
    smtp.setSendMessageTimeout(m_sendTimeout);
    if (!m_settings.caFile.isEmpty()) {
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(m_settings.caFile);
        // An empty certificate list is still passed on, and only a warning is logged.
        if (ca.isEmpty())
            APPLOG_WARN() << "[LogReportMail::send] no certificate in" << m_settings.caFile;
        smtp.setCaCertificates(ca);
    }

    MimeMessage message(true);
    message.setSender(new EmailAddress(m_settings.from, QString()));
    message.addRecipient(new EmailAddress(m_settings.to, QString()), MimeMessage::To);
    message.setSubject(QStringLiteral("The Log Report of OvalisClient"));

    MimeText text{QString()};
    text.setText(QStringLiteral("Hi!\n This is an email with some attachments."));
    // Parts are added by address, so the text and the attachment must outlive sendMail. Both live
    // on the stack until this function returns.
    message.addPart(&text);

    // The log file is read when the message is prepared for sending, not here.
    MimeAttachment attachment(new QFile(m_logPath));
    attachment.setContentType(QStringLiteral("text/plain"));
    message.addPart(&attachment);

    bool result = false;
    if (smtp.connectToHost()) {
        if (smtp.login())
            result = smtp.sendMail(message);
        smtp.quit();
    }
    return result;
}
