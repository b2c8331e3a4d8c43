#pragma once

#include "sdk/discovery/DiscoveryCallback.h"
#include "sdk/discovery/KSBonjourHandler.h"

#include <mutex>
#include <string>

struct sockaddr_in;

namespace Reflexon2
{

// Owns one Bonjour handler and turns each service it resolves into a
// receiver property record for the discovery callback. Two process-wide
// instances: UPCAdapter for "_reflexon2upc._tcp." (protocol type 30) and
// UPAdapter for "_reflexon2s._tcp." (protocol type 20).
class KSSDKAdapter : public KSBonjourHandlerDelegate
{
public:
    static constexpr const char* kUpcType = "_reflexon2upc._tcp.";
    static constexpr const char* kUpType = "_reflexon2s._tcp.";

    static KSSDKAdapter& UPCAdapter();
    static KSSDKAdapter& UPAdapter();
    // Stops both browsers and waits for their threads; browsing may start
    // again later. The application calls it at shutdown.
    static void EndBoth();

    KSSDKAdapter();
    ~KSSDKAdapter() override;

    void SetCallback(DiscoveryCallback callback, void* context, int protocolType);
    KSBonjourHandler& BonjourHandler() { return m_bonjourHandler; }
    void StartDiscoveryBonjourService();
    void StopDiscoveryBonjourService();

    // The first address of the service of the asked family whose port is not
    // 0, as text, with its socket address written to `out`; the empty text
    // (and `out` untouched) when there is none.
    static std::string IpAddressFromBonjourService(const BonjourService& service, bool usesIPv6, sockaddr_in& out);
    // Leading decimal number of a text (after white space and a sign), else 0.
    static int IntValue(const std::string& text);

    void BonjourDidDiscoverReflexonService(const BonjourService& service) override;

private:
    std::mutex m_lock;
    DiscoveryCallback m_discoveryCallback;
    void* m_param;
    int m_protocolType;
    KSBonjourHandler m_bonjourHandler;
};

} // namespace Reflexon2
