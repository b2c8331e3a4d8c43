#pragma once

// Non-blocking IPv4 stream socket on the event chain: a receive buffer with a
// consumption protocol, a send queue that never blocks, and routines for
// connect, data, send-complete, disconnect and chain end. Addresses are
// 32-bit values in network byte order, ports host-order integers. The record
// lives until the chain ends and can be connected or adopted again.

#include "dlna/upnp/ILibChain.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

struct ILibAsyncSocket;

enum ILibAsyncSocket_MemoryOwnership {
    ILibAsyncSocket_MemoryOwnership_CHAIN = 0, // the socket frees the data (malloc'd) when done
    ILibAsyncSocket_MemoryOwnership_STATIC = 1, // never freed or copied
    ILibAsyncSocket_MemoryOwnership_USER = 2, // the caller's; copied when it has to be queued
};

enum ILibAsyncSocket_SendStatus {
    ILibAsyncSocket_ALL_DATA_SENT = 0,
    ILibAsyncSocket_NOT_ALL_DATA_SENT_YET = 1,
    ILibAsyncSocket_SEND_ON_CLOSED_SOCKET_ERROR = -4,
};

// Results of the connect routine.
constexpr int ILibAsyncSocket_CONNECTED = -1;
constexpr int ILibAsyncSocket_CONNECT_FAILED = 0;
// The connect time-out in milliseconds.
constexpr int ILibAsyncSocket_ConnectTimeoutMs = 5000;

using ILibAsyncSocket_OnInterrupt = void (*)(ILibAsyncSocket* socket, void* user);
// buffer: the first unconsumed byte; *consumed starts at 0; length: unconsumed bytes.
using ILibAsyncSocket_OnData = void (*)(ILibAsyncSocket* socket, char* buffer, int* consumed, int length,
                                        ILibAsyncSocket_OnInterrupt* OnInterrupt, void** user, int* PAUSE);
using ILibAsyncSocket_OnConnect = void (*)(ILibAsyncSocket* socket, int Connected, void* user);
using ILibAsyncSocket_OnDisconnect = void (*)(ILibAsyncSocket* socket, void* user);
using ILibAsyncSocket_OnSendOK = void (*)(ILibAsyncSocket* socket, void* user);
using ILibAsyncSocket_OnBufferReAllocated = void (*)(ILibAsyncSocket* socket, void* user, ptrdiff_t displacement);
using ILibAsyncSocket_OnBufferSizeExceeded = void (*)(ILibAsyncSocket* socket, void* user);
using ILibAsyncSocket_OnReplaceSocket = void (*)(ILibAsyncSocket* socket, void* user);

ILibAsyncSocket* ILibCreateAsyncSocketModule(ILibChain* chain, int initialBufferSize, ILibAsyncSocket_OnData OnData,
                                             ILibAsyncSocket_OnConnect OnConnect,
                                             ILibAsyncSocket_OnDisconnect OnDisconnect,
                                             ILibAsyncSocket_OnSendOK OnSendOK);
void ILibAsyncSocket_ConnectTo(ILibAsyncSocket* socket, uint32_t localInterface, uint32_t remoteInterface,
                               int remotePort, ILibAsyncSocket_OnInterrupt InterruptPtr, void* user);
void ILibAsyncSocket_UseThisSocket(ILibAsyncSocket* socket, int fd, ILibAsyncSocket_OnInterrupt InterruptPtr,
                                   void* user);
void ILibAsyncSocket_ReplaceSocket(ILibAsyncSocket* socket, int fd, ILibAsyncSocket_OnReplaceSocket routine,
                                   void* user);
// Any thread. Address and port 0: a stream send; otherwise a datagram to them.
int ILibAsyncSocket_SendTo(ILibAsyncSocket* socket, char* buffer, int length, uint32_t remoteAddress, int remotePort,
                           int ownership);
int ILibAsyncSocket_Send(ILibAsyncSocket* socket, char* buffer, int length, int ownership);
void ILibAsyncSocket_Disconnect(ILibAsyncSocket* socket);
void ILibAsyncSocket_Resume(ILibAsyncSocket* socket);
void ILibAsyncSocket_GetBuffer(ILibAsyncSocket* socket, char** buffer, int* BeginPointer, int* EndPointer);
void ILibAsyncSocket_SetMaximumBufferSize(ILibAsyncSocket* socket, int maxSize,
                                          ILibAsyncSocket_OnBufferSizeExceeded OnBufferSizeExceeded, void* user);
int ILibAsyncSocket_WasClosedBecauseBufferSizeExceeded(ILibAsyncSocket* socket);
void ILibAsyncSocket_SetReAllocateNotificationCallback(ILibAsyncSocket* socket,
                                                       ILibAsyncSocket_OnBufferReAllocated routine);
int ILibAsyncSocket_IsFree(ILibAsyncSocket* socket);
int ILibAsyncSocket_GetPendingBytesToSend(ILibAsyncSocket* socket);
int ILibAsyncSocket_GetTotalBytesSent(ILibAsyncSocket* socket);
void ILibAsyncSocket_ResetTotalBytesSent(ILibAsyncSocket* socket);
uint32_t ILibAsyncSocket_GetRemoteInterface(ILibAsyncSocket* socket);
int ILibAsyncSocket_GetRemotePort(ILibAsyncSocket* socket);
void ILibAsyncSocket_SetRemoteAddress(ILibAsyncSocket* socket, uint32_t remoteAddress);
uint32_t ILibAsyncSocket_GetLocalInterface(ILibAsyncSocket* socket);
int ILibAsyncSocket_GetLocalPort(ILibAsyncSocket* socket);
int ILibAsyncSocket_GetSocket(ILibAsyncSocket* socket);
void* ILibAsyncSocket_GetUser(ILibAsyncSocket* socket);
void ILibAsyncSocket_SetUser(ILibAsyncSocket* socket, void* user);
void ILibAsyncSocket_SetLocalInterface2(ILibAsyncSocket* socket, uint32_t localAddress);
int ILibAsyncSocket_GetBufferSize(ILibAsyncSocket* socket);
ILibChain* ILibAsyncSocket_GetChain(ILibAsyncSocket* socket);
// QoS values are stored only; they have no effect on this platform.
void ILibAsyncSocket_SetQOSPriority(ILibAsyncSocket* socket, int priority);
void ILibAsyncSocket_InitializeQOS(ILibAsyncSocket* socket);
void ILibAsyncSocket_UnitializeQOS(ILibAsyncSocket* socket);

// A TCP descriptor bound to the address and port (port 0: a random port from
// 50000 up to 64999, 19 tries). Returns the bound port or 0.
int ILibGetStreamSocket(uint32_t localAddress, int port, int* fd);
int ILibGetDGramSocket(uint32_t localAddress, int* fd);
// The IPv4 addresses of interfaces that are up and not loopback, in a new
// array (delete[]); an empty list when the system refuses the query.
int ILibGetLocalIPAddressList(uint32_t** addresses);
