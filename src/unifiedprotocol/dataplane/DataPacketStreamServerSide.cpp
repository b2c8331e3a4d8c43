/*
 * Runs the accepting end's handshake: setNonceRange splits a range into four starting counters;
 * start installs them, writes them to the client in its order inside the accept, and turns
 * encryption on only after that write succeeds. A start without a range shuts the connection down.
 */
#include "unifiedprotocol/dataplane/DataPacketStreamServerSide.h"

#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/dataplane/WireBytes.h"

namespace unifiedprotocoldataplane
{

DataPacketStreamServerSide::DataPacketStreamServerSide(unifiedprotocol::Platform* platform, CryptoFactory* factory)
    : DataPacketStream(platform, "DataPacketStreamServerSide", factory)
{
}

bool DataPacketStreamServerSide::setNonceRange(unsigned long long base, unsigned long long range)
{
    // Range 100 at base 1000 gives quarter 25 and nonces 1000, 1025, 1050, 1075; a range below 4
    // gives quarter 0.
    const unsigned long long quarter = range / 4;
    if (quarter == 0) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStreamServerSide::setNonceRange] Range %llu too small.",
               range);
        return false;
    }
    _nonceBase = base;
    _nonceRange = range;
    for (int i = 0; i < 4; ++i)
        _nonces[i] = base + quarter * static_cast<unsigned long long>(i); // modulo 2^64
    _rangeSet = true;
    return true;
}

void DataPacketStreamServerSide::start(unifiedprotocol::Channel* channel)
{
    start(channel, true);
}

void DataPacketStreamServerSide::start(unifiedprotocol::Channel* channel, bool ownsChannel)
{
    DataPacketStream::start(channel, ownsChannel);
    // The base start may have failed or shut down already; the accept is sent only on a live
    // connection.
    if (!_channel || _shutDown)
        return;
    if (!_rangeSet) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[DataPacketStreamServerSide::start] No nonce range set: the stream is not accepted.");
        shutDownConnection();
        return;
    }
    // Our own counters go in first, so they are in place when encryption is turned on.
    setNonces(_nonces[0], _nonces[1], _nonces[2], _nonces[3]);
    // The client's order: its sending cipher is our receiving one, and so on.
    if (!sendAcceptMessageToClient(_nonces[1], _nonces[0], _nonces[3], _nonces[2]))
        return;
    // Reached only when the accept was written, so encryption starts only after the nonces went
    // out.
    enableEncryption();
}

bool DataPacketStreamServerSide::sendAcceptMessageToClient(unsigned long long sendCipher,
                                                           unsigned long long receiveCipher, unsigned long long sendMac,
                                                           unsigned long long receiveMac)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[DataPacketStreamServerSide::sendAcceptMessageToClient]");
    unsigned char payload[ACCEPT_PAYLOAD_LENGTH];
    // A nonzero byte 0 means accepted (the client shuts down on 0); the four values follow at
    // offsets 1, 9, 17 and 25, filling the 33 bytes.
    payload[0] = 1;
    wire::put64(payload + 1, sendCipher);
    wire::put64(payload + 9, receiveCipher);
    wire::put64(payload + 17, sendMac);
    wire::put64(payload + 25, receiveMac);
    return writeMessage(MT_ACCEPT, payload, sizeof payload, nullptr, 0);
}

} // namespace unifiedprotocoldataplane
