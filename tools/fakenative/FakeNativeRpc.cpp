/*
 * Turns the receiver's recorded forwarded messages into JSON-RPC traffic. A background thread
 * polls the receiver for new forwards, unpacks each inner frame carrying the layer's id, records
 * it, and answers requests on the connection they came on. Answers come from a registered handler
 * or from built-in replies shaped by RpcOptions, and may be delayed; a successful Login can also
 * start a flood thread. StartSend requests store each stream's nonce, secure flag and start count
 * under m_lock, and the video filter installed in the constructor reads these to decipher payloads
 * on the media threads. The destructor stops and joins both threads before it clears the filter.
 */
#include "FakeNativeRpc.h"

#include "common/Base64.h"
#include "common/Crypto.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include <pthread.h>

namespace fakenative
{

namespace
{
constexpr uint32_t kForwardId = 0x77446624;
// The flood's forwarded messages: an id no sender serves.
constexpr uint32_t kFloodId = 0x464c4f44;

// Big-endian, high byte first: 16 gives the bytes 0x00, 0x10.
std::string Be16(uint16_t v)
{
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Most significant byte first; the unsigned char view keeps bytes above 0x7F from sign-extending,
// so 00 00 01 02 reads as 258.
uint32_t GetBe32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Empty indentation writes the whole value on one line without layout whitespace.
std::string Write(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Returns false on malformed text; the parser's error message is dropped.
bool Parse(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// One message on the command connection: the frame and its record id.
std::string CommandFrame(uint32_t id, const std::string& data)
{
    // An 8-byte tag, type byte 0xC0, big-endian data length, big-endian record id, then the data:
    // 10 bytes of data make a 27-byte frame.
    return std::string("rfx2cmd1") + '\xC0' + Be32(static_cast<uint32_t>(data.size())) + Be32(id) + data;
}
} // namespace

FakeNativeRpc::FakeNativeRpc(FakeNativeReceiver& receiver, RpcOptions options)
    : m_receiver(receiver), m_options(std::move(options))
{
    // With no StartSend recorded yet, DecipherArriving finds no nonce and leaves payloads as they
    // arrived.
    if (m_options.decipherVideo)
        m_receiver.SetVideoFilter(
            [this](int streamId, uint32_t sn, char* data, size_t size) { DecipherArriving(streamId, sn, data, size); });
    // Started last, after the filter and options are in place.
    m_thread = std::thread([this] { Loop(); });
}

FakeNativeRpc::~FakeNativeRpc()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Setting m_stop under m_lock before notifying wakes a delayed answer in Answer at once,
        // which then returns without sending.
        m_stop = true;
    }
    m_cond.notify_all();
    // Loop notices m_stop within about 20 ms, the WaitForwards timeout; Flood checks m_stop each
    // round, and its sends give up once it is set.
    m_thread.join();
    if (m_floodThread.joinable())
        m_floodThread.join();
    // Clearing waits for a filter that is still running, so no media thread stays inside
    // DecipherArriving on a destroyed object.
    if (m_options.decipherVideo)
        m_receiver.SetVideoFilter(nullptr);
}

std::string FakeNativeRpc::InnerFrame(const std::string& json, const std::string& attachment)
{
    // A 16-byte header (the value 16, JSON length, attachment length, six zero bytes), then the
    // JSON and the attachment. "{}" with no attachment gives 18 bytes; Loop reads the two lengths
    // back at offsets 2 and 6.
    return Be16(16) + Be32(static_cast<uint32_t>(json.size())) + Be32(static_cast<uint32_t>(attachment.size())) +
        std::string(6, '\0') + json + attachment;
}

void FakeNativeRpc::Handle(const std::string& method, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A later call for the same method replaces the earlier handler, starting with the next
    // request that Answer looks up.
    m_handlers[method] = std::move(handler);
}

void FakeNativeRpc::Loop()
{
    // Counts every forward examined, skipped ones included, so each record is handled once.
    size_t seen = 0;
    while (!m_stop) {
        // Waits at most 20 ms for one record beyond those seen, then goes back to check m_stop.
        if (!m_receiver.WaitForwards(seen + 1, 20))
            continue;
        const std::vector<ForwardRecord> all = m_receiver.Forwards();
        for (; seen < all.size(); ++seen) {
            const ForwardRecord& record = all[seen];
            // A record shorter than the 16-byte inner header cannot hold its two lengths.
            if (record.id != kForwardId || record.data.size() < 16)
                continue;
            const uint32_t json = GetBe32(record.data.data() + 2);
            const uint32_t bin = GetBe32(record.data.data() + 6);
            // The lengths must add up exactly, as in 16 + 2 + 0 = 18 for "{}"; the 64-bit sum
            // keeps two large lengths from wrapping around into a match.
            if (uint64_t(16) + json + bin != record.data.size())
                continue;
            Json::Value value;
            if (!Parse(record.data.substr(16, json), value))
                continue;
            // The attachment starts right after the JSON text.
            OnMessage(value, record.data.substr(16 + json, bin), record.connection);
        }
    }
}

void FakeNativeRpc::OnMessage(const Json::Value& json, const std::string& attachment, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Every parsed message is recorded before anything answers it, so WaitMethod sees a
        // request even while its answer is held back.
        m_received.push_back(RpcMessage{json, attachment});
        if (json.isObject() && json["method"].asString() == "StartSend" && json.isMember("id")) {
            const Json::Value& params = json["params"];
            const int stream = params["nStreamID"].asInt();
            m_nonces[stream] = base64_decode(params["nonce"].asString());
            m_secure[stream] = params["bSecure"].asBool();
            // The count lets DecipherArriving notice a new start in nonceOnArrival mode.
            ++m_starts[stream];
            m_lastStream = stream;
        }
    }
    m_cond.notify_all();
    // Only requests (a method plus an id) get an answer; notifications and the sender's replies
    // are only recorded.
    if (json.isObject() && json.isMember("method") && json.isMember("id"))
        Answer(json, connection);
}

bool FakeNativeRpc::Answer(const Json::Value& request, int connection)
{
    const std::string method = request["method"].asString();
    const Json::Value& params = request["params"];
    Json::Value result;
    Json::Value error;
    Handler custom;
    {
        // Copied under the lock and called outside it, so a handler may call Handle or other
        // locking methods without deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_handlers.find(method);
        if (it != m_handlers.end())
            custom = it->second;
    }
    if (custom) {
        // A handler returning false leaves the request unanswered.
        if (!custom(params, result, error))
            return false;
    } else if (method == "Login") {
        if (m_options.silent)
            return false;
        // loginUnknown takes precedence over checking the code.
        if (m_options.loginUnknown) {
            error["code"] = -32601;
            error["message"] = "JSON RPC method not found!";
        } else if (params["Password"].asString() == m_options.loginCode) {
            result = "ok";
            // The flood starts only at the first accepted Login: the thread stays joinable until
            // the destructor joins it, so later logins start no second one.
            if (m_options.flood && !m_floodThread.joinable())
                m_floodThread = std::thread([this] { Flood(); });
        } else {
            error["code"] = -6528301;
            error["message"] = "Login rejected.";
        }
    } else if (method == "GetProperty") {
        if (m_options.silent)
            return false;
        Json::Value& p = result["CommonProperty"];
        p["EndpointType"] = m_options.endpointType;
        p["ProtocolType"] = 30;
        p["ProtoVer"] = Json::UInt64(m_options.protoVer);
        p["ProductID"] = 34944;
        p["VendorID"] = 7;
        p["OSType"] = 10;
        p["VendorName"] = "fake";
        p["OSName"] = "fakeos";
        p["SupportedCiphers"] = m_options.supportedCiphers;
        p["ActiveCipherProp"] = m_options.activeCipherProp;
        p["ModelName"] = "Fake Receiver";
        p["HostName"] = "fake-host";
        p["WiFiSSID"] = "fake-ssid";
        // A receiver with a code asks for it, as long as it is, with letters when it has any.
        const std::string& code = m_options.loginCode;
        p["RequestLoginCode"] = !code.empty();
        p["LoginCodeLen"] = static_cast<int>(code.size());
        // True when any character is not a decimal digit: "1234" gives false, "12a4" true, an
        // empty code false.
        p["LoginCodeAlph"] = std::any_of(code.begin(), code.end(), [](char c) { return c < '0' || c > '9'; });
    } else if (method == "StartSend") {
        result["ScreenParam"] = params["ScreenParam"];
    } else if (method == "StreamOpend" || method == "StopSend" || method == "StopRecv" || method == "PauseSend" ||
               method == "ResumeSend" || method == "ChangeLayout" || method == "RequestFullFrame" ||
               method == "moderation.startStream" || method == "moderation.stopStream" ||
               method == "moderation.closeStream" || method == "moderation.stopModeration") {
        result = "ok";
    } else if (method == "moderation.startModeration") {
        result["nModerationID"] = 42;
        result["nClientID"] = 5;
    } else {
        error["code"] = -32601;
        error["message"] = "JSON RPC method not found!";
    }
    // The delay comes after the answer is built and before it is sent; Loop is blocked meanwhile,
    // so later messages wait. A stop during the wait returns false with nothing sent.
    const auto delay = m_options.answerDelayMs.find(method);
    if (delay != m_options.answerDelayMs.end() && delay->second > 0) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_cond.wait_for(lock, std::chrono::milliseconds(delay->second), [this] { return m_stop.load(); }))
            return false;
    }
    Json::Value reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = request["id"];
    if (!error.isNull())
        reply["error"] = error;
    else
        reply["result"] = result.isNull() ? Json::Value("ok") : result;
    // On the sender's own connection: with several senders, the newest
    // connection is not always the asker's.
    const bool sent = m_receiver.SendOnCommand(connection, CommandFrame(kForwardId, InnerFrame(Write(reply), "")));
    // The ChangeScreen goes out only after a sent built-in reply, so the sender sees the reply
    // first.
    if (sent && method == "ChangeLayout" && !custom && m_options.changeScreenWidth > 0 &&
        m_options.changeScreenHeight > 0)
        AskForLayoutScreen(params);
    return sent;
}

void FakeNativeRpc::AskForLayoutScreen(const Json::Value& params)
{
    const int layout = params["nLayoutAction"].asInt();
    // With 1920 by 1080 configured, layout 2 asks for 960 by 540 in JPEG, while layout 0 or 5 asks
    // for 1920 by 1080 in H.264.
    const bool quarter = layout >= 1 && layout <= 4;
    Json::Value change;
    change["nStreamID"] = params["nStreamID"].asInt();
    Json::Value& screen = change["ScreenParam"];
    screen["bVideo"] = true;
    Json::Value& video = screen["VideoParam"];
    video["usWidth"] = quarter ? m_options.changeScreenWidth / 2 : m_options.changeScreenWidth;
    video["usHeight"] = quarter ? m_options.changeScreenHeight / 2 : m_options.changeScreenHeight;
    video["VideoCodec"] = quarter ? kJpegCodec : kH264Codec;
    video["ucFpsNum"] = 30;
    video["ucFpsDen"] = 1;
    Notify("ChangeScreen", change);
}

void FakeNativeRpc::Flood()
{
    pthread_setname_np(pthread_self(), "fake-flood");
    const std::string event = CommandFrame(kFloodId, "ping");
    // A burst of zero or less still sends one event per round.
    const int burst = std::max(1, m_options.floodBurst);
    for (unsigned int n = 0; !m_stop; ++n) {
        for (int i = 0; i < burst; ++i) {
            // A failed send ends the flood; passing m_stop keeps a sender that stopped reading
            // from hanging the destructor's join.
            if (!m_receiver.SendOnCommand(event, m_stop))
                return;
            ++m_floodSent;
        }
        Json::Value params;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            params["nStreamID"] = m_lastStream;
        }
        params["PointerParam"]["id"] = 1;
        // Walks a 1920 by 1080 grid: round 1925 gives x 5, y 1.
        params["PointerParam"]["x"] = n % 1920;
        params["PointerParam"]["y"] = (n / 1920) % 1080;
        Json::Value notification;
        notification["jsonrpc"] = "2.0";
        notification["method"] = "SendPointerNotification";
        notification["params"] = params;
        // A breath per burst, so that answers and the sender's own
        // requests still get through between the events.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string data = InnerFrame(Write(notification), "");
        if (!m_receiver.SendOnCommand(CommandFrame(kForwardId, data), m_stop))
            return;
        if (m_options.floodRequests) {
            Json::Value request;
            request["nStreamID"] = RpcOptions::kUnopenedStream;
            // The sender's reply arrives without a method, so Loop records it and does not answer
            // it.
            Request("RequestFullFrame", request);
        }
    }
}

std::vector<RpcMessage> FakeNativeRpc::Received()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

Json::Value FakeNativeRpc::WaitMethod(const std::string& method, int ms, size_t nth)
{
    std::unique_lock<std::mutex> lock(m_lock);
    Json::Value found;
    // nth counts matches from zero in arrival order, so nth 1 waits for the second one; on timeout
    // found stays null.
    m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        size_t count = 0;
        for (const RpcMessage& m : m_received)
            if (m.json.isObject() && m.json["method"].asString() == method && count++ == nth) {
                found = m.json;
                return true;
            }
        return false;
    });
    return found;
}

Json::Value FakeNativeRpc::WaitReply(int id, int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    Json::Value found;
    m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (const RpcMessage& m : m_received)
            if (m.json.isObject() && !m.json.isMember("method") && m.json["id"].isInt() && m.json["id"].asInt() == id) {
                found = m.json;
                return true;
            }
        return false;
    });
    return found;
}

int FakeNativeRpc::Request(const std::string& method, const Json::Value& params)
{
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Taken under the lock, so the flood thread and test threads never share an id; ids start
        // at 1000.
        id = m_nextId++;
    }
    Json::Value request;
    request["jsonrpc"] = "2.0";
    request["id"] = id;
    request["method"] = method;
    request["params"] = params;
    // The send result is dropped: the id is returned even when nothing went out, and WaitReply
    // then times out.
    SendJsonText(Write(request));
    return id;
}

bool FakeNativeRpc::Notify(const std::string& method, const Json::Value& params, const std::string& attachment)
{
    Json::Value notification;
    notification["jsonrpc"] = "2.0";
    notification["method"] = method;
    notification["params"] = params;
    return SendJsonText(Write(notification), attachment);
}

bool FakeNativeRpc::SendJsonText(const std::string& text, const std::string& attachment)
{
    return SendForwardData(InnerFrame(text, attachment));
}

bool FakeNativeRpc::SendForwardData(const std::string& data)
{
    return m_receiver.SendOnCommand(CommandFrame(kForwardId, data));
}

std::string FakeNativeRpc::Nonce(int streamId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_nonces.find(streamId);
    return it == m_nonces.end() ? std::string() : it->second;
}

bool FakeNativeRpc::Secure(int streamId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_secure.find(streamId);
    // False for a stream with no StartSend.
    return it != m_secure.end() && it->second;
}

std::string FakeNativeRpc::Decipher(int streamId, const std::string& payload)
{
    // Uses the newest StartSend nonce at the time of the call, not the one in force when the
    // payload arrived.
    return Transform(Nonce(streamId), payload);
}

void FakeNativeRpc::DecipherArriving(int streamId, uint32_t sn, char* data, size_t size)
{
    Arriving* arriving;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Created on first use; unique_ptr keeps the Arriving at a fixed address, so the pointer
        // stays valid after unlocking while other streams insert into the map.
        std::unique_ptr<Arriving>& slot = m_arriving[streamId];
        if (!slot)
            slot = std::make_unique<Arriving>();
        arriving = slot.get();
        // Numbering starts again at each start: the newest nonce holds from
        // there, or from its arrival for a receiver that takes it at once.
        const uint64_t start = m_starts[streamId];
        // Rebuilds the cipher on the first frame, and then either when the start count changed
        // (nonceOnArrival) or when the sequence number does not rise, e.g. sn 1 after 57 opens a
        // new run under the newest nonce.
        if (!arriving->cipher || (m_options.nonceOnArrival ? arriving->start != start : sn <= arriving->lastSn)) {
            arriving->start = start;
            auto nonce = m_nonces.find(streamId);
            auto secure = m_secure.find(streamId);
            arriving->nonce = nonce == m_nonces.end() ? std::string() : nonce->second;
            // Secure needs an 8-byte nonce on a stream that asked for security; a failed Setup
            // also leaves payloads untouched.
            arriving->secure = secure != m_secure.end() && secure->second && arriving->nonce.size() == 8;
            arriving->cipher = std::make_unique<Reflexon2::Crypto>();
            if (arriving->secure) {
                arriving->cipher->SetNonce(reinterpret_cast<const unsigned char*>(arriving->nonce.data()));
                arriving->secure = arriving->cipher->Setup(Reflexon2::CIPHER_SALSA20, 256, nullptr);
            }
        }
        // Updated for every frame, secured or not.
        arriving->lastSn = sn;
    }
    if (!arriving->secure)
        return;
    const uint32_t n = static_cast<uint32_t>(size);
    // The IV is the payload size as four little-endian bytes followed by the nonce's last four
    // bytes: size 300 gives 2C 01 00 00.
    unsigned char iv[8] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::memcpy(iv + 4, arriving->nonce.data() + 4, 4);
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    // Runs in place outside m_lock; only this stream's media thread uses this cipher.
    arriving->cipher->Decrypt(bytes, n, bytes, iv, sizeof iv);
}

std::string FakeNativeRpc::Transform(const std::string& nonce, const std::string& payload)
{
    // A nonce of any other length, none included, returns the payload unchanged.
    if (nonce.size() != 8)
        return payload;
    Reflexon2::Crypto crypto;
    crypto.SetNonce(reinterpret_cast<const unsigned char*>(nonce.data()));
    // A failed setup returns an empty string, which tells it apart from an unchanged payload.
    if (!crypto.Setup(Reflexon2::CIPHER_SALSA20, 256, nullptr))
        return std::string();
    const uint32_t n = static_cast<uint32_t>(payload.size());
    unsigned char iv[8] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::memcpy(iv + 4, nonce.data() + 4, 4);
    // Works on a copy, so the caller's payload is left as it was.
    std::string out = payload;
    auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
    crypto.Decrypt(bytes, n, bytes, iv, sizeof iv);
    return out;
}

} // namespace fakenative
