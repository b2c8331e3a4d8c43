// Peer bytes into the UPnP stack's HTTP parser. The first byte picks the
// side (even: responses to three queued requests, one of them HEAD; odd:
// requests read in server mode) and the piece size in which the bytes
// arrive; the rest is fed as a socket would, keeping what the parser leaves
// unconsumed. Fails on any sanitizer report or a parser that consumes more
// than it was given.
#include "support/HttpFeed.h"

#include "dlna/upnp/ILibChain.h"
#include "dlna/upnp/ILibWebClient.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void onResponse(ILibWebClient_StateObject*, int, ILibHTTPPacket* header, char* body, int* consumed, int length,
                int done, void*, void*, int*)
{
    if (header != nullptr) {
        char* raw = nullptr;
        ILibGetRawPacket(header, &raw);
        std::free(raw);
    }
    if (body != nullptr && length > 0) {
        volatile char first = body[0];
        volatile char last = body[length - 1];
        (void)first;
        (void)last;
    }
    // Take half of a partial body, all of a final one.
    *consumed = done != 0 ? length : length / 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const bool serverMode = (data[0] & 1) != 0;
    const size_t piece = 1 + (data[0] >> 1) * 8;
    if (serverMode) {
        ILibWebClient_StateObject* session = ILibCreateWebClientEx(onResponse, nullptr, nullptr, nullptr);
        feedHttpSession(session, data + 1, size - 1, piece);
        ILibWebClient_DestroyWebClientDataObject(session);
        return 0;
    }
    ILibChain* chain = ILibCreateChain();
    ILibWebClient* client = ILibCreateWebClient(1, chain);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    to.sin_addr.s_addr = htonl(0x0a000002);
    static char get[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    static char head[] = "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n";
    ILibWebClient_RequestToken* token = ILibWebClient_PipelineRequestEx(client, &to, get, sizeof get - 1, 1, nullptr, 0,
                                                                        1, onResponse, nullptr, nullptr);
    ILibWebClient_PipelineRequestEx(client, &to, head, sizeof head - 1, 1, nullptr, 0, 1, onResponse, nullptr, nullptr);
    ILibWebClient_PipelineRequestEx(client, &to, get, sizeof get - 1, 1, nullptr, 0, 1, onResponse, nullptr, nullptr);
    feedHttpSession(ILibWebClient_GetStateObjectFromRequestToken(token), data + 1, size - 1, piece);
    ILibChain_DestroyEx(chain);
    return 0;
}
