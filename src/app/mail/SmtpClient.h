#pragma once

#include "app/mail/SmtpReplyReader.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

class MimeMessage;
class QTcpSocket;

// Sends one mail message. Every step blocks the calling thread, each wait
// bounded by its own time-out; run connectToHost(), login(), sendMail(),
// quit() in that order, on the thread that made the client.
class SmtpClient : public QObject
{
    Q_OBJECT
public:
    enum AuthMethod { PlainAuth = 0, LoginAuth = 1 };

    enum SmtpError {
        ConnectTimeoutError = 0,
        ReplyTimeoutError = 1,
        SendTimeoutError = 2,
        AuthenticationError = 3,
        ServerReplyError = 4,
        PermanentReplyError = 5,
    };
    Q_ENUM(SmtpError)

    enum ConnectionType { PlainTcp = 0, ImplicitSsl = 1, StartTls = 2 };

    // A reply of more lines than this is refused, so that a server that
    // trickles continuation lines cannot hold the caller forever.
    static constexpr int kMaxReplyLines = 256;

    class ResponseTimeoutException
    {
    };
    class SendMessageTimeoutException
    {
    };
    // The reply was not a reply (a line too long, too many lines).
    class ResponseFormatException
    {
    };

    explicit SmtpClient(const QString& host = QStringLiteral("localhost"), int port = 25,
                        ConnectionType connectionType = PlainTcp);
    ~SmtpClient() override;

    void setConnectionType(ConnectionType type);
    ConnectionType getConnectionType() const { return m_connectionType; }
    void setHost(const QString& host) { m_host = host; }
    const QString& getHost() const { return m_host; }
    void setPort(int port) { m_port = port; }
    int getPort() const { return m_port; }
    void setName(const QString& name) { m_name = name; }
    const QString& getName() const { return m_name; }
    void setUser(const QString& user) { m_user = user; }
    const QString& getUser() const { return m_user; }
    void setPassword(const QString& password) { m_password = password; }
    const QString& getPassword() const { return m_password; }
    void setAuthMethod(AuthMethod method) { m_authMethod = method; }
    AuthMethod getAuthMethod() const { return m_authMethod; }
    void setConnectionTimeout(int msec) { m_connectionTimeout = msec; }
    int getConnectionTimeout() const { return m_connectionTimeout; }
    void setResponseTimeout(int msec) { m_responseTimeout = msec; }
    int getResponseTimeout() const { return m_responseTimeout; }
    void setSendMessageTimeout(int msec) { m_sendMessageTimeout = msec; }
    int getSendMessageTimeout() const { return m_sendMessageTimeout; }
    // Trusted in addition to the system's authorities (a company's own CA).
    void setCaCertificates(const QList<QSslCertificate>& certificates);

    const QString& getResponseText() const { return m_responseText; }
    int getResponseCode() const { return m_responseCode; }
    QTcpSocket* getSocket() { return m_socket; }

    bool connectToHost();
    bool login();
    // Refused (AuthenticationError, nothing written) unless the connection
    // is encrypted: credentials never cross the network in the clear.
    bool login(const QString& user, const QString& password, AuthMethod method = PlainAuth);
    bool sendMail(MimeMessage& email);
    void quit();

Q_SIGNALS:
    void smtpError(SmtpClient::SmtpError e);

protected Q_SLOTS:
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadyRead();

private:
    void sendMessage(const QString& text);
    void writeBytes(const QByteArray& bytes);
    void waitForResponse();
    bool isEncrypted() const;
    void applyCaCertificates();

    QTcpSocket* m_socket = nullptr;
    QString m_host;
    int m_port;
    ConnectionType m_connectionType;
    QString m_name = QStringLiteral("localhost");
    QString m_user;
    QString m_password;
    AuthMethod m_authMethod = PlainAuth;
    int m_connectionTimeout = 5000;
    int m_responseTimeout = 5000;
    int m_sendMessageTimeout = 60000;
    QString m_responseText;
    int m_responseCode = 0;
    QList<QSslCertificate> m_extraCaCertificates;
    SmtpReplyReader m_reader;
};
