/*
 * Forwards the record calls to the control channel it was built with. Without a channel it behaves
 * like its base: nothing is stopped and the records are empty.
 */
#include "unifiedprotocol/crypto/KSSynchronousCryptoProvider.h"

#include "unifiedprotocol/transport/NetworkedChannel.h"

// The signer logs through the channel's platform; with a null channel it gets no platform and does
// not log.
KSSynchronousCryptoProvider::KSSynchronousCryptoProvider(unifiedprotocol::NetworkedChannel* channel,
                                                         std::string caCertPath, std::string privateKeyPath,
                                                         std::string certPath, std::string sharedSecret)
    : SynchronousCryptoProvider(std::move(caCertPath), std::move(privateKeyPath), std::move(certPath),
                                std::move(sharedSecret), channel ? channel->platform() : nullptr),
      m_channel(channel)
{
}

void KSSynchronousCryptoProvider::stopRecordingIncomingData()
{
    // A null channel makes this a no-op.
    if (m_channel)
        m_channel->stopRecordingIncomingData();
}

std::string KSSynchronousCryptoProvider::getRecordedIncomingData()
{
    return m_channel ? m_channel->getRecordedIncomingData() : std::string();
}

void KSSynchronousCryptoProvider::stopRecordingOutgoingData()
{
    if (m_channel)
        m_channel->stopRecordingOutgoingData();
}

std::string KSSynchronousCryptoProvider::getRecordedOutgoingData()
{
    return m_channel ? m_channel->getRecordedOutgoingData() : std::string();
}
