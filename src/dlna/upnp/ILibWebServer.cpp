/*
 * Serves HTTP on a listening socket. Each accepted connection gets a reference-counted session and
 * its own server-mode web-client parser, and onParsed hands each parsed piece to a virtual
 * directory chosen by the first path segment or to the session's OnReceive routine. The user
 * answers with Send, Send_Raw or StreamHeader followed by StreamBody. Once the last byte has left,
 * at once or later in onSendOK, requestAnswered either re-arms the idle timer and resumes the
 * parser or schedules a disconnect. The connection owns the session's first reference, and the
 * last Release frees it.
 */
#include "dlna/upnp/ILibWebServer.h"

#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibParsers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace
{

// Receive buffer size the server socket module gives each accepted connection.
constexpr int kConnectionBufferSize = 32768;
constexpr int kFoldPiece = 800; // header values are folded into pieces of this length
// Sent to requests of version 1.1 or later that lack a Host header; the session then finishes like
// any other reply.
const char kMissingHost[] = "HTTP/1.1 400 Bad Request (Missing Host Field)\r\n\r\n";

// A registered directory: the routine that receives every piece of a request whose first path
// segment matches, and the user word passed back to it.
struct VirtualDirectory
{
    ILibWebServer_VirtualDirectory Routine;
    void* User;
};

} // namespace

// Chain object whose Destroy is serverDestroy. Directories is keyed by the first path segment
// without slashes, and LifeTime holds the per-session idle and disconnect timers, keyed by the
// session pointer.
struct ILibWebServer : ILibChainObject
{
    ILibChain* Chain = nullptr;
    ILibAsyncServerSocket* ServerSocket = nullptr;
    ILibLifeTime* LifeTime = nullptr;
    void* User = nullptr;
    void* Tag = nullptr;
    std::map<std::string, VirtualDirectory> Directories;
    ILibWebServer_Session_OnSession OnSession = nullptr;
};

namespace
{

using Session = ILibWebServer_Session;

// True only for exactly "1.0"; a null header or any other version counts as not 1.0, so the
// streaming calls test for a null request separately.
bool isVersion10(const ILibHTTPPacket* header)
{
    return header != nullptr && header->VersionLength == 3 && std::memcmp(header->Version, "1.0", 3) == 0;
}

// Header of the request on this session, or nullptr once the parser is gone (after onInterrupt or
// freeSession).
ILibHTTPPacket* requestOf(Session* session)
{
    return session->Parser != nullptr ? ILibWebClient_GetHeaderFromDataObject(session->Parser) : nullptr;
}

// Lifetime callback that closes the connection unless the session was interrupted, already
// disconnected, or its socket is no longer in use. It is armed at connect and after each
// kept-alive answer, and removed when a request's first piece arrives.
void idleExpired(void* data)
{
    auto* session = static_cast<Session*>(data);
    if (session->SessionClosed == 0 && session->Connection != nullptr &&
        ILibAsyncSocket_IsFree(session->Connection) == 0)
        ILibAsyncSocket_Disconnect(session->Connection);
}

// Target of the zero-delay timer that requestAnswered sets, so the close runs from the lifetime
// module and not inside the send call that completed the reply.
void disconnectExpired(void* data)
{
    idleExpired(data);
}

// The request has its answer: keep the connection for the next one, or close it (-2).
int requestAnswered(Session* session)
{
    // Inside ILibWebClient_OnData the parser must not be finished or resumed under itself;
    // onReceive repeats this call once the parser has returned.
    if (session->InParser) {
        session->AnswerDeferred = 1;
        return 0;
    }
    // Cleared so that the next request on this connection is routed afresh.
    session->SelectedDirectory = nullptr;
    // Each request is answered once: both the direct send path and onSendOK can reach here for the
    // same reply.
    if (session->Answered)
        return 0;
    session->Answered = 1;
    ILibHTTPPacket* request = requestOf(session);
    // Keep-alive needs a three-character version other than "1.0", no forced close (set by the
    // streaming calls towards 1.0 clients), and no "Connection: close", which is compared
    // case-insensitively.
    bool keep =
        session->CloseAfterResponse == 0 && request != nullptr && request->VersionLength == 3 && !isVersion10(request);
    if (keep) {
        const char* connection = ILibGetHeaderLine(request, "connection", 10);
        keep = connection == nullptr || strcasecmp(connection, "close") != 0;
    }
    if (keep) {
        // Re-arm the idle timer for the wait until the next request, then let the parser take that
        // request; onParsed paused it when this one completed.
        ILibLifeTime_AddEx(session->Parent->LifeTime, session, ILibWebServer_IdleTimeoutMs, idleExpired, nullptr);
        ILibWebClient_FinishedResponse_Server(session->Parser);
        ILibWebClient_Resume(session->Parser);
        return 0;
    }
    // Close on the next lifetime tick instead of here, and report -2 to the sender.
    ILibLifeTime_AddEx(session->Parent->LifeTime, session, 0, disconnectExpired, nullptr);
    return ILibWebServer_SEND_RESULTED_IN_DISCONNECT;
}

int sendBytes(Session* session, char* buffer, int length, int ownership)
{
    // A chain-owned buffer is freed even when nothing is sent, so callers can hand buffers over
    // without checking the session first.
    if (session == nullptr || session->SessionClosed != 0 || session->Connection == nullptr) {
        if (ownership == ILibAsyncSocket_MemoryOwnership_CHAIN)
            std::free(buffer);
        return ILibWebServer_INVALID_SESSION;
    }
    return ILibAsyncSocket_Send(session->Connection, buffer, length, ownership);
}

int sendText(Session* session, const std::string& text)
{
    // Copied with its NUL into heap memory that the socket frees under chain ownership, because
    // text is often a temporary.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size() + 1);
    return sendBytes(session, copy, static_cast<int>(text.size()), ILibAsyncSocket_MemoryOwnership_CHAIN);
}

void onParsed(ILibWebClient_StateObject*, int interrupt, ILibHTTPPacket* header, char* body, int* consumed, int length,
              int done, void* user1, void*, int*)
{
    // user1 of the parser is the session set in onConnect; the latest piece is recorded on the
    // session as well as passed on.
    auto* session = static_cast<Session*>(user1);
    ILibWebServer* server = session->Parent;
    session->Buffer = body;
    session->BufferLength = length;
    session->Done = done;
    // First piece of a new request: reset the per-request flags and stop the idle timer, so that a
    // slow upload or a slow answer is not cut off by it.
    if (session->RequestSeen == 0) {
        session->RequestSeen = 1;
        session->ResponseComplete = 0;
        session->Answered = 0;
        ILibLifeTime_Remove(server->LifeTime, session);
    }
    // Checked only once the header is complete: a request whose version is neither 1.0 nor 0.x
    // must carry Host. Otherwise this delivery is consumed, the 400 is sent and the parser is
    // paused; if the 400 is only queued, ResponseComplete lets onSendOK finish the request.
    if (done != 0 && header != nullptr && header->Directive != nullptr && header->DirectiveLength > 0) {
        const bool above10 =
            !isVersion10(header) && header->VersionLength > 0 && std::strncmp(header->Version, "0.", 2) != 0;
        if (above10 && ILibGetHeaderLine(header, "host", 4) == nullptr) {
            *consumed = length;
            session->RequestSeen = 0;
            session->ResponseComplete = 1;
            if (session->SessionClosed == 0 && sendText(session, kMissingHost) == ILibAsyncSocket_ALL_DATA_SENT)
                requestAnswered(session);
            ILibWebClient_Pause(session->Parser);
            return;
        }
    }
    if (!server->Directories.empty()) {
        // Later pieces of a request that is already routed go to the same directory, or to the
        // routine set by ILibWebServer_OverrideReceiveHandler.
        if (session->SelectedDirectory != nullptr) {
            auto* directory = static_cast<VirtualDirectory*>(session->SelectedDirectory);
            if (session->RawReceive != 0 && session->OnReceive != nullptr)
                session->OnReceive(session, interrupt, header, body, consumed, length, done);
            else
                directory->Routine(session, header, body, consumed, length, done, directory->User);
        } else {
            bool dispatched = false;
            if (header != nullptr && header->DirectiveObj != nullptr && header->DirectiveObjLength > 0) {
                // The directory name is the first path segment: "/upnp/control" gives start 1,
                // slash 5 and name "upnp".
                const std::string target(header->DirectiveObj, static_cast<size_t>(header->DirectiveObjLength));
                const size_t start = target[0] == '/' ? 1 : 0;
                const size_t slash = target.find('/', start);
                const std::string name =
                    target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                auto it = server->Directories.find(name);
                if (it != server->Directories.end()) {
                    // The full path is copied once before DirectiveObj is cut by 5, so the routine
                    // sees "/control" while FullDirectiveObj keeps "/upnp/control".
                    if (header->FullDirectiveObj == nullptr)
                        header->FullDirectiveObj = ILibString_Copy(header->DirectiveObj, header->DirectiveObjLength);
                    const int cut = static_cast<int>(start + name.size());
                    header->DirectiveObj += cut;
                    header->DirectiveObjLength -= cut;
                    session->SelectedDirectory = &it->second;
                    it->second.Routine(session, header, body, consumed, length, done, it->second.User);
                    dispatched = true;
                }
            }
            // Unmatched paths, like all paths when no directory is registered, go to the session's
            // OnReceive if one is set.
            if (!dispatched && session->OnReceive != nullptr)
                session->OnReceive(session, interrupt, header, body, consumed, length, done);
        }
    } else if (session->OnReceive != nullptr) {
        session->OnReceive(session, interrupt, header, body, consumed, length, done);
    }
    // Request complete, so the next piece starts a new request. If it has not been answered yet,
    // the parser is paused so that a pipelined request waits until requestAnswered resumes it.
    if (done != 0) {
        session->RequestSeen = 0;
        if (interrupt == 0 && session->Answered == 0 && session->AnswerDeferred == 0)
            ILibWebClient_Pause(session->Parser);
    }
}

void freeSession(Session* session)
{
    // After onInterrupt the parser is already destroyed and nulled, so it is not destroyed a
    // second time.
    if (session->Parser != nullptr && session->SessionClosed == 0)
        ILibWebClient_DestroyWebClientDataObject(session->Parser);
    session->Parser = nullptr;
    delete session;
}

// Runs for each accepted connection. The session starts with the connection's single reference,
// gets its own parser and becomes the socket's user word, so later callbacks find it. The idle
// timer closes the connection if no request begins within the idle timeout.
void onConnect(ILibAsyncServerSocket* serverSocket, ILibAsyncSocket* connection, void** user)
{
    auto* server = static_cast<ILibWebServer*>(ILibAsyncServerSocket_GetTag(serverSocket));
    auto* session = new Session;
    session->Parent = server;
    session->User = server->User;
    session->ServerSocket = serverSocket;
    session->Connection = connection;
    session->Parser = ILibCreateWebClientEx(onParsed, connection, session, nullptr);
    *user = session;
    ILibLifeTime_AddEx(server->LifeTime, session, ILibWebServer_IdleTimeoutMs, idleExpired, nullptr);
    if (server->OnSession != nullptr)
        server->OnSession(session, server->User);
}

void onReceive(ILibAsyncServerSocket*, ILibAsyncSocket* connection, char* buffer, int* consumed, int length,
               ILibAsyncServerSocket_OnInterrupt*, void** user, int* PAUSE)
{
    // A session without a parser (after onInterrupt) swallows the data.
    auto* session = static_cast<Session*>(*user);
    if (session == nullptr || session->Parser == nullptr) {
        *consumed = length;
        return;
    }
    // Local copy, because OnData takes the parser through the address of a user word.
    void* parser = session->Parser;
    // The parser may drop the connection (a refused body): the release that
    // follows must not free the session or its parser while they still run.
    ILibWebServer_AddRef(session);
    // While this is set, requestAnswered only records AnswerDeferred, and the deferred answer runs
    // below once the parser has returned.
    session->InParser = 1;
    ILibWebClient_OnData(connection, buffer, consumed, length, nullptr, &parser, PAUSE);
    session->InParser = 0;
    if (session->AnswerDeferred) {
        session->AnswerDeferred = 0;
        // If the parser has not dropped the connection and the answer kept it alive, clear the
        // pause flag the parser may have raised, so reading goes on for the next request.
        if (session->Connection != nullptr && requestAnswered(session) == 0 && PAUSE != nullptr)
            *PAUSE = 0;
    }
    ILibWebServer_Release(session);
}

void onDisconnect(ILibAsyncServerSocket*, ILibAsyncSocket*, void* user)
{
    auto* session = static_cast<Session*>(user);
    if (session == nullptr)
        return;
    // The timers hold the session pointer, so they are removed before the session can be freed.
    ILibLifeTime_Remove(session->Parent->LifeTime, session);
    if (session->OnDisconnect != nullptr)
        session->OnDisconnect(session);
    // Later sends fail with ILibWebServer_INVALID_SESSION instead of touching the closed socket;
    // then the connection's reference is dropped.
    session->Connection = nullptr;
    ILibWebServer_Release(session);
}

void onInterrupt(ILibAsyncServerSocket*, ILibAsyncSocket*, void* user)
{
    auto* session = static_cast<Session*>(user);
    if (session == nullptr)
        return;
    // On the interrupt path the parser is destroyed here, and SessionClosed keeps freeSession and
    // the send helpers from using it.
    ILibWebClient_DestroyWebClientDataObject(session->Parser);
    session->Parser = nullptr;
    session->SessionClosed = 1;
    session->Connection = nullptr;
    ILibWebServer_Release(session);
}

void onSendOK(ILibAsyncServerSocket*, ILibAsyncSocket*, void* user)
{
    auto* session = static_cast<Session*>(user);
    if (session == nullptr)
        return;
    // A reply that was only queued is finished once its bytes have gone; if that closes the
    // connection, the user's OnSendOK is not called.
    if (session->ResponseComplete != 0 && requestAnswered(session) == ILibWebServer_SEND_RESULTED_IN_DISCONNECT)
        return;
    if (session->OnSendOK != nullptr)
        session->OnSendOK(session);
}

void serverDestroy(void* object)
{
    // Chain teardown only empties the directory table.
    static_cast<ILibWebServer*>(object)->Directories.clear();
}

} // namespace

ILibWebServer* ILibWebServer_Create(ILibChain* chain, int MaxConnections, int PortNumber,
                                    ILibWebServer_Session_OnSession OnSession, void* User)
{
    // Destroy is set before the object joins the chain, and the server socket's tag is set to the
    // server so that onConnect can read it back.
    auto* server = new ILibWebServer;
    server->Destroy = serverDestroy;
    server->Chain = chain;
    server->OnSession = OnSession;
    server->User = User;
    server->ServerSocket = ILibCreateAsyncServerSocketModule(chain, MaxConnections, PortNumber, kConnectionBufferSize,
                                                             onConnect, onDisconnect, onReceive, onInterrupt, onSendOK);
    ILibAsyncServerSocket_SetTag(server->ServerSocket, server);
    server->LifeTime = ILibCreateLifeTime(chain);
    ILibAddToChain(chain, server);
    return server;
}

int ILibWebServer_GetPortNumber(ILibWebServer* server)
{
    return ILibAsyncServerSocket_GetPortNumber(server->ServerSocket);
}

int ILibWebServer_RegisterVirtualDirectory(ILibWebServer* server, const char* name, int nameLength,
                                           ILibWebServer_VirtualDirectory routine, void* user)
{
    // Names are matched against the first path segment without its slashes, so a name registered
    // with a '/' is never found. Returns 1 for a duplicate name and 0 when the directory is added.
    const std::string key(name, static_cast<size_t>(nameLength));
    if (server->Directories.count(key) != 0)
        return 1;
    server->Directories[key] = VirtualDirectory{routine, user};
    return 0;
}

int ILibWebServer_UnRegisterVirtualDirectory(ILibWebServer* server, const char* name, int nameLength)
{
    // 0 when a directory was removed, 1 when none had that name.
    return server->Directories.erase(std::string(name, static_cast<size_t>(nameLength))) != 0 ? 0 : 1;
}

int ILibWebServer_Send(ILibWebServer_Session* session, ILibHTTPPacket* packet)
{
    char* text = nullptr;
    // The packet is serialized into chain-owned memory and destroyed before sending, so it is gone
    // whatever the result.
    const int length = ILibGetRawPacket(packet, &text);
    ILibDestructPacket(packet);
    // Set before sending so that, if the data is only queued, onSendOK completes the request.
    session->ResponseComplete = 1;
    const int result = sendBytes(session, text, length, ILibAsyncSocket_MemoryOwnership_CHAIN);
    if (result == ILibAsyncSocket_ALL_DATA_SENT)
        return requestAnswered(session);
    return result;
}

int ILibWebServer_Send_Raw(ILibWebServer_Session* session, char* buffer, int bufferSize, int ownership, int done)
{
    // Only the last piece (done) marks the reply complete; earlier pieces leave the request open.
    if (done != 0)
        session->ResponseComplete = 1;
    const int result = sendBytes(session, buffer, bufferSize, ownership);
    if (result == ILibAsyncSocket_ALL_DATA_SENT && done != 0)
        return requestAnswered(session);
    return result;
}

int ILibWebServer_StreamHeader(ILibWebServer_Session* session, ILibHTTPPacket* packet)
{
    ILibHTTPPacket* request = requestOf(session);
    // Towards a non-1.0 client the body is chunked and any Content-Length is dropped. Towards 1.0,
    // or with no request header, the body ends when the connection closes after the reply.
    if (request != nullptr && !isVersion10(request)) {
        ILibDeleteHeaderLine(packet, "Content-Length", 14);
        ILibAddHeaderLine(packet, "Transfer-Encoding", 17, "chunked", 7);
    } else {
        session->CloseAfterResponse = 1;
    }
    char* text = nullptr;
    const int length = ILibGetRawPacket(packet, &text);
    ILibDestructPacket(packet);
    return sendBytes(session, text, length, ILibAsyncSocket_MemoryOwnership_CHAIN);
}

int ILibWebServer_StreamHeader_Raw(ILibWebServer_Session* session, int StatusCode, const char* StatusData,
                                   char* headers, int ownership)
{
    ILibHTTPPacket* request = requestOf(session);
    char line[256];
    // The status line always says HTTP/1.1, whatever the client's version; a reason phrase too
    // long for 256 bytes is cut.
    std::snprintf(line, sizeof line, "HTTP/%s %d %s", "1.1", StatusCode, StatusData != nullptr ? StatusData : "");
    std::string text = line;
    if (request != nullptr && !isVersion10(request))
        text += "\r\nTransfer-Encoding: chunked";
    else
        session->CloseAfterResponse = 1;
    int result = sendText(session, text);
    if (result < 0)
        return result;
    if (headers != nullptr) {
        const int length = static_cast<int>(std::strlen(headers));
        // A short header block goes out as given, under the caller's ownership.
        if (length < kFoldPiece) {
            result = sendBytes(session, headers, length, ownership);
            headers = nullptr;
        } else {
            // A long block is rebuilt line by line. The leading "\r\n" yields an empty first item,
            // which is skipped, as is any line without ':'. Each value is folded into 800-byte
            // pieces joined by "\r\n ", so a 2000-byte value becomes 800, 800 and 400.
            std::string folded;
            std::string all(headers);
            size_t pos = 0;
            while (pos < all.size()) {
                size_t next = all.find("\r\n", pos);
                const std::string item = all.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                pos = next == std::string::npos ? all.size() : next + 2;
                const size_t colon = item.find(':');
                if (item.empty() || colon == std::string::npos)
                    continue;
                folded += "\r\n" + item.substr(0, colon + 1);
                const std::string value = item.substr(colon + 1);
                for (size_t i = 0; i < value.size(); i += kFoldPiece) {
                    if (i > 0)
                        folded += "\r\n ";
                    folded += value.substr(i, kFoldPiece);
                }
            }
            // The caller's text has been copied into all, so a chain-owned buffer is freed now.
            if (ownership == ILibAsyncSocket_MemoryOwnership_CHAIN)
                std::free(headers);
            headers = nullptr;
            result = sendText(session, folded);
        }
        if (result < 0)
            return result;
    }
    // Ends the last header line and the header block.
    return sendText(session, "\r\n\r\n");
}

int ILibWebServer_StreamBody(ILibWebServer_Session* session, char* buffer, int bufferSize, int ownership, int done)
{
    // Same rule as sendBytes: a chain-owned buffer is freed when the session cannot be used.
    if (session == nullptr || session->SessionClosed != 0 || session->Connection == nullptr) {
        if (ownership == ILibAsyncSocket_MemoryOwnership_CHAIN)
            std::free(buffer);
        return ILibWebServer_INVALID_SESSION;
    }
    ILibHTTPPacket* request = requestOf(session);
    // Must match the framing StreamHeader chose for the same request.
    const bool chunked = request != nullptr && !isVersion10(request);
    int result = ILibAsyncSocket_ALL_DATA_SENT;
    if (chunked) {
        if (buffer != nullptr && bufferSize > 0) {
            char size[16];
            // Chunk size line in hex: 4096 bytes gives "1000\r\n".
            std::snprintf(size, sizeof size, "%X\r\n", bufferSize);
            result = sendText(session, size);
            // Until the data reaches sendBytes, freeing it is still this function's job.
            if (result < 0) {
                if (ownership == ILibAsyncSocket_MemoryOwnership_CHAIN)
                    std::free(buffer);
                return result;
            }
            result = sendBytes(session, buffer, bufferSize, ownership);
            if (result < 0)
                return result;
            result = sendText(session, "\r\n");
            if (result < 0)
                return result;
        } else if (ownership == ILibAsyncSocket_MemoryOwnership_CHAIN) {
            std::free(buffer);
        }
        if (done != 0) {
            // A HEAD reply has no body, so no closing chunk is sent and the request is answered at
            // once.
            const bool head = request->DirectiveLength == 4 && std::strncmp(request->Directive, "HEAD", 4) == 0;
            if (head)
                return requestAnswered(session);
            session->ResponseComplete = 1;
            // Zero-size last chunk; if it is only queued, onSendOK finishes the request.
            result = sendText(session, "0\r\n\r\n");
            if (result == ILibAsyncSocket_ALL_DATA_SENT)
                return requestAnswered(session);
        }
        return result;
    }
    // Unchunked body: the bytes go out raw, and towards 1.0 clients the end is marked by closing
    // the connection.
    if (buffer != nullptr && bufferSize > 0) {
        if (done != 0)
            session->ResponseComplete = 1;
        result = sendBytes(session, buffer, bufferSize, ownership);
        if (result == ILibAsyncSocket_ALL_DATA_SENT && done != 0)
            return requestAnswered(session);
        return result;
    }
    if (ownership == ILibAsyncSocket_MemoryOwnership_CHAIN)
        std::free(buffer);
    // done with no data still completes the reply.
    if (done != 0) {
        session->ResponseComplete = 1;
        return requestAnswered(session);
    }
    return result;
}

void ILibWebServer_DisconnectSession(ILibWebServer_Session* session)
{
    if (session->Connection != nullptr)
        ILibAsyncSocket_Disconnect(session->Connection);
}

void ILibWebServer_Pause(ILibWebServer_Session* session)
{
    ILibWebClient_Pause(session->Parser);
}

void ILibWebServer_Resume(ILibWebServer_Session* session)
{
    ILibWebClient_Resume(session->Parser);
}

void ILibWebServer_AddRef(ILibWebServer_Session* session)
{
    // The lock guards only the counter.
    std::lock_guard<std::mutex> lock(session->Lock);
    ++session->ReferenceCounter;
}

void ILibWebServer_Release(ILibWebServer_Session* session)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(session->Lock);
        last = --session->ReferenceCounter == 0;
    }
    // Freed outside the lock, because the mutex is part of the session being deleted.
    if (last)
        freeSession(session);
}

void ILibWebServer_OverrideReceiveHandler(ILibWebServer_Session* session, ILibWebServer_Session_OnReceive routine)
{
    // RawReceive matters only after a virtual directory has been selected for the request; it then
    // sends further pieces to this routine instead of to the directory.
    session->OnReceive = routine;
    session->RawReceive = 1;
}

uint32_t ILibWebServer_GetRemoteInterface(ILibWebServer_Session* session)
{
    // 0 once the connection is gone.
    return session->Connection != nullptr ? ILibAsyncSocket_GetRemoteInterface(session->Connection) : 0;
}

uint32_t ILibWebServer_GetLocalInterface(ILibWebServer_Session* session)
{
    return session->Connection != nullptr ? ILibAsyncSocket_GetLocalInterface(session->Connection) : 0;
}

void ILibWebServer_SetTag(ILibWebServer* server, void* tag)
{
    server->Tag = tag;
}

void* ILibWebServer_GetTag(ILibWebServer* server)
{
    return server->Tag;
}
