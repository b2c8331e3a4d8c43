#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The channel between two starts of the program. The first start listens on
// "ReflexonIPC" in the user's private runtime folder; a later start connects
// there and writes its parsed command line (one record per connection). Only
// connections from the same user are read, and only a message of exactly one
// record is passed on. Lives on the GUI thread.
class IPCForCommandLine : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSendTimeoutMs = 10000;

    // An empty path means "ReflexonIPC" in the user's runtime folder.
    explicit IPCForCommandLine(QString serverPath = QString());
    ~IPCForCommandLine() override;

    QString serverPath() const { return m_path; }

    // First instance: removes a socket left by a crash and listens.
    bool startRecvIPCMessage();
    // Later start: delivers the bytes and waits until the first instance has
    // read them; every step gives up after timeoutMs. Blocks the caller.
    bool sendDataToPreviousInstance(QByteArray data, int timeoutMs = kSendTimeoutMs);

Q_SIGNALS:
    void sgOnRecvDataFromIPC(QByteArray recvData);

private Q_SLOTS:
    void onNewConnection();

private:
    void onRecvData(QLocalSocket* socket);

    QString m_path;
    QLocalServer* m_server = nullptr;
    QLocalSocket* m_sendSocket = nullptr;
    // Bytes received so far per connection that has not sent a whole record.
    QHash<QLocalSocket*, QByteArray> m_pending;
};
