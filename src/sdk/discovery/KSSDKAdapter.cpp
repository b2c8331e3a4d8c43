/*
 * Connects a KSBonjourHandler to a plain C discovery callback. The constructor makes the adapter
 * the handler's delegate and sets the UPC type as the browsing type; the Start and Stop methods
 * only forward to the handler. Each resolved service then arrives on the handler's Avahi thread,
 * where it becomes a BaseStationProperty for the callback. The callback, its context and the
 * protocol type are shared with SetCallback, which may run on another thread, so both sides touch
 * them only under m_lock.
 */
#include "sdk/discovery/KSSDKAdapter.h"

#include "common/reflexon2/BaseStationProperty.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <climits>
#include <cstring>

namespace Reflexon2
{

// Never destroyed statically: each browses on an Avahi thread of its own,
// which the application ends through EndBoth() at shutdown.
KSSDKAdapter& KSSDKAdapter::UPCAdapter()
{
    static KSSDKAdapter* adapter = new KSSDKAdapter;
    return *adapter;
}

KSSDKAdapter& KSSDKAdapter::UPAdapter()
{
    static KSSDKAdapter* adapter = new KSSDKAdapter;
    return *adapter;
}

void KSSDKAdapter::EndBoth()
{
    UPCAdapter().StopDiscoveryBonjourService();
    UPAdapter().StopDiscoveryBonjourService();
}

KSSDKAdapter::KSSDKAdapter() : m_discoveryCallback(nullptr), m_param(nullptr), m_protocolType(0)
{
    m_bonjourHandler.SetDelegate(this);
    m_bonjourHandler.SetBonjourType(kUpcType);
}

KSSDKAdapter::~KSSDKAdapter()
{
    // Stopping waits for the Avahi thread, so no delegate call can reach this adapter once its
    // members start being destroyed.
    m_bonjourHandler.BrowsingRfxServices(false);
}

void KSSDKAdapter::SetCallback(DiscoveryCallback callback, void* context, int protocolType)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_discoveryCallback = callback;
    m_param = context;
    m_protocolType = protocolType;
}

void KSSDKAdapter::StartDiscoveryBonjourService()
{
    m_bonjourHandler.BrowsingRfxServices(true);
}

void KSSDKAdapter::StopDiscoveryBonjourService()
{
    m_bonjourHandler.BrowsingRfxServices(false);
}

std::string KSSDKAdapter::IpAddressFromBonjourService(const BonjourService& service, bool usesIPv6, sockaddr_in& out)
{
    for (const BonjourService::Address& a : service.addresses) {
        // Only entries of the asked family with a nonzero port count; with usesIPv6 true, an
        // AF_INET entry is skipped even if it is the only one.
        if (a.port == 0 || a.family != (usesIPv6 ? AF_INET6 : AF_INET))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(a.family, a.bytes, text, sizeof text) == nullptr)
            continue;
        // An IPv6 address is returned only as text, because sockaddr_in can hold only IPv4.
        if (!usesIPv6) {
            std::memset(&out, 0, sizeof out);
            out.sin_family = AF_INET;
            out.sin_port = htons(a.port);
            // The four address bytes are copied as they are, in the same network order that
            // inet_ntop read them in.
            std::memcpy(&out.sin_addr, a.bytes, 4);
        }
        return text;
    }
    return std::string();
}

int KSSDKAdapter::IntValue(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Digits stop being read once the value passes INT_MAX+1, so a long digit run cannot
        // overflow. For example, "-2147483648" reaches exactly INT_MAX+1, is not cut off, and
        // after negation returns INT_MIN; "99999999999" breaks early and clamps to INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void KSSDKAdapter::BonjourDidDiscoverReflexonService(const BonjourService& service)
{
    sockaddr_in address{};
    // The result text is ignored. Without an IPv4 address that has a port, address stays zeroed
    // and the receiver gets 0.0.0.0.
    IpAddressFromBonjourService(service, false, address);
    DiscoveryCallback callback = nullptr;
    void* context = nullptr;
    int protocolType = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        callback = m_discoveryCallback;
        context = m_param;
        protocolType = m_protocolType;
    }
    if (callback == nullptr)
        return;
    BaseStationProperty receiver;
    auto text = [&](const char* key) {
        auto found = service.txt.find(key);
        return found != service.txt.end() ? found->second : std::string();
    };
    receiver.WiFiSSID = text("WiFiSSID");
    receiver.HostName = service.name;
    receiver.ProtocolType = static_cast<ProtocolTypeEnum>(protocolType);
    // IntValue reads decimal only, so "0x10" gives 0. A negative number wraps when cast, so "-1"
    // becomes 0xFFFFFFFF.
    receiver.ProductID = static_cast<unsigned int>(IntValue(text("ProductId")));
    receiver.VendorID = static_cast<unsigned int>(IntValue(text("VendorId")));
    std::memcpy(receiver.IpAddress, &address.sin_addr.s_addr, 4);
    // receiver is a local, valid only during this call.
    callback(&receiver, context);
}

} // namespace Reflexon2
