#pragma once

#include "unifiedprotocol/dataplane/DataPacketStream.h"

namespace unifiedprotocoldataplane
{

// The accepting end (the receiver): chooses the four nonces from the range its
// owner gives it, announces them in the accept and enciphers from then on.
class DataPacketStreamServerSide : public DataPacketStream
{
public:
    explicit DataPacketStreamServerSide(unifiedprotocol::Platform* platform, CryptoFactory* factory = nullptr);

    // Each of the four counters starts in its own quarter of the range. A range
    // below 4 would give equal nonces and is refused (false, nothing changes).
    // Must be called before start; a stream without a range is not accepted.
    bool setNonceRange(unsigned long long base, unsigned long long range);
    void start(unifiedprotocol::Channel* channel, bool ownsChannel) override;
    void start(unifiedprotocol::Channel* channel) override;
    // The client's sending-cipher, receiving-cipher, sending-MAC and receiving-MAC nonces.
    bool sendAcceptMessageToClient(unsigned long long sendCipher, unsigned long long receiveCipher,
                                   unsigned long long sendMac, unsigned long long receiveMac);

private:
    bool _rangeSet = false;
    unsigned long long _nonceBase = 0;
    unsigned long long _nonceRange = 0;
    unsigned long long _nonces[4] = {0, 0, 0, 0};
};

} // namespace unifiedprotocoldataplane
