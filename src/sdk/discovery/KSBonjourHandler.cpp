/*
 * Browses DNS-SD services of one type through an Avahi threaded poll, resolves each new service
 * name and hands every resolved service, as a BonjourService, to the delegate. BrowsingRfxServices
 * switches between StartBrowsing, which makes the event loop and client, and StopBrowsing, which
 * frees them. ClientEvent opens the browser once the daemon runs and schedules Reconnect when the
 * daemon disconnects. BrowseEvent and ResolveEvent keep m_discoveredServices, one entry and at
 * most one live resolver per name, and run on the Avahi event thread. m_settingsLock guards only
 * the type and the delegate, which other threads set.
 */
#include "sdk/discovery/KSBonjourHandler.h"

#include "common/ConnectionThreads.h"
#include "common/ICLoggerModel.h"

#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace Reflexon2
{
namespace
{
// Browsing and resolving problems never reach the caller; they go to the
// application log.
void logBonjour(const char* what, const char* detail)
{
    // Each message names the step that failed (didNotSearch, didNotResolve, nameThread) and the
    // Avahi error text or a short reason.
    ICLoggerModel::smfGetInstance()->mpLogFrom("sdk", ICLoggerModel::LogWarn, "[Bonjour Service] %s Error: %s", what,
                                               detail);
}

// Avahi names service types without the trailing dot of the DNS form.
std::string avahiType(std::string type)
{
    // For example "_x._tcp." becomes "_x._tcp"; a type without the dot, or an empty one, is
    // returned unchanged.
    if (!type.empty() && type.back() == '.')
        type.pop_back();
    return type;
}
} // namespace

// Nothing runs until BrowsingRfxServices(true).
KSBonjourHandler::KSBonjourHandler()
    : m_browsing(false), m_delegate(nullptr), m_poll(nullptr), m_client(nullptr), m_browser(nullptr),
      m_reconnect(nullptr)
{
}

KSBonjourHandler::~KSBonjourHandler()
{
    // Stopping first ends the event thread, so no Avahi callback reaches the handler once it is
    // destroyed.
    StopBrowsing();
}

void KSBonjourHandler::SetBonjourType(const std::string& type)
{
    // The type is read only by StartBrowsing, so a change while browsing counts from the next
    // start.
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_bonjourType = type;
}

std::string KSBonjourHandler::GetBonjourType()
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_bonjourType;
}

void KSBonjourHandler::SetDelegate(KSBonjourHandlerDelegate* delegate)
{
    // Guarded because ResolveEvent reads it on the Avahi thread.
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_delegate = delegate;
}

void KSBonjourHandler::BrowsingRfxServices(bool browse)
{
    // A repeated call with the same value does nothing, so browsing is never started twice over.
    if (browse == m_browsing.load())
        return;
    m_browsing = browse;
    if (browse)
        StartBrowsing();
    else
        StopBrowsing();
}

void KSBonjourHandler::StartBrowsing()
{
    const std::string type = GetBonjourType();
    // Set before the client is made: ClientEvent reads it to open the browser, possibly inside
    // avahi_client_new itself. An empty type falls back to kDefaultType.
    m_browsedType = avahiType(type.empty() ? kDefaultType : type);
    m_poll = avahi_threaded_poll_new();
    if (m_poll == nullptr) {
        logBonjour("didNotSearch", "no event loop");
        return;
    }
    int error = 0;
    // Without the daemon the client waits for it instead of failing.
    m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AVAHI_CLIENT_NO_FAIL, &KSBonjourHandler::ClientEvent,
                                this, &error);
    if (m_client == nullptr) {
        logBonjour("didNotSearch", avahi_strerror(error));
        avahi_threaded_poll_free(m_poll);
        m_poll = nullptr;
        return;
    }
    // Avahi starts its event thread without a name, so it would show under
    // the program's: the first thing its loop runs names it.
    const AvahiPoll* api = avahi_threaded_poll_get(m_poll);
    struct timeval now;
    avahi_elapse_time(&now, 0, 0);
    // A timer due now is the first thing the new loop runs; NameThread frees it. Failing to make
    // it only leaves the thread unnamed.
    if (api->timeout_new(api, &now, &KSBonjourHandler::NameThread, this) == nullptr)
        logBonjour("nameThread", "no timer");
    // On failure both objects are freed and cleared, so a later StopBrowsing finds nothing to
    // free.
    if (avahi_threaded_poll_start(m_poll) < 0) {
        logBonjour("didNotSearch", "cannot start the event thread");
        avahi_client_free(m_client);
        avahi_threaded_poll_free(m_poll);
        m_client = nullptr;
        m_poll = nullptr;
    }
}

void KSBonjourHandler::StopBrowsing()
{
    // The event thread is stopped before anything is freed, so no callback runs while the timer,
    // client and poll go away.
    if (m_poll != nullptr)
        avahi_threaded_poll_stop(m_poll);
    // The pending reconnect timer is freed through the poll's API, so this must come before the
    // poll is freed.
    if (m_reconnect != nullptr) {
        const AvahiPoll* api = avahi_threaded_poll_get(m_poll);
        api->timeout_free(m_reconnect);
        m_reconnect = nullptr;
    }
    // Freeing the client frees its browser and resolvers.
    if (m_client != nullptr)
        avahi_client_free(m_client);
    if (m_poll != nullptr)
        avahi_threaded_poll_free(m_poll);
    m_client = nullptr;
    m_poll = nullptr;
    m_browser = nullptr;
    // Forgetting every name means the next StartBrowsing resolves and reports each service again.
    m_discoveredServices.clear();
}

void KSBonjourHandler::ClientEvent(AvahiClient* client, AvahiClientState state, void* self)
{
    auto* handler = static_cast<KSBonjourHandler*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Also reached inside avahi_client_new, before it returned the client.
        handler->m_client = client;
        // Only made when none exists, so a repeated RUNNING event does not open a second browser.
        if (handler->m_browser == nullptr) {
            handler->m_browser = avahi_service_browser_new(
                client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, handler->m_browsedType.c_str(), "local",
                static_cast<AvahiLookupFlags>(0), &KSBonjourHandler::BrowseEvent, handler);
            if (handler->m_browser == nullptr)
                logBonjour("didNotSearch", avahi_strerror(avahi_client_errno(client)));
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
    case AVAHI_CLIENT_FAILURE:
        // The daemon went away: its browser and resolvers are dead (the
        // client frees them).
        if (handler->m_browser != nullptr)
            logBonjour("didNotSearch", avahi_strerror(avahi_client_errno(client)));
        // Clearing the map lets services seen again after the daemon returns be resolved and
        // reported anew; the pointers are dropped, not freed, since their client owns them.
        handler->m_browser = nullptr;
        for (auto& known : handler->m_discoveredServices)
            known.second.resolver = nullptr;
        handler->m_discoveredServices.clear();
        // A client that lost its daemon never comes back by itself: a new one
        // waits for the daemon and browses again once it is back (RUNNING).
        // It is made from a timer, not inside the old client's own callback.
        if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED &&
            handler->m_reconnect == nullptr) {
            // The m_reconnect check above keeps at most one reconnect pending.
            const AvahiPoll* api = avahi_threaded_poll_get(handler->m_poll);
            struct timeval now;
            avahi_elapse_time(&now, 0, 0);
            handler->m_reconnect = api->timeout_new(api, &now, &KSBonjourHandler::Reconnect, handler);
        }
        break;
    default:
        break;
    }
}

void KSBonjourHandler::NameThread(AvahiTimeout* timeout, void* self)
{
    auto* handler = static_cast<KSBonjourHandler*>(self);
    // The timer is freed at once, so it fires only this once.
    ConnectionThreads::NameThisThread(kThreadName);
    avahi_threaded_poll_get(handler->m_poll)->timeout_free(timeout);
}

void KSBonjourHandler::Reconnect(AvahiTimeout* timeout, void* self)
{
    auto* handler = static_cast<KSBonjourHandler*>(self);
    const AvahiPoll* api = avahi_threaded_poll_get(handler->m_poll);
    api->timeout_free(timeout);
    // Cleared first so a failure of the new client can schedule another reconnect.
    handler->m_reconnect = nullptr;
    // The old client is freed here on the event thread, outside its own callback.
    if (handler->m_client != nullptr)
        avahi_client_free(handler->m_client);
    int error = 0;
    // m_browser was cleared on the failure, so the new client's RUNNING event opens a fresh
    // browser.
    handler->m_client = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &KSBonjourHandler::ClientEvent, handler, &error);
    if (handler->m_client == nullptr)
        logBonjour("didNotSearch", avahi_strerror(error));
}

void KSBonjourHandler::BrowseEvent(AvahiServiceBrowser* browser, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                                   AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                   AvahiLookupResultFlags, void* self)
{
    auto* handler = static_cast<KSBonjourHandler*>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        if (name == nullptr)
            return;
        auto found = handler->m_discoveredServices.find(name);
        if (found != handler->m_discoveredServices.end()) {
            // On a dual-stack host the service shows up over IPv6 and IPv4.
            // Its IPv4 address is asked for over IPv4: Avahi does not answer
            // A records over IPv6 by default, so a resolve still running over
            // IPv6 moves to the IPv4 path.
            Known& known = found->second;
            // Example: a service first seen over IPv6 and still resolving there is restarted over
            // IPv4 when its IPv4 announcement arrives. An entry whose resolve already finished
            // (resolver null) is left alone, so each name is reported once until it is removed.
            if (protocol == AVAHI_PROTO_INET && known.protocol != AVAHI_PROTO_INET && known.resolver != nullptr) {
                avahi_service_resolver_free(known.resolver);
                known.resolver = nullptr;
                known.interfaceIndex = interfaceIndex;
                known.protocol = protocol;
                known.anyAddress = false;
                handler->StartResolve(found->first, known);
            }
            return;
        }
        // A new name is recorded with the interface and protocol it arrived on, falling back to
        // the browsed type and "local" when Avahi gives none.
        Known known;
        known.interfaceIndex = interfaceIndex;
        known.protocol = protocol;
        known.type = type != nullptr ? type : handler->m_browsedType;
        known.domain = domain != nullptr ? domain : "local";
        auto inserted = handler->m_discoveredServices.emplace(name, known);
        handler->StartResolve(name, inserted.first->second);
        break;
    }
    case AVAHI_BROWSER_REMOVE:
        // Forget frees any running resolve, so a later NEW for the name starts over.
        if (name != nullptr)
            handler->Forget(name);
        break;
    case AVAHI_BROWSER_FAILURE:
        // Only logged; the browser object is kept.
        logBonjour("didNotSearch", avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
        break;
    default:
        break;
    }
}

void KSBonjourHandler::StartResolve(const std::string& name, Known& known)
{
    // The record carries an IPv4 address, so ask for one first.
    const AvahiProtocol wanted = known.anyAddress ? AVAHI_PROTO_UNSPEC : AVAHI_PROTO_INET;
    known.resolver = avahi_service_resolver_new(
        m_client, known.interfaceIndex, known.protocol, name.c_str(), known.type.c_str(), known.domain.c_str(), wanted,
        static_cast<AvahiLookupFlags>(0), &KSBonjourHandler::ResolveEvent, this);
    // Erasing the entry lets a later NEW for the same name try again.
    if (known.resolver == nullptr) {
        logBonjour("didNotResolve", avahi_strerror(avahi_client_errno(m_client)));
        m_discoveredServices.erase(name);
    }
}

void KSBonjourHandler::Forget(const std::string& name)
{
    auto found = m_discoveredServices.find(name);
    if (found == m_discoveredServices.end())
        return;
    if (found->second.resolver != nullptr)
        avahi_service_resolver_free(found->second.resolver);
    m_discoveredServices.erase(found);
}

void KSBonjourHandler::ReadTxtRecord(AvahiStringList* txt, std::map<std::string, std::string>& out)
{
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0)
            continue;
        // A key without a value gives an empty string. Example: value bytes "ab\0c" with size 4
        // become "ab".
        std::string text = value != nullptr ? std::string(value, size) : std::string();
        const size_t zero = text.find('\0');
        if (zero != std::string::npos)
            text.resize(zero);
        // emplace keeps the first value when a key occurs twice.
        out.emplace(key, text);
        avahi_free(key);
        avahi_free(value);
    }
}

void KSBonjourHandler::ResolveEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                    AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                    const char*, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                    AvahiLookupResultFlags, void* self)
{
    auto* handler = static_cast<KSBonjourHandler*>(self);
    auto found = name != nullptr ? handler->m_discoveredServices.find(name) : handler->m_discoveredServices.end();
    // A result for a name no longer known, or from a resolver that is not the entry's current one,
    // is freed and dropped.
    if (found == handler->m_discoveredServices.end() || found->second.resolver != resolver) {
        avahi_service_resolver_free(resolver);
        return;
    }
    Known& known = found->second;
    if (event != AVAHI_RESOLVER_FOUND) {
        logBonjour("didNotResolve", avahi_strerror(avahi_client_errno(handler->m_client)));
        avahi_service_resolver_free(resolver);
        known.resolver = nullptr;
        // Resolving takes two tries: IPv4 only, then any protocol.
        if (!known.anyAddress) {
            // A service without an IPv4 address is still reported (with
            // address 0) when it resolves to any other address.
            known.anyAddress = true;
            handler->StartResolve(found->first, known);
        } else {
            // After the second failure the name is forgotten, so a later NEW starts over.
            handler->m_discoveredServices.erase(found);
        }
        return;
    }
    BonjourService service;
    service.name = name;
    service.type = type != nullptr ? type : "";
    service.domain = domain != nullptr ? domain : "";
    ReadTxtRecord(txt, service.txt);
    // An address of another protocol leaves the list empty; the port is the one Avahi gives, in
    // host order.
    if (address != nullptr) {
        BonjourService::Address a;
        a.port = port;
        if (address->proto == AVAHI_PROTO_INET) {
            a.family = AF_INET;
            std::memcpy(a.bytes, &address->data.ipv4.address, 4);
        } else if (address->proto == AVAHI_PROTO_INET6) {
            a.family = AF_INET6;
            std::memcpy(a.bytes, address->data.ipv6.address, 16);
        }
        if (a.family != 0)
            service.addresses.push_back(a);
    }
    // The entry stays with no resolver, so a repeated NEW for this name is ignored and the service
    // is reported only once.
    avahi_service_resolver_free(resolver);
    known.resolver = nullptr;
    KSBonjourHandlerDelegate* delegate = nullptr;
    {
        std::lock_guard<std::mutex> guard(handler->m_settingsLock);
        delegate = handler->m_delegate;
    }
    // Without a delegate the result is dropped, yet the name stays known and is not reported
    // again.
    if (delegate == nullptr)
        return;
    try {
        // Called without the settings lock, on the Avahi event thread.
        delegate->BonjourDidDiscoverReflexonService(service);
    } catch (...) {
        // The caller's failure must not end the Avahi thread.
    }
}

} // namespace Reflexon2
