#pragma once

#include "FakeNativeReceiver.h"

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The JSON-RPC layer of the fake native receiver: reads the JSON-RPC messages
// that the sender forwards (0xC0, id "wDf$"), answers Login, GetProperty and
// the stream requests, sends its own requests and notifications, and
// deciphers a secured stream's recorded video payloads. Sits on top of a
// running FakeNativeReceiver and speaks the bytes itself.
namespace Reflexon2
{
class Crypto;
}

namespace fakenative
{

// The codecs a video frame's header names.
constexpr uint32_t kJpegCodec = 4;
constexpr uint32_t kH264Codec = 7;

struct RpcOptions
{
    // The login code that "Login" accepts.
    std::string loginCode = "1234";
    // Answer "Login" with -32601, as a receiver that does not know it.
    bool loginUnknown = false;
    // The receiver's "ProtoVer" (first part in the lowest 16 bits).
    uint64_t protoVer = 0x0000000000030001ull;
    unsigned int supportedCiphers = 2;
    // "ActiveCipherProp" of the receiver's property (enabled << 24 | cipher << 16 | bits).
    uint32_t activeCipherProp = 0;
    int endpointType = 100;
    // Leave "Login" and "GetProperty" unanswered.
    bool silent = false;
    // Answers these methods only after so many milliseconds, as a slow
    // receiver does; later messages wait behind the held answer.
    std::map<std::string, int> answerDelayMs;
    // After a successful "Login", floods the sender until stopped: forwarded
    // messages of an id the sender does not know (one and the same log line
    // each) and, after every floodBurst of them, a pointer notification at a
    // new place (a line of its own).
    bool flood = false;
    int floodBurst = 20;
    // With the flood: after each pointer notification, a "RequestFullFrame"
    // for a stream the sender never opened (kUnopenedStream), which it
    // answers with an error of its own.
    bool floodRequests = false;
    static constexpr int kUnopenedStream = 77;
    // Deciphers a secured stream's video payloads as they arrive, as a
    // receiver does before it decodes: the recorded payloads, their hashes
    // and the video sink then see the clear stream. A payload belongs to the
    // last "StartSend" before the frame that began its run of sequence numbers.
    bool decipherVideo = false;
    // With decipherVideo: the newest nonce holds from the moment its
    // "StartSend" arrived, as a receiver that takes each start's nonce at
    // once, so a picture of the stream before that arrives later does not
    // decipher.
    bool nonceOnArrival = false;
    // Answers "ChangeLayout" as a receiver that shows each layout at its own
    // size: after the reply, a "ChangeScreen" notification asks for that
    // layout's parameters, a quarter (layouts 1 to 4) at half this size in
    // JPEG, any other layout this whole size in H.264. 0 asks for nothing.
    int changeScreenWidth = 0;
    int changeScreenHeight = 0;
};

struct RpcMessage
{
    Json::Value json;
    std::string attachment;
};

class FakeNativeRpc
{
public:
    // Answers a request of the sender; fills result or error (an object with
    // "code" and "message"); true when it handled the method.
    using Handler = std::function<bool(const Json::Value& params, Json::Value& result, Json::Value& error)>;

    FakeNativeRpc(FakeNativeReceiver& receiver, RpcOptions options);
    ~FakeNativeRpc();
    FakeNativeRpc(const FakeNativeRpc&) = delete;
    FakeNativeRpc& operator=(const FakeNativeRpc&) = delete;

    // Replaces the built-in answer of one method.
    void Handle(const std::string& method, Handler handler);

    // Everything the sender sent (requests, notifications, replies).
    std::vector<RpcMessage> Received();
    // The first message with this method (request or notification) that
    // arrived within the time; null when none did.
    Json::Value WaitMethod(const std::string& method, int ms, size_t nth = 0);
    // The sender's reply to one of the fake's requests.
    Json::Value WaitReply(int id, int ms);

    // Sends a request to the sender; returns its id.
    int Request(const std::string& method, const Json::Value& params);
    bool Notify(const std::string& method, const Json::Value& params, const std::string& attachment = "");
    // One JSON text framed as the layer does (no check of its content).
    bool SendJsonText(const std::string& text, const std::string& attachment = "");
    // Raw forwarded message data with the layer's id.
    bool SendForwardData(const std::string& data);

    // The nonce of the last "StartSend" request of a stream (8 bytes, empty
    // when none), and whether it asked for a secured stream.
    std::string Nonce(int streamId);
    bool Secure(int streamId);
    // Deciphers one recorded video payload of a secured stream.
    std::string Decipher(int streamId, const std::string& payload);
    // Salsa20 of a secured stream's payload under an 8-byte nonce (both ways).
    static std::string Transform(const std::string& nonce, const std::string& payload);

    static std::string InnerFrame(const std::string& json, const std::string& attachment);

    // Forwarded messages the flood has sent so far.
    size_t FloodSent() const { return m_floodSent; }

private:
    // What deciphers one stream's arriving payloads.
    struct Arriving
    {
        uint32_t lastSn = 0;
        uint64_t start = 0;
        bool secure = false;
        std::string nonce;
        std::unique_ptr<Reflexon2::Crypto> cipher;
    };

    void Loop();
    void DecipherArriving(int streamId, uint32_t sn, char* data, size_t size);
    // connection: the command connection the message came on.
    void OnMessage(const Json::Value& json, const std::string& attachment, int connection);
    bool Answer(const Json::Value& request, int connection);
    // The "ChangeScreen" that follows a "ChangeLayout", when asked for.
    void AskForLayoutScreen(const Json::Value& params);
    void Flood();

    FakeNativeReceiver& m_receiver;
    RpcOptions m_options;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<RpcMessage> m_received;
    std::map<std::string, Handler> m_handlers;
    std::map<int, std::string> m_nonces;
    std::map<int, bool> m_secure;
    // How many "StartSend" requests of each stream arrived.
    std::map<int, uint64_t> m_starts;
    // Media threads only, one stream each; the map under m_lock.
    std::map<int, std::unique_ptr<Arriving>> m_arriving;
    int m_nextId = 1000;
    int m_lastStream = 0;
    std::atomic<size_t> m_floodSent{0};
    std::thread m_floodThread;
    std::thread m_thread;
};

} // namespace fakenative
