/*
 * Passes a fixed-size command-line record from a newly started instance to the one already
 * running, over a local socket. The running instance listens on a per-user path and accepts only
 * peers with its own user id. It buffers each connection's bytes in m_pending until a whole record
 * arrives, emits the record, and only then closes the connection; a per-connection timeout aborts
 * idle peers. The sending side connects, writes, and waits for that close.
 */
#include "engine/IPCForCommandLine.h"

#include "engine/CCommandLineParser.h"
#include "engine/EngineLog.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A connection that has not delivered a whole record by then is dropped, so
// an idle peer holds nothing for long.
constexpr int kReceiveTimeoutMs = 5000;

// Reads the peer's credentials from the kernel; a failed query counts as another user.
bool peerIsSameUser(QLocalSocket* socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}
} // namespace

IPCForCommandLine::IPCForCommandLine(QString serverPath) : m_path(std::move(serverPath))
{
    // An empty path falls back to a socket in the user's runtime directory.
    if (m_path.isEmpty())
        m_path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/ReflexonIPC");
}

IPCForCommandLine::~IPCForCommandLine()
{
    if (m_server)
        m_server->close();
    delete m_server;
    delete m_sendSocket;
}

bool IPCForCommandLine::startRecvIPCMessage()
{
    ENGINE_LOG(LogDebug) << "void IPCForCommandLine::startRecvIPCMessage()";
    // A second call keeps the first server and only reports whether it listens.
    if (m_server)
        return m_server->isListening();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Removes a socket file left by an instance that ended without closing it, which would
    // otherwise make listen fail.
    QLocalServer::removeServer(m_path);
    const bool listening = m_server->listen(m_path);
    ENGINE_LOG(LogDebug) << "listen ret:" << (listening ? 1 : 0);
    if (listening)
        connect(m_server, &QLocalServer::newConnection, this, &IPCForCommandLine::onNewConnection);
    else
        ENGINE_LOG(LogWarn) << "[IPCForCommandLine] cannot listen: " << m_server->errorString();
    return listening;
}

void IPCForCommandLine::onNewConnection()
{
    ENGINE_LOG(LogDebug) << "void IPCForCommandLine::onNewConnection()";
    // Drains every pending connection, since one signal can stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            ENGINE_LOG(LogWarn) << "[IPCForCommandLine] refused a connection of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRecvData(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (m_pending.remove(socket))
                ENGINE_LOG(LogWarn) << "[IPCForCommandLine] a connection closed before a whole record arrived";
            socket->deleteLater();
        });
        // The socket is the timer's context, so the timer goes with it; the abort emits
        // disconnected, which forgets the partial record.
        QTimer::singleShot(kReceiveTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that came before readyRead was connected are read now.
        onRecvData(socket);
    }
}

void IPCForCommandLine::onRecvData(QLocalSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    ENGINE_LOG(LogDebug) << "void IPCForCommandLine::onRecvData()";
    it->append(socket->readAll());
    // Bytes collect until at least a whole record is present; a longer buffer is then refused
    // below.
    if (it->size() < CCommandLineParser::SParserData::kSize)
        return;
    const QByteArray message = *it;
    m_pending.erase(it);
    // Drops the readyRead and disconnected handlers tied to this object, so the close below
    // neither re-enters this method nor logs an incomplete record.
    socket->disconnect(this);
    // The sender waits until this side closes. Closing only once the record
    // was handled means what it asked for (a quit, say) is under way before
    // the sender ends, so a start right after it finds this instance ending.
    const QPointer<QLocalSocket> reader(socket);
    // The QPointer guards against the socket being deleted while the signal's receivers run.
    const auto close = [reader] {
        if (reader) {
            reader->abort();
            reader->deleteLater();
        }
    };
    // The record carries a login code: its bytes are never logged.
    ENGINE_LOG(LogDebug) << "Recv data: " << int(message.size()) << " bytes";
    if (message.size() != CCommandLineParser::SParserData::kSize) {
        ENGINE_LOG(LogWarn) << "[IPCForCommandLine] dropped a message of " << int(message.size()) << " bytes";
        close();
        return;
    }
    Q_EMIT sgOnRecvDataFromIPC(message);
    close();
}

bool IPCForCommandLine::sendDataToPreviousInstance(QByteArray data, int timeoutMs)
{
    ENGINE_LOG(LogDebug) << "void IPCForCommandLine::sendDataToPreviousInstance(QByteArray) " << int(data.size())
                         << " bytes";
    if (!m_sendSocket)
        m_sendSocket = new QLocalSocket(this);
    QLocalSocket& socket = *m_sendSocket;
    // The one send socket is reused, so any earlier connection is cut first.
    socket.abort();
    socket.connectToServer(m_path, QIODevice::ReadWrite);
    // Each wait below gets its own timeoutMs, so the whole call can take several times that.
    bool sent = socket.waitForConnected(timeoutMs);
    if (sent) {
        socket.write(data);
        socket.flush();
        while (sent && socket.bytesToWrite() > 0)
            sent = socket.waitForBytesWritten(timeoutMs);
        // The first instance closes its side once it has read the record.
        if (sent && socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(timeoutMs);
    }
    // A failed connect or write gives false; a timeout while waiting for the close does not change
    // the result.
    if (!sent)
        ENGINE_LOG(LogWarn) << "[IPCForCommandLine] no running instance took the command line: "
                            << socket.errorString();
    socket.disconnect();
    return sent;
}
