/*
 * Wraps a nonblocking socket that the chain's select loop drives. PreSelect puts the descriptor in
 * the read, write and error sets according to its state; PostSelect finishes connects, drains the
 * send queue and reads into a growable buffer that it hands to OnData. The same struct serves TCP
 * (connecting out, or adopting an accepted descriptor) and UDP, which sets IsDatagram and uses a
 * UdpRecord whose routines get each datagram with its source. SendLock lets other threads send,
 * and user routines run without it held. Generation changes on every connect, adoption and close,
 * so code that runs after a user routine can tell whether the socket was closed or reused during
 * the call.
 */
#include "dlna/upnp/ILibAsyncSocket.h"

#include "dlna/upnp/ILibAsyncUDPSocket.h"
#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/UpnpLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

// For example, a 4096-byte buffer with EndPointer at 3100 has 996 bytes free, which is at most
// kLowWater, so it grows to 8192 before the next read.
constexpr int kGrowStep = 4096; // the receive buffer grows by this much
constexpr int kLowWater = 1023; // ... whenever this many bytes or fewer are free
// Random ports fall in 50000..64999, and up to kPortTries binds are tried before giving up.
constexpr int kRandomPortBase = 50000;
constexpr int kRandomPortSpan = 15000;
constexpr int kPortTries = 19;

// One queued write. Sent counts the bytes already written, so a partial send resumes at Data+Sent.
// A nonzero RemotePort sends with sendto to RemoteAddress; zero uses send on the connected socket.
struct SendNode
{
    char* Data;
    int Length;
    int Sent;
    uint32_t RemoteAddress;
    uint16_t RemotePort;
    int Ownership;
    SendNode* Next;
};

// Routines and user values of a datagram socket; the record is also that socket's user pointer,
// and User2 starts out null.
struct UdpRecord
{
    void* User;
    void* User2;
    unsigned short BoundPort;
    ILibAsyncUDPSocket_OnData OnData;
    ILibAsyncUDPSocket_OnSendOK OnSendOK;
};

// Data owned by the user is left to the user.
void freeNodeData(SendNode* node)
{
    if (node->Ownership == ILibAsyncSocket_MemoryOwnership_CHAIN)
        std::free(node->Data);
}

} // namespace

struct ILibAsyncSocket : ILibChainObject
{
    ILibChain* Chain = nullptr;
    // Sum of the bytes still unsent across the queue.
    int PendingBytesToSend = 0;
    int TotalBytesSent = 0;
    // -1 while closed or not yet used; IsFree tests only this.
    int internalSocket = -1;
    uint32_t RemoteAddress = 0;
    int RemotePort = 0;
    uint32_t LocalAddress = 0;
    // Filled by recvmsg with each datagram's source.
    sockaddr_in SourceAddress{};
    ILibAsyncSocket_OnData OnData = nullptr;
    ILibAsyncSocket_OnConnect OnConnect = nullptr;
    ILibAsyncSocket_OnDisconnect OnDisconnect = nullptr;
    ILibAsyncSocket_OnSendOK OnSendOK = nullptr;
    ILibAsyncSocket_OnInterrupt OnInterrupt = nullptr;
    ILibAsyncSocket_OnBufferSizeExceeded OnBufferSizeExceeded = nullptr;
    ILibAsyncSocket_OnBufferReAllocated OnBufferReAllocated = nullptr;
    ILibLifeTime* DisconnectTimers = nullptr;
    ILibLifeTime* ConnectTimers = nullptr;
    ILibLifeTime* ReplaceTimers = nullptr;
    void* user = nullptr;
    // 1 while closed or idle, 0 while reading, -1 once Resume asks for buffered bytes to be
    // delivered on the next pass.
    int PAUSE = 1;
    // 0 while a connect is in progress; PreSelect then watches for writability instead of reading.
    int FinConnect = 0;
    // The unconsumed bytes are buffer[BeginPointer, EndPointer).
    int BeginPointer = 0;
    int EndPointer = 0;
    char* buffer = nullptr;
    int MallocSize = 0;
    // Size the buffer returns to on each connect or adoption.
    int InitialSize = 0;
    SendNode* PendingSend_Head = nullptr;
    SendNode* PendingSend_Tail = nullptr;
    std::mutex SendLock; // guards descriptor, send queue and pause
    // 0 means no limit.
    int MaxBufferSize = 0;
    int MaxBufferSizeExceeded = 0;
    void* MaxBufferSizeUserObject = nullptr;
    int QosPriority = 0;
    int QosState = 0;
    uint32_t LocalAddress2 = 0; // datagram receive filter
    bool IsDatagram = false;
    UdpRecord* Udp = nullptr;
    // Code snapshots this before a user routine and compares it afterwards.
    unsigned Generation = 0; // changes with every connect, adoption and close
};

namespace
{

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The caller holds SendLock. CHAIN-owned data is freed and the pending byte count drops to 0.
void freeQueueLocked(ILibAsyncSocket* s)
{
    SendNode* node = s->PendingSend_Head;
    while (node != nullptr) {
        SendNode* next = node->Next;
        freeNodeData(node);
        delete node;
        node = next;
    }
    s->PendingSend_Head = nullptr;
    s->PendingSend_Tail = nullptr;
    s->PendingBytesToSend = 0;
}

// The caller holds SendLock. PAUSE 1 stops PreSelect from reading, and Generation changes even
// when the socket was already closed. The queue and buffer are left to the caller.
void closeLocked(ILibAsyncSocket* s)
{
    if (s->internalSocket >= 0) {
        ::shutdown(s->internalSocket, SHUT_RDWR);
        ::close(s->internalSocket);
    }
    s->internalSocket = -1;
    s->PAUSE = 1;
    ++s->Generation;
}

// A buffer grown past InitialSize shrinks back to it; a buffer already that size is kept and only
// emptied.
void resetBuffer(ILibAsyncSocket* s)
{
    if (s->buffer == nullptr || s->MallocSize != s->InitialSize) {
        std::free(s->buffer);
        s->buffer = static_cast<char*>(std::malloc(static_cast<size_t>(s->InitialSize)));
        s->MallocSize = s->InitialSize;
    }
    s->BeginPointer = 0;
    s->EndPointer = 0;
}

// Reached through a 0-delay timer, so the disconnect runs on a later chain pass instead of inside
// the SendLock of writePassLocked.
void disconnectTimerExpired(void* data)
{
    ILibAsyncSocket_Disconnect(static_cast<ILibAsyncSocket*>(data));
}

// Closes under the lock, then reports CONNECT_FAILED with the lock released.
void connectFailed(ILibAsyncSocket* s)
{
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        closeLocked(s);
    }
    if (s->OnConnect != nullptr)
        s->OnConnect(s, ILibAsyncSocket_CONNECT_FAILED, s->user);
}

void connectTimerExpired(void* data)
{
    connectFailed(static_cast<ILibAsyncSocket*>(data));
}

// Sends what the queue holds; returns false on a send error (already handled).
bool writePassLocked(ILibAsyncSocket* s)
{
    // A partial write ends the pass because the kernel buffer is full; the rest waits for the next
    // writable pass.
    while (s->PendingSend_Head != nullptr) {
        SendNode* node = s->PendingSend_Head;
        ssize_t n = 0;
        if (node->RemotePort != 0) {
            sockaddr_in dest{};
            dest.sin_family = AF_INET;
            dest.sin_addr.s_addr = node->RemoteAddress;
            dest.sin_port = htons(node->RemotePort);
            n = ::sendto(s->internalSocket, node->Data + node->Sent, static_cast<size_t>(node->Length - node->Sent),
                         MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
        } else {
            n = ::send(s->internalSocket, node->Data + node->Sent, static_cast<size_t>(node->Length - node->Sent),
                       MSG_NOSIGNAL);
        }
        // Would-block and interrupted calls are not errors: the data stays queued.
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            // A hard error drops the queue and schedules the disconnect instead of calling it,
            // because the caller holds SendLock and OnDisconnect must not run under it.
            freeQueueLocked(s);
            ILibLifeTime_AddEx(s->DisconnectTimers, s, 0, disconnectTimerExpired, nullptr);
            return false;
        }
        s->PendingBytesToSend -= static_cast<int>(n);
        s->TotalBytesSent += static_cast<int>(n);
        node->Sent += static_cast<int>(n);
        // For example, a 10000-byte node whose send returns 6000 keeps Sent at 6000 and stays at
        // the head; the next pass sends the remaining 4000 from Data+6000.
        if (node->Sent < node->Length)
            return true;
        s->PendingSend_Head = node->Next;
        if (s->PendingSend_Head == nullptr)
            s->PendingSend_Tail = nullptr;
        freeNodeData(node);
        delete node;
    }
    return true;
}

// Calls OnData again for as long as it consumes something, the socket is open and unpaused, and
// bytes remain. For example, with 300 bytes buffered, consuming 120 and then 180 takes two calls
// and then resets both pointers. Consuming 0 leaves the bytes until more arrive.
void deliver(ILibAsyncSocket* s)
{
    const unsigned generation = s->Generation;
    int consumed = 0;
    do {
        consumed = 0;
        const int length = s->EndPointer - s->BeginPointer;
        if (s->OnData != nullptr)
            s->OnData(s, s->buffer + s->BeginPointer, &consumed, length, &s->OnInterrupt, &s->user, &s->PAUSE);
        else
            consumed = length;
        if (s->Generation != generation || s->internalSocket < 0 || s->buffer == nullptr)
            return; // closed or taken over during the call: its bytes are gone
        // The reported count is clamped to [0, length], so the pointers never pass EndPointer.
        if (consumed < 0)
            consumed = 0;
        if (consumed > length)
            consumed = length;
        s->BeginPointer += consumed;
    } while (s->internalSocket >= 0 && s->PAUSE == 0 && s->BeginPointer < s->EndPointer && consumed > 0);
    // Once the buffer is empty, the next read starts at the front and needs no memmove.
    if (s->BeginPointer == s->EndPointer) {
        s->BeginPointer = 0;
        s->EndPointer = 0;
    }
}

// Frees the queue and closes the descriptor before OnDisconnect runs, with the buffer pointers
// kept for that call.
void closedByPeer(ILibAsyncSocket* s)
{
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        freeQueueLocked(s);
        closeLocked(s);
    }
    // The disconnect routine may still read what was left unconsumed.
    const unsigned generation = s->Generation;
    if (s->OnDisconnect != nullptr)
        s->OnDisconnect(s, s->user);
    // If the routine reconnected or adopted another descriptor, the new session's buffer state is
    // kept.
    if (s->Generation == generation) {
        s->BeginPointer = 0;
        s->EndPointer = 0;
    }
}

// With doRead false it only delivers bytes already buffered, after a Resume. Otherwise it makes
// room, growing or compacting the buffer, then reads once under the lock and delivers.
void processSocket(ILibAsyncSocket* s, bool doRead)
{
    if (!doRead) {
        if (s->internalSocket >= 0 && s->PAUSE == 0 && s->BeginPointer != s->EndPointer)
            deliver(s);
        return;
    }
    if (s->BeginPointer == s->EndPointer) {
        s->BeginPointer = 0;
        s->EndPointer = 0;
    }
    if (s->PAUSE != 0)
        return;
    if (s->buffer == nullptr)
        resetBuffer(s);

    // Growth example: MaxBufferSize 10000 and MallocSize 8192 leave less than a step, so the
    // buffer becomes 10000; once MallocSize reaches the maximum, the socket is flagged and
    // disconnected instead.
    if (s->MallocSize - s->EndPointer <= kLowWater) {
        if (s->MaxBufferSize > 0 && s->MallocSize >= s->MaxBufferSize) {
            s->MaxBufferSizeExceeded = 1;
            if (s->OnBufferSizeExceeded != nullptr)
                s->OnBufferSizeExceeded(s, s->MaxBufferSizeUserObject);
            ILibAsyncSocket_Disconnect(s);
            return;
        }
        int newSize = s->MallocSize + kGrowStep;
        if (s->MaxBufferSize > 0 && s->MaxBufferSize - s->MallocSize < kGrowStep)
            newSize = s->MaxBufferSize;
        // The old address is kept as an integer so the displacement can be computed without using
        // the freed pointer.
        const auto old = reinterpret_cast<uintptr_t>(s->buffer);
        char* grown = static_cast<char*>(std::realloc(s->buffer, static_cast<size_t>(newSize)));
        if (grown == nullptr) {
            ILibAsyncSocket_Disconnect(s);
            return;
        }
        s->buffer = grown;
        s->MallocSize = newSize;
        const auto moved = static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(grown) - old);
        if (moved != 0 && s->OnBufferReAllocated != nullptr)
            s->OnBufferReAllocated(s, s->user, moved);
    } else if (s->BeginPointer != 0) {
        const int shift = s->BeginPointer;
        std::memmove(s->buffer, s->buffer + shift, static_cast<size_t>(s->EndPointer - shift));
        s->EndPointer -= shift;
        s->BeginPointer = 0;
        if (s->OnBufferReAllocated != nullptr)
            s->OnBufferReAllocated(s, s->user, -static_cast<ptrdiff_t>(shift));
    }

    ssize_t n = 0;
    bool wrongInterface = false;
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        if (s->internalSocket < 0)
            return;
        char* into = s->buffer + s->EndPointer;
        const size_t room = static_cast<size_t>(s->MallocSize - s->EndPointer);
        if (s->IsDatagram) {
            // Receives the IP_PKTINFO ancillary data that ILibAsyncUDPSocket_CreateEx turns on.
            char control[1024];
            iovec iov{into, room};
            msghdr msg{};
            msg.msg_name = &s->SourceAddress;
            msg.msg_namelen = sizeof s->SourceAddress;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            n = ::recvmsg(s->internalSocket, &msg, 0);
            // With a receive filter set, a datagram counts only if its packet info names
            // LocalAddress2; a datagram without that info counts as arriving on the wrong
            // interface.
            if (n >= 0 && s->LocalAddress2 != 0) {
                wrongInterface = true;
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info{};
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        wrongInterface = info.ipi_spec_dst.s_addr != s->LocalAddress2;
                    }
                }
            }
            if (n >= 0) {
                s->RemoteAddress = s->SourceAddress.sin_addr.s_addr;
                s->RemotePort = ntohs(s->SourceAddress.sin_port);
            }
        } else {
            n = ::recv(s->internalSocket, into, room, 0);
        }
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (s->IsDatagram && n >= 0) {
        // An empty datagram says nothing: any host could otherwise close the socket.
        if (n == 0 || wrongInterface)
            return;
    } else if (n <= 0) {
        // closedByPeer adds exactly one to Generation. If it is still that value and the socket is
        // closed, OnDisconnect did not reuse the socket, so the buffer is released; resetBuffer
        // allocates a new one on the next connect or adoption.
        const unsigned generation = s->Generation + 1;
        closedByPeer(s);
        if (s->Generation == generation && s->internalSocket < 0) {
            std::free(s->buffer);
            s->buffer = nullptr;
            s->MallocSize = 0;
        }
        return;
    }
    // A datagram socket survives a receive error.
    if (n < 0)
        return; // a datagram error (such as an ICMP refusal) does not end the socket
    s->EndPointer += static_cast<int>(n);
    deliver(s);
}

// While connecting it watches write and error for completion. Once connected it reads only when
// unpaused and watches writability only while the queue is not empty. PAUSE -1 sets a zero block
// time so the pending delivery runs without waiting.
void socketPreSelect(void* object, ILibFdSet* readset, ILibFdSet* writeset, ILibFdSet* errorset, int* blocktime)
{
    auto* s = static_cast<ILibAsyncSocket*>(object);
    std::lock_guard<std::mutex> lock(s->SendLock);
    if (s->internalSocket < 0)
        return;
    if (s->PAUSE < 0)
        *blocktime = 0;
    if (s->FinConnect == 0) {
        writeset->set(s->internalSocket);
        errorset->set(s->internalSocket);
    } else {
        if (s->PAUSE == 0) {
            readset->set(s->internalSocket);
            errorset->set(s->internalSocket);
        }
        if (s->PendingSend_Head != nullptr)
            writeset->set(s->internalSocket);
    }
}

// For a connected socket it writes first and then reads. OnSendOK fires only when the pass drained
// the queue and the descriptor is unchanged. For a connect in progress it checks the outcome.
void socketPostSelect(void* object, int, ILibFdSet* readset, ILibFdSet* writeset, ILibFdSet* errorset)
{
    auto* s = static_cast<ILibAsyncSocket*>(object);
    const int fd = s->internalSocket;
    if (fd < 0)
        return;
    if (s->FinConnect != 0) {
        if (writeset->isSet(fd)) {
            bool ok = true;
            bool empty = false;
            {
                std::lock_guard<std::mutex> lock(s->SendLock);
                ok = writePassLocked(s);
                empty = s->PendingSend_Head == nullptr;
            }
            if (ok && empty && s->internalSocket == fd) {
                if (s->IsDatagram) {
                    if (s->Udp != nullptr && s->Udp->OnSendOK != nullptr)
                        s->Udp->OnSendOK(s, s->Udp->User, s->Udp->User2);
                } else if (s->OnSendOK != nullptr) {
                    s->OnSendOK(s, s->user);
                }
            }
        }
        // The send pass or OnSendOK closed or replaced the descriptor, so its read state no longer
        // applies.
        if (s->internalSocket != fd)
            return;
        // An error with nothing to read is handled as a close by the peer.
        if (errorset->isSet(fd) && !readset->isSet(fd)) {
            closedByPeer(s);
            return;
        }
        if (readset->isSet(fd)) {
            processSocket(s, true);
        } else if (s->PAUSE < 0) {
            s->PAUSE = 0;
            processSocket(s, false);
        }
        return;
    }
    if (!writeset->isSet(fd) && !errorset->isSet(fd))
        return;
    // The connect finished one way or the other, so its timeout must not fire.
    ILibLifeTime_Remove(s->ConnectTimers, s);
    int error = 0;
    socklen_t length = sizeof error;
    // A connect that fails is reported as writable with a nonzero SO_ERROR, so writability alone
    // does not mean success.
    if (errorset->isSet(fd) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        connectFailed(s);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
            s->LocalAddress = local.sin_addr.s_addr;
        s->FinConnect = 1;
        s->PAUSE = 0;
    }
    if (s->OnConnect != nullptr)
        s->OnConnect(s, ILibAsyncSocket_CONNECTED, s->user);
}

// OnInterrupt runs only for an open socket and before it is closed; OnDisconnect is not called on
// destruction.
void socketDestroy(void* object)
{
    auto* s = static_cast<ILibAsyncSocket*>(object);
    if (s->internalSocket >= 0 && s->OnInterrupt != nullptr)
        s->OnInterrupt(s, s->user);
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        if (s->internalSocket >= 0)
            closeLocked(s);
        freeQueueLocked(s);
    }
    std::free(s->buffer);
    s->buffer = nullptr;
    delete s->Udp;
    s->Udp = nullptr;
}

// Takes over an already connected descriptor and reads at once (FinConnect 1, PAUSE 0). A
// descriptor the socket already holds is overwritten without being closed, so callers close it
// first, as replaceExpired does.
void adopt(ILibAsyncSocket* s, int fd, ILibAsyncSocket_OnInterrupt interrupt, void* user)
{
    std::lock_guard<std::mutex> lock(s->SendLock);
    s->PendingBytesToSend = 0;
    s->TotalBytesSent = 0;
    s->internalSocket = fd;
    s->OnInterrupt = interrupt;
    s->user = user;
    s->FinConnect = 1;
    s->PAUSE = 0;
    s->MaxBufferSizeExceeded = 0;
    ++s->Generation;
    resetBuffer(s);
    setNonBlocking(fd);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        s->LocalAddress = local.sin_addr.s_addr;
}

// For example, rand() % 15000 giving 1234 tries port 51234. It returns 0 after kPortTries failures
// and leaves the descriptor for the caller to close.
int bindRandom(int fd, uint32_t localAddress)
{
    for (int i = 0; i < kPortTries; ++i) {
        const int port = kRandomPortBase + std::rand() % kRandomPortSpan;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = localAddress;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return port;
    }
    return 0;
}

// OnData adapter for datagram sockets. Each recvmsg result is passed on whole with its source, and
// everything is consumed so the next datagram starts at the front. The routine's PAUSE is the
// socket's own.
void udpSink(ILibAsyncSocket* s, char* buffer, int* consumed, int length, ILibAsyncSocket_OnInterrupt*, void**,
             int* PAUSE)
{
    UdpRecord* udp = s->Udp;
    if (udp != nullptr && udp->OnData != nullptr)
        udp->OnData(s, buffer, length, s->RemoteAddress, static_cast<unsigned short>(s->RemotePort), udp->User,
                    udp->User2, PAUSE);
    *consumed = length;
}

// A descriptor waiting to be swapped into Socket on the chain thread.
struct ReplaceRequest
{
    ILibAsyncSocket* Socket;
    int Fd;
    ILibAsyncSocket_OnReplaceSocket Routine;
    void* User;
};

// Closes the current connection without OnDisconnect, drops its queue and adopts the new
// descriptor. It keeps the user value and clears OnInterrupt, then tells the routine.
void replaceExpired(void* data)
{
    auto* request = static_cast<ReplaceRequest*>(data);
    ILibAsyncSocket* s = request->Socket;
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        if (s->internalSocket >= 0)
            closeLocked(s);
        freeQueueLocked(s);
    }
    adopt(s, request->Fd, nullptr, s->user);
    if (request->Routine != nullptr)
        request->Routine(s, request->User);
    delete request;
}

// The second routine given to ILibLifeTime_AddEx. It closes the descriptor that was never adopted
// and still calls the routine, so the caller hears back either way.
void replaceDropped(void* data)
{
    auto* request = static_cast<ReplaceRequest*>(data);
    ::close(request->Fd);
    if (request->Routine != nullptr)
        request->Routine(request->Socket, request->User);
    delete request;
}

} // namespace

// The buffer defaults to kGrowStep when the size is not positive. The new socket holds no
// descriptor (free) until a connect or adoption. Its three timer sets carry deferred disconnects,
// connect timeouts and socket replacements.
ILibAsyncSocket* ILibCreateAsyncSocketModule(ILibChain* chain, int initialBufferSize, ILibAsyncSocket_OnData OnData,
                                             ILibAsyncSocket_OnConnect OnConnect,
                                             ILibAsyncSocket_OnDisconnect OnDisconnect,
                                             ILibAsyncSocket_OnSendOK OnSendOK)
{
    auto* s = new ILibAsyncSocket;
    s->PreSelect = socketPreSelect;
    s->PostSelect = socketPostSelect;
    s->Destroy = socketDestroy;
    s->Chain = chain;
    s->InitialSize = initialBufferSize > 0 ? initialBufferSize : kGrowStep;
    resetBuffer(s);
    s->OnData = OnData;
    s->OnConnect = OnConnect;
    s->OnDisconnect = OnDisconnect;
    s->OnSendOK = OnSendOK;
    s->DisconnectTimers = ILibCreateLifeTime(chain);
    s->ConnectTimers = ILibCreateLifeTime(chain);
    s->ReplaceTimers = ILibCreateLifeTime(chain);
    ILibAddToChain(chain, s);
    return s;
}

// A descriptor is created only when none is held. ILibGetStreamSocket with port 0 binds it to a
// random port on localInterface, and a nonblocking connect normally returns EINPROGRESS.
void ILibAsyncSocket_ConnectTo(ILibAsyncSocket* s, uint32_t localInterface, uint32_t remoteInterface, int remotePort,
                               ILibAsyncSocket_OnInterrupt InterruptPtr, void* user)
{
    bool failedAtOnce = false;
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        s->RemoteAddress = remoteInterface;
        s->RemotePort = remotePort;
        s->PendingBytesToSend = 0;
        s->TotalBytesSent = 0;
        s->PAUSE = 0;
        s->OnInterrupt = InterruptPtr;
        s->user = user;
        s->FinConnect = 0;
        s->MaxBufferSizeExceeded = 0;
        ++s->Generation;
        resetBuffer(s);
        if (s->internalSocket < 0) {
            int fd = -1;
            if (ILibGetStreamSocket(localInterface, 0, &fd) == 0) {
                if (fd >= 0)
                    ::close(fd);
                fd = -1;
            }
            s->internalSocket = fd;
        }
        if (s->internalSocket < 0) {
            failedAtOnce = true;
        } else {
            setNonBlocking(s->internalSocket);
            int one = 1;
            ::setsockopt(s->internalSocket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = remoteInterface;
            addr.sin_port = htons(static_cast<uint16_t>(remotePort));
            if (::connect(s->internalSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                errno != EINPROGRESS)
                failedAtOnce = true;
        }
    }
    // A connect refused at once is reported from the chain like any other.
    ILibLifeTime_AddEx(s->ConnectTimers, s, failedAtOnce ? 0 : ILibAsyncSocket_ConnectTimeoutMs, connectTimerExpired,
                       nullptr);
    // Wakes the select loop so it starts watching the new descriptor.
    ILibForceUnBlockChain(s->Chain);
}

void ILibAsyncSocket_UseThisSocket(ILibAsyncSocket* s, int fd, ILibAsyncSocket_OnInterrupt InterruptPtr, void* user)
{
    adopt(s, fd, InterruptPtr, user);
}

// The swap runs later on the chain through a 0-delay timer, not inside this call.
void ILibAsyncSocket_ReplaceSocket(ILibAsyncSocket* s, int fd, ILibAsyncSocket_OnReplaceSocket routine, void* user)
{
    ILibLifeTime_AddEx(s->ReplaceTimers, new ReplaceRequest{s, fd, routine, user}, 0, replaceExpired, replaceDropped);
}

// Queues behind earlier data, or while the connect is still pending, to keep order; otherwise it
// writes at once. A CHAIN-owned buffer always passes to this code, even on error.
int ILibAsyncSocket_SendTo(ILibAsyncSocket* s, char* buffer, int length, uint32_t remoteAddress, int remotePort,
                           int ownership)
{
    std::unique_lock<std::mutex> lock(s->SendLock);
    if (s->internalSocket < 0 || length < 0 || (length > 0 && buffer == nullptr)) {
        if (ownership == ILibAsyncSocket_MemoryOwnership_CHAIN)
            std::free(buffer);
        return ILibAsyncSocket_SEND_ON_CLOSED_SOCKET_ERROR;
    }
    auto* node = new SendNode{buffer, length, 0, remoteAddress, static_cast<uint16_t>(remotePort), ownership, nullptr};
    s->PendingBytesToSend += length;
    // A USER buffer is copied whole only when it must outlive the call. For example, 5000 bytes of
    // which 3000 were sent are all copied, so Data+Sent stays valid.
    auto keepCopy = [node] {
        if (node->Ownership == ILibAsyncSocket_MemoryOwnership_USER) {
            char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(node->Length) + 1));
            if (node->Length > 0)
                std::memcpy(copy, node->Data, static_cast<size_t>(node->Length));
            node->Data = copy;
            node->Ownership = ILibAsyncSocket_MemoryOwnership_CHAIN;
        }
    };
    if (s->PendingSend_Head != nullptr || s->FinConnect == 0) {
        keepCopy();
        if (s->PendingSend_Head == nullptr)
            s->PendingSend_Head = node;
        else
            s->PendingSend_Tail->Next = node;
        s->PendingSend_Tail = node;
        lock.unlock();
        ILibForceUnBlockChain(s->Chain);
        return ILibAsyncSocket_NOT_ALL_DATA_SENT_YET;
    }
    s->PendingSend_Head = node;
    s->PendingSend_Tail = node;
    // On a hard error the node was already freed with the queue and a disconnect is scheduled.
    if (!writePassLocked(s))
        return ILibAsyncSocket_SEND_ON_CLOSED_SOCKET_ERROR;
    if (s->PendingSend_Head == nullptr)
        return ILibAsyncSocket_ALL_DATA_SENT;
    keepCopy();
    lock.unlock();
    ILibForceUnBlockChain(s->Chain);
    return ILibAsyncSocket_NOT_ALL_DATA_SENT_YET;
}

int ILibAsyncSocket_Send(ILibAsyncSocket* s, char* buffer, int length, int ownership)
{
    return ILibAsyncSocket_SendTo(s, buffer, length, 0, 0, ownership);
}

// Does nothing for null or already closed sockets, so repeated calls report the disconnect once.
// The buffer pointers stay readable during OnDisconnect, as in closedByPeer.
void ILibAsyncSocket_Disconnect(ILibAsyncSocket* s)
{
    if (s == nullptr)
        return;
    if (ILibChain_IsStopping(s->Chain) == 0)
        ILibLifeTime_Remove(s->ConnectTimers, s);
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        if (s->internalSocket < 0)
            return;
        closeLocked(s);
        freeQueueLocked(s);
    }
    const unsigned generation = s->Generation;
    if (s->OnDisconnect != nullptr)
        s->OnDisconnect(s, s->user);
    if (s->Generation == generation) {
        s->BeginPointer = 0;
        s->EndPointer = 0;
    }
}

void ILibAsyncSocket_Resume(ILibAsyncSocket* s)
{
    {
        std::lock_guard<std::mutex> lock(s->SendLock);
        if (s->internalSocket < 0)
            return;
        // -1 rather than 0 makes the next pass deliver the bytes already buffered before it reads
        // more.
        s->PAUSE = -1;
    }
    ILibForceUnBlockChain(s->Chain);
}

// The pointers stay valid only until the next read grows or compacts the buffer.
void ILibAsyncSocket_GetBuffer(ILibAsyncSocket* s, char** buffer, int* BeginPointer, int* EndPointer)
{
    *buffer = s->buffer;
    *BeginPointer = s->BeginPointer;
    *EndPointer = s->EndPointer;
}

void ILibAsyncSocket_SetMaximumBufferSize(ILibAsyncSocket* s, int maxSize,
                                          ILibAsyncSocket_OnBufferSizeExceeded OnBufferSizeExceeded, void* user)
{
    s->MaxBufferSize = maxSize;
    s->OnBufferSizeExceeded = OnBufferSizeExceeded;
    s->MaxBufferSizeUserObject = user;
}

int ILibAsyncSocket_WasClosedBecauseBufferSizeExceeded(ILibAsyncSocket* s)
{
    return s->MaxBufferSizeExceeded;
}

void ILibAsyncSocket_SetReAllocateNotificationCallback(ILibAsyncSocket* s, ILibAsyncSocket_OnBufferReAllocated routine)
{
    s->OnBufferReAllocated = routine;
}

int ILibAsyncSocket_IsFree(ILibAsyncSocket* s)
{
    std::lock_guard<std::mutex> lock(s->SendLock);
    return s->internalSocket < 0 ? 1 : 0;
}

int ILibAsyncSocket_GetPendingBytesToSend(ILibAsyncSocket* s)
{
    std::lock_guard<std::mutex> lock(s->SendLock);
    return s->PendingBytesToSend;
}

int ILibAsyncSocket_GetTotalBytesSent(ILibAsyncSocket* s)
{
    std::lock_guard<std::mutex> lock(s->SendLock);
    return s->TotalBytesSent;
}

void ILibAsyncSocket_ResetTotalBytesSent(ILibAsyncSocket* s)
{
    std::lock_guard<std::mutex> lock(s->SendLock);
    s->TotalBytesSent = 0;
}

uint32_t ILibAsyncSocket_GetRemoteInterface(ILibAsyncSocket* s)
{
    return s->RemoteAddress;
}

int ILibAsyncSocket_GetRemotePort(ILibAsyncSocket* s)
{
    return s->RemotePort;
}

void ILibAsyncSocket_SetRemoteAddress(ILibAsyncSocket* s, uint32_t remoteAddress)
{
    s->RemoteAddress = remoteAddress;
}

uint32_t ILibAsyncSocket_GetLocalInterface(ILibAsyncSocket* s)
{
    // The interface of a joined multicast group takes precedence.
    return s->LocalAddress2 != 0 ? s->LocalAddress2 : s->LocalAddress;
}

int ILibAsyncSocket_GetLocalPort(ILibAsyncSocket* s)
{
    std::lock_guard<std::mutex> lock(s->SendLock);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // 0 when the socket is closed or getsockname fails.
    if (s->internalSocket < 0 || ::getsockname(s->internalSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

int ILibAsyncSocket_GetSocket(ILibAsyncSocket* s)
{
    return s->internalSocket;
}

void* ILibAsyncSocket_GetUser(ILibAsyncSocket* s)
{
    return s->user;
}

void ILibAsyncSocket_SetUser(ILibAsyncSocket* s, void* user)
{
    s->user = user;
}

void ILibAsyncSocket_SetLocalInterface2(ILibAsyncSocket* s, uint32_t localAddress)
{
    s->LocalAddress2 = localAddress;
}

int ILibAsyncSocket_GetBufferSize(ILibAsyncSocket* s)
{
    return s->MallocSize;
}

ILibChain* ILibAsyncSocket_GetChain(ILibAsyncSocket* s)
{
    return s->Chain;
}

void ILibAsyncSocket_SetQOSPriority(ILibAsyncSocket* s, int priority)
{
    s->QosPriority = priority;
}

void ILibAsyncSocket_InitializeQOS(ILibAsyncSocket* s)
{
    s->QosState = 1;
}

void ILibAsyncSocket_UnitializeQOS(ILibAsyncSocket* s)
{
    s->QosState = 0;
    s->QosPriority = 0;
}

// Returns the bound port, or 0 with the descriptor left open for the caller to close. A fixed port
// gets SO_REUSEPORT; port 0 tries random ports.
int ILibGetStreamSocket(uint32_t localAddress, int port, int* fd)
{
    *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0)
        return 0;
    if (port != 0) {
        int one = 1;
        ::setsockopt(*fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = localAddress;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return ::bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? port : 0;
    }
    return bindRandom(*fd, localAddress);
}

int ILibGetDGramSocket(uint32_t localAddress, int* fd)
{
    *fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (*fd < 0)
        return 0;
    return bindRandom(*fd, localAddress);
}

// IPv4 addresses, in network byte order, of interfaces that are up and not loopback. The array
// comes from new[], so the caller releases it with delete[]. When none are found or the list
// fails, it returns 0 and sets the array to null.
int ILibGetLocalIPAddressList(uint32_t** addresses)
{
    *addresses = nullptr;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        UPNP_LOG("interface list unavailable: %s", std::strerror(errno));
        return 0;
    }
    std::vector<uint32_t> found;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const uint32_t address = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if (address == htonl(INADDR_LOOPBACK))
            continue;
        found.push_back(address);
    }
    ::freeifaddrs(list);
    if (found.empty())
        return 0;
    *addresses = new uint32_t[found.size()];
    std::memcpy(*addresses, found.data(), found.size() * sizeof(uint32_t));
    return static_cast<int>(found.size());
}

// Different ports choose at random within [lowPort, highPort); for example, 1900 and 1910 try
// 1900..1909, and a highPort below lowPort tries only lowPort. Equal ports bind exactly that port,
// where 0 lets the kernel choose one that getsockname reads back. It returns null if nothing could
// be bound.
ILibAsyncSocket* ILibAsyncUDPSocket_CreateEx(ILibChain* chain, int BufferSize, uint32_t localInterface,
                                             unsigned short lowPort, unsigned short highPort, int reuse,
                                             ILibAsyncUDPSocket_OnData OnData, ILibAsyncUDPSocket_OnSendOK OnSendOK,
                                             void* user)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    int flag = reuse != 0 ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &flag, sizeof flag);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &flag, sizeof flag);
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    unsigned short bound = 0;
    auto tryBind = [&](unsigned short port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = localInterface;
        addr.sin_port = htons(port);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    };
    if (lowPort != highPort) {
        const int span = highPort > lowPort ? highPort - lowPort : 1;
        for (int i = 0; i < kPortTries && bound == 0; ++i) {
            const auto port = static_cast<unsigned short>(lowPort + std::rand() % span);
            if (tryBind(port))
                bound = port;
        }
    } else if (tryBind(lowPort)) {
        bound = lowPort;
        if (bound == 0) {
            sockaddr_in local{};
            socklen_t length = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            bound = ntohs(local.sin_port);
        }
    }
    if (bound == 0) {
        ::close(fd);
        return nullptr;
    }
    ILibAsyncSocket* s = ILibCreateAsyncSocketModule(chain, BufferSize, udpSink, nullptr, nullptr, nullptr);
    s->IsDatagram = true;
    s->Udp = new UdpRecord{user, nullptr, bound, OnData, OnSendOK};
    // The UdpRecord becomes the socket's user value.
    adopt(s, fd, nullptr, s->Udp);
    return s;
}

int ILibAsyncUDPSocket_JoinMulticastGroup(ILibAsyncSocket* s, uint32_t localInterface, uint32_t multicastAddress)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = multicastAddress;
    request.imr_interface.s_addr = localInterface;
    const int result = ::setsockopt(s->internalSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    // On success, only datagrams addressed through that interface pass the receive filter; on
    // failure the filter is cleared.
    s->LocalAddress2 = result == 0 ? localInterface : 0;
    return result;
}

int ILibAsyncUDPSocket_SetMulticastInterface(ILibAsyncSocket* s, uint32_t localInterface)
{
    in_addr address{};
    address.s_addr = localInterface;
    return ::setsockopt(s->internalSocket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address);
}

void ILibAsyncUDPSocket_SetMulticastTTL(ILibAsyncSocket* s, unsigned char TTL)
{
    ::setsockopt(s->internalSocket, IPPROTO_IP, IP_MULTICAST_TTL, &TTL, sizeof TTL);
}

unsigned short ILibAsyncUDPSocket_GetBoundPort(ILibAsyncSocket* s)
{
    // 0 for sockets that are not datagram sockets.
    return s->Udp != nullptr ? s->Udp->BoundPort : 0;
}
