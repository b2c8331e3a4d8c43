#pragma once

#include "sdk/discovery/KSBonjourHandlerDelegate.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/thread-watch.h>

namespace Reflexon2
{

// Browses one DNS-SD service type in "local." through the Avahi daemon and
// resolves every service found, once per browsing period: a service stays
// known after it was resolved until the browser removes it, its resolve
// fails or browsing stops.
//
// Threads: BrowsingRfxServices runs on the caller's thread; browser and
// resolver events, and so the delegate, run on the handler's Avahi thread ("BonjourBrowse").
// BrowsingRfxServices(false) waits for that thread, so it must not be called
// from the delegate.
class KSBonjourHandler
{
public:
    static constexpr const char* kDefaultType = "_reflexon2s._tcp.";
    // The name of the handler's Avahi thread, given once its loop runs.
    static constexpr const char* kThreadName = "BonjourBrowse";

    KSBonjourHandler();
    ~KSBonjourHandler();

    KSBonjourHandler(const KSBonjourHandler&) = delete;
    KSBonjourHandler& operator=(const KSBonjourHandler&) = delete;

    // Starts (true) or stops (false) browsing; does nothing when the state is
    // already the requested one.
    void BrowsingRfxServices(bool browse);

    // Type to browse on the next start; empty browses kDefaultType.
    void SetBonjourType(const std::string& type);
    std::string GetBonjourType();
    // Not owned; set before browsing starts.
    void SetDelegate(KSBonjourHandlerDelegate* delegate);
    bool IsBrowsing() const { return m_browsing.load(); }

    // The keys and values of a resolved service's TXT record; a value keeps
    // its bytes up to the first zero, and the first of repeated keys wins.
    static void ReadTxtRecord(AvahiStringList* txt, std::map<std::string, std::string>& out);

private:
    struct Known
    {
        AvahiIfIndex interfaceIndex = AVAHI_IF_UNSPEC;
        AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
        std::string type;
        std::string domain;
        AvahiServiceResolver* resolver = nullptr;
        // The IPv4 resolve failed once; the second try takes any address.
        bool anyAddress = false;
    };

    static void ClientEvent(AvahiClient* client, AvahiClientState state, void* self);
    static void NameThread(AvahiTimeout* timeout, void* self);
    static void Reconnect(AvahiTimeout* timeout, void* self);
    static void BrowseEvent(AvahiServiceBrowser* browser, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags flags, void* self);
    static void ResolveEvent(AvahiServiceResolver* resolver, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                             AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                             const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                             AvahiLookupResultFlags flags, void* self);

    void StartBrowsing();
    void StopBrowsing();
    void StartResolve(const std::string& name, Known& known);
    void Forget(const std::string& name);

    std::atomic<bool> m_browsing;
    std::mutex m_settingsLock;
    std::string m_bonjourType;
    KSBonjourHandlerDelegate* m_delegate;

    // Touched only on the Avahi thread, or on the caller's while that thread
    // is stopped.
    AvahiThreadedPoll* m_poll;
    AvahiClient* m_client;
    AvahiServiceBrowser* m_browser;
    // Armed when the daemon went away; makes a new client.
    AvahiTimeout* m_reconnect;
    std::string m_browsedType;
    std::map<std::string, Known> m_discoveredServices;
};

} // namespace Reflexon2
