/*
 * Connects to a receiver and opens screen streams over that connection. Connect(host, port) opens
 * a socket through a temporary ProtocolBase2, kept in m_pending so Disconnect can close it while
 * it is still opening. The channel overload then runs the greeting: the alive token both ways, a
 * 4-byte client id, an optional connect reply, and the length-prefixed user payload; after that
 * InitChannel takes over the channel. OpenStream opens one extra connection per media half to the
 * remembered host and port, greets each with a prefix, the client id and the stream id, and hands
 * it to the stream's video or audio ProtocolBase2. HandShake and IsReflexon2Server check for the
 * same alive token at socket level.
 */
#include "mirroring/Reflexon2Client.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/NativeTimings.h"
#include "mirroring/ScreenStream.h"
#include "mirroring/SocketChannel.h"

#include <cstring>
#include <ctime>
#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>

namespace Reflexon2
{

namespace
{
// Eight-byte token written and expected by every greeting here; always compared with memcmp over 8
// bytes, never as a C string.
const char kAlive[] = "rfx2live";
} // namespace

Reflexon2Client::Reflexon2Client()
{
    // Only a log file the user created beforehand is written.
    if (file_existsA("Reflexon2Client.log") && m_log.Open("Reflexon2Client.log", LOGLEVEL_DEBUG, true) == 0)
        SetLogger(&m_log);
}

Reflexon2Client::~Reflexon2Client()
{
    // The connection is closed before the client threads are joined.
    Disconnect();
    JoinClientThreads();
    RFX_LOG(LOGLEVEL_INFO, "======== End Reflexon2Client Log ======== this:%p", static_cast<void*>(this));
    // The global logger is cleared only if it still points to m_log, so a logger set elsewhere
    // stays in place.
    if (GetLogger() == &m_log)
        KSErrorHandler::SetLogger(nullptr);
    m_log.Close();
}

void Reflexon2Client::SetLogger(Logger* logger)
{
    KSErrorHandler::SetLogger(logger);
    RFX_LOG(LOGLEVEL_INFO, "======== Begin Reflexon2Client Log ======== this:%p", static_cast<void*>(this));
    RFX_LOG(LOGLEVEL_INFO, "Reflexon2Client SDK Version: %d.%d.%d.%d this:%p", 1, 0, 0, 0, static_cast<void*>(this));
    RFX_LOG(LOGLEVEL_INFO, "This program is compiled on %s %s this:%p", __DATE__, __TIME__, static_cast<void*>(this));
    char today[32] = {0};
    time_t now = time(nullptr);
    struct tm local
    {
    };
    // localtime_r is the reentrant form, so concurrent calls do not share a static tm.
    localtime_r(&now, &local);
    strftime(today, sizeof(today), "%Y/%m/%d", &local);
    RFX_LOG(LOGLEVEL_INFO, "This log file is created on %s this:%p", today, static_cast<void*>(this));
}

int Reflexon2Client::Connect(const char* host, unsigned short port, const char* userData, unsigned long len,
                             int timeoutSeconds)
{
    std::string reply;
    return Connect(host, port, userData, len, reply, timeoutSeconds);
}

int Reflexon2Client::Connect(std::shared_ptr<Rfx2Channel> channel, const char* userData, unsigned long len,
                             bool ownChannel)
{
    std::string reply;
    return Connect(std::move(channel), userData, len, reply, ownChannel);
}

int Reflexon2Client::Connect(const char* host, unsigned short port, const char* userData, unsigned long len,
                             std::string& reply, int timeoutSeconds)
{
    // userData need not be null-terminated: exactly len bytes are copied, and a null pointer logs
    // as empty.
    const std::string data = userData ? std::string(userData, len) : std::string();
    RFX_LOG(LOGLEVEL_INFO, "Connect ip:%s port:%d data:%s timeout:%d this:%p", host ? host : "", port, data.c_str(),
            timeoutSeconds, static_cast<void*>(this));
    // Any previous connection, including one still opening, is torn down first.
    Disconnect();
    auto pending = std::make_shared<ProtocolBase2>();
    pending->SetLogger(GetLogger());
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        // Publishing the opener lets Disconnect on another thread close it while OpenSocket
        // blocks.
        m_pending = pending;
    }
    const int opened = pending->OpenSocket(host, std::vector<unsigned short>{port}, timeoutSeconds);
    std::shared_ptr<Rfx2Channel> channel = pending->GetChannel();
    // The channel is held in a shared_ptr before the opener lets go of it.
    pending->ReleaseChannel();
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        // Reset only if it is still this call's opener; a Connect started meanwhile may have
        // replaced it.
        if (m_pending == pending)
            m_pending.reset();
    }
    if (opened < 0)
        return AdoptResult(opened, pending.get());
    {
        std::lock_guard<std::mutex> lock(m_hostLock);
        // Host and port are remembered for OpenStream, which opens its media connections to the
        // same address.
        m_host = host ? host : "";
    }
    m_port = port;
    if (!channel)
        return RFX_RECORD(ErrorCode::kConnectionFailed, "Connection Failed!", "");
    // ownChannel is true because the channel was opened here.
    return Connect(channel, userData, len, reply, true);
}

int Reflexon2Client::FailHandshake(Rfx2Channel& channel, const char* what)
{
    // The channel is disconnected before the error is recorded, so a failed greeting step leaves
    // the channel disconnected.
    channel.Disconnect();
    RFX_LOG(LOGLEVEL_ERROR, "Connect failed at %s this:%p", what, static_cast<void*>(this));
    return RFX_RECORD(ErrorCode::kInitObject, what, "");
}

int Reflexon2Client::Connect(std::shared_ptr<Rfx2Channel> channel, const char* userData, unsigned long len,
                             std::string& reply, bool ownChannel)
{
    RFX_LOG(LOGLEVEL_INFO, "Connect channel:%p this:%p", static_cast<void*>(channel.get()), static_cast<void*>(this));
    reply.clear();
    if (!channel)
        return RFX_RECORD(ErrorCode::kConnectionFailed, "Connection Failed!", "");
    NativeTimings& timings = Timings();

    // The greeting starts with the 8-byte alive token; a short write fails the connect.
    int n = channel->Write(kAlive, 8, 0);
    if (n < 8) {
        RFX_LOG(LOGLEVEL_ERROR, "Connect sendalivesz:%d this:%p", n, static_cast<void*>(this));
        return FailHandshake(*channel, "send alive");
    }
    char alive[8];
    // The receiver must answer with the same token within timings.readMs.
    n = channel->Read(alive, 8, 0, timings.readMs);
    if (n < 8) {
        RFX_LOG(LOGLEVEL_ERROR, "Connect recvalivesz:%d this:%p", n, static_cast<void*>(this));
        return FailHandshake(*channel, "recv alive");
    }
    if (memcmp(alive, kAlive, 8) != 0) {
        RFX_LOG(LOGLEVEL_ERROR, "Connect alivemsg:%.8s this:%p", alive, static_cast<void*>(this));
        return FailHandshake(*channel, "alivemsg");
    }
    char number[4];
    // The receiver then sends a 4-byte client id, decoded with readGu32 and later written into
    // every media greeting.
    n = channel->Read(number, 4, 0, timings.greetingMs);
    if (n < 4) {
        RFX_LOG(LOGLEVEL_ERROR, "Connect idsz:%d channel:%p this:%p", n, static_cast<void*>(channel.get()),
                static_cast<void*>(this));
        return FailHandshake(*channel, "recv ClientID");
    }
    m_clientId = readGu32(number);
    RFX_LOG(LOGLEVEL_DEBUG, "Connect ClientID %d this:%p", static_cast<int>(m_clientId.load()),
            static_cast<void*>(this));

    // The connect reply is optional: a receiver that sends none within the
    // short wait gets the raw user data.
    std::string payload;
    // n == 4 means a reply length arrived; a negative n is an error, and any other count, a
    // partial length included, is taken as no reply within connectReplyMs.
    n = channel->Read(number, 4, 0, timings.connectReplyMs);
    if (n == 4) {
        const unsigned int replyLen = readGu32(number);
        // The length is checked against kMaxConnectReplySize before resizing, so a bad length
        // cannot force a huge allocation.
        if (replyLen > kMaxConnectReplySize) {
            RFX_LOG(LOGLEVEL_ERROR, "Connect rssz:%u too long channel:%p this:%p", replyLen,
                    static_cast<void*>(channel.get()), static_cast<void*>(this));
            return FailHandshake(*channel, "ConnectReply");
        }
        reply.resize(replyLen);
        if (replyLen > 0) {
            n = channel->Read(&reply[0], static_cast<int>(replyLen), 0, timings.greetingMs);
            if (n < static_cast<int>(replyLen)) {
                RFX_LOG(LOGLEVEL_ERROR, "Connect rssz:%d channel:%p this:%p", n, static_cast<void*>(channel.get()),
                        static_cast<void*>(this));
                reply.clear();
                return FailHandshake(*channel, "ConnectReply");
            }
        }
        // A receiver that replied gets JSON instead of raw data: user data "abc" becomes
        // {"SupportUPC":true,"UserData":"abc"} on one line, since indentation is empty, followed
        // by a newline.
        Json::Value out(Json::objectValue);
        out["SupportUPC"] = true;
        if (userData && len > 0)
            out["UserData"] = std::string(userData, len);
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        payload = Json::writeString(builder, out) + "\n";
        RFX_LOG(LOGLEVEL_DEBUG, "Connect out_json:%s", payload.c_str());
    } else if (n < 0) {
        return FailHandshake(*channel, "ConnectReply");
    } else if (userData && len > 0) {
        payload.assign(userData, len);
    }

    // The payload is length-prefixed with writeGu32, the counterpart of the readGu32 calls above.
    writeGu32(number, static_cast<unsigned int>(payload.size()));
    channel->Write(number, 4, 0);
    if (!payload.empty()) {
        n = channel->Write(payload.data(), static_cast<int>(payload.size()), 0);
        if (n < static_cast<int>(payload.size())) {
            RFX_LOG(LOGLEVEL_ERROR, "Connect plsz:%d channel:%p this:%p", n, static_cast<void*>(channel.get()),
                    static_cast<void*>(this));
            return FailHandshake(*channel, "send Payload");
        }
    }
    // The peer is marked alive and the channel handed to InitChannel only after the whole greeting
    // has succeeded.
    OnPeerAlive();
    const int result = InitChannel(channel, false, ownChannel);
    return result;
}

int Reflexon2Client::GetBaseStationProperty(BaseStationProperty*)
{
    return RFX_RECORD(ErrorCode::kNotImplemented, "", "");
}

int Reflexon2Client::GetBaseStationCapability(BaseStationCapability*)
{
    return RFX_RECORD(ErrorCode::kNotImplemented, "", "");
}

int Reflexon2Client::OpenStream(ScreenStream* stream, int id, bool audio, bool video, int timeoutSeconds)
{
    RFX_LOG(LOGLEVEL_INFO, "OpenStream id:%d a:%d v:%d this:%p", id, audio, video, static_cast<void*>(this));
    if (!stream)
        return RFX_RECORD(ErrorCode::kInitObject, "pScreenStream", "");
    // Media connections go to the host of the main connection, so a connected client is required.
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kInitObject, "IsConnected", "");
    std::string host;
    {
        std::lock_guard<std::mutex> lock(m_hostLock);
        host = m_host;
    }
    // Because the channel is released after each open, one opener serves both media connections.
    ProtocolBase2 opener;
    opener.SetLogger(GetLogger());
    auto open = [&](std::shared_ptr<Rfx2Channel>& out) {
        const int opened = opener.OpenSocket(host.c_str(), std::vector<unsigned short>{m_port.load()}, timeoutSeconds);
        if (opened < 0)
            return AdoptResult(opened, &opener);
        out = opener.GetChannel();
        opener.ReleaseChannel();
        if (!out)
            return RFX_RECORD(ErrorCode::kConnectionFailed, "Connection Failed!", "");
        return 0;
    };
    std::shared_ptr<Rfx2Channel> videoChannel;
    std::shared_ptr<Rfx2Channel> audioChannel;
    // Video opens first; if audio then fails, the video channel already opened is disconnected.
    if (const int failed = video ? open(videoChannel) : 0; failed < 0)
        return failed;
    if (const int failed = audio ? open(audioChannel) : 0; failed < 0) {
        if (videoChannel)
            videoChannel->Disconnect();
        return failed;
    }
    // ownChannels is true because both channels were opened here.
    return OpenStream(stream, videoChannel, audioChannel, id, true);
}

int Reflexon2Client::GreetMedia(Rfx2Channel& channel, const char* prefix, int id, const char* sendFail)
{
    char greeting[16];
    // The 16-byte greeting is the 8-byte prefix, then the client id and the stream id as 4 bytes
    // each; stream id 3 goes into bytes 12 to 15.
    memcpy(greeting, prefix, 8);
    writeGu32(greeting + 8, m_clientId.load());
    writeGu32(greeting + 12, static_cast<unsigned int>(id));
    if (channel.Write(greeting, 16, 0) < 16) {
        channel.Disconnect();
        return RFX_RECORD(ErrorCode::kInitObject, sendFail, "");
    }
    char answer[8];
    // The receiver confirms with the alive token within greetingMs; every failure here disconnects
    // the channel.
    if (channel.Read(answer, 8, 0, Timings().greetingMs) < 8) {
        channel.Disconnect();
        return RFX_RECORD(ErrorCode::kInitObject, "recv handshaking", "");
    }
    if (memcmp(answer, kAlive, 8) != 0) {
        channel.Disconnect();
        return RFX_RECORD(ErrorCode::kInitObject, "recv handshaking mismatch", "");
    }
    return 0;
}

// Greets the receiver on one media connection, then hands the connection to
// the stream's video or audio half.
int Reflexon2Client::OpenMedia(ProtocolBase2& media, const std::shared_ptr<Rfx2Channel>& channel, const char* prefix,
                               int id, const char* sendFail, bool ownChannels)
{
    if (const int failed = GreetMedia(*channel, prefix, id, sendFail); failed < 0)
        return failed;
    if (const int failed = media.InitChannel(channel, false, ownChannels); failed < 0)
        return AdoptResult(failed, &media);
    return 0;
}

int Reflexon2Client::OpenStream(ScreenStream* stream, std::shared_ptr<Rfx2Channel> videoChannel,
                                std::shared_ptr<Rfx2Channel> audioChannel, int id, bool ownChannels)
{
    RFX_LOG(LOGLEVEL_INFO, "OpenStream VideoChannel:%p AudioChannel:%p id:%d this:%p",
            static_cast<void*>(videoChannel.get()), static_cast<void*>(audioChannel.get()), id,
            static_cast<void*>(this));
    if (!stream)
        return RFX_RECORD(ErrorCode::kInitObject, "pScreenStream", "");
    // The stream is registered with the client and given its id before any connection is greeted.
    ClientBase::OpenStream(stream, id);
    stream->SetLogger(GetLogger());
    stream->SetStreamID(id);
    int result = 0;
    if (videoChannel)
        result = OpenMedia(stream->GetVideoStream(), videoChannel, "rfx2vido", id, "send video protocol prefix",
                           ownChannels);
    // Audio is tried only if video succeeded or was not requested.
    if (result >= 0 && audioChannel)
        result = OpenMedia(stream->GetAudioStream(), audioChannel, "rfx2audo", id, "send audio protocol prefix",
                           ownChannels);
    // After the opens: a connection of the last opening that reports late
    // finds the new ones up and reports nothing.
    stream->ArmLossReport();
    // A failed open returns after ArmLossReport and skips only UpdateStreamStatus.
    if (result < 0)
        return result;
    stream->UpdateStreamStatus();
    return RFX_RECORD_OK();
}

void Reflexon2Client::Disconnect()
{
    RFX_LOG(LOGLEVEL_INFO, "Disconnect channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    std::shared_ptr<ProtocolBase2> pending;
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        pending = m_pending;
    }
    // An open still in progress in Connect is closed first, then CancelConnecting and CloseConnect
    // run.
    if (pending)
        pending->CloseConnect();
    CancelConnecting();
    CloseConnect();
    {
        std::lock_guard<std::mutex> lock(m_greetLock);
        // Per-socket greeting state is dropped, so a reused socket number starts HandShake over.
        m_greetings.clear();
        m_greeted.clear();
    }
    // The client id goes back to 0 until the next greeting assigns one.
    m_clientId = 0;
    std::lock_guard<std::mutex> lock(m_hostLock);
    m_host.clear();
}

bool Reflexon2Client::OnRequestNewStream(int id, StreamGenderTypeEnum gender, bool audio, bool video)
{
    RFX_LOG(LOGLEVEL_INFO, "OnRequestNewStream nStreamID:%d Gender:%d audio:%d video:%d this:%p", id, gender, audio,
            video, static_cast<void*>(this));
    // Requests for new streams from the receiver are refused by default.
    return false;
}

void Reflexon2Client::OnForcedLogout()
{
    RFX_LOG(LOGLEVEL_INFO, "OnForcedLogout");
}

int Reflexon2Client::HandShake(int socket)
{
    std::lock_guard<std::mutex> lock(m_greetLock);
    // The token is sent once per socket; m_greeted remembers that across repeated calls.
    if (!m_greeted.count(socket)) {
        if (send(socket, kAlive, 8, MSG_NOSIGNAL) != 8)
            return -1;
        m_greeted.insert(socket);
    }
    // Bytes already received for this socket are kept, so the token may arrive over several calls:
    // 5 bytes now leaves 8 - 5 = 3 to read on the next call.
    std::string& buffered = m_greetings[socket];
    char buf[8];
    struct pollfd pfd
    {
        socket, POLLIN, 0
    };
    // Waits up to readMs for data; a timeout or a poll error returns -1 and keeps the partial
    // buffer.
    if (poll(&pfd, 1, Timings().readMs) <= 0)
        return -1;
    ssize_t n = recv(socket, buf, 8 - buffered.size(), 0);
    if (n <= 0)
        return -1;
    buffered.append(buf, static_cast<size_t>(n));
    // Fewer than 8 bytes so far also returns -1; a later call can complete the token.
    if (buffered.size() < 8)
        return -1;
    return buffered == std::string(kAlive, 8) ? 0 : -1;
}

bool Reflexon2Client::IsReflexon2Server(const char* host, unsigned short port, unsigned long timeoutMs)
{
    ProtocolBase2 probe;
    // OpenSocket takes whole seconds: under 2000 ms gives 1 second, otherwise ms/1000 rounded
    // down, so 3500 ms gives 3 s; the read below still waits the full timeoutMs.
    const int seconds = timeoutMs < 2000 ? 1 : static_cast<int>(timeoutMs / 1000);
    if (probe.OpenSocket(host, std::vector<unsigned short>{port}, seconds) < 0)
        return false;
    auto channel = probe.GetChannel();
    if (!channel)
        return false;
    char greeting[8];
    // A server is recognised by sending the alive token first, before anything is written to it.
    const bool ok = channel->Read(greeting, 8, 0, static_cast<int>(timeoutMs)) == 8 && memcmp(greeting, kAlive, 8) == 0;
    // After the read, the probe channel is disconnected and released whether or not the token
    // matched.
    channel->Disconnect();
    probe.ReleaseChannel();
    return ok;
}

} // namespace Reflexon2
