#pragma once

// HTTP/1.1 client of the UPnP stack. Requests are grouped into sessions by
// destination (address, port, session index); a session owns at most one
// connection from a fixed socket pool and has at most one request on the
// wire. Responses are framed by Content-Length, chunked coding or the end of
// the connection and handed to the request's routine on the chain thread.
// The same parser, in server mode, reads requests for the HTTP server.

#include "dlna/upnp/ILibAsyncSocket.h"
#include "dlna/upnp/ILibHTTPPacket.h"

#include <netinet/in.h>

struct ILibWebClient;
struct ILibWebClient_StateObject; // a session
struct ILibWebClient_RequestToken;

// Interrupt codes given to response routines.
constexpr int ILibWebClient_INTERRUPT_NONE = 0;
constexpr int ILibWebClient_INTERRUPT_SESSION_DESTROYED = 5; // client destroyed or connection given up
constexpr int ILibWebClient_INTERRUPT_DELETED = 6; // dropped by ILibWebClient_DeleteRequests
// Values of `done`.
constexpr int ILibWebClient_DoneFalse = 0;
constexpr int ILibWebClient_DoneTrue = -1;

// How long a request on the wire may wait for its complete response before it
// fails (no header, done) and its connection is dropped.
constexpr int ILibWebClient_DefaultResponseTimeoutMs = 30000;
// The most a response (header and held body) may occupy in memory.
constexpr int ILibWebClient_MaxResponseBytes = 8 * 1024 * 1024;

using ILibWebClient_OnResponse = void (*)(ILibWebClient_StateObject* session, int InterruptFlag, ILibHTTPPacket* header,
                                          char* bodyBuffer, int* beginPointer, int endPointer, int done, void* user1,
                                          void* user2, int* PAUSE);

ILibWebClient* ILibCreateWebClient(int PoolSize, ILibChain* chain);
// Any thread. The buffers are the request's: ownership 0 frees them (free())
// with the request, 1 leaves them to the caller, who keeps them alive.
// Once the client is being destroyed (the chain has ended, its requests hear
// code 5) a request is refused: nullptr, its routine is never called, and
// user1/user2 stay the caller's to free.
ILibWebClient_RequestToken*
ILibWebClient_PipelineRequestEx(ILibWebClient* client, const sockaddr_in* destination, char* headerBuffer,
                                int headerBufferLength, int headerBuffer_FREE, char* bodyBuffer, int bodyBufferLength,
                                int bodyBuffer_FREE, ILibWebClient_OnResponse OnResponse, void* user1, void* user2);
// Serializes and destroys the packet.
ILibWebClient_RequestToken* ILibWebClient_PipelineRequest(ILibWebClient* client, const sockaddr_in* destination,
                                                          ILibHTTPPacket* packet, ILibWebClient_OnResponse OnResponse,
                                                          void* user1, void* user2);
void ILibWebClient_CancelRequest(ILibWebClient_RequestToken* token);
// Drops every request to the destination; called from another thread it does
// so on the chain thread, where the routines hear code 6.
void ILibWebClient_DeleteRequests(ILibWebClient* client, const char* IP, int port);
void ILibWebClient_SetMaxConcurrentSessionsToServer(ILibWebClient* client, int maxConnections);
void ILibWebClient_SetQosForNextRequest(ILibWebClient* client, int qos);
void ILibWebClient_SetResponseTimeout(ILibWebClient* client, int ms);
void ILibWebClient_ClearWCDO(ILibWebClient* client);
void ILibWebClient_Pause(ILibWebClient_StateObject* session);
void ILibWebClient_Resume(ILibWebClient_StateObject* session);
void ILibWebClient_Disconnect(ILibWebClient_StateObject* session);
ILibHTTPPacket* ILibWebClient_GetHeaderFromDataObject(ILibWebClient_StateObject* session);
ILibWebClient_RequestToken* ILibWebClient_GetRequestToken_FromStateObject(ILibWebClient_StateObject* session);
ILibWebClient_StateObject* ILibWebClient_GetStateObjectFromRequestToken(ILibWebClient_RequestToken* token);
void ILibWebClient_ResetUserObjects(ILibWebClient_StateObject* session, void* user1, void* user2);
void ILibWebClient_SetUser(ILibWebClient* client, void* user);
void* ILibWebClient_GetUser(ILibWebClient* client);
ILibChain* ILibWebClient_GetChain(ILibWebClient* client);

// Server mode: a session bound to an accepted connection, whose one permanent
// request holds the routine; the HTTP server feeds it with ILibWebClient_OnData.
ILibWebClient_StateObject* ILibCreateWebClientEx(ILibWebClient_OnResponse OnResponse, ILibAsyncSocket* socket,
                                                 void* user1, void* user2);
void ILibWebClient_DestroyWebClientDataObject(ILibWebClient_StateObject* session);
void ILibWebClient_OnData(ILibAsyncSocket* socket, char* buffer, int* p_beginPointer, int endPointer,
                          ILibAsyncSocket_OnInterrupt* InterruptPtr, void** user, int* PAUSE);
void ILibWebClient_FinishedResponse_Server(ILibWebClient_StateObject* session);
// Whether the server-mode session's connection closed during the last delivery.
int ILibWebClient_IsClosed(ILibWebClient_StateObject* session);

// "bytes=first-last": 0 and the first byte and length; 1 when the first byte
// lies beyond the total or a value is negative; 2 when the form is wrong.
int ILibWebClient_Parse_Range(const char* Range, long* Start, long* Length, long TotalLength);
// "bytes first-last/total": all three -1 when the form is wrong or the total is "*".
void ILibWebClient_Parse_ContentRange(const char* contentRange, int* Start, int* End, int* TotalLength);
