/*
 * Accepts TCP connections on one listening socket and hands each to a free socket from a pool
 * built at creation, then forwards the pool sockets' events to the server's routines. Each
 * accepted connection gets a heap ConnectionRecord that becomes the pool socket's user value; it
 * carries the server, the per-connection user value that OnConnect may fill in and that later
 * routines receive, and an optional reallocation routine. The record is deleted on disconnect or
 * interrupt. The listener is watched only while some pool socket is free, so connections beyond
 * the pool wait in the kernel backlog.
 */
#include "dlna/upnp/ILibAsyncServerSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <vector>

namespace
{

// Pending connections the kernel may queue before they are accepted; both listen calls use it.
constexpr int kListenBacklog = 4;

struct ConnectionRecord;

} // namespace

// A chain object: the chain calls PreSelect, PostSelect and Destroy, which creation points at this
// file's server routines.
struct ILibAsyncServerSocket : ILibChainObject
{
    ILibChain* Chain = nullptr;
    int MaxConnection = 0;
    // Pool sockets, fixed at creation; new connections fill free ones in this order.
    std::vector<ILibAsyncSocket*> AsyncSockets;
    // Stays -1 when no port could be bound, and both select routines then return at once.
    int ListenSocket = -1;
    int portNumber = 0;
    // Set to 1 once listen has been called on ListenSocket.
    int listening = 0;
    ILibAsyncServerSocket_OnReceive OnReceive = nullptr;
    ILibAsyncServerSocket_OnConnect OnConnect = nullptr;
    ILibAsyncServerSocket_OnDisconnect OnDisconnect = nullptr;
    ILibAsyncServerSocket_OnInterrupt OnInterrupt = nullptr;
    ILibAsyncServerSocket_OnSendOK OnSendOK = nullptr;
    void* Tag = nullptr;
};

namespace
{

// Per-connection state, stored as the pool socket's user pointer from accept until disconnect or
// interrupt.
struct ConnectionRecord
{
    ILibAsyncServerSocket* Parent;
    // Null until ILibAsyncServerSocket_SetReAllocateNotificationCallback stores a routine for this
    // connection.
    ILibAsyncServerSocket_BufferReAllocated Callback;
    // Belongs to the server's routines; OnConnect and OnReceive get its address so they can store
    // a value here.
    void* user;
};

// Without an OnReceive routine, every byte is reported consumed so unread data never piles up in
// the socket buffer. PAUSE is passed through, so OnReceive can pause this connection.
void onData(ILibAsyncSocket* socket, char* buffer, int* consumed, int length, ILibAsyncSocket_OnInterrupt*, void** user,
            int* PAUSE)
{
    auto* record = static_cast<ConnectionRecord*>(*user);
    ILibAsyncServerSocket* server = record->Parent;
    if (server->OnReceive == nullptr) {
        *consumed = length;
        return;
    }
    server->OnReceive(server, socket, buffer, consumed, length, &server->OnInterrupt, &record->user, PAUSE);
    // The connection was closed during OnReceive, so whatever it left is dropped.
    if (ILibAsyncSocket_IsFree(socket) != 0)
        *consumed = length;
}

// The record is null for a socket whose record was already deleted; otherwise the server is told
// first, then the record is freed.
void onDisconnect(ILibAsyncSocket* socket, void* user)
{
    auto* record = static_cast<ConnectionRecord*>(user);
    if (record == nullptr)
        return;
    ILibAsyncServerSocket* server = record->Parent;
    if (server->OnDisconnect != nullptr)
        server->OnDisconnect(server, socket, record->user);
    // The pool socket must not point at the freed record any more.
    ILibAsyncSocket_SetUser(socket, nullptr);
    delete record;
}

// Used as the adopted socket's interrupt routine; it reports to the server and frees the record in
// the same way as a disconnect.
void onInterrupt(ILibAsyncSocket* socket, void* user)
{
    auto* record = static_cast<ConnectionRecord*>(user);
    if (record == nullptr)
        return;
    ILibAsyncServerSocket* server = record->Parent;
    if (server->OnInterrupt != nullptr)
        server->OnInterrupt(server, socket, record->user);
    delete record;
}

void onSendOK(ILibAsyncSocket* socket, void* user)
{
    auto* record = static_cast<ConnectionRecord*>(user);
    if (record == nullptr)
        return;
    ILibAsyncServerSocket* server = record->Parent;
    if (server->OnSendOK != nullptr)
        server->OnSendOK(server, socket, record->user);
}

// The buffer moved by displacement bytes; forwarding it lets the connection's owner correct
// pointers it keeps into that buffer.
void onReallocated(ILibAsyncSocket* socket, void* user, ptrdiff_t displacement)
{
    auto* record = static_cast<ConnectionRecord*>(user);
    if (record != nullptr && record->Callback != nullptr)
        record->Callback(record->Parent, socket, record->user, displacement);
}

// One free pool socket is enough to make an accept worthwhile, so the loop stops at the first one.
// With none free, the listener is left out of the read set.
void serverPreSelect(void* object, ILibFdSet* readset, ILibFdSet*, ILibFdSet*, int*)
{
    auto* server = static_cast<ILibAsyncServerSocket*>(object);
    if (server->ListenSocket < 0)
        return;
    if (server->listening == 0) {
        const int flags = ::fcntl(server->ListenSocket, F_GETFL, 0);
        ::fcntl(server->ListenSocket, F_SETFL, flags | O_NONBLOCK);
        ::listen(server->ListenSocket, kListenBacklog);
        server->listening = 1;
    }
    for (ILibAsyncSocket* socket : server->AsyncSockets) {
        if (ILibAsyncSocket_IsFree(socket) != 0) {
            readset->set(server->ListenSocket);
            return;
        }
    }
}

// Accepts one connection for each free pool socket, in pool order, until accept fails; on the
// nonblocking listener that happens once the queue is empty. Each new descriptor is nonblocking
// and close-on-exec.
void serverPostSelect(void* object, int, ILibFdSet* readset, ILibFdSet*, ILibFdSet*)
{
    auto* server = static_cast<ILibAsyncServerSocket*>(object);
    if (server->ListenSocket < 0 || !readset->isSet(server->ListenSocket))
        return;
    for (ILibAsyncSocket* socket : server->AsyncSockets) {
        if (ILibAsyncSocket_IsFree(socket) == 0)
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(server->ListenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // The record exists before OnConnect runs, so OnConnect can write the connection's user
        // value into record->user.
        auto* record = new ConnectionRecord{server, nullptr, nullptr};
        ILibAsyncSocket_UseThisSocket(socket, fd, onInterrupt, record);
        ILibAsyncSocket_SetRemoteAddress(socket, peer.sin_addr.s_addr);
        if (server->OnConnect != nullptr)
            server->OnConnect(server, socket, &record->user);
    }
}

// Closes the listener and empties the pool list; the pool sockets themselves are not destroyed
// here.
void serverDestroy(void* object)
{
    auto* server = static_cast<ILibAsyncServerSocket*>(object);
    if (server->ListenSocket >= 0)
        ::close(server->ListenSocket);
    server->ListenSocket = -1;
    server->AsyncSockets.clear();
}

} // namespace

// Creates MaxConnections pool sockets that use this file's routines, then registers the server
// with the chain. If binding fails, portNumber stays 0 and ListenSocket stays -1, which leaves the
// server inert.
ILibAsyncServerSocket* ILibCreateAsyncServerSocketModule(ILibChain* chain, int MaxConnections, int PortNumber,
                                                         int initialBufferSize,
                                                         ILibAsyncServerSocket_OnConnect OnConnect,
                                                         ILibAsyncServerSocket_OnDisconnect OnDisconnect,
                                                         ILibAsyncServerSocket_OnReceive OnReceive,
                                                         ILibAsyncServerSocket_OnInterrupt OnInterrupt,
                                                         ILibAsyncServerSocket_OnSendOK OnSendOK)
{
    auto* server = new ILibAsyncServerSocket;
    server->PreSelect = serverPreSelect;
    server->PostSelect = serverPostSelect;
    server->Destroy = serverDestroy;
    server->Chain = chain;
    server->MaxConnection = MaxConnections;
    server->OnReceive = OnReceive;
    server->OnConnect = OnConnect;
    server->OnDisconnect = OnDisconnect;
    server->OnInterrupt = OnInterrupt;
    server->OnSendOK = OnSendOK;
    for (int i = 0; i < MaxConnections; ++i) {
        ILibAsyncSocket* socket =
            ILibCreateAsyncSocketModule(chain, initialBufferSize, onData, nullptr, onDisconnect, onSendOK);
        ILibAsyncSocket_SetReAllocateNotificationCallback(socket, onReallocated);
        server->AsyncSockets.push_back(socket);
    }
    ILibAddToChain(chain, server);
    int fd = -1;
    // INADDR_ANY accepts on every interface; with port 0, ILibGetStreamSocket picks a random port.
    server->portNumber = ILibGetStreamSocket(htonl(INADDR_ANY), PortNumber, &fd);
    if (server->portNumber == 0) {
        if (fd >= 0)
            ::close(fd);
    } else {
        // Listening at once: a peer told the port may connect before the first pass.
        server->ListenSocket = fd;
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        ::listen(fd, kListenBacklog);
        server->listening = 1;
    }
    return server;
}

int ILibAsyncServerSocket_GetPortNumber(ILibAsyncServerSocket* server)
{
    return server->portNumber;
}

void* ILibAsyncServerSocket_GetTag(ILibAsyncServerSocket* server)
{
    return server->Tag;
}

void ILibAsyncServerSocket_SetTag(ILibAsyncServerSocket* server, void* tag)
{
    server->Tag = tag;
}

// Stores the routine in the connection's record, so it only works between accept and disconnect,
// for example from OnConnect. Before a record exists, or after it has been deleted, the call does
// nothing.
void ILibAsyncServerSocket_SetReAllocateNotificationCallback(ILibAsyncServerSocket*, ILibAsyncSocket* connection,
                                                             ILibAsyncServerSocket_BufferReAllocated routine)
{
    auto* record = static_cast<ConnectionRecord*>(ILibAsyncSocket_GetUser(connection));
    if (record != nullptr)
        record->Callback = routine;
}
