/*
 * Lets a later start of the program pass one fixed-size command-line record to the first start
 * over a local socket. The first start calls startRecvIPCMessage to listen; each accepted
 * connection is checked for the same user and collected in m_pending until
 * CommandLineRecord::kSize bytes have arrived, then closed and emitted through
 * sgOnRecvDataFromIPC. A later start probes with anotherInstanceListens, then uses
 * sendDataToPreviousInstance to write the record and wait for the listener to hang up.
 */
#include "app/HandoffChannel.h"

#include "app/AppLog.h"
#include "app/CommandLineRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A message that has not arrived completely by then is dropped.
constexpr int kReceiveTimeoutMs = 5000;

// Asks the kernel for the peer's credentials on the connected descriptor; a failed query counts as
// another user, so that connection is refused.
bool peerIsSameUser(QLocalSocket* socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}
} // namespace

HandoffChannel::HandoffChannel(QString socketPath, QObject* parent) : QObject(parent), m_path(std::move(socketPath))
{
    if (m_path.isEmpty())
        m_path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/ReflexonIPC");
}

HandoffChannel::~HandoffChannel()
{
    if (m_server)
        m_server->close();
}

// Connects and aborts at once without writing; the listener accepts such a probe and drops it when
// it disconnects with no bytes.
bool HandoffChannel::anotherInstanceListens(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    const bool connected = socket.waitForConnected(timeoutMs);
    socket.abort();
    return connected;
}

bool HandoffChannel::startRecvIPCMessage()
{
    APPLOG_DEBUG() << "void IPCForCommandLine::startRecvIPCMessage()";
    // Creates the socket's parent folder first, because the runtime folder may not exist yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Deletes any socket file at the path so that listen can bind there.
    QLocalServer::removeServer(m_path);
    const bool listening = m_server->listen(m_path);
    APPLOG_DEBUG() << "listen ret:" << (listening ? 1 : 0);
    if (listening)
        connect(m_server, &QLocalServer::newConnection, this, &HandoffChannel::onNewConnection);
    return listening;
}

void HandoffChannel::onNewConnection()
{
    // Drains all pending connections, since one newConnection signal can stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection())
    {
        if (!peerIsSameUser(socket))
        {
            APPLOG_WARN() << "[IPCForCommandLine] refused a connection of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The empty buffer marks the socket as accepted; onRecvData ignores any socket not in
        // m_pending.
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRecvData(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
        // The socket is the timer's context, so a socket deleted earlier takes its timer with it;
        // a sender still connected after five seconds is aborted.
        QTimer::singleShot(kReceiveTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that arrived before readyRead was connected would otherwise wait for the next
        // read.
        onRecvData(socket);
    }
}

void HandoffChannel::onRecvData(QLocalSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->append(socket->readAll());
    if (it->size() < CommandLineRecord::kSize)
        return;
    // Copied before the erase, because the buffer goes away with the entry.
    const QByteArray message = *it;
    m_pending.erase(it);
    // Dropping this object's connections first keeps the disconnected handler from running for the
    // abort below, so the socket is deleted once only.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // Here the buffer holds at least kSize bytes; anything longer than one record drops the whole
    // message.
    if (message.size() != CommandLineRecord::kSize)
    {
        APPLOG_WARN() << "[IPCForCommandLine] dropped a message of" << message.size() << "bytes";
        return;
    }
    Q_EMIT sgOnRecvDataFromIPC(message);
}

bool HandoffChannel::sendDataToPreviousInstance(const QByteArray& data, int timeoutMs) const
{
    APPLOG_DEBUG() << "void IPCForCommandLine::sendDataToPreviousInstance(QByteArray)";
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(data);
    socket.flush();
    // flush can leave bytes queued; each wait must succeed within timeoutMs or the send fails.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    // Wait for the first instance to close its side once it has read.
    socket.waitForDisconnected(timeoutMs);
    // The disconnect wait does not change the result: once every byte is written the send counts
    // as done, even if the listener never closes.
    return true;
}
