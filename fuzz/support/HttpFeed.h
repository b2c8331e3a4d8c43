#pragma once

// Peer bytes into one HTTP session of the UPnP stack as a socket would hand
// them over: in pieces of the given size, keeping what the parser leaves
// unconsumed. Aborts when the parser consumes more than it was given.
#include "dlna/upnp/ILibWebClient.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

inline void feedHttpSession(ILibWebClient_StateObject* session, const uint8_t* data, size_t size, size_t piece)
{
    std::string pending;
    size_t offset = 0;
    while (offset < size) {
        const size_t n = std::min(piece, size - offset);
        pending.append(reinterpret_cast<const char*>(data) + offset, n);
        offset += n;
        for (int rounds = 0; rounds < 64 && !pending.empty(); ++rounds) {
            int consumed = 0;
            void* user = session;
            int pause = 0;
            ILibWebClient_OnData(nullptr, &pending[0], &consumed, static_cast<int>(pending.size()), nullptr, &user,
                                 &pause);
            if (consumed < 0 || consumed > static_cast<int>(pending.size()))
                std::abort();
            if (consumed == 0)
                break;
            pending.erase(0, static_cast<size_t>(consumed));
            if (ILibWebClient_GetHeaderFromDataObject(session) != nullptr && pause != 0)
                ILibWebClient_FinishedResponse_Server(session); // the server's answer
        }
    }
}
