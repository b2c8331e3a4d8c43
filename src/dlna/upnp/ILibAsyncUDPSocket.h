#pragma once

// Datagram socket on the event chain (SSDP): each datagram is delivered
// whole with its sender; sending uses ILibAsyncSocket_SendTo with a
// destination. Empty datagrams are ignored.

#include "dlna/upnp/ILibAsyncSocket.h"

using ILibAsyncUDPSocket_OnData = void (*)(ILibAsyncSocket* socket, char* buffer, int length, uint32_t remoteInterface,
                                           unsigned short remotePort, void* user, void* user2, int* PAUSE);
using ILibAsyncUDPSocket_OnSendOK = void (*)(ILibAsyncSocket* socket, void* user, void* user2);

// Binds the port range [lowPort, highPort) at random (19 tries), or exactly
// the port when both are equal. Returns none when nothing could be bound.
ILibAsyncSocket* ILibAsyncUDPSocket_CreateEx(ILibChain* chain, int BufferSize, uint32_t localInterface,
                                             unsigned short lowPort, unsigned short highPort, int reuse,
                                             ILibAsyncUDPSocket_OnData OnData, ILibAsyncUDPSocket_OnSendOK OnSendOK,
                                             void* user);
int ILibAsyncUDPSocket_JoinMulticastGroup(ILibAsyncSocket* socket, uint32_t localInterface, uint32_t multicastAddress);
int ILibAsyncUDPSocket_SetMulticastInterface(ILibAsyncSocket* socket, uint32_t localInterface);
void ILibAsyncUDPSocket_SetMulticastTTL(ILibAsyncSocket* socket, unsigned char TTL);
unsigned short ILibAsyncUDPSocket_GetBoundPort(ILibAsyncSocket* socket);
