/*
 * Declares the pooled TCP server's creation call, its accessors and its routine types. Every
 * routine gets the server, the pool connection and the per-connection user value that OnConnect
 * may set through its void** argument. OnReceive reports through consumed how many bytes it used
 * and may pause the connection through PAUSE. The Tag is one opaque value per server for the
 * caller's own use.
 */
#pragma once

// A listening socket with a fixed pool of connection sockets; a free pool
// socket takes the next accepted connection.

#include "dlna/upnp/ILibAsyncSocket.h"

// Opaque; its layout is private to the implementation.
struct ILibAsyncServerSocket;

using ILibAsyncServerSocket_OnInterrupt = void (*)(ILibAsyncServerSocket* server, ILibAsyncSocket* connection,
                                                   void* user);
using ILibAsyncServerSocket_OnReceive = void (*)(ILibAsyncServerSocket* server, ILibAsyncSocket* connection,
                                                 char* buffer, int* consumed, int length,
                                                 ILibAsyncServerSocket_OnInterrupt* OnInterrupt, void** user,
                                                 int* PAUSE);
using ILibAsyncServerSocket_OnConnect = void (*)(ILibAsyncServerSocket* server, ILibAsyncSocket* connection,
                                                 void** user);
using ILibAsyncServerSocket_OnDisconnect = void (*)(ILibAsyncServerSocket* server, ILibAsyncSocket* connection,
                                                    void* user);
using ILibAsyncServerSocket_OnSendOK = void (*)(ILibAsyncServerSocket* server, ILibAsyncSocket* connection, void* user);
using ILibAsyncServerSocket_BufferReAllocated = void (*)(ILibAsyncServerSocket* server, ILibAsyncSocket* connection,
                                                         void* user, ptrdiff_t displacement);

// Port 0 picks a random port; the bound port is read with GetPortNumber
// (0 when nothing could be bound).
ILibAsyncServerSocket* ILibCreateAsyncServerSocketModule(ILibChain* chain, int MaxConnections, int PortNumber,
                                                         int initialBufferSize,
                                                         ILibAsyncServerSocket_OnConnect OnConnect,
                                                         ILibAsyncServerSocket_OnDisconnect OnDisconnect,
                                                         ILibAsyncServerSocket_OnReceive OnReceive,
                                                         ILibAsyncServerSocket_OnInterrupt OnInterrupt,
                                                         ILibAsyncServerSocket_OnSendOK OnSendOK);
// The bound port, or 0 when creation could not bind one.
int ILibAsyncServerSocket_GetPortNumber(ILibAsyncServerSocket* server);
// Returns what SetTag stored; null until then.
void* ILibAsyncServerSocket_GetTag(ILibAsyncServerSocket* server);
void ILibAsyncServerSocket_SetTag(ILibAsyncServerSocket* server, void* tag);
// Takes effect only for a connection that has been accepted and not yet disconnected; for any
// other connection the call does nothing.
void ILibAsyncServerSocket_SetReAllocateNotificationCallback(ILibAsyncServerSocket* server, ILibAsyncSocket* connection,
                                                             ILibAsyncServerSocket_BufferReAllocated routine);
