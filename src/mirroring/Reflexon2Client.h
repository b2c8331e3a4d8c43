#pragma once

#include "common/Logger.h"
#include "mirroring/ClientBase.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Reflexon2
{

class BaseStationProperty;
struct BaseStationCapability;

// Native command client: turns a TCP connection into a running command
// connection (greeting "rfx2live" both ways, client id, optional connect
// reply, the sender's payload) and opens each stream's video and audio
// connections with their 16-byte greetings. Connect, OpenStream and
// Disconnect run on the caller's thread; Disconnect may also come from
// another thread while Connect is still connecting, and cancels it.
//
// Thread rule of every client, whatever its generation: a callback (the
// connection closed, a receiver event, a forwarded message) may disconnect,
// reconnect or destroy the client it came from. A reconnect made there stays
// after the callback returns; nothing touches a client destroyed there.
class Reflexon2Client : public virtual ClientBase
{
public:
    // Longest connect reply accepted from a receiver.
    static constexpr unsigned int kMaxConnectReplySize = 1024 * 1024;

    Reflexon2Client();
    ~Reflexon2Client() override;

    void SetLogger(Logger* logger) override;
    virtual int Connect(const char* host, unsigned short port, const char* userData, unsigned long len,
                        int timeoutSeconds);
    virtual int Connect(std::shared_ptr<Rfx2Channel> channel, const char* userData, unsigned long len, bool ownChannel);
    int Connect(const char* host, unsigned short port, const char* userData, unsigned long len, std::string& reply,
                int timeoutSeconds);
    int Connect(std::shared_ptr<Rfx2Channel> channel, const char* userData, unsigned long len, std::string& reply,
                bool ownChannel);
    virtual int GetBaseStationProperty(BaseStationProperty* property);
    virtual int GetBaseStationCapability(BaseStationCapability* capability);
    virtual int OpenStream(ScreenStream* stream, int id, bool audio, bool video, int timeoutSeconds);
    virtual int OpenStream(ScreenStream* stream, std::shared_ptr<Rfx2Channel> videoChannel,
                           std::shared_ptr<Rfx2Channel> audioChannel, int id, bool ownChannels);
    void Disconnect() override;
    virtual bool OnRequestNewStream(int id, StreamGenderTypeEnum gender, bool audio, bool video);
    virtual void OnForcedLogout();
    int HandShake(int socket) override;

    static bool IsReflexon2Server(const char* host, unsigned short port, unsigned long timeoutMs);

    using ClientBase::OpenStream;
    unsigned int GetClientID() const { return m_clientId.load(); }

private:
    int FailHandshake(Rfx2Channel& channel, const char* what);
    int GreetMedia(Rfx2Channel& channel, const char* prefix, int id, const char* sendFail);
    int OpenMedia(ProtocolBase2& media, const std::shared_ptr<Rfx2Channel>& channel, const char* prefix, int id,
                  const char* sendFail, bool ownChannels);

    std::mutex m_pendingLock;
    std::shared_ptr<ProtocolBase2> m_pending;
    std::mutex m_greetLock;
    std::map<int, std::string> m_greetings;
    std::set<int> m_greeted;
    std::atomic<unsigned int> m_clientId{0};
    std::atomic<unsigned short> m_port{0};
    std::mutex m_hostLock;
    std::string m_host;
    Logger m_log;
};

} // namespace Reflexon2
