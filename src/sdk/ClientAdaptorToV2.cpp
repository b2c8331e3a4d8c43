/*
 * Adapts a native client to the owner's general client interface in both directions. Calls from
 * the owner go to the native client, and most result codes pass through AdoptResult against that
 * client. The native client reports its events to this adaptor as its listener, and each one is
 * passed unchanged to the owner. The adaptor owns the native client but not the owner, whose
 * pointer is used on every event.
 */
#include "sdk/ClientAdaptorToV2.h"

#include "mirroring/ScreenStream.h"
#include "sdk/MyReflexon2ClientToV2.h"
#include "sdk/Reflexon2ClientAll.h"
#include "sdk/SdkResult.h"

namespace Reflexon2
{

ClientAdaptorToV2::ClientAdaptorToV2(Reflexon2ClientAll* owner)
    : m_owner(owner), m_native(std::make_unique<MyReflexon2ClientToV2>(this))
{
    // The listener and alive timeout are set here, before any Connect can be called on the native
    // client.
    m_native->SetEventListener(this);
    m_native->SetAliveTimeout(kAliveTimeoutSeconds);
}

ClientAdaptorToV2::~ClientAdaptorToV2()
{
    // The native client's destructor closes the connection and joins its
    // threads before the listener part goes.
    m_native.reset();
}

int ClientAdaptorToV2::FromNative(int result)
{
    // Every forwarded result goes through here so that codes are adopted with the native client as
    // their source.
    return AdoptResult(result, m_native.get());
}

void ClientAdaptorToV2::SetLogger(Logger* logger)
{
    KSErrorHandler::SetLogger(logger);
    // The logger is first stored in the error-handler base and then read back, so the native
    // client gets whatever the base holds.
    m_native->SetLogger(GetLogger());
}

Reflexon2ClientToV2& ClientAdaptorToV2::Native()
{
    return *m_native;
}

int ClientAdaptorToV2::GetPeerStreamID(std::vector<int>& ids)
{
    return FromNative(m_native->GetPeerStreamID(ids));
}

int ClientAdaptorToV2::SetSenderProperty(const SenderProperty*)
{
    // The property is not passed on; the call records a result without reaching the native client.
    return SDK_RECORD(0, nullptr, nullptr);
}

int ClientAdaptorToV2::Connect(const char* host, int, int)
{
    // The given port and timeout are ignored; the native client always gets kNativePort and
    // kConnectTimeoutSeconds.
    return FromNative(m_native->Connect(host, kNativePort, kConnectTimeoutSeconds));
}

int ClientAdaptorToV2::GetBaseStationProperty(BaseStationProperty* property)
{
    return FromNative(m_native->GetBaseStationProperty(property));
}

int ClientAdaptorToV2::GetBaseStationCapability(BaseStationCapability* capability)
{
    return FromNative(m_native->GetBaseStationCapability(capability));
}

int ClientAdaptorToV2::Login(const char* user, const char* password)
{
    return FromNative(m_native->Login(user, password));
}

int ClientAdaptorToV2::GetBaseStationStatus(BaseStationStatus* status)
{
    return FromNative(m_native->GetBaseStationStatus(status));
}

int ClientAdaptorToV2::ForwardMessage(int id, unsigned long size, const char* data, std::string&)
{
    // The reply string is left untouched, so both overloads send the same request.
    return FromNative(m_native->ForwardMessage(id, size, data));
}

int ClientAdaptorToV2::ForwardMessage(int id, unsigned long size, const char* data)
{
    return FromNative(m_native->ForwardMessage(id, size, data));
}

int ClientAdaptorToV2::OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video)
{
    // Only a ScreenStream reaches the native client; any other stream type arrives there as a null
    // pointer.
    auto* native = dynamic_cast<ScreenStream*>(stream);
    return FromNative(m_native->OpenStream(native, streamId, audio, video, kConnectTimeoutSeconds));
}

void ClientAdaptorToV2::Disconnect()
{
    // Disconnect and the state queries below return native values directly, with no result
    // adoption.
    m_native->Disconnect();
}

bool ClientAdaptorToV2::IsConnecting()
{
    return m_native->IsConnecting();
}

bool ClientAdaptorToV2::IsConnected()
{
    return m_native->IsConnected();
}

int ClientAdaptorToV2::GetProtocolType()
{
    return m_native->GetProtocolType();
}

bool ClientAdaptorToV2::OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video)
{
    // The owner's answer goes back to the native client as the decision on the new stream.
    return m_owner->OnRequestNewStream(streamId, gender, audio, video);
}

void ClientAdaptorToV2::OnConnectClose()
{
    m_owner->OnConnectClose();
}

void ClientAdaptorToV2::OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply)
{
    // The owner fills reply directly, and the native client reads it after the call returns.
    m_owner->OnForwardMessage(id, size, data, reply);
}

void ClientAdaptorToV2::OnModerationStateChanged(ModerationState state, ModeratorInformation moderator)
{
    m_owner->OnModerationStateChanged(state, moderator);
}

void ClientAdaptorToV2::OnModerationStartResult(int code, int clientId)
{
    m_owner->OnModerationStartResult(code, clientId);
}

void ClientAdaptorToV2::OnModerationStreamStatusChanged(ModerationStreamStatus status)
{
    m_owner->OnModerationStreamStatusChanged(status);
}

void ClientAdaptorToV2::OnModerationThumbnail(int streamId, VideoFrame frame)
{
    m_owner->OnModerationThumbnail(streamId, frame);
}

void ClientAdaptorToV2::OnModerationClientLoggedIn(ModerationClientInformation client)
{
    m_owner->OnModerationClientLoggedIn(client);
}

void ClientAdaptorToV2::OnModerationClientLoggedOut(int clientId)
{
    m_owner->OnModerationClientLoggedOut(clientId);
}

void ClientAdaptorToV2::OnModerationStreamStartResult(int code)
{
    m_owner->OnModerationStreamStartResult(code);
}

void ClientAdaptorToV2::OnModerationStreamStopResult(int code)
{
    m_owner->OnModerationStreamStopResult(code);
}

void ClientAdaptorToV2::OnModerationStreamCloseResult(int code)
{
    m_owner->OnModerationStreamCloseResult(code);
}

} // namespace Reflexon2
