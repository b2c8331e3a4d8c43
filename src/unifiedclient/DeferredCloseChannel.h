#pragma once

#include "unifiedprotocol/core/Channel.h"
#include "unifiedprotocol/core/ChannelEventListener.h"

#include <memory>
#include <string>

namespace unifiedprotocol {

class NetworkedChannel;

// The control channel as the engine's framing sees it. A write that fails
// reports the loss from inside the write, and the engine then deletes its
// modules at once, under the very module call that was sending. This channel
// holds such a loss back until the outermost call has returned; the session's
// poll loop hands it on with deliverDeferred(). Other events pass at once.
class DeferredCloseChannel : public Channel, public ChannelEventListener {
public:
    // Takes ownership of the channel.
    explicit DeferredCloseChannel(NetworkedChannel* inner);
    ~DeferredCloseChannel() override;

    void connect() override;
    void disconnect() override;
    bool isClient() override;
    int writeData(const char* data, int length) override;
    int getBytesAvailable() const override;
    int read(char* buffer, int length) override;

    void readyReadEvent() override;
    void connectedEvent() override;
    void disconnectedEvent(std::string reason) override;

    // Hands on a loss held back during a write; call outside any engine call.
    void deliverDeferred();
    bool hasDeferred() const { return _deferred; }

private:
    std::unique_ptr<NetworkedChannel> _inner;
    int _writing = 0;
    bool _deferred = false;
    std::string _reason;
};

} // namespace unifiedprotocol
