// Receiver bytes into the native connection's forwarded messages, from the
// reader of the message body on: each input is a run of forwarded bodies
// (size, id, data) as they follow "rfx2cmd1" 0xC0 on the wire, read by the
// client's own reader, then handed to the forwarded-message handler (the
// inner frame check, the JSON-RPC text and every built-in, client and
// moderation handler they reach), all on the calling thread. A fresh client
// per input whose peer announced JSON-RPC, with a moderation listener that
// reads all it is handed, as the SDK's adaptor gives it one; replies go
// nowhere.
//
// Two bits of the first byte (bits a first body's size never has: it would
// be over the 16 MB limit) are cleared from it and ask for the client's own
// requests, so that the input's results answer them:
//   0x08  after connecting: what the engine asks first, each call waiting for
//         its answer: GetProperty for the peer's common property (id 1) and
//         the receiver's property (2), Login (3) with the receiver's property
//         inside it (4), the receiver's property once more (5); it stops at
//         the first call that fails. A waiting call looks for its answer each
//         round of its wait: the bodies arrive then, on this thread, up to
//         the next one that is a JSON-RPC result or error. The input's end is
//         the peer's close.
//   0x20  requests waiting: ModerationStart before the bodies are read, and
//         once the moderation has an id and a stream was announced,
//         ModerationStreamStart, Stop and Close for that stream (ids 1 to 4,
//         or 6 to 9 after the five above).
// Fails on a crash, a sanitizer report or an escaping exception.
#include "support/NativeMemoryChannel.h"
#include "support/NullLog.h"

#include "common/ByteOrder.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "mirroring/Reflexon2ClientToV2.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace
{

using namespace Reflexon2;

constexpr unsigned char kAfterConnect = 0x08;
constexpr unsigned char kRequestsWaiting = 0x20;

// Reads every field and byte it is handed, so a bad one shows under the
// sanitizers; keeps the first stream the receiver announced.
class ModerationListener : public Reflexon2ClientToV2::EventListener
{
public:
    int stream = -1;

    void OnModerationStateChanged(ModerationState state, ModeratorInformation moderator) override
    {
        take(state);
        take(moderator.moderatorType);
        take(moderator.moderatorName);
    }
    void OnModerationClientLoggedIn(ModerationClientInformation client) override
    {
        take(client.nClientID);
        take(client.strClientName);
        take(client.OSType);
        take(client.AppType);
        take(client.ProtocolType);
    }
    void OnModerationClientLoggedOut(int clientId) override { take(clientId); }
    void OnModerationStreamStatusChanged(ModerationStreamStatus status) override
    {
        take(status.nGlobalStreamID);
        take(status.nClientID);
        take(status.StreamName);
        take(status.nProjectionStatus);
        take(status.nLayoutAction);
        if (stream == -1)
            stream = status.nGlobalStreamID;
    }
    void OnModerationThumbnail(int streamId, VideoFrame frame) override
    {
        take(streamId);
        take(frame.GetWidth());
        take(frame.GetHeight());
        take(frame.GetCodecFormat());
        const char* data = frame.GetData();
        for (unsigned long i = 0; data && i < frame.GetDataSize(); ++i)
            take(data[i]);
    }
    void OnModerationStartResult(int code, int clientId) override
    {
        take(code);
        take(clientId);
    }
    void OnModerationStreamStartResult(int code) override { take(code); }
    void OnModerationStreamStopResult(int code) override { take(code); }
    void OnModerationStreamCloseResult(int code) override { take(code); }

private:
    void take(long value) { m_seen = m_seen * 31 + static_cast<unsigned long>(value); }
    void take(const std::string& text)
    {
        for (char c : text)
            take(c);
    }

    volatile unsigned long m_seen = 0;
};

// Whether a body may carry a JSON-RPC result or error: the client's own
// frame check and parser would otherwise take it as something else. After
// one, the waiting call looks for its answer before the next body comes.
bool mayAnswer(std::string& body)
{
    if (body.size() < 8 + ClientBaseUPC::kHeaderSize ||
        static_cast<int>(readGu32(&body[4])) != ClientBaseUPC::kForwardId)
        return false;
    const uint32_t json = readGu32(&body[8 + 2]);
    if (json == 0 || json > body.size() - 8 - ClientBaseUPC::kHeaderSize)
        return false;
    try {
        const unifiedprotocol::JsonMessage message(body.substr(8 + ClientBaseUPC::kHeaderSize, json));
        const int kind = message.getMessageType();
        return kind == unifiedprotocol::JSONRPC_RESULT || kind == unifiedprotocol::JSONRPC_ERROR;
    } catch (const std::exception&) {
        return false;
    }
}

class Harness : public Reflexon2ClientToV2
{
public:
    Harness()
    {
        SetLogger(&nullLog());
        SetPeerConnectReply("{\"SupportUPC\":true}");
        SetEventListener(&m_listener);
    }
    ~Harness() override
    {
        Disconnect();
        JoinRpcThreads();
    }

    // The connection's threads stay unstarted: this thread reads instead.
    int InitThread(bool) override
    {
        m_running = true;
        return 0;
    }

    // A waiting request asks this each round of its wait: the bodies a
    // network thread would have read meanwhile arrive now.
    bool IsConnected() override
    {
        if (m_pumpWhileWaiting && !m_pumping && PendingReplyCount() > 0) {
            m_pumping = true;
            while (next()) {
                if (m_mayAnswer)
                    break;
            }
            m_pumping = false;
        }
        return !m_peerClosed && Reflexon2ClientToV2::IsConnected();
    }

    void Feed(std::string bytes, unsigned char flags)
    {
        if (InitChannel(std::make_shared<NativeMemoryChannel>(std::move(bytes)), true, true) < 0)
            return;
        if (flags & kAfterConnect) {
            m_pumpWhileWaiting = true;
            askAfterConnect();
            m_pumpWhileWaiting = false;
        }
        if (flags & kRequestsWaiting)
            ModerationStart("");
        while (next()) {
            if (flags & kRequestsWaiting)
                askStreams();
        }
        m_running = false;
    }

private:
    // Reads and handles one body; false at the input's end (the peer's
    // close) or a body the reader refuses.
    bool next()
    {
        std::string body;
        if (!m_running || RecvForwardMessageData(body) <= 0) {
            m_running = false;
            m_peerClosed = true;
            return false;
        }
        m_mayAnswer = mayAnswer(body);
        if (body.size() >= 8)
            OnForwardMessageImpl(&body[0]);
        DispatchQueued();
        return true;
    }

    // The engine's questions to a receiver it has just connected to, with a
    // login code at hand; it stops at the first that fails.
    void askAfterConnect()
    {
        BaseStationProperty property;
        if (GetBaseStationProperty(&property) < 0)
            return;
        if (Login("user", "1234") < 0)
            return;
        GetBaseStationProperty(&property);
    }

    // A moderator acting on the first stream announced, once.
    void askStreams()
    {
        if (m_streamsAsked || GetModerationID() == -1 || m_listener.stream == -1)
            return;
        m_streamsAsked = true;
        ModerationStreamStart(m_listener.stream, static_cast<PresentLevelTypeEnum>(1));
        ModerationStreamStop(m_listener.stream);
        ModerationStreamClose(m_listener.stream);
    }

    ModerationListener m_listener;
    bool m_pumpWhileWaiting = false;
    bool m_pumping = false;
    bool m_mayAnswer = false;
    bool m_peerClosed = false;
    bool m_streamsAsked = false;
};

} // namespace

// Every input makes and frees a client: with ASan's default 256 MB quarantine
// nearly every allocation lands on a fresh page. A small one still catches a
// use after free within an input.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    unsigned char flags = 0;
    if (!bytes.empty()) {
        flags = static_cast<unsigned char>(bytes[0]) & (kAfterConnect | kRequestsWaiting);
        bytes[0] = static_cast<char>(static_cast<unsigned char>(bytes[0]) & ~flags);
    }
    Harness harness;
    harness.Feed(std::move(bytes), flags);
    return 0;
}
