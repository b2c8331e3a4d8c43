#pragma once

#include "unifiedprotocol/dataplane/DataPacketStream.h"

namespace unifiedprotocoldataplane
{

// The connecting end (the sender): waits for the receiver's accept, installs
// the four nonces it carries and only then enciphers.
class DataPacketStreamClientSide : public DataPacketStream
{
public:
    // A null factory selects the built-in one.
    explicit DataPacketStreamClientSide(unifiedprotocol::Platform* platform, CryptoFactory* factory = nullptr);

protected:
    void processIncomingPacket(char const* data, unsigned int length, unsigned short type) override;
    void parseAcceptMessage(char const* data, unsigned int length);
};

} // namespace unifiedprotocoldataplane
