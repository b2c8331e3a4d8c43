/*
 * Starts and stops receiver discovery across three sources: the first-generation broadcast
 * discovery through the client adaptor, then Bonjour browsing by two adaptors, each given the same
 * callback and context, its own protocol tag and its own service type.
 */
#include "sdk/discovery/Discovery.h"

#include "common/reflexon2/Reflexon2Enums.h"
#include "sdk/Reflexon2ClientToV1.h"
#include "sdk/discovery/KSSDKAdapter.h"

namespace Reflexon2
{

int StartDiscovery(DiscoveryCallback callback, void* context)
{
    const int result = Reflexon2ClientToV1::StartDiscovery(callback, context);
    // A failed broadcast start returns before either adaptor is touched.
    if (result < 0)
        return result;
    KSSDKAdapter& upc = KSSDKAdapter::UPCAdapter();
    upc.SetCallback(callback, context, PROTOCOL_NATIVE);
    upc.BonjourHandler().SetBonjourType(KSSDKAdapter::kUpcType);
    upc.StartDiscoveryBonjourService();
    KSSDKAdapter& up = KSSDKAdapter::UPAdapter();
    up.SetCallback(callback, context, PROTOCOL_UNIFIED);
    up.BonjourHandler().SetBonjourType(KSSDKAdapter::kUpType);
    up.StartDiscoveryBonjourService();
    return 0;
}

void StopDiscovery()
{
    Reflexon2ClientToV1::StopDiscovery();
    KSSDKAdapter::UPCAdapter().StopDiscoveryBonjourService();
    KSSDKAdapter::UPAdapter().StopDiscoveryBonjourService();
}

} // namespace Reflexon2
