#include "unifiedprotocol/dataplane/DataPacketStreamClientSide.h"

#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/dataplane/WireBytes.h"

namespace unifiedprotocoldataplane
{

DataPacketStreamClientSide::DataPacketStreamClientSide(unifiedprotocol::Platform* platform, CryptoFactory* factory)
    : DataPacketStream(platform, "DataPacketStreamClientSide", factory)
{
}

void DataPacketStreamClientSide::processIncomingPacket(char const* data, unsigned int length, unsigned short type)
{
    if (type == MT_ACCEPT)
        parseAcceptMessage(data, length);
    else
        DataPacketStream::processIncomingPacket(data, length, type);
}

void DataPacketStreamClientSide::parseAcceptMessage(char const* data, unsigned int length)
{
    if (length != ACCEPT_PAYLOAD_LENGTH) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStreamClientSide::parseAcceptMessage] Accept of %u bytes.",
               length);
        shutDownConnection();
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (bytes[0] == 0) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[DataPacketStreamClientSide::parseAcceptMessage] Stream refused.");
        shutDownConnection();
        return;
    }
    const unsigned long long sendCipher = wire::get64(bytes + 1);
    const unsigned long long receiveCipher = wire::get64(bytes + 9);
    const unsigned long long sendMac = wire::get64(bytes + 17);
    const unsigned long long receiveMac = wire::get64(bytes + 25);
    // The receiver chooses the nonces (0 for all four when it has no range).
    // A later accept arrives enciphered and authenticated, so only the keyed
    // receiver can send it: it installs the new nonces the same way.
    setNonces(sendCipher, receiveCipher, sendMac, receiveMac);
    enableEncryption();
}

} // namespace unifiedprotocoldataplane
