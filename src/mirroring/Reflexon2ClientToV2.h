#pragma once

#include "common/reflexon2/BaseStationProperty.h"
#include "common/reflexon2/ModerationClientInformation.h"
#include "common/reflexon2/ModerationStreamStatus.h"
#include "common/reflexon2/ModeratorInformation.h"
#include "common/reflexon2/Reflexon2ClientProperty.h"
#include "mirroring/Reflexon2ClientUPC.h"
#include "mirroring/VideoFrame.h"

#include <map>
#include <mutex>

namespace Reflexon2
{

struct BaseStationStatus;
class SenderProperty;

// The client of the native generation (protocol type 30): login, the
// receiver's property, the cipher decision handed to each stream, and the
// moderation client with its table of moderated streams.
//
// Threads: operations on the caller's thread; notification handlers on the
// JSON-RPC dispatcher thread; moderation result handlers on the network
// thread. The listener's OnModerationStreamStatusChanged runs under the
// table lock, so it must not call the stream requests. A subclass that
// overrides callbacks calls Disconnect() and JoinRpcThreads() first in its
// own destructor, so no thread calls into a part already destroyed.
class Reflexon2ClientToV2 : public Reflexon2ClientUPC
{
public:
    class EventListener
    {
    public:
        virtual void OnModerationStateChanged(ModerationState state, ModeratorInformation moderator) = 0;
        virtual void OnModerationClientLoggedIn(ModerationClientInformation client) = 0;
        virtual void OnModerationClientLoggedOut(int clientId) = 0;
        virtual void OnModerationStreamStatusChanged(ModerationStreamStatus status) = 0;
        virtual void OnModerationThumbnail(int streamId, VideoFrame frame) = 0;
        virtual void OnModerationStartResult(int code, int clientId) = 0;
        virtual void OnModerationStreamStartResult(int code) = 0;
        virtual void OnModerationStreamStopResult(int code) = 0;
        virtual void OnModerationStreamCloseResult(int code) = 0;

    protected:
        ~EventListener() = default;
    };

    // Receivers up to this protocol version count as logged in whatever
    // they answer to "Login"; newer ones must accept it.
    static constexpr int kLoginRequiredVersion = 0x20CFF;

    Reflexon2ClientToV2();
    ~Reflexon2ClientToV2() override;

    void SetEventListener(EventListener* listener);

    int GetBaseStationProperty(BaseStationProperty* property) override;
    int GetBaseStationCapability(BaseStationCapability* capability) override;
    int OpenStream(ScreenStream* stream, int id, bool audio, bool video, int timeoutSeconds) override;
    int OpenStream(ScreenStream* stream, std::shared_ptr<Rfx2Channel> videoChannel,
                   std::shared_ptr<Rfx2Channel> audioChannel, int id, bool ownChannels) override;
    using Reflexon2ClientUPC::OpenStream;
    void OnForcedLogout() override;

    virtual int ModerationStart(const char* password);
    virtual int ModerationStop();
    virtual int ModerationStreamStart(int streamId, PresentLevelTypeEnum level);
    virtual int ModerationStreamStop(int streamId);
    virtual int ModerationStreamClose(int streamId);
    virtual int ModerationRequestThumbnail(int streamId, VideoParamType param);
    virtual int ModerationStopThumbnail(int streamId);
    virtual int SetSenderProperty(const SenderProperty* property);
    virtual int Login(const char* user, const char* password);
    virtual int GetBaseStationStatus(BaseStationStatus* status);
    virtual bool IsConnecting();
    virtual int GetProtocolType();

    int GetBaseStationPropertyImp(BaseStationProperty* property);
    int DecideCipher();
    unsigned int GetBaseStationSupportedCiphers() const;
    bool GetSecure() const { return m_secure.load(); }
    int GetModerationID() const { return m_moderationId.load(); }
    Reflexon2ClientProperty GetClientProperty() const;

private:
    void ApplyCipherDecision();
    int StreamRequest(const char* method, int streamId, const int* layout);
    EventListener* Listener();
    void OnModerationResult(const unifiedprotocol::JsonMessage& reply, void (EventListener::*report)(int));

    std::map<int, ModerationStreamStatus> m_streams;
    std::atomic<int> m_moderationId{-1};
    std::mutex m_tableLock;
    mutable std::mutex m_propertyLock;
    Reflexon2ClientProperty m_clientProperty;
    BaseStationProperty m_receiver;
    std::atomic<bool> m_secure{false};
    std::atomic<EventListener*> m_listener{nullptr};
};

} // namespace Reflexon2
