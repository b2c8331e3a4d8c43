/*
 * Talks SMTP over a blocking socket: connectToHost() reads the greeting, sends EHLO and may
 * upgrade with STARTTLS, login() authenticates with PLAIN or LOGIN, and sendMail() issues MAIL
 * FROM, RCPT TO and DATA and writes the message. All traffic goes through writeBytes() and
 * waitForResponse(), which throw on time-outs or malformed replies; the public steps catch these
 * and answer false. The last reply's code and text stay in members for the caller.
 */
#include "app/mail/SmtpClient.h"

#include "app/mail/EmailAddress.h"
#include "app/mail/MimeMessage.h"

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include "app/AppLog.h"

namespace
{

// Mail commands carry addresses as given; a line break inside one would
// start a command of its own.
bool isSingleLine(const QString& text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

// Data lines that begin with "." get a second one, so that the body cannot
// end the data early; the terminating "." then stands alone.
QByteArray dotStuffed(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() + 16);
    bool lineStart = true;
    for (const char c : data) {
        if (lineStart && c == '.')
            out.append('.');
        out.append(c);
        // A line starts after each LF, so "a\r\n.b" becomes "a\r\n..b"; the very first byte also
        // counts as a line start.
        lineStart = c == '\n';
    }
    return out;
}

} // namespace

SmtpClient::SmtpClient(const QString& host, int port, ConnectionType connectionType)
    : m_host(host), m_port(port), m_connectionType(connectionType)
{
    // Builds the socket matching the connection type; the initialiser above only stores the type.
    setConnectionType(connectionType);
}

SmtpClient::~SmtpClient() = default;

void SmtpClient::setConnectionType(ConnectionType type)
{
    m_connectionType = type;
    // Replacing the socket drops its connection and any reply bytes buffered from the old link.
    delete m_socket;
    m_socket = nullptr;
    m_reader.clear();
    switch (type) {
    case ImplicitSsl:
    case StartTls:
        m_socket = new QSslSocket(this);
        // Extra CA certificates set earlier are applied to the new SSL socket.
        applyCaCertificates();
        break;
    case PlainTcp:
        m_socket = new QTcpSocket(this);
        break;
    }
    connect(m_socket, &QAbstractSocket::stateChanged, this, &SmtpClient::socketStateChanged);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SmtpClient::socketError);
    connect(m_socket, &QIODevice::readyRead, this, &SmtpClient::socketReadyRead);
}

void SmtpClient::setCaCertificates(const QList<QSslCertificate>& certificates)
{
    m_extraCaCertificates = certificates;
    applyCaCertificates();
}

void SmtpClient::applyCaCertificates()
{
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    if (!ssl || m_extraCaCertificates.isEmpty())
        return;
    QSslConfiguration config = ssl->sslConfiguration();
    // The extra authorities are added to the system ones, not put in their place.
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_extraCaCertificates);
    ssl->setSslConfiguration(config);
}

bool SmtpClient::isEncrypted() const
{
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket);
    // A plain TCP socket is never encrypted; an SSL socket only after its handshake.
    return ssl && ssl->isEncrypted();
}

bool SmtpClient::connectToHost()
{
    // Leftovers from an earlier connection must not be read as this server's greeting.
    m_reader.clear();
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    // Implicit SSL starts the handshake with the connection; STARTTLS begins in plain text and
    // upgrades later.
    if (m_connectionType == ImplicitSsl && ssl)
        ssl->connectToHostEncrypted(m_host, static_cast<quint16>(m_port));
    else
        m_socket->connectToHost(m_host, static_cast<quint16>(m_port));

    if (!m_socket->waitForConnected(m_connectionTimeout)) {
        Q_EMIT smtpError(ConnectTimeoutError);
        return false;
    }
    // The handshake is part of connecting: a refused certificate fails here
    // with the socket's reason instead of as a silent greeting.
    if (m_connectionType == ImplicitSsl && ssl && !ssl->waitForEncrypted(m_connectionTimeout)) {
        APPLOG_DEBUG() << "[SmtpClient::connectToHost]" << ssl->errorString();
        Q_EMIT smtpError(ConnectTimeoutError);
        return false;
    }

    try {
        waitForResponse();
        if (m_responseCode != 220) {
            Q_EMIT smtpError(ServerReplyError);
            return false;
        }
        // The name set by setName() is announced here; 250 means the server accepted it.
        sendMessage(QStringLiteral("EHLO ") + m_name);
        waitForResponse();
        if (m_responseCode != 250) {
            Q_EMIT smtpError(ServerReplyError);
            return false;
        }
        if (m_connectionType == StartTls && ssl) {
            sendMessage(QStringLiteral("STARTTLS"));
            waitForResponse();
            if (m_responseCode != 220) {
                Q_EMIT smtpError(ServerReplyError);
                return false;
            }
            // Nothing the server sent before the upgrade may be read as
            // if it came over the encrypted link.
            m_reader.clear();
            ssl->startClientEncryption();
            if (!ssl->waitForEncrypted(m_connectionTimeout)) {
                APPLOG_DEBUG() << "[SmtpClient::connectToHost]" << ssl->errorString();
                Q_EMIT smtpError(ConnectTimeoutError);
                return false;
            }
            // EHLO is sent again after the upgrade, as the session starts over on the encrypted
            // link.
            sendMessage(QStringLiteral("EHLO ") + m_name);
            waitForResponse();
            if (m_responseCode != 250) {
                Q_EMIT smtpError(ServerReplyError);
                return false;
            }
        }
    } catch (const ResponseTimeoutException&) {
        return false;
    } catch (const SendMessageTimeoutException&) {
        return false;
    } catch (const ResponseFormatException&) {
        return false;
    }
    return true;
}

bool SmtpClient::login()
{
    return login(m_user, m_password, m_authMethod);
}

bool SmtpClient::login(const QString& user, const QString& password, AuthMethod method)
{
    // Any method other than PLAIN or LOGIN counts as success without talking to the server.
    if (method != PlainAuth && method != LoginAuth)
        return true;
    if (!isEncrypted()) {
        APPLOG_WARN() << "[SmtpClient::login] refused: the connection is not encrypted";
        Q_EMIT smtpError(AuthenticationError);
        return false;
    }
    try {
        if (method == PlainAuth) {
            QByteArray credentials;
            // PLAIN sends NUL, user, NUL, password as one base64 string: user "u" and password "p"
            // give "AHUAcA==".
            credentials.append('\0').append(user.toUtf8()).append('\0').append(password.toUtf8());
            sendMessage(QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(credentials.toBase64()));
            waitForResponse();
            if (m_responseCode != 235) {
                Q_EMIT smtpError(AuthenticationError);
                return false;
            }
        } else {
            // LOGIN expects 334 at each step and sends the user and the password base64-encoded
            // one by one; 235 means accepted.
            sendMessage(QStringLiteral("AUTH LOGIN"));
            waitForResponse();
            if (m_responseCode != 334) {
                Q_EMIT smtpError(AuthenticationError);
                return false;
            }
            sendMessage(QString::fromLatin1(user.toUtf8().toBase64()));
            waitForResponse();
            if (m_responseCode != 334) {
                Q_EMIT smtpError(AuthenticationError);
                return false;
            }
            sendMessage(QString::fromLatin1(password.toUtf8().toBase64()));
            waitForResponse();
            if (m_responseCode != 235) {
                Q_EMIT smtpError(AuthenticationError);
                return false;
            }
        }
    } catch (const ResponseTimeoutException&) {
        Q_EMIT smtpError(AuthenticationError);
        return false;
    } catch (const SendMessageTimeoutException&) {
        Q_EMIT smtpError(AuthenticationError);
        return false;
    } catch (const ResponseFormatException&) {
        Q_EMIT smtpError(AuthenticationError);
        return false;
    }
    return true;
}

bool SmtpClient::sendMail(MimeMessage& email)
{
    const EmailAddress* sender = email.getSender();
    // A message without a sender gets an empty reverse path, "MAIL FROM: <>".
    const QString from = sender ? sender->getAddress() : QString();
    // Bcc addresses are checked and sent as recipients even though the headers leave them out.
    QList<EmailAddress*> all = email.getRecipients(MimeMessage::To) + email.getRecipients(MimeMessage::Cc) +
        email.getRecipients(MimeMessage::Bcc);
    bool wellFormed = isSingleLine(from);
    for (const EmailAddress* rcpt : qAsConst(all))
        wellFormed = wellFormed && isSingleLine(rcpt->getAddress());
    // Nothing is sent when an address fails, and no error signal is emitted.
    if (!wellFormed) {
        APPLOG_WARN() << "[SmtpClient::sendMail] an address holds a line break";
        return false;
    }

    try {
        sendMessage(QStringLiteral("MAIL FROM: <") + from + QLatin1Char('>'));
        waitForResponse();
        if (m_responseCode != 250)
            return false;

        // Stops at the first recipient the server refuses; later lists are then skipped by the
        // short-circuit below.
        const auto rcptTo = [this](const QString& prefix, const QList<EmailAddress*>& list) {
            for (const EmailAddress* rcpt : list) {
                sendMessage(prefix + rcpt->getAddress() + QLatin1Char('>'));
                waitForResponse();
                if (m_responseCode != 250)
                    return false;
            }
            return true;
        };
        if (!rcptTo(QStringLiteral("RCPT TO:<"), email.getRecipients(MimeMessage::To)) ||
            !rcptTo(QStringLiteral("RCPT TO:<"), email.getRecipients(MimeMessage::Cc)) ||
            !rcptTo(QStringLiteral("RCPT TO: <"), email.getRecipients(MimeMessage::Bcc)))
            return false;

        sendMessage(QStringLiteral("DATA"));
        waitForResponse();
        if (m_responseCode != 354)
            return false;

        QByteArray data = dotStuffed(email.toString().toUtf8());
        // The data must end in CRLF so the terminating "." that follows sits on a line of its own.
        if (!data.endsWith("\r\n"))
            data += "\r\n";
        // The message bytes go out raw through writeBytes(), since sendMessage() would add another
        // CRLF.
        writeBytes(data);
        sendMessage(QStringLiteral("."));
        waitForResponse();
        return m_responseCode == 250;
    } catch (const ResponseTimeoutException&) {
        return false;
    } catch (const SendMessageTimeoutException&) {
        return false;
    } catch (const ResponseFormatException&) {
        return false;
    }
}

void SmtpClient::quit()
{
    try {
        // Only the sending is attempted; the reply to QUIT is not awaited.
        sendMessage(QStringLiteral("QUIT"));
    } catch (const SendMessageTimeoutException&) {
        // On a send time-out the socket is disconnected if it is still looking up, connecting or
        // connected; other states are left as they are.
        const auto state = m_socket->state();
        if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState ||
            state == QAbstractSocket::ConnectedState)
            m_socket->disconnectFromHost();
    }
}

void SmtpClient::sendMessage(const QString& text)
{
    writeBytes(text.toUtf8() + "\r\n");
}

void SmtpClient::writeBytes(const QByteArray& bytes)
{
    m_socket->write(bytes);
    // One deadline covers the whole write, so the time-out bounds the total: with 60000 ms and a
    // first wait of 40000 ms, the second wait is cut short after 20000 ms.
    const QDeadlineTimer deadline(m_sendMessageTimeout);
    // waitForBytesWritten() answers false when nothing is pending, so the
    // pending count decides.
    while (m_socket->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !m_socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            // A write that finished just as the wait gave up is not counted as a time-out.
            if (m_socket->bytesToWrite() == 0)
                break;
            Q_EMIT smtpError(SendTimeoutError);
            throw SendMessageTimeoutException();
        }
    }
}

void SmtpClient::waitForResponse()
{
    int lines = 0;
    for (;;) {
        SmtpReplyReader::Line line;
        // Buffered lines are consumed before the socket is read, so a reply that arrived together
        // with the previous one is handled without waiting.
        const SmtpReplyReader::Result result = m_reader.takeLine(line);
        if (result == SmtpReplyReader::TooLong) {
            APPLOG_WARN() << "[SmtpClient::waitForResponse] reply line too long";
            m_reader.clear();
            Q_EMIT smtpError(ServerReplyError);
            throw ResponseFormatException();
        }
        if (result == SmtpReplyReader::GotLine) {
            // Code and text are overwritten by each line, so after a multiline reply they hold the
            // final line's.
            m_responseText = line.text;
            m_responseCode = line.code;
            // 4xx and 5xx codes emit a signal but do not throw; the caller decides by the code.
            if (m_responseCode >= 400 && m_responseCode <= 499)
                Q_EMIT smtpError(ServerReplyError);
            else if (m_responseCode >= 500 && m_responseCode <= 599)
                Q_EMIT smtpError(PermanentReplyError);
            if (line.final)
                return;
            // With 256 as the limit, the 256th continuation line throws before any final line is
            // read.
            if (++lines >= kMaxReplyLines) {
                APPLOG_WARN() << "[SmtpClient::waitForResponse] reply of too many lines";
                Q_EMIT smtpError(ServerReplyError);
                throw ResponseFormatException();
            }
            continue;
        }
        if (m_socket->bytesAvailable() > 0) {
            m_reader.append(m_socket->readAll());
            continue;
        }
        // Each wait for new data gets the full response time-out, so a reply arriving in pieces
        // can take longer in total.
        if (!m_socket->waitForReadyRead(m_responseTimeout)) {
            Q_EMIT smtpError(ReplyTimeoutError);
            throw ResponseTimeoutException();
        }
        m_reader.append(m_socket->readAll());
    }
}

void SmtpClient::socketStateChanged(QAbstractSocket::SocketState)
{
}

void SmtpClient::socketError(QAbstractSocket::SocketError)
{
}

void SmtpClient::socketReadyRead()
{
}
