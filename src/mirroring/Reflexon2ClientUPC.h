#pragma once

#include "mirroring/ClientBaseUPC.h"
#include "mirroring/Reflexon2Client.h"

#include <memory>

namespace Reflexon2
{

class Rfx2Channel;

// Native command client that carries JSON-RPC: the connect handshake hands
// the peer's connect reply to the JSON-RPC layer, each opened stream is
// announced with "StreamOpend", the peer's "RequestStream" is answered, and a
// "DisconnectNotification" goes out before the connection is closed.
// Operations run on the caller's thread; "RequestStream" on the JSON-RPC
// dispatcher thread.
class Reflexon2ClientUPC : public Reflexon2Client, public ClientBaseUPC
{
public:
    Reflexon2ClientUPC();
    ~Reflexon2ClientUPC() override;

    using Reflexon2Client::Connect;
    int Connect(const char* host, unsigned short port, const char* userData, unsigned long len,
                int timeoutSeconds) override;
    int Connect(std::shared_ptr<Rfx2Channel> channel, const char* userData, unsigned long len,
                bool ownChannel) override;
    virtual int Connect(const char* host, unsigned short port, int timeoutSeconds);
    // Takes over a connected socket; -1 is refused.
    virtual int Connect(int socket, const char* userData, unsigned long len, bool ownChannel);

    using ClientBase::OpenStream;
    int OpenStream(ScreenStream* stream, int id, bool audio, bool video, int timeoutSeconds) override;
    int OpenStream(ScreenStream* stream, std::shared_ptr<Rfx2Channel> videoChannel,
                   std::shared_ptr<Rfx2Channel> audioChannel, int id, bool ownChannels) override;
    // Takes over connected sockets; -1 means none, both -1 is refused.
    virtual int OpenStream(ScreenStream* stream, int videoSocket, int audioSocket, int id, bool ownChannels);

    void Disconnect() override;

private:
    int AfterConnect(int result, const std::string& reply, const char* format);
    int OnRequestStreamImpl(const Json::Value& params);
};

} // namespace Reflexon2
