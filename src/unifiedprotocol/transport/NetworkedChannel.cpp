/*
 * Client-side channel over an AsioSocket, plain or TLS, that acts as the socket's delegate:
 * connect and disconnect events come back here and are passed on to the channel's event listener.
 * The constructor builds the socket once; connect, writeData and read then drive it with per-call
 * deadlines taken from the connection timeout and IO_TIMEOUT_SECONDS. Bytes sent and received can
 * be copied into two recording buffers, each under its own mutex, so recordings can be read or
 * cleared from another thread. readIfAvailable polls the socket and raises a ready-read event only
 * when bytes are waiting.
 */
#include "unifiedprotocol/transport/NetworkedChannel.h"

#include "unifiedprotocol/core/CBasePlatform.h"
#include "unifiedprotocol/core/ChannelEventListener.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/transport/AsioSocket.h"
#include "unifiedprotocol/transport/CertificateProvider.h"

#include <boost/asio/ssl/context.hpp>

namespace unifiedprotocol
{

namespace
{
const char* const CONTROL_CIPHER = "ECDHE-ECDSA-AES256-GCM-SHA384";
}

NetworkedChannel::NetworkedChannel(Platform* platform, unsigned char channelId, bool secure)
    : _platform(platform), _channelId(channelId), _secure(secure)
{
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "NetworkedChannel::NetworkedChannel (as client)");
    if (_secure) {
        // The TLS connection keeps its own reference to what it needs of the context.
        std::unique_ptr<boost::asio::ssl::context> context = CertificateProvider::generateSslContext(&_caFileProblem);
        if (!_caFileProblem.empty())
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[NetworkedChannel::NetworkedChannel] %s; the built-in authority is trusted",
                   _caFileProblem.c_str());
        // The socket is built while the local context is still alive; that context is destroyed at
        // the end of this block.
        _socket.reset(new AsioSocket(this, *context));
        _socket->createSocket();
        // A refused cipher list is only logged, and construction continues.
        if (!_socket->addCipherString(CONTROL_CIPHER))
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[NetworkedChannel::NetworkedChannel] cipher list refused");
    } else {
        _socket.reset(new AsioSocket(this));
        _socket->createSocket();
    }
}

NetworkedChannel::~NetworkedChannel()
{
    clearRecordedIncomingData();
    clearRecordedOutgoingData();
    _socket.reset();
}

void NetworkedChannel::setTargetHost(std::string host, int port)
{
    // An empty host or a non-positive port keeps the previous value, so either one can be changed
    // alone.
    if (!host.empty())
        _host = std::move(host);
    if (port > 0)
        _port = port;
}

void NetworkedChannel::setConnectionTimeout(unsigned int seconds)
{
    // Zero keeps the previous timeout; larger values are clamped so the cast stays positive, e.g.
    // 4294967295 becomes 2147483647.
    if (seconds != 0)
        _connectionTimeout = seconds > INT32_MAX ? INT32_MAX : static_cast<int>(seconds);
}

void NetworkedChannel::connect()
{
    // No connection attempt is made unless _client is set.
    if (_client)
        _socket->connectToHost(_host.c_str(), _port, boost::posix_time::seconds(_connectionTimeout));
}

void NetworkedChannel::disconnect()
{
    _socket->abort();
    _socket->disconnect(std::string());
}

bool NetworkedChannel::isClient()
{
    return true;
}

int NetworkedChannel::writeData(const char* data, int length)
{
    const int written = _socket->sendData(data, length, 0, boost::posix_time::seconds(IO_TIMEOUT_SECONDS));
    // Only bytes actually sent are recorded; a -1 failure records nothing.
    if (written > 0 && _recordOutgoing) {
        std::lock_guard<std::mutex> lock(_outgoingMutex);
        _outgoing.append(data, static_cast<size_t>(written));
    }
    return written;
}

int NetworkedChannel::getBytesAvailable() const
{
    // A negative result from the socket is reported as zero, so callers only ever see a count of
    // waiting bytes.
    const int available = _socket ? _socket->getAvailableBytes() : 0;
    return available < 0 ? 0 : available;
}

int NetworkedChannel::read(char* buffer, int length)
{
    if (!_socket)
        return 0;
    // Blocks until all length bytes arrive or the I/O deadline passes.
    const int received = _socket->readData(buffer, length, 0, boost::posix_time::seconds(IO_TIMEOUT_SECONDS));
    if (received > 0 && _recordIncoming) {
        std::lock_guard<std::mutex> lock(_incomingMutex);
        _incoming.append(buffer, static_cast<size_t>(received));
    }
    return received;
}

void NetworkedChannel::readIfAvailable()
{
    // The listener runs only when the socket holds data that readData can deliver without waiting.
    if (getBytesAvailable() != 0)
        onSocketReadyToRead();
}

void NetworkedChannel::onSocketReadyToRead()
{
    ChannelEventListener* listener = getEventListener();
    if (!listener)
        return;
    // Reads and timer events of the library never overlap.
    if (CBasePlatform* platform = dynamic_cast<CBasePlatform*>(_platform)) {
        platform->LockReadyReadMutex();
        try {
            listener->readyReadEvent();
        } catch (...) {
            platform->UnlockReadyReadMutex();
            throw;
        }
        platform->UnlockReadyReadMutex();
        return;
    }
    listener->readyReadEvent();
}

void NetworkedChannel::onSocketConnect()
{
    if (ChannelEventListener* listener = getEventListener())
        listener->connectedEvent();
}

std::string NetworkedChannel::certificateRefusal() const
{
    std::string refusal = _socket ? _socket->certificateRefusal() : std::string();
    // A refusal that follows from an unusable CA file names that file.
    if (!refusal.empty() && !_caFileProblem.empty())
        refusal += "; " + _caFileProblem;
    return refusal;
}

void NetworkedChannel::onSocketDisconnect(std::string reason)
{
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[NetworkedChannel::onDisconnected]: %u %s",
           static_cast<unsigned>(_channelId), reason.c_str());
    if (ChannelEventListener* listener = getEventListener())
        listener->disconnectedEvent(reason);
}

void NetworkedChannel::onSocketEncrypted()
{
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "NetworkedChannel::onEncrypted");
}

// Timer events are accepted and ignored.
void NetworkedChannel::timerEvent(int, void*)
{
}

std::string NetworkedChannel::getRemoteAddress() const
{
    return _socket ? _socket->remoteAddress() : std::string();
}

std::string NetworkedChannel::getRecordedIncomingData() const
{
    std::lock_guard<std::mutex> lock(_incomingMutex);
    return _incoming;
}

void NetworkedChannel::clearRecordedIncomingData()
{
    std::lock_guard<std::mutex> lock(_incomingMutex);
    _incoming.clear();
}

std::string NetworkedChannel::getRecordedOutgoingData() const
{
    std::lock_guard<std::mutex> lock(_outgoingMutex);
    return _outgoing;
}

void NetworkedChannel::clearRecordedOutgoingData()
{
    std::lock_guard<std::mutex> lock(_outgoingMutex);
    _outgoing.clear();
}

} // namespace unifiedprotocol
