#pragma once

#include "common/reflexon2/Reflexon2ClientBase.h"
#include "mirroring/Reflexon2ClientToV2.h"

#include <memory>

namespace Reflexon2
{

class MyReflexon2ClientToV2;
class Reflexon2ClientAll;

// The native generation (protocol type 30) behind the SDK's client
// interface: owns a native client, forwards every operation to it with its
// error state, and turns its events (moderation included) into the owning
// facade's callbacks.
class ClientAdaptorToV2 : public Reflexon2ClientBase, public Reflexon2ClientToV2::EventListener
{
public:
    // The receiver port of the native generation; the caller's port is not used.
    static constexpr unsigned short kNativePort = 1234;
    static constexpr int kConnectTimeoutSeconds = 10;
    static constexpr int kAliveTimeoutSeconds = 20;

    explicit ClientAdaptorToV2(Reflexon2ClientAll* owner);
    ~ClientAdaptorToV2() override;

    void SetLogger(Logger* logger) override;

    int GetPeerStreamID(std::vector<int>& ids) override;
    int SetSenderProperty(const SenderProperty* property) override;
    int Connect(const char* host, int port, int timeout) override;
    int GetBaseStationProperty(BaseStationProperty* property) override;
    int GetBaseStationCapability(BaseStationCapability* capability) override;
    int Login(const char* user, const char* password) override;
    int GetBaseStationStatus(BaseStationStatus* status) override;
    int ForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;
    int ForwardMessage(int id, unsigned long size, const char* data) override;
    int OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video) override;
    void Disconnect() override;
    bool IsConnecting() override;
    bool IsConnected() override;
    int GetProtocolType() override;
    bool OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video) override;
    void OnConnectClose() override;
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;

    void OnModerationStateChanged(ModerationState state, ModeratorInformation moderator) override;
    using Reflexon2ClientBase::OnModerationStateChanged;
    void OnModerationStartResult(int code, int clientId) override;
    void OnModerationStreamStatusChanged(ModerationStreamStatus status) override;
    void OnModerationThumbnail(int streamId, VideoFrame frame) override;
    void OnModerationClientLoggedIn(ModerationClientInformation client) override;
    void OnModerationClientLoggedOut(int clientId) override;
    void OnModerationStreamStartResult(int code) override;
    void OnModerationStreamStopResult(int code) override;
    void OnModerationStreamCloseResult(int code) override;

    // The native client itself, for the facade's moderation requests.
    Reflexon2ClientToV2& Native();

private:
    // The native call's own result, with its error text when it failed.
    int FromNative(int result);

    Reflexon2ClientAll* const m_owner;
    std::unique_ptr<MyReflexon2ClientToV2> m_native;
};

} // namespace Reflexon2
