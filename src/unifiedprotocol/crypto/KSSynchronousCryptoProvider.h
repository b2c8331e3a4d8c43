#pragma once

#include "unifiedprotocol/crypto/SynchronousCryptoProvider.h"

namespace unifiedprotocol
{
class NetworkedChannel;
}

// The provider of the PIN method: a SynchronousCryptoProvider that also serves
// the control channel's byte records. The channel must outlive the provider.
class KSSynchronousCryptoProvider : public SynchronousCryptoProvider
{
public:
    KSSynchronousCryptoProvider(unifiedprotocol::NetworkedChannel* channel, std::string caCertPath,
                                std::string privateKeyPath, std::string certPath, std::string sharedSecret);

    void stopRecordingIncomingData() override;
    std::string getRecordedIncomingData() override;
    void stopRecordingOutgoingData() override;
    std::string getRecordedOutgoingData() override;

private:
    unifiedprotocol::NetworkedChannel* m_channel;
};
