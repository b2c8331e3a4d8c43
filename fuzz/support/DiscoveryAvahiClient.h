#pragma once

// A stand-in for the Avahi client library in the discovery harness (include
// it in one file only: it defines the library's functions). No daemon runs
// here, so the harness plays it: it hands the browser and resolver callbacks
// the handler registered the values the daemon would send, the way the
// client library calls them. The event loop stays Avahi's own; its thread
// has nothing to run while the harness calls back.
//
// Browsers and resolvers belong to their client, as in the library: freeing
// the client frees them. Freeing a resolver twice, or one the client never
// made, aborts (the library would corrupt its heap).
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

struct AvahiServiceBrowser
{
    AvahiClient* client;
    std::string type;
    AvahiServiceBrowserCallback callback;
    void* userdata;
    bool live = true; // false once the daemon went away
};

struct AvahiServiceResolver
{
    AvahiClient* client;
    AvahiIfIndex interfaceIndex;
    AvahiProtocol protocol;
    std::string name, type, domain;
    AvahiProtocol addressProtocol;
    AvahiServiceResolverCallback callback;
    void* userdata;
    bool live = true;
};

struct AvahiClient
{
    AvahiClient(AvahiClientCallback c, void* u) : callback(c), userdata(u) { }

    AvahiClientCallback callback;
    void* userdata;
    int error = AVAHI_OK;
    bool refuseResolvers = false;
    std::vector<std::unique_ptr<AvahiServiceBrowser>> browsers;
    std::vector<std::unique_ptr<AvahiServiceResolver>> resolvers;

    AvahiServiceBrowser* browser() const
    {
        return browsers.empty() || !browsers.back()->live ? nullptr : browsers.back().get();
    }
    std::vector<AvahiServiceResolver*> liveResolvers() const
    {
        std::vector<AvahiServiceResolver*> out;
        for (const auto& r : resolvers)
            if (r->live)
                out.push_back(r.get());
        return out;
    }
    // The daemon went away: what it served answers no more.
    void lose(AvahiClientState state)
    {
        for (auto& b : browsers)
            b->live = false;
        for (auto& r : resolvers)
            r->live = false;
        error = AVAHI_ERR_FAILURE; // not "disconnected": that one reconnects on Avahi's thread
        callback(this, state, userdata);
    }
    // The daemon restarted: the handler dropped all it knew when the
    // daemon went, so what that daemon served can go, and browsing starts
    // over.
    void restart()
    {
        lose(AVAHI_CLIENT_CONNECTING);
        browsers.clear();
        resolvers.clear();
        error = AVAHI_OK;
        refuseResolvers = false;
        callback(this, AVAHI_CLIENT_S_RUNNING, userdata);
    }
};

// The one client the handler has, or null.
inline AvahiClient* g_avahiClient = nullptr;

extern "C" {

AvahiClient* avahi_client_new(const AvahiPoll*, AvahiClientFlags, AvahiClientCallback callback, void* userdata,
                              int* error)
{
    if (g_avahiClient != nullptr)
        std::abort(); // the handler keeps one client
    auto* client = new AvahiClient(callback, userdata);
    g_avahiClient = client;
    if (error != nullptr)
        *error = AVAHI_OK;
    // As the library does: the first state arrives before the call returns.
    callback(client, AVAHI_CLIENT_S_RUNNING, userdata);
    return client;
}

void avahi_client_free(AvahiClient* client)
{
    if (client != g_avahiClient)
        std::abort();
    g_avahiClient = nullptr;
    delete client;
}

int avahi_client_errno(AvahiClient* client)
{
    return client != nullptr ? client->error : AVAHI_ERR_INVALID_OBJECT;
}

AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex, AvahiProtocol, const char* type,
                                               const char*, AvahiLookupFlags, AvahiServiceBrowserCallback callback,
                                               void* userdata)
{
    client->browsers.push_back(std::unique_ptr<AvahiServiceBrowser>(
        new AvahiServiceBrowser{client, type != nullptr ? type : "", callback, userdata}));
    return client->browsers.back().get();
}

AvahiClient* avahi_service_browser_get_client(AvahiServiceBrowser* browser)
{
    return browser->client;
}

AvahiServiceResolver* avahi_service_resolver_new(AvahiClient* client, AvahiIfIndex interfaceIndex,
                                                 AvahiProtocol protocol, const char* name, const char* type,
                                                 const char* domain, AvahiProtocol addressProtocol, AvahiLookupFlags,
                                                 AvahiServiceResolverCallback callback, void* userdata)
{
    if (client == nullptr || client->refuseResolvers) {
        if (client != nullptr)
            client->error = AVAHI_ERR_TOO_MANY_OBJECTS;
        return nullptr;
    }
    client->resolvers.push_back(std::unique_ptr<AvahiServiceResolver>(new AvahiServiceResolver{
        client, interfaceIndex, protocol, name != nullptr ? name : "", type != nullptr ? type : "",
        domain != nullptr ? domain : "", addressProtocol, callback, userdata}));
    return client->resolvers.back().get();
}

int avahi_service_resolver_free(AvahiServiceResolver* resolver)
{
    AvahiClient* client = g_avahiClient;
    if (client == nullptr)
        std::abort();
    const auto found = std::find_if(client->resolvers.begin(), client->resolvers.end(),
                                    [resolver](const auto& r) { return r.get() == resolver; });
    if (found == client->resolvers.end())
        std::abort(); // freed twice, or never made
    client->resolvers.erase(found);
    return AVAHI_OK;
}

} // extern "C"
