#pragma once

// HTTP/1.x server of the UPnP stack: each accepted connection becomes a
// session whose requests are handed to the user, parsed by the HTTP client's
// parser in server mode. Replies go whole or streamed (chunked towards
// HTTP/1.1 clients); connections stay open for further requests unless the
// client asks otherwise, and idle ones close after 3000 ms.

#include "dlna/upnp/ILibAsyncServerSocket.h"
#include "dlna/upnp/ILibHTTPPacket.h"
#include "dlna/upnp/ILibWebClient.h"

#include <mutex>

struct ILibWebServer;
struct ILibWebServer_Session;

// Send results beyond those of ILibAsyncSocket_SendTo.
constexpr int ILibWebServer_SEND_RESULTED_IN_DISCONNECT = -2;
constexpr int ILibWebServer_INVALID_SESSION = -3;
constexpr int ILibWebServer_IdleTimeoutMs = 3000;

using ILibWebServer_Session_OnReceive = void (*)(ILibWebServer_Session* session, int InterruptFlag,
                                                 ILibHTTPPacket* header, char* bodyBuffer, int* beginPointer,
                                                 int endPointer, int done);
using ILibWebServer_VirtualDirectory = void (*)(ILibWebServer_Session* session, ILibHTTPPacket* header,
                                                char* bodyBuffer, int* beginPointer, int endPointer, int done,
                                                void* user);
using ILibWebServer_Session_OnDisconnect = void (*)(ILibWebServer_Session* session);
using ILibWebServer_Session_OnSendOK = void (*)(ILibWebServer_Session* session);
using ILibWebServer_Session_OnSession = void (*)(ILibWebServer_Session* session, void* user);

struct ILibWebServer_Session
{
    ILibWebServer_Session_OnReceive OnReceive = nullptr;
    ILibWebServer_Session_OnDisconnect OnDisconnect = nullptr;
    ILibWebServer_Session_OnSendOK OnSendOK = nullptr;
    ILibWebServer* Parent = nullptr;
    void* User = nullptr; // the server's user at creation
    void* User2 = nullptr; // spare word for the user
    ILibAsyncServerSocket* ServerSocket = nullptr;
    ILibAsyncSocket* Connection = nullptr;
    ILibWebClient_StateObject* Parser = nullptr;
    void* SelectedDirectory = nullptr;
    int ResponseComplete = 0;
    int Answered = 0;
    int RequestSeen = 0;
    int CloseAfterResponse = 0;
    std::mutex Lock;
    int ReferenceCounter = 1;
    int RawReceive = 0;
    char* Buffer = nullptr;
    int BufferLength = 0;
    int Done = 0;
    int SessionClosed = 0;
    int InParser = 0;
    int AnswerDeferred = 0;
};

ILibWebServer* ILibWebServer_Create(ILibChain* chain, int MaxConnections, int PortNumber,
                                    ILibWebServer_Session_OnSession OnSession, void* User);
int ILibWebServer_GetPortNumber(ILibWebServer* server);
int ILibWebServer_RegisterVirtualDirectory(ILibWebServer* server, const char* name, int nameLength,
                                           ILibWebServer_VirtualDirectory routine, void* user);
int ILibWebServer_UnRegisterVirtualDirectory(ILibWebServer* server, const char* name, int nameLength);
// Serializes and destroys the packet.
int ILibWebServer_Send(ILibWebServer_Session* session, ILibHTTPPacket* packet);
int ILibWebServer_Send_Raw(ILibWebServer_Session* session, char* buffer, int bufferSize, int ownership, int done);
int ILibWebServer_StreamHeader(ILibWebServer_Session* session, ILibHTTPPacket* packet);
// `headers` begins with "\r\n" and does not end with one.
int ILibWebServer_StreamHeader_Raw(ILibWebServer_Session* session, int StatusCode, const char* StatusData,
                                   char* headers, int ownership);
int ILibWebServer_StreamBody(ILibWebServer_Session* session, char* buffer, int bufferSize, int ownership, int done);
void ILibWebServer_DisconnectSession(ILibWebServer_Session* session);
void ILibWebServer_Pause(ILibWebServer_Session* session);
void ILibWebServer_Resume(ILibWebServer_Session* session);
void ILibWebServer_AddRef(ILibWebServer_Session* session);
void ILibWebServer_Release(ILibWebServer_Session* session);
void ILibWebServer_OverrideReceiveHandler(ILibWebServer_Session* session, ILibWebServer_Session_OnReceive routine);
uint32_t ILibWebServer_GetRemoteInterface(ILibWebServer_Session* session);
uint32_t ILibWebServer_GetLocalInterface(ILibWebServer_Session* session);
void ILibWebServer_SetTag(ILibWebServer* server, void* tag);
void* ILibWebServer_GetTag(ILibWebServer* server);
