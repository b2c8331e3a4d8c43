/*
 * Pipelines HTTP requests per server over a fixed pool of asynchronous sockets on one chain, and
 * in server mode parses incoming requests with the same parser. Each request joins the queue of a
 * session keyed by address, port and index; an unconnected session waits in the backlog until
 * clientPreSelect gives it a free pool socket. onConnect sends the head request;
 * ILibWebClient_OnData runs parse, which passes header and body to that request's routine through
 * deliver; finishResponse pops the request and sends the next. Queues sit under the client lock,
 * while sockets and routines belong to the chain thread, so other threads post work as zero-delay
 * lifetime timers.
 */
#include "dlna/upnp/ILibWebClient.h"

#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/UpnpLog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Timer routine: a session whose queue stayed empty is parked (its connection closed).
void ILibWebClient_IdleTimer(void* data);

namespace
{

constexpr int kSocketBufferSize = 32768;
constexpr int kHeaderLimit = 3073; // a header not ended within this many bytes is parsed as it stands
constexpr int kMaxParked = 21; // idle sessions kept (their connection closed) for a quick return
// Hex digits allowed in a chunk-size line, so the largest chunk is 0xFFFFFFF bytes.
constexpr int kMaxChunkSizeDigits = 7;

// One queued request: up to two buffers sent in order (header, then an optional body). A buffer
// whose Free entry is 0 is released with free() when the request is destroyed. Qos is taken from
// the client's one-shot setting when the request is queued.
struct Request
{
    char* Buffer[2] = {nullptr, nullptr};
    int Length[2] = {0, 0};
    int Free[2] = {1, 1}; // 0: freed with the request
    sockaddr_in Destination{};
    ILibWebClient_RequestToken* Token = nullptr;
    // Set when the header buffer starts with "HEAD "; the answer then never has a body, whatever
    // its headers say.
    int IsHead = 0;
    int Qos = 0;
    ILibWebClient_OnResponse OnResponse = nullptr;
    void* user1 = nullptr;
    void* user2 = nullptr;
};

// State of the chunked-body reader. It moves from the size line to that many data bytes, then to
// the CRLF after them, and back to a size line. A size of 0 moves to the trailer, which is read
// line by line until an empty line.
enum ChunkStep { ChunkSizeLine = 0, ChunkCrLf = 1, ChunkData = 2, ChunkTrailer = 3 };

} // namespace

// Handle given back to the caller for one request and freed with it. Monitor is the lifetime a
// cancel is posted on; it is null once a cancel can no longer be posted.
struct ILibWebClient_RequestToken
{
    ILibWebClient_StateObject* Session;
    ILibLifeTime* Monitor;
    Request* Owner;
};

// Connection state toward one server: its queue of requests, whose head is the one being answered,
// and the parse state of the current response. In server mode the session has no Parent and
// carries one permanent request for the incoming side.
struct ILibWebClient_StateObject
{
    ILibWebClient* Parent = nullptr;
    int SendState = 0; // 0 initial, 1 requests may follow, 2 no more requests on this connection
    sockaddr_in Server{};
    // Read by threads that queue requests: atomic, or under the client lock.
    std::atomic<int> PendingConnectIndex{-1};
    std::deque<Request*> Requests; // under the client lock
    std::atomic<ILibAsyncSocket*> Socket{nullptr};
    int IndexNumber = 0;
    int ServerMode = 0;
    // The same string as its key in Sessions, built by sessionKey from address, port and index.
    std::string Key;
    // Guards against a second Backlog entry; see pushBacklog.
    bool InBacklog = false;

    int HeaderComplete = 0;
    int Chunked = 0;
    std::atomic<int> ReadUntilClose{0};
    // Body bytes still due for a Content-Length response; -1 when no length is being counted.
    int BytesLeft = -1;
    int HeaderLength = 0;
    int CloseSeen = 0;
    int Cancelling = 0;
    int DisconnectReason = 0; // 0 none, 1 parked, 2 the client's own
    // Set by resetParse when a response ends; cleared when a header completes or a connection
    // opens. While it is set, a peer close leaves the head request queued for the next connection
    // instead of failing it.
    int BetweenResponses = 1;
    std::atomic<int> HandlingDisconnect{0};
    // 0 before any connect, and 1 after a successful connect or after retryTimer has run. A failed
    // connect at 1 destroys the session; otherwise the retry waits RetryBackoff seconds (see
    // onConnect).
    int RetryBackoff = 0;
    // Set after an oversize header: bytes are dropped until its blank line arrives.
    int SkippingHeader = 0;
    ILibHTTPPacket* Header = nullptr;
    int ChunkStepValue = ChunkSizeLine;
    int ChunkLeft = 0;
    std::string Held; // chunk data offered and not yet consumed
    uint32_t LocalAddress = 0;
    // Set by the routine through its pause pointer or by ILibWebClient_Pause; ILibWebClient_OnData
    // passes it on to the socket.
    int PAUSE = 0;
    // 1 while a routine runs from deliver. A peer close seen during that time is held in
    // DeferredDisconnect and handled after parse returns.
    int InDelivery = 0;
    int DeferredDisconnect = 0;
    // Server mode: a whole request has been read, and further data is paused until
    // ILibWebClient_FinishedResponse_Server.
    int ServerRequestDone = 0;
    int Closed = 0;
    // A request queued off the chain thread is sent by the chain thread, which
    // owns the socket; the order holds only for the connection it was given on.
    // Both under the client lock.
    unsigned Connection = 0;
    unsigned OrderedOnConnection = 0;
    bool SendOrdered = false;
};

// Chain object owning the socket pool and every session. Sessions holds at most one session per
// key. Parked holds idle sessions whose connection was closed; they stay listed in Sessions. All
// holds every live session and is what the chain's Destroy walks. Backlog lists sessions waiting
// for a pool socket, oldest first.
struct ILibWebClient : ILibChainObject
{
    int PoolSize = 0;
    std::vector<ILibAsyncSocket*> Pool;
    std::map<std::string, ILibWebClient_StateObject*> Sessions;
    std::map<std::string, ILibWebClient_StateObject*> Parked;
    std::set<ILibWebClient_StateObject*> All;
    std::deque<ILibWebClient_StateObject*> Backlog;
    // Sessions allowed per address and port; requests are placed over indices 0 to MaxSessions-1.
    int MaxSessions = 1;
    // Carries the idle, retry, ordered-send, cancel and deletion timers; response time-outs have a
    // lifetime of their own, ResponseTimers.
    ILibLifeTime* Timer = nullptr;
    ILibLifeTime* ResponseTimers = nullptr;
    // Counts parkings; ILibWebClient_IdleTimer keeps it at most kMaxParked.
    int ParkedCount = 0;
    ILibChain* Chain = nullptr;
    std::mutex Lock;
    // QoS for the next request only: it is taken and reset to 0 when that request is queued.
    int NextQos = 0;
    void* User = nullptr;
    int ResponseTimeoutMs = ILibWebClient_DefaultResponseTimeoutMs;
    // Under the lock. Set as the chain ends: a routine that hears code 5 may
    // queue a request that no session would ever end, so none is taken.
    bool Destroying = false;
};

using Session = ILibWebClient_StateObject;

namespace
{

// The cancel entry on the token's lifetime is removed before the token is deleted, so a posted
// cancel cannot run on it afterwards. Null is accepted.
void destroyRequest(Request* request)
{
    if (request == nullptr)
        return;
    if (request->Token != nullptr) {
        if (request->Token->Monitor != nullptr)
            ILibLifeTime_Remove(request->Token->Monitor, request->Token);
        delete request->Token;
    }
    for (int i = 0; i < 2; ++i) {
        if (request->Free[i] == 0)
            std::free(request->Buffer[i]);
    }
    delete request;
}

// Returns the head of the queue, the request being answered. Server-mode sessions have no Parent
// and no lock. Client sessions are read under the client lock, so the caller must not hold that
// std::mutex.
Request* frontRequest(Session* s)
{
    if (s->Parent == nullptr)
        return s->Requests.empty() ? nullptr : s->Requests.front(); // server mode: one permanent request
    std::lock_guard<std::mutex> lock(s->Parent->Lock);
    return s->Requests.empty() ? nullptr : s->Requests.front();
}

// Calls the request's routine, if it has one. Placeholder consumed and pause slots stand in when
// the caller has none, so the routine can always write through them; a null session, as in
// ILibWebClient_DeleteRequests, pauses nothing.
void callRoutine(Session* session, Request* request, int interrupt, ILibHTTPPacket* header, char* body, int* consumed,
                 int length, int done)
{
    if (request == nullptr || request->OnResponse == nullptr)
        return;
    int zero = 0;
    int pause = 0;
    request->OnResponse(session, interrupt, header, body, consumed != nullptr ? consumed : &zero, length, done,
                        request->user1, request->user2, session != nullptr ? &session->PAUSE : &pause);
}

// Tells the routine that the request ended with the given interrupt, with no header or body and
// done set, then frees the request.
void failRequest(Session* session, Request* request, int interrupt)
{
    callRoutine(session, request, interrupt, nullptr, nullptr, nullptr, 0, ILibWebClient_DoneTrue);
    destroyRequest(request);
}

// Clears the response-parse state for the next response, and drops the session's response time-out
// and any pending cancel of the head request. The header is freed here, so a pointer from
// ILibWebClient_GetHeaderFromDataObject is no longer usable afterwards.
void resetParse(Session* s)
{
    if (s->Parent != nullptr) {
        if (!s->Requests.empty() && s->Requests.front()->Token != nullptr)
            ILibLifeTime_Remove(s->Parent->Timer, s->Requests.front()->Token);
        ILibLifeTime_Remove(s->Parent->ResponseTimers, s);
    }
    s->PAUSE = 0;
    s->Cancelling = 0;
    s->Chunked = 0;
    s->HeaderComplete = 0;
    s->ReadUntilClose = 0;
    s->HandlingDisconnect = 0;
    s->CloseSeen = 0;
    s->SkippingHeader = 0;
    s->BytesLeft = -1;
    s->HeaderLength = 0;
    s->BetweenResponses = 1;
    s->PendingConnectIndex = -1;
    s->ChunkStepValue = ChunkSizeLine;
    s->ChunkLeft = 0;
    s->Held.clear();
    s->ServerRequestDone = 0;
    ILibDestructPacket(s->Header);
    s->Header = nullptr;
}

void responseTimedOut(void* data);
void sendOrdered(void* data);

// Restarts the response time-out, then sends both buffers on the session's socket in order, with
// the request's QoS. With no socket nothing is sent, and the request waits for the next
// connection.
void sendRequest(Session* s, Request* request)
{
    ILibAsyncSocket* socket = s->Socket;
    if (socket == nullptr)
        return;
    // The time-out runs from before the first byte goes out.
    ILibLifeTime_Remove(s->Parent->ResponseTimers, s);
    ILibLifeTime_AddEx(s->Parent->ResponseTimers, s, s->Parent->ResponseTimeoutMs, responseTimedOut, nullptr);
    ILibAsyncSocket_SetQOSPriority(socket, request->Qos);
    for (int i = 0; i < 2; ++i) {
        if (request->Buffer[i] != nullptr && request->Length[i] > 0)
            ILibAsyncSocket_Send(socket, request->Buffer[i], request->Length[i], ILibAsyncSocket_MemoryOwnership_USER);
    }
}

// Lets the socket go atomically. Its user is cleared only while it still points at this session,
// so a pool socket already handed to another session keeps its owner, and later events from it no
// longer reach this one.
void forgetSocket(Session* s)
{
    ILibAsyncSocket* socket = s->Socket.exchange(nullptr);
    if (socket != nullptr && ILibAsyncSocket_GetUser(socket) == s)
        ILibAsyncSocket_SetUser(socket, nullptr);
}

// Adds the session once: not when it is already listed, and not while a pool socket is reserved
// for its connect. Every caller holds the client lock.
void pushBacklog(ILibWebClient* client, Session* s)
{
    if (!s->InBacklog && s->PendingConnectIndex < 0) {
        client->Backlog.push_back(s);
        s->InBacklog = true;
    }
}

// Ends a session: every queued request hears code 5, its socket is let go.
void destroySession(Session* s)
{
    ILibWebClient* client = s->Parent;
    std::deque<Request*> requests;
    {
        // The session is removed from every map first, under the lock, so no request can be queued
        // on it afterwards. The queue is taken whole and failed after the lock is released,
        // because routines may queue again.
        std::lock_guard<std::mutex> lock(client->Lock);
        client->All.erase(s);
        client->Backlog.erase(std::remove(client->Backlog.begin(), client->Backlog.end(), s), client->Backlog.end());
        auto it = client->Sessions.find(s->Key);
        if (it != client->Sessions.end() && it->second == s)
            client->Sessions.erase(it);
        auto parked = client->Parked.find(s->Key);
        if (parked != client->Parked.end() && parked->second == s)
            client->Parked.erase(parked);
        requests.swap(s->Requests);
    }
    ILibLifeTime_Remove(client->Timer, s);
    ILibLifeTime_Remove(client->ResponseTimers, s);
    ILibAsyncSocket* socket = s->Socket;
    // While a connect is under way, the socket to cut is the reserved pool socket, not s->Socket.
    if (s->PendingConnectIndex >= 0 && s->PendingConnectIndex < static_cast<int>(client->Pool.size()))
        socket = client->Pool[static_cast<size_t>(s->PendingConnectIndex)];
    if (socket != nullptr && ILibAsyncSocket_GetUser(socket) == s) {
        ILibAsyncSocket_SetUser(socket, nullptr);
        // There is no disconnect while the chain is stopping, but the socket's user is cleared
        // either way, so no later event reaches the freed session.
        if (ILibChain_IsStopping(client->Chain) == 0)
            ILibAsyncSocket_Disconnect(socket);
    }
    s->Socket = nullptr;
    for (Request* request : requests)
        failRequest(s, request, ILibWebClient_INTERRUPT_SESSION_DESTROYED);
    ILibDestructPacket(s->Header);
    delete s;
}

// Ends the head request's response. Server mode only marks the request as read. A client session
// pops and frees the finished request; then, while its connection is up, it sends the next queued
// request or, with none left, starts the idle timer at once. A connection at SendState 2
// (Connection: close or HTTP/1.0) sends nothing more and is closed, and the queue then moves on
// through handleDisconnect.
void finishResponse(Session* s)
{
    ILibWebClient* client = s->Parent;
    if (s->ServerMode) {
        s->ServerRequestDone = 1; // the header stays until the server has answered
        return;
    }
    Request* finished = nullptr;
    Request* next = nullptr;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        resetParse(s);
        if (!s->Requests.empty()) {
            finished = s->Requests.front();
            s->Requests.pop_front();
        }
        if (s->Socket != nullptr && ILibAsyncSocket_IsFree(s->Socket) == 0) {
            if (!s->Requests.empty() && s->SendState != 2) {
                s->SendState = 1;
                next = s->Requests.front();
            }
            idle = s->Requests.empty();
        }
    }
    destroyRequest(finished);
    // With the connection gone, the remaining requests wait for the reconnect that
    // handleDisconnect starts.
    if (s->Socket == nullptr || ILibAsyncSocket_IsFree(s->Socket) != 0)
        return;
    // Until its answer begins, a close of the reused connection sends the request again.
    if (next != nullptr)
        sendRequest(s, next);
    if (idle) {
        ILibLifeTime_AddEx(client->Timer, s, 0, ILibWebClient_IdleTimer, nullptr);
    }
    if (s->SendState == 2 && ILibChain_IsStopping(client->Chain) == 0)
        ILibAsyncSocket_Disconnect(s->Socket);
}

// Returns the offset of the first CRLF CRLF, or -1; the header with its blank line is end + 4
// bytes long.
int findHeaderEnd(const char* buffer, int length)
{
    for (int i = 0; i + 3 < length; ++i) {
        if (buffer[i] == '\r' && buffer[i + 1] == '\n' && buffer[i + 2] == '\r' && buffer[i + 3] == '\n')
            return i;
    }
    return -1;
}

// Example: "1.1" and "2" are above 1.0; "1.0", "0.9" and a missing or unreadable version are not.
bool versionAbove10(const ILibHTTPPacket* header)
{
    if (header->Version == nullptr || header->VersionLength <= 0)
        return false;
    const std::string version(header->Version, static_cast<size_t>(header->VersionLength));
    int major = 0;
    int minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1)
        return false;
    return major > 1 || (major == 1 && minor > 0);
}

// Calls the routine of the request at the head of the queue; returns what it consumed.
int deliver(Session* s, char* body, int length, int done)
{
    Request* request = frontRequest(s);
    // With no request, the bytes count as consumed, so they are dropped.
    if (request == nullptr)
        return length;
    int consumed = 0;
    // InDelivery tells onDisconnect and ILibWebClient_DeleteRequests that a routine is running;
    // the count the routine reports is clamped to 0..length.
    s->InDelivery = 1;
    callRoutine(s, request, ILibWebClient_INTERRUPT_NONE, s->Header, body, &consumed, length, done);
    s->InDelivery = 0;
    return std::max(0, std::min(consumed, length));
}

// Chunked body: returns the bytes consumed from `buffer`, or -1 when the coding is broken.
int processChunk(Session* s, char* buffer, int length, bool& finished)
{
    // Worked example, "4\r\nWiki\r\n0\r\n\r\n": the size line sets ChunkLeft to 4; the four data
    // bytes are added to Held and offered; the CRLF returns to the size line; the size 0 moves to
    // the trailer; and the empty line hands over what is left of Held with done set. A step that
    // needs bytes not yet received returns what was used so far, leaving the rest unconsumed.
    int used = 0;
    finished = false;
    while (used < length) {
        char* p = buffer + used;
        const int left = length - used;
        if (s->ChunkStepValue == ChunkSizeLine || s->ChunkStepValue == ChunkTrailer) {
            int eol = -1;
            for (int i = 0; i + 1 < left; ++i) {
                if (p[i] == '\r' && p[i + 1] == '\n') {
                    eol = i;
                    break;
                }
            }
            if (eol < 0)
                return left > kHeaderLimit ? -1 : used; // a size or trailer line never this long
            if (s->ChunkStepValue == ChunkTrailer) {
                used += eol + 2;
                // An empty line ends the trailer; any other trailer line is skipped.
                if (eol == 0) {
                    std::string held;
                    held.swap(s->Held);
                    deliver(s, held.empty() ? nullptr : &held[0], static_cast<int>(held.size()),
                            ILibWebClient_DoneTrue);
                    finished = true;
                    return used;
                }
                continue;
            }
            int digits = 0;
            long size = 0;
            // Digits end at ';' or a blank, so an extension such as "1a;name=x" gives a size of
            // 26.
            while (digits < eol && p[digits] != ';' && p[digits] != ' ' && p[digits] != '\t') {
                const char c = p[digits];
                int v = -1;
                if (c >= '0' && c <= '9')
                    v = c - '0';
                else if (c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    v = c - 'A' + 10;
                // An eighth hex digit, or any character that is not a hex digit, breaks the
                // coding.
                if (v < 0 || digits >= kMaxChunkSizeDigits)
                    return -1;
                size = size * 16 + v;
                ++digits;
            }
            if (digits == 0)
                return -1;
            used += eol + 2;
            s->ChunkLeft = static_cast<int>(size);
            s->ChunkStepValue = size == 0 ? ChunkTrailer : ChunkData;
            continue;
        }
        if (s->ChunkStepValue == ChunkCrLf) {
            if (left < 2)
                return used;
            if (p[0] != '\r' || p[1] != '\n')
                return -1;
            used += 2;
            s->ChunkStepValue = ChunkSizeLine;
            continue;
        }
        // Data: held until the routine consumes it.
        const int take = std::min(left, s->ChunkLeft);
        // Unconsumed data builds up in Held, up to ILibWebClient_MaxResponseBytes. Each offer
        // hands the routine all of it again, and what the routine consumes is erased from the
        // front.
        if (static_cast<long>(s->Held.size()) + take > ILibWebClient_MaxResponseBytes)
            return -1;
        s->Held.append(p, static_cast<size_t>(take));
        used += take;
        s->ChunkLeft -= take;
        const int consumed = deliver(s, &s->Held[0], static_cast<int>(s->Held.size()), ILibWebClient_DoneFalse);
        s->Held.erase(0, static_cast<size_t>(consumed));
        if (s->ChunkLeft == 0)
            s->ChunkStepValue = ChunkCrLf;
    }
    return used;
}

void handleDisconnect(Session* s, ILibAsyncSocket* socket);

// One step of the parser over the unconsumed bytes.
void parse(Session* s, ILibAsyncSocket* socket, char* buffer, int* consumed, int length)
{
    *consumed = 0;
    if (!s->HeaderComplete) {
        int end = -1;
        // After an oversize header, bytes are dropped up to its blank line. The last three are
        // kept, in case the CRLF CRLF is split across reads.
        if (s->SkippingHeader) {
            end = findHeaderEnd(buffer, length);
            if (end < 0) {
                *consumed = std::max(0, length - 3);
                return;
            }
        } else {
            // The blank line is looked for only in the first kHeaderLimit + 3 bytes. If it is not
            // there and kHeaderLimit bytes are in, those are parsed as the header (an empty packet
            // if they fail) and consumed, and skipping starts; with fewer bytes, parse waits for
            // more.
            end = findHeaderEnd(buffer, std::min(length, kHeaderLimit + 3));
            if (end < 0 || end + 4 > kHeaderLimit + 3) {
                if (length >= kHeaderLimit) {
                    s->Header = ILibParsePacketHeader(buffer, 0, kHeaderLimit);
                    if (s->Header == nullptr)
                        s->Header = ILibCreateEmptyPacket();
                    s->SkippingHeader = 1;
                    *consumed = kHeaderLimit;
                }
                return;
            }
            s->Header = ILibParsePacketHeader(buffer, 0, end + 4);
            if (s->Header == nullptr)
                s->Header = ILibCreateEmptyPacket();
        }
        // After skipping, HeaderLength counts only the tail up to the blank line, which is what
        // gets consumed below.
        s->HeaderLength = end + 4;
        s->SkippingHeader = 0;
        s->HeaderComplete = 1;
        s->BetweenResponses = 0;
        ILibHTTPPacket* h = s->Header;
        // Source and receiving address start from the session's values and are replaced by the
        // socket's peer and local interface when there is a socket.
        h->Source = s->Server;
        h->ReceivingAddress = s->LocalAddress;
        if (socket != nullptr) {
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_addr.s_addr = ILibAsyncSocket_GetRemoteInterface(socket);
            peer.sin_port = htons(static_cast<uint16_t>(ILibAsyncSocket_GetRemotePort(socket)));
            h->Source = peer;
            h->ReceivingAddress = ILibAsyncSocket_GetLocalInterface(socket);
        }
        if (s->ServerMode && h->DirectiveObj != nullptr && socket != nullptr) {
            char prefix[64];
            const int n = std::snprintf(prefix, sizeof prefix, "http://%s:%d",
                                        ILibIPAddress_ToDottedQuad(h->ReceivingAddress).c_str(),
                                        ILibAsyncSocket_GetLocalPort(socket));
            if (n > 0 && h->DirectiveObjLength >= n &&
                std::memcmp(h->DirectiveObj, prefix, static_cast<size_t>(n)) == 0) {
                h->DirectiveObj += n;
                h->DirectiveObjLength -= n;
            }
        }
        const char* lengthText = ILibGetHeaderLine(h, "content-length", 14);
        const char* coding = ILibGetHeaderLine(h, "transfer-encoding", 17);
        const char* connection = ILibGetHeaderLine(h, "connection", 10);
        long contentLength = -1;
        // An unreadable or negative length is treated as absent. One above
        // ILibWebClient_MaxResponseBytes is marked -2, which drops the connection.
        if (lengthText != nullptr) {
            long value = 0;
            if (ILibGetLong(lengthText, static_cast<int>(std::strlen(lengthText)), &value) == 0 && value >= 0 &&
                value <= ILibWebClient_MaxResponseBytes)
                contentLength = value;
            else if (value > ILibWebClient_MaxResponseBytes)
                contentLength = -2; // too large to hold: the connection is dropped below
        }
        s->Chunked = coding != nullptr && strcasecmp(coding, "chunked") == 0;
        s->CloseSeen = connection != nullptr && strcasecmp(connection, "close") == 0;
        // A client connection that announced close, or speaks HTTP/1.0, is used for no further
        // requests.
        if (!s->ServerMode && (s->CloseSeen || !versionAbove10(h)))
            s->SendState = 2;
        Request* request = frontRequest(s);
        const bool isHead = request != nullptr && request->IsHead != 0 && !s->ServerMode;
        const int status = h->StatusCode;
        if (contentLength == -2) {
            UPNP_LOG("http: body of %s bytes refused", lengthText);
            ILibAsyncSocket_Disconnect(socket);
            return;
        }
        // Client mode: a 1xx interim header is consumed and dropped, and the real response is
        // awaited.
        if (!s->ServerMode && status >= 100 && status <= 199) {
            ILibDestructPacket(s->Header);
            s->Header = nullptr;
            s->HeaderComplete = 0;
            *consumed = s->HeaderLength;
            return;
        }
        bool emptyBody = false;
        // Without a length and not chunked, these have no body: HTTP/1.1 without close, 204, 304,
        // a server-mode request, and a HEAD answer. Any other body runs until the peer closes.
        // Example: HTTP/1.0 200 with no Content-Length is read until close.
        if (contentLength < 0 && !s->Chunked) {
            emptyBody =
                (versionAbove10(h) && !s->CloseSeen) || status == 204 || status == 304 || s->ServerMode || isHead;
            s->ReadUntilClose = emptyBody ? 0 : 1;
        }
        // HEAD, 204 and 304 have no body, even when a length or chunked coding is announced.
        if (isHead || status == 204 || status == 304)
            emptyBody = true, s->Chunked = 0, contentLength = -1;
        if (contentLength == 0)
            emptyBody = true;
        if (emptyBody) {
            s->ReadUntilClose = 0;
            deliver(s, nullptr, 0, ILibWebClient_DoneTrue);
            *consumed = s->HeaderLength;
            finishResponse(s);
            return;
        }
        // The routine first sees the header with no data; chunk bytes after it are left for the
        // next parse step.
        if (s->Chunked) {
            deliver(s, nullptr, 0, ILibWebClient_DoneFalse);
            *consumed = s->HeaderLength;
            return;
        }
        char* body = buffer + s->HeaderLength;
        const int available = length - s->HeaderLength;
        // Example: Content-Length 1000 with 600 bytes here. If the routine consumes 600, BytesLeft
        // is 400. If it consumes 200, BytesLeft is 800 and the other 400 are offered again.
        if (contentLength > 0) {
            if (available >= contentLength) {
                deliver(s, body, static_cast<int>(contentLength), ILibWebClient_DoneTrue);
                *consumed = s->HeaderLength + static_cast<int>(contentLength);
                finishResponse(s);
                return;
            }
            const int used = deliver(s, body, available, ILibWebClient_DoneFalse);
            *consumed = s->HeaderLength + used;
            s->BytesLeft = static_cast<int>(contentLength) - used;
            return;
        }
        // Read-until-close: bytes are offered as they come, and the last ones are handed over with
        // done set in handleDisconnect.
        const int used = deliver(s, body, available, ILibWebClient_DoneFalse);
        *consumed = s->HeaderLength + used;
        return;
    }

    // Body phase: chunked, bounded by a length, or read until close.
    if (s->Chunked) {
        bool finished = false;
        const int used = processChunk(s, buffer, length, finished);
        // When processChunk returns -1, everything buffered is thrown away and the connection is
        // dropped.
        if (used < 0) {
            UPNP_LOG("http: broken chunked body, connection dropped");
            *consumed = length;
            if (socket != nullptr)
                ILibAsyncSocket_Disconnect(socket);
            return;
        }
        *consumed = used;
        if (finished)
            finishResponse(s);
        return;
    }
    if (s->BytesLeft >= 0) {
        // Only BytesLeft bytes end this response; any further bytes belong to the next one. The
        // last piece counts as consumed whatever the routine reports.
        if (length >= s->BytesLeft) {
            const int last = s->BytesLeft;
            deliver(s, buffer, last, ILibWebClient_DoneTrue);
            *consumed = last;
            finishResponse(s);
            return;
        }
        const int used = deliver(s, buffer, length, ILibWebClient_DoneFalse);
        *consumed = used;
        s->BytesLeft -= used;
        return;
    }
    *consumed = deliver(s, buffer, length, ILibWebClient_DoneFalse);
}

void onConnect(ILibAsyncSocket* socket, int connected, void* user);
void onDisconnect(ILibAsyncSocket* socket, void* user);

// Runs on every chain pass. Each free pool socket not reserved by a session's PendingConnectIndex
// goes to the oldest backlog session, which reserves it; the connects start after the lock is
// released. Example: with three sockets, where 0 is connected, 1 reserved and 2 free, only socket
// 2 is handed out this pass.
void clientPreSelect(void* object, ILibFdSet*, ILibFdSet*, ILibFdSet*, int*)
{
    auto* client = static_cast<ILibWebClient*>(object);
    std::vector<std::pair<ILibAsyncSocket*, Session*>> starts;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        for (size_t i = 0; i < client->Pool.size() && !client->Backlog.empty(); ++i) {
            ILibAsyncSocket* socket = client->Pool[i];
            if (ILibAsyncSocket_IsFree(socket) == 0)
                continue;
            bool reserved = false;
            for (Session* s : client->All)
                reserved = reserved || s->PendingConnectIndex == static_cast<int>(i);
            if (reserved)
                continue;
            Session* s = client->Backlog.front();
            client->Backlog.pop_front();
            s->InBacklog = false;
            s->DisconnectReason = 0;
            s->PendingConnectIndex = static_cast<int>(i);
            starts.emplace_back(socket, s);
        }
    }
    for (const auto& start : starts)
        ILibAsyncSocket_ConnectTo(start.first, 0, start.second->Server.sin_addr.s_addr,
                                  ntohs(start.second->Server.sin_port), nullptr, start.second);
}

// Copies All under the lock, then ends each session outside it, since destroySession takes the
// lock itself; the maps are emptied afterwards.
void clientDestroy(void* object)
{
    auto* client = static_cast<ILibWebClient*>(object);
    std::vector<Session*> sessions;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        client->Destroying = true;
        sessions.assign(client->All.begin(), client->All.end());
    }
    for (Session* s : sessions)
        destroySession(s);
    client->Sessions.clear();
    client->Parked.clear();
    client->Backlog.clear();
}

// Retry after a failed connect: the backoff goes from 0 to 1, or doubles, the session rejoins the
// backlog, and the chain is woken so clientPreSelect runs.
void retryTimer(void* data)
{
    auto* s = static_cast<Session*>(data);
    ILibWebClient* client = s->Parent;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        s->RetryBackoff = s->RetryBackoff == 0 ? 1 : s->RetryBackoff * 2;
        pushBacklog(client, s);
    }
    ILibForceUnBlockChain(client->Chain);
}

// Connect result for a session's reserved pool socket; a null user means the session let the
// socket go in the meantime.
void onConnect(ILibAsyncSocket* socket, int connected, void* user)
{
    auto* s = static_cast<Session*>(user);
    if (s == nullptr)
        return;
    ILibWebClient* client = s->Parent;
    s->PendingConnectIndex = -1;
    // On success the socket becomes the session's, and Connection advances so ordered sends posted
    // for an earlier connection are ignored. The head request is then sent, or with an empty queue
    // the idle timer is started.
    if (connected == ILibAsyncSocket_CONNECTED) {
        Request* request = nullptr;
        {
            std::lock_guard<std::mutex> lock(client->Lock);
            s->Socket = socket;
            ++s->Connection;
            s->LocalAddress = ILibAsyncSocket_GetLocalInterface(socket);
            s->BetweenResponses = 0;
            s->HandlingDisconnect = 0;
            s->RetryBackoff = 1;
            s->SendState = 0;
            request = s->Requests.empty() ? nullptr : s->Requests.front();
        }
        if (request != nullptr)
            sendRequest(s, request);
        else
            ILibLifeTime_AddEx(client->Timer, s, 0, ILibWebClient_IdleTimer, nullptr);
        return;
    }
    s->DisconnectReason = 2;
    ILibAsyncSocket_SetUser(socket, nullptr);
    ILibAsyncSocket_Disconnect(socket);
    s->Socket = nullptr;
    s->SendState = 0;
    // Backoff trace: a session that never connected has 0, so its first failure retries at once,
    // and retryTimer sets 1. The next failure, or any failure after a success (which also sets 1),
    // destroys the session and fails its requests.
    if (s->RetryBackoff == 1) {
        UPNP_LOG("http: %s unreachable, its requests fail", s->Key.c_str());
        destroySession(s);
        return;
    }
    ILibLifeTime_AddEx(client->Timer, s, s->RetryBackoff * 1000, retryTimer, nullptr);
}

// Runs once per close, guarded by HandlingDisconnect. A read-until-close response is completed
// from the bytes still buffered, and its request is freed. Then, for a close the client did not
// make, the head request fails only if its response had begun. Any remaining requests put the
// session back on the backlog for a new connection.
void handleDisconnect(Session* s, ILibAsyncSocket* socket)
{
    ILibWebClient* client = s->Parent;
    if (s->HandlingDisconnect)
        return;
    s->HandlingDisconnect = 1;
    forgetSocket(s);
    ILibLifeTime_Remove(client->ResponseTimers, s);
    if (s->ReadUntilClose && s->HeaderComplete && frontRequest(s) != nullptr) {
        char* buffer = nullptr;
        int begin = 0;
        int end = 0;
        ILibAsyncSocket_GetBuffer(socket, &buffer, &begin, &end);
        deliver(s, buffer != nullptr ? buffer + begin : nullptr, buffer != nullptr ? end - begin : 0,
                ILibWebClient_DoneTrue);
        Request* finished = nullptr;
        {
            std::lock_guard<std::mutex> lock(client->Lock);
            finished = s->Requests.empty() ? nullptr : s->Requests.front();
            if (finished != nullptr)
                s->Requests.pop_front();
            resetParse(s);
        }
        destroyRequest(finished);
        s->SendState = 2;
    }
    // A close of our own (parking, a time-out, a cancel) has already dealt with
    // the request it was about; one queued by another thread since then still
    // needs a connection.
    const bool ownClose = s->DisconnectReason != 0;
    s->DisconnectReason = 0;
    Request* failed = nullptr;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        if (!ownClose && !s->Requests.empty() && !s->BetweenResponses) {
            failed = s->Requests.front();
            s->Requests.pop_front();
            resetParse(s);
        }
        more = !s->Requests.empty();
        s->SendState = 0;
        // Cleared with the queue looked at: a request queued while this ran
        // left its session to us.
        s->HandlingDisconnect = 0;
        if (more)
            pushBacklog(client, s);
    }
    if (failed != nullptr)
        failRequest(s, failed, ILibWebClient_INTERRUPT_NONE);
    if (more)
        ILibForceUnBlockChain(client->Chain);
}

// A close during a routine call is deferred to ILibWebClient_OnData unless a cancel caused it; a
// null user means the socket was already let go.
void onDisconnect(ILibAsyncSocket* socket, void* user)
{
    auto* s = static_cast<Session*>(user);
    if (s == nullptr)
        return;
    if (s->InDelivery && !s->Cancelling) {
        s->DeferredDisconnect = 1;
        return;
    }
    handleDisconnect(s, socket);
}

// No response in time: the head request fails, the connection is closed as the client's own, and
// the remaining requests wait for a new connection. Nothing happens when the queue is already
// empty.
void responseTimedOut(void* data)
{
    auto* s = static_cast<Session*>(data);
    ILibWebClient* client = s->Parent;
    Request* failed = nullptr;
    bool more = false;
    ILibAsyncSocket* socket = nullptr;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        if (s->Requests.empty())
            return;
        failed = s->Requests.front();
        s->Requests.pop_front();
        resetParse(s);
        socket = s->Socket;
        more = !s->Requests.empty();
    }
    UPNP_LOG("http: no response from %s within %d ms", s->Key.c_str(), client->ResponseTimeoutMs);
    if (socket != nullptr) {
        s->DisconnectReason = 2;
        ILibAsyncSocket_Disconnect(socket);
        forgetSocket(s);
    }
    failRequest(s, failed, ILibWebClient_INTERRUPT_NONE);
    if (more) {
        {
            std::lock_guard<std::mutex> lock(client->Lock);
            pushBacklog(client, s);
        }
        ILibForceUnBlockChain(client->Chain);
    }
}

// Runs on the chain thread for ILibWebClient_CancelRequest and takes out every request with this
// token. If one was the head and the session is connected, its answer may already be arriving, so
// the connection is dropped and any remaining requests rejoin the backlog. The routines then hear
// the cancel.
void cancelExpired(void* data)
{
    auto* token = static_cast<ILibWebClient_RequestToken*>(data);
    Session* s = token->Session;
    ILibWebClient* client = s->Parent;
    std::vector<Request*> taken;
    bool inFlight = false;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        for (auto it = s->Requests.begin(); it != s->Requests.end();) {
            if ((*it)->Token == token) {
                inFlight = inFlight || it == s->Requests.begin();
                taken.push_back(*it);
                it = s->Requests.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Removes every entry of the session on Timer, including the idle and retry ones.
    ILibLifeTime_Remove(client->Timer, s);
    if (inFlight && s->Socket != nullptr) {
        ILibAsyncSocket* socket = s->Socket;
        resetParse(s);
        s->Cancelling = 1;
        s->DisconnectReason = 2;
        ILibAsyncSocket_Disconnect(socket);
        forgetSocket(s);
        s->Cancelling = 0;
        std::lock_guard<std::mutex> lock(client->Lock);
        if (!s->Requests.empty())
            pushBacklog(client, s);
    }
    // The removal above also took an ordered send of the requests left.
    sendOrdered(s);
    for (Request* request : taken) {
        request->Token->Monitor = nullptr; // this very timer is running
        failRequest(s, request, ILibWebClient_INTERRUPT_NONE);
    }
    ILibForceUnBlockChain(client->Chain);
}

// Sends a request queued off the chain thread, on the chain thread: the
// socket may have been let go or replaced since (then it goes out on the next
// connection, as any queued request).
void sendOrdered(void* data)
{
    auto* s = static_cast<Session*>(data);
    ILibWebClient* client = s->Parent;
    Request* request = nullptr;
    bool reconnect = false;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        if (!s->SendOrdered)
            return;
        s->SendOrdered = false;
        // Nothing is sent when the queue has emptied, a close is being handled, or the connection
        // changed since the request was queued. A read-until-close connection is ending, so its
        // request waits for the next connection.
        if (s->Requests.empty() || s->HandlingDisconnect != 0 || s->OrderedOnConnection != s->Connection)
            return;
        ILibAsyncSocket* socket = s->Socket;
        if (socket != nullptr && ILibAsyncSocket_IsFree(socket) == 0) {
            if (s->ReadUntilClose == 0)
                request = s->Requests.front();
        } else {
            pushBacklog(client, s);
            reconnect = true;
        }
    }
    if (request != nullptr)
        sendRequest(s, request);
    if (reconnect)
        ILibForceUnBlockChain(client->Chain);
}

// Passed with cancel entries as their second routine; it does nothing, since the token belongs to
// its request.
void noop(void*)
{
}

// Builds the key "address:port:index" with the address as a dotted quad and the port in host
// order. Example: index 1 on port 8080 ends in ":8080:1".
std::string sessionKey(uint32_t address, int port, int index)
{
    char key[32];
    std::snprintf(key, sizeof key, "%s:%d:%d", ILibIPAddress_ToDottedQuad(address).c_str(), port, index);
    return key;
}

} // namespace

// Runs when a session's queue has stayed empty, and does nothing if a request was queued
// meanwhile. Below kMaxParked the session is listed in Parked and its connection is closed as a
// parking (DisconnectReason 1). At the limit it stays connected, and the parked session first in
// key order is destroyed instead, unless that is this session.
void ILibWebClient_IdleTimer(void* data)
{
    auto* s = static_cast<Session*>(data);
    ILibWebClient* client = s->Parent;
    Session* evicted = nullptr;
    ILibAsyncSocket* socket = nullptr;
    {
        std::lock_guard<std::mutex> lock(client->Lock);
        if (!s->Requests.empty())
            return;
        if (client->ParkedCount < kMaxParked) {
            client->Parked[s->Key] = s;
            ++client->ParkedCount;
            socket = s->Socket;
            s->DisconnectReason = 1;
        } else if (!client->Parked.empty()) {
            --client->ParkedCount;
            evicted = client->Parked.begin()->second;
            client->Parked.erase(client->Parked.begin());
        }
    }
    if (socket != nullptr) {
        ILibAsyncSocket_Disconnect(socket);
        forgetSocket(s);
        s->DisconnectReason = 0;
    }
    if (evicted != nullptr && evicted != s)
        destroySession(evicted);
}

// Returns null for no chain or a pool size below 1. Each pool socket serves all sessions in turn
// and buffers at most ILibWebClient_MaxResponseBytes.
ILibWebClient* ILibCreateWebClient(int PoolSize, ILibChain* chain)
{
    if (chain == nullptr || PoolSize <= 0)
        return nullptr;
    auto* client = new ILibWebClient;
    client->PreSelect = clientPreSelect;
    client->Destroy = clientDestroy;
    client->Chain = chain;
    client->PoolSize = PoolSize;
    ILibAddToChain(chain, client);
    client->Timer = ILibCreateLifeTime(chain);
    client->ResponseTimers = ILibCreateLifeTime(chain);
    for (int i = 0; i < PoolSize; ++i) {
        ILibAsyncSocket* socket = ILibCreateAsyncSocketModule(chain, kSocketBufferSize, ILibWebClient_OnData, onConnect,
                                                              onDisconnect, nullptr);
        ILibAsyncSocket_SetMaximumBufferSize(socket, ILibWebClient_MaxResponseBytes, nullptr, nullptr);
        client->Pool.push_back(socket);
    }
    return client;
}

// Queues a request and returns its token. It returns null when the client is being destroyed; the
// buffers are then freed according to their flags and the routine is not called.
ILibWebClient_RequestToken*
ILibWebClient_PipelineRequestEx(ILibWebClient* client, const sockaddr_in* destination, char* headerBuffer,
                                int headerBufferLength, int headerBuffer_FREE, char* bodyBuffer, int bodyBufferLength,
                                int bodyBuffer_FREE, ILibWebClient_OnResponse OnResponse, void* user1, void* user2)
{
    auto* request = new Request;
    request->Buffer[0] = headerBuffer;
    request->Length[0] = headerBufferLength;
    request->Free[0] = headerBuffer_FREE;
    request->Buffer[1] = bodyBuffer;
    request->Length[1] = bodyBufferLength;
    request->Free[1] = bodyBuffer_FREE;
    request->Destination = *destination;
    request->IsHead = headerBufferLength > 5 && strncasecmp(headerBuffer, "HEAD ", 5) == 0;
    request->OnResponse = OnResponse;
    request->user1 = user1;
    request->user2 = user2;
    auto* token = new ILibWebClient_RequestToken{nullptr, client->Timer, request};
    request->Token = token;

    const uint32_t address = destination->sin_addr.s_addr;
    const int port = ntohs(destination->sin_port);
    bool wake = false;
    Session* sendNow = nullptr;
    {
        std::unique_lock<std::mutex> lock(client->Lock);
        request->Qos = client->NextQos;
        client->NextQos = 0;
        if (client->Destroying) {
            // Refused without calling the routine: one that queues again on
            // each failure would never stop.
            lock.unlock();
            token->Monitor = nullptr;
            destroyRequest(request);
            return nullptr;
        }
        int index = 0;
        // Session choice: with MaxSessions 1 it is always index 0. Otherwise it is the first
        // unused index, or else the index with the fewest queued requests, lowest on ties.
        // Example: MaxSessions 3 with 2, 0 and 1 queued picks index 1.
        if (client->MaxSessions >= 2) {
            index = -1;
            for (int i = 0; i < client->MaxSessions && index < 0; ++i) {
                if (client->Sessions.count(sessionKey(address, port, i)) == 0)
                    index = i;
            }
            if (index < 0) {
                size_t fewest = SIZE_MAX;
                for (int i = 0; i < client->MaxSessions; ++i) {
                    const size_t queued = client->Sessions[sessionKey(address, port, i)]->Requests.size();
                    if (queued < fewest) {
                        fewest = queued;
                        index = i;
                    }
                }
            }
        }
        const std::string key = sessionKey(address, port, index);
        auto it = client->Sessions.find(key);
        if (it != client->Sessions.end()) {
            Session* s = it->second;
            token->Session = s;
            const bool wasEmpty = s->Requests.empty();
            s->Requests.push_back(request);
            // A queue that was empty makes the session active again: it is unparked and its idle
            // timer is dropped.
            if (wasEmpty) {
                if (client->Parked.erase(key) > 0)
                    client->ParkedCount = std::max(0, client->ParkedCount - 1);
                ILibLifeTime_Remove(client->Timer, s);
            }
            // While a close is being handled, the request is left to handleDisconnect, which looks
            // at the queue before clearing the flag.
            if (!s->HandlingDisconnect) {
                // Read once: the chain thread lets the socket go without the lock.
                ILibAsyncSocket* socket = s->Socket;
                // A request behind others is sent by finishResponse when its turn comes. A first
                // request goes out now when on the chain thread or when the chain is not running;
                // otherwise sendOrdered, posted to the chain, sends it.
                if (socket == nullptr || ILibAsyncSocket_IsFree(socket) != 0) {
                    pushBacklog(client, s);
                    wake = true;
                } else if (!s->ReadUntilClose && wasEmpty) {
                    if (ILibChain_IsRunning(client->Chain) != 0 && !ILibChain_IsChainThread(client->Chain)) {
                        // The chain thread may let the socket go at any moment: it sends.
                        s->SendOrdered = true;
                        s->OrderedOnConnection = s->Connection;
                        ILibLifeTime_AddEx(client->Timer, s, 0, sendOrdered, nullptr);
                        wake = true;
                    } else {
                        sendNow = s;
                    }
                }
            }
        } else {
            // A new session connects through the backlog.
            auto* s = new Session;
            s->Parent = client;
            s->Server = *destination;
            s->IndexNumber = index;
            s->Key = key;
            s->Requests.push_back(request);
            token->Session = s;
            client->Sessions[key] = s;
            client->All.insert(s);
            pushBacklog(client, s);
            wake = true;
        }
    }
    if (sendNow != nullptr)
        sendRequest(sendNow, request);
    if (wake)
        ILibForceUnBlockChain(client->Chain);
    return token;
}

// Serializes and frees the packet; the raw text is freed with the request, and no body is sent.
ILibWebClient_RequestToken* ILibWebClient_PipelineRequest(ILibWebClient* client, const sockaddr_in* destination,
                                                          ILibHTTPPacket* packet, ILibWebClient_OnResponse OnResponse,
                                                          void* user1, void* user2)
{
    char* text = nullptr;
    const int length = ILibGetRawPacket(packet, &text);
    ILibDestructPacket(packet);
    return ILibWebClient_PipelineRequestEx(client, destination, text, length, 0, nullptr, 0, 1, OnResponse, user1,
                                           user2);
}

// Posts cancelExpired on the token's lifetime at zero delay, so the cancel runs on the chain
// thread; a token whose Monitor is null is ignored.
void ILibWebClient_CancelRequest(ILibWebClient_RequestToken* token)
{
    if (token == nullptr || token->Monitor == nullptr)
        return;
    ILibLifeTime_AddEx(token->Monitor, token, 0, cancelExpired, noop);
}

namespace
{

// A deletion posted to the chain thread; it holds its own copy of the address text.
struct DeleteOrder
{
    ILibWebClient* Client;
    std::string Ip;
    int Port;
};

void deleteOnChain(void* data)
{
    auto* order = static_cast<DeleteOrder*>(data);
    ILibWebClient_DeleteRequests(order->Client, order->Ip.c_str(), order->Port);
    delete order;
}

// Second routine of a posted deletion: frees the order without running the deletion.
void dropDeleteOrder(void* data)
{
    delete static_cast<DeleteOrder*>(data);
}

} // namespace

// Ends every queued request to the given dotted IPv4 address and port, across indices 0 to
// MaxSessions-1; any other address text is ignored. Off the chain thread, the call posts itself
// there. Routines hear ILibWebClient_INTERRUPT_DELETED with a null session, and a request whose
// routine is running stays queued.
void ILibWebClient_DeleteRequests(ILibWebClient* client, const char* IP, int port)
{
    in_addr address{};
    if (IP == nullptr || inet_pton(AF_INET, IP, &address) != 1)
        return;
    if (ILibChain_IsRunning(client->Chain) != 0 && !ILibChain_IsChainThread(client->Chain)) {
        // Sockets and routines belong to the chain thread: the deletion runs there.
        ILibLifeTime_AddEx(client->Timer, new DeleteOrder{client, IP, port}, 0, deleteOnChain, dropDeleteOrder);
        return;
    }
    std::vector<Request*> moved;
    Session* last = nullptr;
    for (int i = 0; i < client->MaxSessions; ++i) {
        // The lock is taken per index and is not held when the routines are called below.
        std::lock_guard<std::mutex> lock(client->Lock);
        auto it = client->Sessions.find(sessionKey(address.s_addr, port, i));
        if (it == client->Sessions.end())
            continue;
        Session* s = it->second;
        last = s;
        client->Backlog.erase(std::remove(client->Backlog.begin(), client->Backlog.end(), s), client->Backlog.end());
        s->InBacklog = false;
        // A request whose routine is running right now stays until that call returns.
        Request* keep = s->InDelivery && !s->Requests.empty() ? s->Requests.front() : nullptr;
        for (Request* r : s->Requests) {
            if (r != keep)
                moved.push_back(r);
        }
        s->Requests.clear();
        if (keep != nullptr)
            s->Requests.push_back(keep);
        ILibLifeTime_Remove(client->Timer, s);
        ILibLifeTime_Remove(client->ResponseTimers, s);
    }
    for (Request* r : moved) {
        callRoutine(nullptr, r, ILibWebClient_INTERRUPT_DELETED, nullptr, nullptr, nullptr, 0, ILibWebClient_DoneTrue);
        destroyRequest(r);
    }
    // Only the session found last, the one with the highest index, has its pending connect or
    // connection cut, and not while its routine runs; it stays listed in Sessions.
    if (last == nullptr || last->InDelivery)
        return;
    if (last->PendingConnectIndex >= 0 && last->PendingConnectIndex < static_cast<int>(client->Pool.size())) {
        ILibAsyncSocket* pending = client->Pool[static_cast<size_t>(last->PendingConnectIndex)];
        last->PendingConnectIndex = -1;
        ILibAsyncSocket_SetUser(pending, nullptr);
        ILibAsyncSocket_Disconnect(pending);
    }
    if (last->Socket != nullptr) {
        ILibAsyncSocket* socket = last->Socket;
        last->DisconnectReason = 2;
        ILibAsyncSocket_Disconnect(socket);
        forgetSocket(last);
        last->DisconnectReason = 0;
        resetParse(last);
    }
}

void ILibWebClient_SetMaxConcurrentSessionsToServer(ILibWebClient* client, int maxConnections)
{
    std::lock_guard<std::mutex> lock(client->Lock);
    client->MaxSessions = std::max(1, maxConnections);
}

void ILibWebClient_SetQosForNextRequest(ILibWebClient* client, int qos)
{
    std::lock_guard<std::mutex> lock(client->Lock);
    client->NextQos = qos;
}

void ILibWebClient_SetResponseTimeout(ILibWebClient* client, int ms)
{
    std::lock_guard<std::mutex> lock(client->Lock);
    client->ResponseTimeoutMs = std::max(1, ms);
}

// Clears only the key map: sessions stay in All and are still ended with the client, and later
// requests to the same key start new sessions.
void ILibWebClient_ClearWCDO(ILibWebClient* client)
{
    std::lock_guard<std::mutex> lock(client->Lock);
    client->Sessions.clear();
}

// Takes effect when ILibWebClient_OnData next returns, which then pauses the socket.
void ILibWebClient_Pause(ILibWebClient_StateObject* session)
{
    session->PAUSE = 1;
}

// Clears the flag and resumes reading on the session's socket, if it has one.
void ILibWebClient_Resume(ILibWebClient_StateObject* session)
{
    session->PAUSE = 0;
    if (session->Socket != nullptr)
        ILibAsyncSocket_Resume(session->Socket);
}

void ILibWebClient_Disconnect(ILibWebClient_StateObject* session)
{
    if (session->Socket != nullptr)
        ILibAsyncSocket_Disconnect(session->Socket);
}

// Returns the header of the response being read; it is freed by the next resetParse.
ILibHTTPPacket* ILibWebClient_GetHeaderFromDataObject(ILibWebClient_StateObject* session)
{
    return session->Header;
}

ILibWebClient_RequestToken* ILibWebClient_GetRequestToken_FromStateObject(ILibWebClient_StateObject* session)
{
    Request* request = frontRequest(session);
    return request != nullptr ? request->Token : nullptr;
}

ILibWebClient_StateObject* ILibWebClient_GetStateObjectFromRequestToken(ILibWebClient_RequestToken* token)
{
    return token != nullptr ? token->Session : nullptr;
}

// Changes the user values of the head request; they are passed to its routine from the next call
// on.
void ILibWebClient_ResetUserObjects(ILibWebClient_StateObject* session, void* user1, void* user2)
{
    Request* request = frontRequest(session);
    if (request == nullptr)
        return;
    request->user1 = user1;
    request->user2 = user2;
}

void ILibWebClient_SetUser(ILibWebClient* client, void* user)
{
    client->User = user;
}

void* ILibWebClient_GetUser(ILibWebClient* client)
{
    return client->User;
}

ILibChain* ILibWebClient_GetChain(ILibWebClient* client)
{
    return client->Chain;
}

// Server-side parser for an accepted socket: with no Parent it has no lock, timers or pool. One
// permanent request routes every incoming request to OnResponse; ILibWebClient_OnData expects this
// session as the socket's user.
ILibWebClient_StateObject* ILibCreateWebClientEx(ILibWebClient_OnResponse OnResponse, ILibAsyncSocket* socket,
                                                 void* user1, void* user2)
{
    auto* s = new Session;
    s->ServerMode = 1;
    s->Socket = socket;
    auto* request = new Request;
    request->OnResponse = OnResponse;
    request->user1 = user1;
    request->user2 = user2;
    s->Requests.push_back(request);
    if (socket != nullptr)
        s->LocalAddress = ILibAsyncSocket_GetLocalInterface(socket);
    return s;
}

// Frees the permanent request and any header; the socket is not touched.
void ILibWebClient_DestroyWebClientDataObject(ILibWebClient_StateObject* session)
{
    if (session == nullptr)
        return;
    for (Request* request : session->Requests)
        destroyRequest(request);
    ILibDestructPacket(session->Header);
    delete session;
}

// Socket data handler for both modes; the consumed count is written through p_beginPointer. Bytes
// with no session, or client bytes with no request to answer, are dropped.
void ILibWebClient_OnData(ILibAsyncSocket* socket, char* buffer, int* p_beginPointer, int endPointer,
                          ILibAsyncSocket_OnInterrupt*, void** user, int* PAUSE)
{
    auto* s = static_cast<Session*>(*user);
    if (s == nullptr || (!s->ServerMode && frontRequest(s) == nullptr)) {
        *p_beginPointer = endPointer;
        return;
    }
    if (s->ServerMode && s->ServerRequestDone) {
        // The next request waits until this one is answered.
        if (PAUSE != nullptr)
            *PAUSE = 1;
        return;
    }
    parse(s, socket, buffer, p_beginPointer, endPointer);
    if (s->PAUSE != 0 && PAUSE != nullptr)
        *PAUSE = 1;
    // A close deferred while a routine ran is handled now that parse has returned.
    if (s->DeferredDisconnect) {
        s->DeferredDisconnect = 0;
        handleDisconnect(s, socket);
    }
}

// Server mode: clearing the parse state, ServerRequestDone included, lets the next request be
// read.
void ILibWebClient_FinishedResponse_Server(ILibWebClient_StateObject* session)
{
    if (session == nullptr)
        return;
    resetParse(session);
}

int ILibWebClient_IsClosed(ILibWebClient_StateObject* session)
{
    return session->Closed;
}

// Parses one "bytes=a-b" range against TotalLength. It returns 0 with Start and Length set, 1 when
// the range cannot be satisfied, and 2 when it is malformed. Examples with 1000 bytes:
// "bytes=0-499" gives 0 and 500; "bytes=500-" gives 500 and 500; "bytes=-200" gives 800 and 200;
// "bytes=1000-" returns 1; "bytes=0-1,5-6" has two dashes and returns 2.
int ILibWebClient_Parse_Range(const char* Range, long* Start, long* Length, long TotalLength)
{
    if (Range == nullptr)
        return 2;
    const std::string text(Range);
    const size_t eq = text.find('=');
    if (eq == std::string::npos || text.substr(0, eq) != "bytes" || text.find('=', eq + 1) != std::string::npos)
        return 2;
    const std::string range = text.substr(eq + 1);
    const size_t dash = range.find('-');
    if (dash == std::string::npos || range.find('-', dash + 1) != std::string::npos)
        return 2;
    const std::string first = range.substr(0, dash);
    const std::string last = range.substr(dash + 1);
    long a = 0;
    long b = 0;
    const bool hasFirst = !first.empty();
    const bool hasLast = !last.empty();
    if ((hasFirst && ILibGetLong(first.data(), static_cast<int>(first.size()), &a) != 0) ||
        (hasLast && ILibGetLong(last.data(), static_cast<int>(last.size()), &b) != 0) || (!hasFirst && !hasLast))
        return 2;
    if (a < 0 || b < 0)
        return 1;
    if (hasFirst && hasLast) {
        if (a >= TotalLength || b < a)
            return 1;
        *Start = a;
        *Length = b - a + 1;
    } else if (hasFirst) {
        if (a >= TotalLength)
            return 1;
        *Start = a;
        *Length = TotalLength - a;
    } else {
        if (b > TotalLength)
            return 1;
        *Start = TotalLength - b;
        *Length = b;
    }
    return 0;
}

// Reads "bytes a-b/total" into three ints. Any other form, a "*" total, a negative value or one
// above INT_MAX leaves all three at -1. Example: "bytes 0-499/1000" gives 0, 499 and 1000.
void ILibWebClient_Parse_ContentRange(const char* contentRange, int* Start, int* End, int* TotalLength)
{
    *Start = -1;
    *End = -1;
    *TotalLength = -1;
    if (contentRange == nullptr)
        return;
    const std::string text(contentRange);
    const size_t space = text.find(' ');
    const size_t dash = text.find('-');
    const size_t slash = text.find('/');
    if (space == std::string::npos || dash == std::string::npos || slash == std::string::npos || !(space < dash) ||
        !(dash < slash) || text.substr(0, space) != "bytes")
        return;
    const std::string a = text.substr(space + 1, dash - space - 1);
    const std::string b = text.substr(dash + 1, slash - dash - 1);
    const std::string t = text.substr(slash + 1);
    long va = 0, vb = 0, vt = 0;
    if (a.empty() || b.empty() || t.empty() || t == "*" ||
        ILibGetLong(a.data(), static_cast<int>(a.size()), &va) != 0 ||
        ILibGetLong(b.data(), static_cast<int>(b.size()), &vb) != 0 ||
        ILibGetLong(t.data(), static_cast<int>(t.size()), &vt) != 0 || va < 0 || vb < 0 || vt < 0 || va > INT_MAX ||
        vb > INT_MAX || vt > INT_MAX)
        return;
    *Start = static_cast<int>(va);
    *End = static_cast<int>(vb);
    *TotalLength = static_cast<int>(vt);
}
