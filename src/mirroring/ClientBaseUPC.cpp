#include "mirroring/ClientBaseUPC.h"
#include "common/ErrorCodes.h"

#include "common/Base64.h"
#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"
#include "common/SecretMask.h"
#include "common/_bstr_t.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/NativeTimings.h"
#include "mirroring/PropertyJson.h"
#include "mirroring/Rfx2Channel.h"

#include <boost/thread.hpp>
#include <json/reader.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>

using unifiedprotocol::JsonMessage;
using unifiedprotocol::JsonRpcID;

namespace Reflexon2
{

const std::string ClientBaseUPC::SUPPORT_UPC = "SupportUPC";
const std::string ClientBaseUPC::USERDATA = "UserData";

namespace
{
constexpr unsigned char kCodeForward = 0xC0;
constexpr int kNoDataSleepMs = 30;
constexpr int kReplyPollMs = 2;
constexpr int kQueuePollMs = 30;
constexpr unsigned long kRequestTimeoutMs = 10000;
constexpr int kInvalidParams = -32602;
// Requests and notifications waiting for the dispatcher; a peer that sends
// faster than its requests are handled loses the newest beyond this.
constexpr size_t kMaxQueued = 1024;

bool IsIntId(const JsonRpcID& id)
{
    return id.getType() == JsonRpcID::ID_INT;
}

// The error message without the " [file:line]" place: the peer gets the
// table text only.
std::string WithoutPlace(const std::string& message)
{
    const size_t place = message.rfind(" [");
    return place == std::string::npos ? message : message.substr(0, place);
}

bool IsEmptyResult(const Json::Value& v)
{
    return v.isNull() || ((v.isObject() || v.isArray()) && v.empty());
}

// Default stream parameters before the peer's "ScreenParam" is read in.
ScreenParamType DefaultScreenParam()
{
    ScreenParamType p;
    p.bAudio = true;
    p.bVideo = true;
    p.VideoParam = VideoParamType(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    p.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
    return p;
}

// Reads an object member; anything that is not an object counts as absent.
const Json::Value& Member(const Json::Value& object, const char* key)
{
    static const Json::Value null;
    if (!object.isObject())
        return null;
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found ? *found : null;
}

// The peer's "ScreenParam" over the defaults.
ScreenParamType ScreenParamOf(const Json::Value& params)
{
    ScreenParamType p = DefaultScreenParam();
    JsonValueToScreenParam(Member(params, "ScreenParam"), p);
    return p;
}

// "bSecure" and "nonce" into the video parameters. The nonce must decode to
// exactly 8 bytes; false when it does not.
bool ReadSecure(const Json::Value& params, VideoParamType& video)
{
    video.bSecure = Member(params, "bSecure").asBool();
    const Json::Value& nonce = Member(params, "nonce");
    if (nonce.isNull())
        return true;
    const std::string bytes = base64_decode(nonce.asString());
    if (bytes.size() != sizeof video.nonce)
        return false;
    std::memcpy(video.nonce, bytes.data(), sizeof video.nonce);
    return true;
}

std::string NonceText(const VideoParamType& video)
{
    return base64_encode(video.nonce, sizeof video.nonce);
}

} // namespace

ClientBaseUPC::ClientBaseUPC()
{
    RegisterBuiltIns();
    m_ownProperty.ProtocolType = PROTOCOL_NATIVE;
    m_ownProperty.ProtoVer[0] = 1;
    m_ownProperty.ProtoVer[1] = m_ownProperty.ProtoVer[2] = m_ownProperty.ProtoVer[3] = 0;
    m_ownProperty.OSType = OS_SENDER;
}

ClientBaseUPC::~ClientBaseUPC()
{
    ClientBase::Disconnect();
    JoinRpcThreads();
}

void ClientBaseUPC::JoinRpcThreads()
{
    JoinClientThreads();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_queueCond.notify_all();
    m_threads.ReleaseAll();
}

// ---- tables ---------------------------------------------------------------

void ClientBaseUPC::RegisterMethodPtr(const std::string& name, MethodHandler handler)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_methods[name] = std::move(handler);
}

void ClientBaseUPC::RegisterNotificationPtr(const std::string& name, NotificationHandler handler)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_notifications[name] = std::move(handler);
}

void ClientBaseUPC::RegisterResultPtr(const std::string& name, ResultHandler handler)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_results[name] = std::move(handler);
}

ClientBaseUPC::MethodHandler ClientBaseUPC::GetMethodPtr(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_methods.find(name);
    return it == m_methods.end() ? MethodHandler() : it->second;
}

ClientBaseUPC::NotificationHandler ClientBaseUPC::GetNotificationPtr(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_notifications.find(name);
    return it == m_notifications.end() ? NotificationHandler() : it->second;
}

ClientBaseUPC::ResultHandler ClientBaseUPC::GetResultPtr(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_results.find(name);
    return it == m_results.end() ? ResultHandler() : it->second;
}

// ---- logging --------------------------------------------------------------

std::string ClientBaseUPC::MaskForLog(const std::string& text)
{
    return SecretMask::maskJsonText(text, {"moderationPassword", "Password", "StringCode"});
}

std::string ClientBaseUPC::JsonText(const JsonMessage& message)
{
    try {
        return message.toString();
    } catch (const std::exception& e) {
        return std::string("<unprintable: ") + e.what() + ">";
    }
}

void ClientBaseUPC::LogJson(int level, const char* format, const std::string& text, unsigned int blen)
{
    Logger* logger = GetLogger();
    if (!logger || !logger->IsOpen())
        return;
    const std::string masked = MaskForLog(text);
    if (blen == static_cast<unsigned int>(-1))
        logger->Write(__FILE__, __LINE__, level, format, masked.c_str());
    else
        logger->Write(__FILE__, __LINE__, level, format, static_cast<int>(blen), masked.c_str());
}

// ---- sending --------------------------------------------------------------

int ClientBaseUPC::GenerateJsonRpcID()
{
    int current = m_requestId.load();
    for (;;) {
        const int next = current == 2147483647 ? 1 : current + 1;
        if (m_requestId.compare_exchange_weak(current, next))
            return next;
    }
}

int ClientBaseUPC::SendUPMessage(JsonMessage& message, const char* attachment, unsigned int length)
{
    std::string text;
    try {
        text = message.toString();
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_ERROR, "SendUPMessage cannot print message: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "JsonMessage::toString", "");
    }
    LogJson(800, "SendUPMessage blen:%d jm:%s", text, length);
    if (!IsPeerSupportUPC())
        return RFX_RECORD(ErrorCode::kPeerWithoutRpc, "", "");
    if (length > 0 && !attachment)
        return RFX_RECORD(ErrorCode::kInitObject, "SendUPMessage attachment", "");
    const unsigned long long total = kHeaderSize + static_cast<unsigned long long>(text.size()) + length;
    if (total > kMaxForwardMessageSize)
        return RFX_RECORD(ErrorCode::kSizeLimit, "SendUPMessage message too large", "");
    std::string frame(kHeaderSize, '\0');
    writeGu16(&frame[0], static_cast<uint16_t>(kHeaderSize));
    writeGu32(&frame[2], static_cast<uint32_t>(text.size()));
    writeGu32(&frame[6], length);
    frame += text;
    if (length > 0)
        frame.append(attachment, length);
    const int sent = ForwardMessage(kForwardId, static_cast<unsigned long>(frame.size()), frame.data());
    return sent < 0 ? sent : RecordSendOk(__LINE__, __FILE__);
}

int ClientBaseUPC::SendNotification(const char* method, const Json::Value& params, const char* attachment,
                                    unsigned int length)
{
    JsonMessage message;
    message.setMessageType(unifiedprotocol::JSONRPC_NOTIFICATION);
    message.setMethod(method ? method : "");
    message.setParams(params);
    LogJson(800, "SendNotification params:%s", JsonText(message), static_cast<unsigned int>(-1));
    return SendUPMessage(message, attachment, length);
}

int ClientBaseUPC::RequestMethod(const char* method, const Json::Value& params, JsonMessage& reply,
                                 unsigned long timeoutMs)
{
    const std::string name = method ? method : "";
    const int id = GenerateJsonRpcID();
    JsonMessage request;
    request.setRequestId(JsonRpcID(id));
    request.setMethod(name);
    request.setParams(params);
    request.setMessageType(unifiedprotocol::JSONRPC_REQUEST);
    if (Logger* logger = GetLogger(); logger && logger->IsOpen())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, "RequestMethod timeout:%d, params:%s", static_cast<int>(timeoutMs),
                      MaskForLog(JsonText(request)).c_str());

    reply.setMessageType(unifiedprotocol::JSONRPC_NONE);
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        m_pending[id] = Pending{reply, std::string()};
    }
    struct Erase
    {
        ClientBaseUPC& self;
        int id;
        ~Erase()
        {
            std::lock_guard<std::mutex> lock(self.m_pendingLock);
            self.m_pending.erase(id);
        }
    } erase{*this, id};

    if (SendUPMessage(request, nullptr, 0) < 0)
        return GetErrorCode();

    const uint64_t start = GetTickCount();
    for (;;) {
        if (GetTickCount() - start >= timeoutMs)
            break;
        if (!IsConnected()) {
            if (GetErrorCode() < 0)
                return GetErrorCode();
            return RFX_RECORD(ErrorCode::kNoAnswer, name.c_str(), "?");
        }
        PeekAllMessage(0);
        std::unique_lock<std::mutex> lock(m_pendingLock);
        auto it = m_pending.find(id);
        if (it != m_pending.end() && it->second.reply.getMessageType() != unifiedprotocol::JSONRPC_NONE)
            break;
        m_replyCond.wait_for(lock, std::chrono::milliseconds(kReplyPollMs));
    }
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        auto it = m_pending.find(id);
        if (it != m_pending.end())
            reply = it->second.reply;
    }
    if (reply.getMessageType() != unifiedprotocol::JSONRPC_NONE) {
        if (reply.getMessageType() == unifiedprotocol::JSONRPC_ERROR) {
            const Json::Value error = reply.getError();
            const Json::Value& code = Member(error, "code");
            // An error without a readable code is still a failure.
            if (!code.isInt())
                return RFX_RECORD(ErrorCode::kInitObject, "error reply without code", "");
            if (code.asInt() < 0) {
                const Json::Value& text = Member(error, "message");
                return RFX_RECORD(code.asInt(), text.isString() ? text.asCString() : "", "");
            }
        }
        return RFX_RECORD_OK();
    }
    if (timeoutMs != 0)
        return RFX_RECORD(ErrorCode::kNoAnswer, name.c_str(), std::to_string(timeoutMs / 1000).c_str());
    RFX_LOG(LOGLEVEL_NOTICE, "%s command will not wait for response due to timeout is set to 0 second.", name.c_str());
    return RFX_RECORD_OK();
}

int ClientBaseUPC::RequestMethod(const char* method, const Json::Value& params, unsigned long timeoutMs)
{
    JsonMessage reply;
    return RequestMethod(method, params, reply, timeoutMs);
}

int ClientBaseUPC::AsyncRequestMethod(const char* method, const Json::Value& params)
{
    const std::string name = method ? method : "";
    const int id = GenerateJsonRpcID();
    JsonMessage request;
    request.setRequestId(JsonRpcID(id));
    request.setMethod(name);
    request.setParams(params);
    request.setMessageType(unifiedprotocol::JSONRPC_REQUEST);
    LogJson(700, "AsyncRequestMethod params:%s", JsonText(request), static_cast<unsigned int>(-1));
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        Pending entry;
        entry.reply.setMethod(name);
        entry.method = name;
        m_pending[id] = std::move(entry);
    }
    if (SendUPMessage(request, nullptr, 0) < 0) {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        m_pending.erase(id);
        return GetErrorCode();
    }
    return RFX_RECORD_OK();
}

int ClientBaseUPC::AsyncSendResult(JsonMessage reply)
{
    const JsonRpcID rid = reply.getRequestId();
    if (!IsIntId(rid))
        return RFX_RECORD_OK();
    {
        std::lock_guard<std::mutex> lock(m_inProgressLock);
        if (m_inProgress.erase(rid.asInt()) == 0)
            return RFX_RECORD_OK();
    }
    return SendUPMessage(reply, nullptr, 0);
}

size_t ClientBaseUPC::PendingReplyCount()
{
    std::lock_guard<std::mutex> lock(m_pendingLock);
    return m_pending.size();
}

// ---- receiving ------------------------------------------------------------

int ClientBaseUPC::OnForwardMessageImpl(char* body)
{
    const unsigned int size = readGu32(body);
    const int id = static_cast<int>(readGu32(body + 4));
    char* data = body + 8;
    if (id != kForwardId) {
        RFX_LOG(LOGLEVEL_DEBUG, "OnForwardMessageImpl id:%d size:%d channel:%p this:%p", id, static_cast<int>(size),
                static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
        OnForwardMessage(id, size, size ? data : nullptr);
        return -1;
    }
    if (size < kHeaderSize) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage not enough length for UP header: %d", static_cast<int>(size));
        return -1;
    }
    const uint32_t json = readGu32(data + 2);
    const uint32_t bin = readGu32(data + 6);
    // 64-bit sum: a peer cannot wrap it past the check.
    const uint64_t need = uint64_t(kHeaderSize) + json + bin;
    if (need < size) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage not enough length for UP payload: json:%u bin:%u size:%u", json, bin, size);
        return -1;
    }
    if (need > size) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage too long length for UP payload: json:%u bin:%u size:%u", json, bin, size);
        return -1;
    }
    if (json == 0) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage zero json length for UP payload: json:%u bin:%u size:%u", json, bin, size);
        return -1;
    }
    try {
        JsonMessage message(std::string(data + kHeaderSize, json));
        OnRecvUPMessage(message, data + kHeaderSize + json, bin);
    } catch (const unifiedprotocol::JsonRpcException& e) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage JsonRpcException %s", e.what());
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage exception %s", e.what());
    }
    return -1;
}

void ClientBaseUPC::OnForwardMessage(int id, unsigned long size, const char* data)
{
    ClientBase::OnForwardMessage(id, size, data);
}

void ClientBaseUPC::OnRecvUPMessage(JsonMessage& message, const char* attachment, unsigned int length)
{
    LogJson(700, "OnRecvUPMessage blen:%d jm:%s", JsonText(message), length);
    const int kind = message.getMessageType();
    if (kind == unifiedprotocol::JSONRPC_REQUEST || kind == unifiedprotocol::JSONRPC_NOTIFICATION) {
        if (kind == unifiedprotocol::JSONRPC_REQUEST && !IsIntId(message.getRequestId())) {
            RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage request with a non-integer id dropped: %s", message.getMethod().c_str());
            return;
        }
        Incoming entry{message, std::string(attachment ? attachment : "", attachment ? length : 0)};
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_queue.size() >= kMaxQueued) {
                RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage queue full, %s dropped", message.getMethod().c_str());
                return;
            }
            m_queue.push_back(std::move(entry));
        }
        m_queueCond.notify_all();
        return;
    }
    if (kind == unifiedprotocol::JSONRPC_RESULT || kind == unifiedprotocol::JSONRPC_ERROR) {
        const JsonRpcID rid = message.getRequestId();
        ResultHandler handler;
        int id = 0;
        {
            std::lock_guard<std::mutex> lock(m_pendingLock);
            auto it = IsIntId(rid) ? m_pending.find(rid.asInt()) : m_pending.end();
            if (it == m_pending.end()) {
                RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage invalid response id:%d blen:%d jm:%s",
                        IsIntId(rid) ? rid.asInt() : -1, static_cast<int>(length),
                        MaskForLog(JsonText(message)).c_str());
                return;
            }
            id = it->first;
            if (!it->second.method.empty()) {
                handler = GetResultPtr(it->second.method);
                // An asynchronous reply nobody handles is not kept.
                if (!handler) {
                    RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage no result handler for %s", it->second.method.c_str());
                    m_pending.erase(it);
                    return;
                }
            }
            it->second.reply = message;
        }
        m_replyCond.notify_all();
        if (handler) {
            try {
                handler(message);
            } catch (const std::exception& e) {
                RFX_LOG(LOGLEVEL_ERROR, "OnRecvUPMessage result handler %s: %s", message.getMethod().c_str(), e.what());
            }
            std::lock_guard<std::mutex> lock(m_pendingLock);
            m_pending.erase(id);
        }
        return;
    }
    RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage invalid message");
}

void ClientBaseUPC::UPCDispatcherThread()
{
    RFX_LOG(LOGLEVEL_DEBUG, "UPCDispatcherThread begin this:%p", static_cast<void*>(this));
    std::unique_lock<std::mutex> lock(m_queueLock);
    while (m_running) {
        if (m_queue.empty()) {
            m_queueCond.wait_for(lock, std::chrono::milliseconds(kQueuePollMs));
            continue;
        }
        Incoming entry = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        if (!m_running)
            break;
        try {
            HandleIncoming(entry);
        } catch (const std::exception& e) {
            if (!ConnectionThreads::MustLeave())
                RFX_LOG(LOGLEVEL_ERROR, "UPCDispatcherThread exception %s", e.what());
        } catch (...) {
            if (!ConnectionThreads::MustLeave())
                RFX_LOG(LOGLEVEL_ERROR, "UPCDispatcherThread unknown exception");
        }
        if (ConnectionThreads::MustLeave())
            return;
        lock.lock();
    }
    if (!lock.owns_lock())
        lock.lock();
    m_queue.clear();
    RFX_LOG(LOGLEVEL_DEBUG, "UPCDispatcherThread end this:%p", static_cast<void*>(this));
}

void ClientBaseUPC::DispatchQueued()
{
    for (;;) {
        Incoming entry;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_queue.empty())
                return;
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            HandleIncoming(entry);
        } catch (const std::exception& e) {
            if (!ConnectionThreads::MustLeave())
                RFX_LOG(LOGLEVEL_ERROR, "DispatchQueued exception %s", e.what());
        }
        if (ConnectionThreads::MustLeave())
            return;
    }
}

void ClientBaseUPC::HandleIncoming(Incoming& entry)
{
    JsonMessage& message = entry.message;
    const char* attachment = entry.attachment.empty() ? nullptr : entry.attachment.data();
    const unsigned int length = static_cast<unsigned int>(entry.attachment.size());
    const std::string method = message.getMethod();
    if (message.getMessageType() == unifiedprotocol::JSONRPC_NOTIFICATION) {
        NotificationHandler handler = GetNotificationPtr(method);
        if (!handler) {
            RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage invalid notification:%s", method.c_str());
            return;
        }
        try {
            handler(message.getParams(), attachment, length);
        } catch (const std::exception& e) {
            if (!ConnectionThreads::MustLeave())
                RFX_LOG(LOGLEVEL_ERROR, "Notification %s dropped: %s", method.c_str(), e.what());
        }
        return;
    }

    const int id = message.getRequestId().asInt();
    JsonMessage reply;
    reply.setRequestId(JsonRpcID(id));
    reply.setMethod(method);
    {
        std::lock_guard<std::mutex> lock(m_inProgressLock);
        m_inProgress.insert(id);
    }
    if (MethodHandler handler = GetMethodPtr(method)) {
        Json::Value result;
        int rc = 0;
        bool badParams = false;
        try {
            Json::Value params = message.getParams();
            if (params.isNull())
                params = Json::Value(Json::objectValue);
            params["RequestID"] = id;
            rc = handler(params, attachment, length, result);
        } catch (const std::exception& e) {
            if (ConnectionThreads::MustLeave())
                return;
            RFX_LOG(LOGLEVEL_WARN, "Method %s has invalid params: %s", method.c_str(), e.what());
            badParams = true;
        }
        // The handler may have reconnected or destroyed the client: a reply
        // would go to the wrong connection or through freed memory.
        if (ConnectionThreads::MustLeave())
            return;
        if (badParams) {
            Json::Value error(Json::objectValue);
            error["code"] = kInvalidParams;
            error["message"] = "Invalid params";
            reply.setMessageType(unifiedprotocol::JSONRPC_ERROR);
            reply.setError(error);
        } else if (rc < 0) {
            ReplyError(reply);
        } else {
            reply.setMessageType(unifiedprotocol::JSONRPC_RESULT);
            reply.setResult(IsEmptyResult(result) ? Json::Value("ok") : result);
        }
    } else {
        SetError(-32601, "", "");
        ReplyError(reply);
    }
    if (!m_running)
        return;
    {
        std::lock_guard<std::mutex> lock(m_inProgressLock);
        if (m_inProgress.erase(id) == 0)
            return;
    }
    SendUPMessage(reply, nullptr, 0);
}

void ClientBaseUPC::ReplyError(JsonMessage& reply)
{
    Json::Value error(Json::objectValue);
    {
        std::lock_guard<std::recursive_mutex> lock(m_errLock);
        error["code"] = GetErrorCode();
        error["message"] = WithoutPlace(GetErrorMessage());
    }
    reply.setMessageType(unifiedprotocol::JSONRPC_ERROR);
    reply.setError(error);
}

// ---- network loop -----------------------------------------------------------

void ClientBaseUPC::NetworkThread()
{
    RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread begin channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    // A read that fails because the connection is being closed is no error.
    auto fail = [this](int code) {
        if (m_running)
            RecordCloseCause(code, __LINE__, __FILE__);
    };
    const std::string cmdPrefix = m_cmdPrefix;
    const std::string custPrefix = m_custPrefix;
    const size_t prefixLen = cmdPrefix.size();
    std::string prefixBuf(prefixLen, '\0');
    std::string body;
    bool stop = false;
    try {
        while (m_running && !stop) {
            if (!IsPeerAlive()) {
                RFX_LOG(LOGLEVEL_NOTICE, "Peer is treated as dead. Kick it out. this:%p", static_cast<void*>(this));
                break;
            }
            if (!GetChannel())
                break;
            const int ready = IsChannelReadyToRead();
            if (ready == 1)
                continue;
            if (ready < 0) {
                fail(ready);
                break;
            }
            bool matched = false;
            while (!matched && !stop) {
                if (!m_running) {
                    stop = true;
                    break;
                }
                const int n = Read(&prefixBuf[0], static_cast<int>(prefixLen), MSG_PEEK, m_running,
                                   NativeTimings::Get().readMs);
                if (n <= 0) {
                    fail(n == 0 ? ErrorCode::kConnectionLost : n);
                    stop = true;
                } else if (static_cast<size_t>(n) < prefixLen) {
                    RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread no enough data to match prefix %d channel:%p this:%p", n,
                            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
                    std::this_thread::sleep_for(std::chrono::milliseconds(kNoDataSleepMs));
                    break;
                } else if (prefixBuf == cmdPrefix || prefixBuf == custPrefix) {
                    LogSkippedRun();
                    const int r = Read(&prefixBuf[0], static_cast<int>(prefixLen), 0);
                    if (r <= 0) {
                        fail(r == 0 ? ErrorCode::kConnectionLost : r);
                        stop = true;
                    } else {
                        matched = true;
                    }
                } else {
                    char skip = 0;
                    const int r = Read(&skip, 1, 0);
                    if (r <= 0) {
                        fail(r == 0 ? ErrorCode::kConnectionLost : r);
                        stop = true;
                    } else {
                        m_skipped.Add(static_cast<unsigned char>(skip));
                    }
                }
            }
            if (!matched)
                continue;
            OnPeerAlive();
            if (prefixBuf == custPrefix) {
                const int r = OnCustCommand();
                if (ConnectionThreads::MustLeave())
                    return;
                if (r <= 0) {
                    fail(r == 0 ? ErrorCode::kConnectionLost : r);
                    break;
                }
                continue;
            }
            unsigned char code = 0;
            const int r = Read(reinterpret_cast<char*>(&code), 1, 0);
            if (r <= 0) {
                fail(r == 0 ? ErrorCode::kConnectionLost : r);
                break;
            }
            // Only forwarded messages have a reader on this connection; the
            // command connection sends no binary requests that wait.
            if (code != kCodeForward) {
                RFX_LOG(LOGLEVEL_NOTICE, "<== NetworkThread got exceptional event 0x%02X channel:%p this:%p", code,
                        static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
                continue;
            }
            const int got = RecvForwardMessageData(body);
            if (got <= 0) {
                fail(got == 0 ? ErrorCode::kConnectionLost : got);
                break;
            }
            RFX_LOG(LOGLEVEL_VERBOSE, "<== NetworkThread got event 0x%02X, len=%d channel:%p this:%p", code,
                    static_cast<int>(body.size()), static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
            if (body.size() >= 8)
                OnForwardMessageImpl(&body[0]);
            // Handlers run inline here and may reconnect or destroy the client.
            if (ConnectionThreads::MustLeave())
                return;
        }
    } catch (const std::exception& e) {
        if (ConnectionThreads::MustLeave())
            return;
        RFX_LOG(LOGLEVEL_ERROR, "NetworkThread exception %s this:%p", e.what(), static_cast<void*>(this));
    }
    LogSkippedRun();
    // The close callback may reconnect (this thread is then retired) or
    // destroy the client: nothing here touches it afterwards.
    if (GetChannel() && ClaimClose()) {
        OnConnectClose();
        if (ConnectionThreads::MustLeave())
            return;
    } else {
        m_running = false;
    }
    RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread end channe:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
}

// ---- connect reply ----------------------------------------------------------

int ClientBaseUPC::SetPeerConnectReply(const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_replyLock);
    m_peerConnectReply = Json::Value();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    if (!reader->parse(reply.data(), reply.data() + reply.size(), &parsed, &errors))
        return RFX_RECORD(ErrorCode::kInitObject, "Json::Reader.parse", "");
    m_peerConnectReply = parsed;
    return RFX_RECORD_OK();
}

bool ClientBaseUPC::IsPeerSupportUPC()
{
    std::lock_guard<std::mutex> lock(m_replyLock);
    const Json::Value& support = Member(m_peerConnectReply, SUPPORT_UPC.c_str());
    return support.isBool() && support.asBool();
}

// ---- threads ----------------------------------------------------------------

int ClientBaseUPC::InitThread(bool noDispatcher)
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_queueCond.notify_all();
    m_threads.Join(kRpcDispatcherThread);
    {
        std::lock_guard<std::mutex> lock(m_inProgressLock);
        m_inProgress.clear();
    }
    {
        // Replies to requests of an earlier connection can no longer come.
        std::lock_guard<std::mutex> lock(m_pendingLock);
        for (auto it = m_pending.begin(); it != m_pending.end();)
            it = it->second.method.empty() ? std::next(it) : m_pending.erase(it);
    }
    if (ClientBase::InitThread(true) < 0)
        return GetErrorCode();
    if (!noDispatcher) {
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            m_queue.clear();
        }
        m_threads.Start(kRpcDispatcherThread, "rfx2cmd1-rpc", [this] { UPCDispatcherThread(); });
    }
    return RFX_RECORD_OK();
}

bool ClientBaseUPC::TryJoinThreads()
{
    if (!ClientBase::TryJoinThreads())
        return false;
    return m_threads.TryJoin(kRpcDispatcherThread);
}

// ---- own property -------------------------------------------------------------

void ClientBaseUPC::SetActiveCipherProp(CipherProperty prop)
{
    std::lock_guard<std::mutex> lock(m_propertyLock);
    m_ownProperty.ActiveCipherProp = prop;
}

CommonProperty ClientBaseUPC::GetOwnProperty()
{
    std::lock_guard<std::mutex> lock(m_propertyLock);
    return m_ownProperty;
}

void ClientBaseUPC::GetOSTypeImp(OSType& type, std::string&)
{
    type = OS_SENDER;
}

// ---- calls to the peer ----------------------------------------------------------

int ClientBaseUPC::StartSend(int id, ScreenParamType* param, LayoutActionTypeEnum layout)
{
    if (!param)
        return RFX_RECORD(ErrorCode::kSizeLimit, "StartSend", "");
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["nLayoutAction"] = static_cast<int>(layout);
    params["bSecure"] = param->VideoParam.bSecure;
    params["nonce"] = NonceText(param->VideoParam);
    ScreenParamToJsonValue(*param, params["ScreenParam"]);
    JsonMessage reply;
    if (RequestMethod("StartSend", params, reply, kRequestTimeoutMs) < 0)
        return GetErrorCode();
    try {
        JsonValueToScreenParam(Member(reply.getResult(), "ScreenParam"), *param);
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_WARN, "StartSend answer unreadable: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "StartSend ScreenParam", "");
    }
    return RFX_RECORD_OK();
}

int ClientBaseUPC::StartRecv(int id, ScreenParamType* param)
{
    if (!param)
        return RFX_RECORD(ErrorCode::kSizeLimit, "StartRecv", "");
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["bSecure"] = param->VideoParam.bSecure;
    params["nonce"] = NonceText(param->VideoParam);
    ScreenParamToJsonValue(*param, params["ScreenParam"]);
    JsonMessage reply;
    if (RequestMethod("StartRecv", params, reply, kRequestTimeoutMs) < 0)
        return GetErrorCode();
    try {
        const Json::Value result = reply.getResult();
        ScreenParamType answer = *param;
        JsonValueToScreenParam(Member(result, "ScreenParam"), answer);
        if (!ReadSecure(result, answer.VideoParam))
            return RFX_RECORD(ErrorCode::kInitObject, "StartRecv nonce", "");
        *param = answer;
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_WARN, "StartRecv answer unreadable: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "StartRecv ScreenParam", "");
    }
    return RFX_RECORD_OK();
}

#define RFX_STREAM_REQUEST(op, method, timeout)                                    \
    int ClientBaseUPC::op                                                          \
    {                                                                              \
        Json::Value params(Json::objectValue);                                     \
        params["nStreamID"] = id;                                                  \
        return RequestMethod(method, params, (timeout));                           \
    }
RFX_STREAM_REQUEST(StopSend(int id, unsigned long timeout), "StopSend", timeout)
RFX_STREAM_REQUEST(StopRecv(int id, unsigned long timeout), "StopRecv", timeout)
RFX_STREAM_REQUEST(PauseSend(int id), "PauseSend", kRequestTimeoutMs)
RFX_STREAM_REQUEST(ResumeSend(int id), "ResumeSend", kRequestTimeoutMs)
RFX_STREAM_REQUEST(PauseRecv(int id), "PauseRecv", kRequestTimeoutMs)
RFX_STREAM_REQUEST(ResumeRecv(int id), "ResumeRecv", kRequestTimeoutMs)
RFX_STREAM_REQUEST(RequestFullFrame(int id, unsigned long timeout), "RequestFullFrame", timeout)
#undef RFX_STREAM_REQUEST

int ClientBaseUPC::ChangeLayout(int id, LayoutActionTypeEnum layout)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["nLayoutAction"] = static_cast<int>(layout);
    return RequestMethod("ChangeLayout", params, kRequestTimeoutMs);
}

int ClientBaseUPC::SetRetransmit(int id, bool enable)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["bRetransmit"] = enable;
    RequestMethod("SetRetransmit", params, 0);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::RequestThumbnail(int id, VideoParamType param)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    VideoParamToJsonValue(param, params["VideoParam"]);
    if (RequestMethod("RequestThumbnail", params, kRequestTimeoutMs) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

void ClientBaseUPC::StopThumbnail(int id)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    RequestMethod("StopThumbnail", params, kRequestTimeoutMs);
}

int ClientBaseUPC::ShowMessage(const wchar_t* message, MessageLevelEnum level, const wchar_t* title)
{
    std::string body;
    for (const wchar_t* c = message; c && *c; ++c)
        body += static_cast<char>(*c & 0xFF);
    Json::Value params(Json::objectValue);
    params["MessageBody"] = body;
    params["MessageLevel"] = static_cast<int>(level);
    params["MessageTitle"] = title ? static_cast<const char*>(_bstr_t(title)) : "";
    if (RequestMethod("ShowMessage", params, kRequestTimeoutMs) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

int ClientBaseUPC::SendScreenParamNotification(const char* method, int id, const ScreenParamType& param)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    ScreenParamToJsonValue(param, params["ScreenParam"]);
    if (SendNotification(method, params, nullptr, 0) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

int ClientBaseUPC::NotifyScreenParamChanged(int id, ScreenParamType param)
{
    return SendScreenParamNotification("ScreenChanged", id, param);
}

int ClientBaseUPC::RequestChangeScreenParam(int id, ScreenParamType param)
{
    return SendScreenParamNotification("ChangeScreen", id, param);
}

int ClientBaseUPC::RequestMute(int id, bool mute)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["bMute"] = mute;
    if (SendNotification("RequestMute", params, nullptr, 0) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

int ClientBaseUPC::VolumeNotification(int id, unsigned short volume)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["nVolume"] = volume < 100 ? volume : 100;
    return SendNotification("VolumeNotification", params, nullptr, 0);
}

int ClientBaseUPC::SendPointerNotification(int id, PointerParamType param)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    Json::Value& pointer = params["PointerParam"];
    pointer["id"] = param.id;
    pointer["x"] = param.x;
    pointer["y"] = param.y;
    return SendNotification("SendPointerNotification", params, nullptr, 0);
}

int ClientBaseUPC::SendDisconnectNotification()
{
    return SendNotification("DisconnectNotification", Json::Value(Json::objectValue), nullptr, 0);
}

void ClientBaseUPC::OnExit() {}

// ---- peer queries --------------------------------------------------------------

int ClientBaseUPC::GetPeerPropertyImp()
{
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kConnectionFailed, "GetPeerProperty has not connect to a client", "");
    JsonMessage reply;
    if (RequestMethod("GetProperty", Json::Value(), reply, kRequestTimeoutMs) < 0)
        return GetErrorCode();
    CommonProperty fetched;
    try {
        JsonValueToCommonProperty(Member(reply.getResult(), "CommonProperty"), fetched);
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_WARN, "GetProperty answer unreadable: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "GetProperty CommonProperty", "");
    }
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        if (!m_peerProperty)
            m_peerProperty.reset(new CommonProperty());
        *m_peerProperty = fetched;
    }
    return RFX_RECORD_OK();
}

int ClientBaseUPC::GetPeerProperty(CommonProperty* out)
{
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        cached = m_peerProperty != nullptr;
    }
    if (!cached)
        GetPeerPropertyImp();
    std::lock_guard<std::mutex> lock(m_propertyLock);
    if (!m_peerProperty)
        return RFX_RECORD(ErrorCode::kInitObject, "", "");
    if (out)
        *out = *m_peerProperty;
    return RFX_RECORD_OK();
}

int ClientBaseUPC::GetPeerEndpointType()
{
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        cached = m_peerProperty != nullptr;
    }
    if (!cached && GetPeerPropertyImp() < 0)
        return GetErrorCode();
    std::lock_guard<std::mutex> lock(m_propertyLock);
    if (!m_peerProperty)
        return ErrorCode::kInitObject;
    return m_peerProperty->EndpointType;
}

int ClientBaseUPC::GetPeerProtocolVersion()
{
    if (!IsPeerSupportUPC())
        return 0;
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        cached = m_peerProperty != nullptr;
    }
    if (!cached)
        GetPeerPropertyImp();
    std::lock_guard<std::mutex> lock(m_propertyLock);
    if (!m_peerProperty)
        return 0;
    const uint32_t a = m_peerProperty->ProtoVer[0];
    const uint32_t b = m_peerProperty->ProtoVer[1];
    const uint32_t c = m_peerProperty->ProtoVer[2];
    const uint32_t d = m_peerProperty->ProtoVer[3];
    if (a == 0 && b == 0)
        return 0x10000;
    return static_cast<int>(((a * 256 + b) * 256 + c) * 256 + d);
}

int ClientBaseUPC::GetPeerStatus(CommonStatus* out)
{
    return GetPeerStatusImp(out);
}

int ClientBaseUPC::GetPeerStatusImp(CommonStatus* out)
{
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kConnectionFailed, "GetPeerStatus has not connect to a client", "");
    if (!out)
        return RFX_RECORD(ErrorCode::kSizeLimit, "GetPeerStatus", "");
    JsonMessage reply;
    if (RequestMethod("GetStatus", Json::Value(), reply, kRequestTimeoutMs) < 0)
        return GetErrorCode();
    const Json::Value result = reply.getResult();
    auto number = [&result](const char* key) {
        const Json::Value& v = Member(result, key);
        return v.isInt() ? v.asInt() : 0;
    };
    out->LocalTime.tm_sec = number("LocaltimeSec");
    out->LocalTime.tm_min = number("LocaltimeMin");
    out->LocalTime.tm_hour = number("LocaltimeHour");
    out->LocalTime.tm_mday = number("LocaltimeMDay");
    out->LocalTime.tm_mon = number("LocaltimeMon");
    out->LocalTime.tm_year = number("LocaltimeYear");
    out->LocalTime.tm_wday = number("LocaltimeWDay");
    out->LocalTime.tm_yday = number("LocaltimeYDay");
    out->LocalTime.tm_isdst = number("LocaltimeIsDST");
    out->TimeZone = number("TimeZone");
    return RFX_RECORD_OK();
}

// ---- methods and notifications served ---------------------------------------------

void ClientBaseUPC::RegisterBuiltIns()
{
    using P = const Json::Value&;
    auto method = [this](const char* name, int (ClientBaseUPC::*fn)(P, Json::Value&)) {
        RegisterMethodPtr(name, [this, fn](P params, const char*, unsigned int, Json::Value& result) {
            return (this->*fn)(params, result);
        });
    };
    // Handlers that answer "ok" whatever the stream did.
    auto okMethod = [this](const char* name, std::function<void(int)> route) {
        RegisterMethodPtr(name, [this, route](P params, const char*, unsigned int, Json::Value&) {
            route(Member(params, "nStreamID").asInt());
            return RFX_RECORD_OK();
        });
    };
    auto notification = [this](const char* name, std::function<void(P)> fn) {
        RegisterNotificationPtr(name, [fn](P params, const char*, unsigned int) { fn(params); });
    };

    method("GetProperty", &ClientBaseUPC::OnGetPropertyImpl);
    method("GetStatus", &ClientBaseUPC::OnGetStatusImpl);
    method("ShowMessage", &ClientBaseUPC::OnShowMessageImpl);
    method("StartSend", &ClientBaseUPC::OnStartRecvImpl);
    okMethod("StopSend", [this](int id) { OnStopRecv(id); });
    method("StartRecv", &ClientBaseUPC::OnStartSendImpl);
    okMethod("StopRecv", [this](int id) { OnStopSend(id); });
    okMethod("PauseSend", [this](int id) { OnPauseRecv(id); });
    okMethod("ResumeSend", [this](int id) { OnResumeRecv(id); });
    okMethod("PauseRecv", [this](int id) { OnPauseSend(id); });
    okMethod("ResumeRecv", [this](int id) { OnResumeSend(id); });
    RegisterMethodPtr("SetRetransmit", [this](P params, const char*, unsigned int, Json::Value&) {
        const int id = Member(params, "nStreamID").asInt();
        const bool on = Member(params, "bRetransmit").asBool();
        OnSetRetransmit(id, on);
        return RFX_RECORD_OK();
    });
    notification("ScreenChanged", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnScreenParamChanged(id, ScreenParamOf(params));
    });
    notification("ChangeScreen", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnRequestChangeScreenParam(id, ScreenParamOf(params));
    });
    RegisterMethodPtr("RequestFullFrame", [this](P params, const char*, unsigned int, Json::Value&) {
        if (OnRequestFullFrame(Member(params, "nStreamID").asInt()) < 0)
            return GetErrorCode();
        return RFX_RECORD_OK();
    });
    RegisterMethodPtr("CloseStream", [this](P params, const char*, unsigned int, Json::Value&) {
        if (OnCloseStream(Member(params, "nStreamID").asInt()) < 0)
            return GetErrorCode();
        return RFX_RECORD_OK();
    });
    method("ChangeLayout", &ClientBaseUPC::OnChangeLayoutImpl);
    notification("RequestMute", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnRequestMute(id, Member(params, "bMute").asBool());
    });
    notification("DisconnectNotification", [this](P) {
        OnDisconnectNotification();
        OnExit();
    });
    notification("VolumeNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnVolumeNotification(id, Member(params, "nVolume").asInt());
    });
    notification("SendPointerNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        const Json::Value& pointer = Member(params, "PointerParam");
        PointerParamType p;
        p.id = static_cast<unsigned char>(Member(pointer, "id").asLargestInt() & 0xFF);
        p.x = static_cast<unsigned short>(Member(pointer, "x").asLargestInt() & 0xFFFF);
        p.y = static_cast<unsigned short>(Member(pointer, "y").asLargestInt() & 0xFFFF);
        OnPointerNotification(id, p);
    });
    notification("TouchNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnTouchNotification(id, Member(params, "TouchState").asInt(), Member(params, "id").asInt(),
                            Member(params, "x").asInt(), Member(params, "y").asInt());
    });
    notification("MouseNotification", [this](P params) { OnMouseNotificationImpl(params); });
    notification("KeyboardLEDNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnKeyboardLEDStateNotification(id, Member(params, "bNumLock").asBool(), Member(params, "bCapsLock").asBool(),
                                       Member(params, "bScrollLock").asBool());
    });
    notification("KeybordNotification", [this](P params) { OnKeyboardNotificationImpl(params); });
    method("RequestThumbnail", &ClientBaseUPC::OnRequestThumbnailImpl);
    RegisterMethodPtr("StopThumbnail", [this](P params, const char*, unsigned int, Json::Value&) {
        OnStopThumbnail(Member(params, "nStreamID").asInt());
        return RFX_RECORD_OK();
    });
}

int ClientBaseUPC::OnGetPropertyImpl(const Json::Value&, Json::Value& result)
{
    CommonPropertyToJsonValue(GetOwnProperty(), result["CommonProperty"]);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::OnGetStatusImpl(const Json::Value&, Json::Value& result)
{
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    result["LocaltimeSec"] = local.tm_sec;
    result["LocaltimeMin"] = local.tm_min;
    result["LocaltimeHour"] = local.tm_hour;
    result["LocaltimeMDay"] = local.tm_mday;
    result["LocaltimeMon"] = local.tm_mon;
    result["LocaltimeYear"] = local.tm_year;
    result["LocaltimeWDay"] = local.tm_wday;
    result["LocaltimeYDay"] = local.tm_yday;
    result["LocaltimeIsDST"] = local.tm_isdst;
    long zone = 0;
    if (_get_timezone(&zone) == 0)
        result["TimeZone"] = static_cast<Json::Int>(zone);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::OnShowMessageImpl(const Json::Value& params, Json::Value&)
{
    const std::wstring body(static_cast<const wchar_t*>(_bstr_t(Member(params, "MessageBody").asString().c_str())));
    const std::wstring title(static_cast<const wchar_t*>(_bstr_t(Member(params, "MessageTitle").asString().c_str())));
    const int level = Member(params, "MessageLevel").asInt();
    if (OnShowMessage(body.c_str(), static_cast<MessageLevelEnum>(level), title.c_str()) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

// The peer starts sending: this side starts receiving.
int ClientBaseUPC::OnStartRecvImpl(const Json::Value& params, Json::Value& result)
{
    ScreenParamType p = ScreenParamOf(params);
    if (!ReadSecure(params, p.VideoParam))
        return RFX_RECORD(ErrorCode::kInitObject, "nonce", "");
    const int id = Member(params, "nStreamID").asInt();
    const auto layout = static_cast<LayoutActionTypeEnum>(Member(params, "nLayoutAction").asInt());
    if (OnStartRecv(id, &p, layout) < 0)
        return GetErrorCode();
    ScreenParamToJsonValue(p, result["ScreenParam"]);
    return RFX_RECORD_OK();
}

// The peer starts receiving: this side starts sending.
int ClientBaseUPC::OnStartSendImpl(const Json::Value& params, Json::Value& result)
{
    ScreenParamType p = ScreenParamOf(params);
    if (!ReadSecure(params, p.VideoParam))
        return RFX_RECORD(ErrorCode::kInitObject, "nonce", "");
    const int id = Member(params, "nStreamID").asInt();
    if (OnStartSend(id, &p) < 0)
        return GetErrorCode();
    ScreenParamToJsonValue(p, result["ScreenParam"]);
    result["bSecure"] = p.VideoParam.bSecure;
    result["nonce"] = NonceText(p.VideoParam);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::OnChangeLayoutImpl(const Json::Value& params, Json::Value&)
{
    const int id = Member(params, "nStreamID").asInt();
    const auto layout = static_cast<LayoutActionTypeEnum>(Member(params, "nLayoutAction").asInt());
    if (OnChangeLayout(id, layout))
        return RFX_RECORD_OK();
    const int code = GetErrorCode();
    if (code < 0)
        return RFX_RECORD(code, "", "");
    return RFX_RECORD(ErrorCode::kBusy, "", "");
}

int ClientBaseUPC::OnRequestThumbnailImpl(const Json::Value& params, Json::Value&)
{
    VideoParamType video(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    JsonValueToVideoParam(Member(params, "VideoParam"), video);
    if (OnRequestThumbnail(Member(params, "nStreamID").asInt(), video) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

void ClientBaseUPC::OnMouseNotificationImpl(const Json::Value& params)
{
    const int id = Member(params, "nStreamID").asInt();
    const int x = Member(params, "x").asInt();
    const int y = Member(params, "y").asInt();
    if (Member(params, "bABScoordinate").asBool()) {
        OnABSMouseNotification(id, x, y);
        return;
    }
    OnMouseNotification(id, x, y, Member(params, "bMouseButtonDown1").asBool(),
                        Member(params, "bMouseButtonDown2").asBool(), Member(params, "bMouseButtonDown3").asBool(),
                        Member(params, "MouseWheel").asInt());
}

void ClientBaseUPC::OnKeyboardNotificationImpl(const Json::Value& params)
{
    const int id = Member(params, "nStreamID").asInt();
    if (Member(params, "bStringCode").asBool()) {
        OnKeyboardStringNotification(id, Member(params, "StringCode").asString());
        return;
    }
    OnKeyboardNotification(id, static_cast<unsigned short>(Member(params, "ScanCode").asLargestInt() & 0xFFFF),
                           Member(params, "KeybordState").asInt(), Member(params, "bShiftKeyDown").asBool(),
                           Member(params, "bCtlKeyDown").asBool(), Member(params, "bAltKeyDown").asBool());
}

} // namespace Reflexon2
