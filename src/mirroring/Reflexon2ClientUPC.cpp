/*
 * Adds JSON-RPC to Reflexon2Client. Connects are serialised under m_connectLock; each successful
 * connect logs the reply masked and hands it to SetPeerConnectReply. Socket overloads wrap
 * descriptors in SocketChannel. After the base opens a stream's media connections, the receiver is
 * told with a "StreamOpend" request. The peer's "RequestStream" call is answered by
 * OnRequestNewStream with the stream gender flipped, and Disconnect notifies the peer before the
 * base tears the connection down.
 */
#include "mirroring/Reflexon2ClientUPC.h"
#include "common/ErrorCodes.h"

#include "mirroring/ErrorRecord.h"
#include "mirroring/ScreenStream.h"
#include "mirroring/SocketChannel.h"

namespace Reflexon2
{

namespace
{
// Wait for the receiver's answer to "StreamOpend", 10 s.
constexpr unsigned long kStreamOpendTimeoutMs = 10000;
}

Reflexon2ClientUPC::Reflexon2ClientUPC()
{
    // Registered in the constructor so the method exists before any connection.
    RegisterMethodPtr("RequestStream", [this](const Json::Value& params, const char*, unsigned int, Json::Value&) {
        return OnRequestStreamImpl(params);
    });
}

Reflexon2ClientUPC::~Reflexon2ClientUPC()
{
    // Disconnect, then join the RPC threads, so no registered handler runs on this object after
    // destruction.
    Reflexon2ClientUPC::Disconnect();
    JoinRpcThreads();
}

int Reflexon2ClientUPC::AfterConnect(int result, const std::string& reply, const char* format)
{
    // A failed connect returns its code unchanged and skips the log and SetPeerConnectReply.
    if (result < 0)
        return result;
    if (Logger* logger = GetLogger(); logger && logger->IsOpen())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, format, MaskForLog(reply).c_str());
    // A reply that does not parse leaves the peer without JSON-RPC.
    SetPeerConnectReply(reply);
    return RFX_RECORD_OK();
}

int Reflexon2ClientUPC::Connect(const char* host, unsigned short port, const char* userData, unsigned long len,
                                int timeoutSeconds)
{
    // Serialises connects through this class; Disconnect does not take this lock, so it can still
    // cancel a connect.
    std::lock_guard<std::mutex> lock(m_connectLock);
    std::string reply;
    const int result = Reflexon2Client::Connect(host, port, userData, len, reply, timeoutSeconds);
    return AfterConnect(result, reply, "Connect ConnectReply:%s");
}

int Reflexon2ClientUPC::Connect(std::shared_ptr<Rfx2Channel> channel, const char* userData, unsigned long len,
                                bool ownChannel)
{
    std::lock_guard<std::mutex> lock(m_connectLock);
    std::string reply;
    const int result = Reflexon2Client::Connect(std::move(channel), userData, len, reply, ownChannel);
    return AfterConnect(result, reply, "Connect strConnectReply:%s");
}

int Reflexon2ClientUPC::Connect(const char* host, unsigned short port, int timeoutSeconds)
{
    return Connect(host, port, nullptr, 0, timeoutSeconds);
}

int Reflexon2ClientUPC::Connect(int socket, const char* userData, unsigned long len, bool ownChannel)
{
    // -1 is refused before a channel is built.
    if (socket == -1)
        return RFX_RECORD(ErrorCode::kInitObject, "Connect INVALID_SOCKET", "");
    return Connect(std::shared_ptr<Rfx2Channel>(std::make_shared<SocketChannel>(socket)), userData, len, ownChannel);
}

int Reflexon2ClientUPC::OpenStream(ScreenStream* stream, int id, bool audio, bool video, int timeoutSeconds)
{
    return Reflexon2Client::OpenStream(stream, id, audio, video, timeoutSeconds);
}

int Reflexon2ClientUPC::OpenStream(ScreenStream* stream, int videoSocket, int audioSocket, int id, bool ownChannels)
{
    // Either socket may be -1, leaving that medium out; only both at -1 is refused.
    if (videoSocket == -1 && audioSocket == -1)
        return RFX_RECORD(ErrorCode::kInitObject, "OpenStream INVALID_SOCKET", "");
    std::shared_ptr<Rfx2Channel> video;
    std::shared_ptr<Rfx2Channel> audio;
    if (videoSocket != -1)
        video = std::make_shared<SocketChannel>(videoSocket);
    if (audioSocket != -1)
        audio = std::make_shared<SocketChannel>(audioSocket);
    return OpenStream(stream, video, audio, id, ownChannels);
}

int Reflexon2ClientUPC::OpenStream(ScreenStream* stream, std::shared_ptr<Rfx2Channel> videoChannel,
                                   std::shared_ptr<Rfx2Channel> audioChannel, int id, bool ownChannels)
{
    // Taken before the channels are moved into the base call, which leaves the locals empty.
    const bool hasVideo = videoChannel != nullptr;
    const bool hasAudio = audioChannel != nullptr;
    if (Reflexon2Client::OpenStream(stream, std::move(videoChannel), std::move(audioChannel), id, ownChannels) < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "OpenStream", "");
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["StreamGender"] = static_cast<int>(stream->GetGenderType());
    params["bAudio"] = hasAudio;
    params["bVideo"] = hasVideo;
    // The receiver learns of the stream only after both media connections opened; a failed request
    // records kInitObject.
    if (RequestMethod("StreamOpend", params, kStreamOpendTimeoutMs) < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "OpenStream", "");
    return RFX_RECORD_OK();
}

void Reflexon2ClientUPC::Disconnect()
{
    // The notification goes out only while connected, and before the base closes the connection.
    if (IsConnected())
        SendDisconnectNotification();
    Reflexon2Client::Disconnect();
}

int Reflexon2ClientUPC::OnRequestStreamImpl(const Json::Value& params)
{
    const int id = params["nStreamID"].asInt();
    const int peer = params["StreamGender"].asInt();
    const bool audio = params["bAudio"].asBool();
    const bool video = params["bVideo"].asBool();
    // The peer's gender is mirrored: a peer that sends makes this side receive, and any other
    // value gives STREAM_GENDER_NONE.
    const StreamGenderTypeEnum local = peer == STREAM_GENDER_SEND
        ? STREAM_GENDER_RECV
        : (peer == STREAM_GENDER_RECV ? STREAM_GENDER_SEND : STREAM_GENDER_NONE);
    // The owner's answer (the SDK facade's); the base version refuses.
    if (OnRequestNewStream(id, local, audio, video))
        return RFX_RECORD_OK();
    return RFX_RECORD(ErrorCode::kInitObject, "OnRequestNewStream", "");
}

} // namespace Reflexon2
