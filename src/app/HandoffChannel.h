#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The channel between two starts of the program: the first start listens on
// a local socket in the user's private runtime folder; a later start finds it
// there and hands over its parsed command line. Only connections from the
// same user are read, and only a message of exactly one record is passed on.
class HandoffChannel : public QObject
{
    Q_OBJECT
public:
    // An empty path means "ReflexonIPC" in the user's runtime folder.
    explicit HandoffChannel(QString socketPath = QString(), QObject* parent = nullptr);
    ~HandoffChannel() override;

    QString socketPath() const { return m_path; }

    // Whether a first instance answers on the socket.
    bool anotherInstanceListens(int timeoutMs = 1000) const;
    // First instance: removes a socket left by a crash and listens.
    bool startRecvIPCMessage();
    // Later start: delivers the bytes, waiting at most timeoutMs per step.
    bool sendDataToPreviousInstance(const QByteArray& data, int timeoutMs = 10000) const;

Q_SIGNALS:
    void sgOnRecvDataFromIPC(QByteArray recvData);

private Q_SLOTS:
    void onNewConnection();

private:
    void onRecvData(QLocalSocket* socket);

    QString m_path;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_pending;
};
