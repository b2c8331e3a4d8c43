/*
 * Forwards every call to the wrapped channel and every event to this channel's listener. The one
 * exception is a disconnect that arrives while a write is running: it is stored and later handed
 * on by deliverDeferred.
 */
#include "unifiedclient/DeferredCloseChannel.h"

#include "unifiedprotocol/transport/NetworkedChannel.h"

namespace unifiedprotocol {

DeferredCloseChannel::DeferredCloseChannel(NetworkedChannel* inner) : _inner(inner)
{
    _inner->setEventListener(this);
}

DeferredCloseChannel::~DeferredCloseChannel()
{
    // Detached first, so the inner channel holds no pointer to this object when it is deleted.
    _inner->setEventListener(nullptr);
}

void DeferredCloseChannel::connect()
{
    _inner->connect();
}

void DeferredCloseChannel::disconnect()
{
    _inner->disconnect();
}

bool DeferredCloseChannel::isClient()
{
    return _inner->isClient();
}

int DeferredCloseChannel::writeData(const char* data, int length)
{
    // A counter rather than a flag, so nested writes keep the loss held until the outermost write
    // returns.
    ++_writing;
    const int written = _inner->writeData(data, length);
    --_writing;
    return written;
}

int DeferredCloseChannel::getBytesAvailable() const
{
    return _inner->getBytesAvailable();
}

int DeferredCloseChannel::read(char* buffer, int length)
{
    return _inner->read(buffer, length);
}

void DeferredCloseChannel::readyReadEvent()
{
    if (_listener)
        _listener->readyReadEvent();
}

void DeferredCloseChannel::connectedEvent()
{
    if (_listener)
        _listener->connectedEvent();
}

void DeferredCloseChannel::disconnectedEvent(std::string reason)
{
    if (_writing > 0) {
        _deferred = true;
        _reason = reason;
        return;
    }
    if (_listener)
        _listener->disconnectedEvent(reason);
}

void DeferredCloseChannel::deliverDeferred()
{
    // If several losses were held, only the last reason is delivered, and only once.
    if (!_deferred)
        return;
    _deferred = false;
    if (_listener)
        _listener->disconnectedEvent(_reason);
}

} // namespace unifiedprotocol
