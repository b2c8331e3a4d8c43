// Session side of ClientBaseUPC: tables, sending and receiving, the network
// loop, threads and the connect reply. Calls to the peer are in
// ClientBaseUPCCalls.cpp, the methods it serves in ClientBaseUPCServed.cpp.
#include "mirroring/ClientBaseUPC.h"

#include "common/ErrorCodes.h"
#include "mirroring/ClientBaseUPCParts.h"

#include "common/Base64.h"
#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"
#include "common/ReceiverWait.h"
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

// Key looked up in the peer's connect reply by IsPeerSupportUPC; SendUPMessage refuses to send
// unless the reply maps it to boolean true.
const std::string ClientBaseUPC::SUPPORT_UPC = "SupportUPC";
const std::string ClientBaseUPC::USERDATA = "UserData";

using namespace upc;

ClientBaseUPC::ClientBaseUPC()
{
    // Built-in handlers are registered before the own property is filled in, so the tables are
    // ready before any thread of the connection starts.
    RegisterBuiltIns();
    m_ownProperty.ProtocolType = PROTOCOL_NATIVE;
    m_ownProperty.ProtoVer[0] = 1;
    // Own protocol version is 1.0.0.0.
    m_ownProperty.ProtoVer[1] = m_ownProperty.ProtoVer[2] = m_ownProperty.ProtoVer[3] = 0;
    m_ownProperty.OSType = OS_SENDER;
}

ClientBaseUPC::~ClientBaseUPC()
{
    // The qualified call runs ClientBase::Disconnect directly, skipping any override, and the
    // connection is closed before the RPC threads are joined.
    ClientBase::Disconnect();
    JoinRpcThreads();
}

// Joins the connection threads first, then wakes the dispatcher so it sees that it must stop, then
// releases every thread in m_threads.
void ClientBaseUPC::JoinRpcThreads()
{
    JoinClientThreads();
    {
        // Taking and dropping m_queueLock before notify_all means a dispatcher that has checked
        // its predicate but not yet blocked cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_queueCond.notify_all();
    m_threads.ReleaseAll();
}

// ---- tables ---------------------------------------------------------------

void ClientBaseUPC::RegisterMethodPtr(const std::string& name, MethodHandler handler)
{
    // A second registration under the same name replaces the first handler; the three Register
    // calls share m_tableLock.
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

// Returns a copy of the handler taken under m_tableLock, so the caller runs it without holding the
// lock; an unknown name yields an empty handler, which tests false.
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
    // Values under these keys are masked before any JSON text reaches the log.
    return SecretMask::maskJsonText(text, {"moderationPassword", "Password", "StringCode"});
}

std::string ClientBaseUPC::JsonText(const JsonMessage& message)
{
    // Never throws: a message that cannot be printed is logged as a placeholder holding the
    // exception text.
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
    // A blen of all bits set selects the format without a length; any other value is passed as the
    // first argument, before the text. Nothing is masked when the logger is closed.
    if (blen == static_cast<unsigned int>(-1))
        logger->Write(__FILE__, __LINE__, level, format, masked.c_str());
    else
        logger->Write(__FILE__, __LINE__, level, format, static_cast<int>(blen), masked.c_str());
}

// ---- sending --------------------------------------------------------------

int ClientBaseUPC::GenerateJsonRpcID()
{
    // Lock-free increment: compare_exchange_weak reloads current on failure and the loop retries.
    // After 2147483647 the next id is 1, so ids stay positive and 0 is never issued.
    int current = m_requestId.load();
    for (;;) {
        const int next = current == 2147483647 ? 1 : current + 1;
        if (m_requestId.compare_exchange_weak(current, next))
            return next;
    }
}

// Builds a frame of a kHeaderSize-byte header followed by the JSON text and the attachment, and
// sends it as one forwarded message with id kForwardId.
int ClientBaseUPC::SendUPMessage(JsonMessage& message, const char* attachment, unsigned int length)
{
    std::string text;
    try {
        text = message.toString();
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_ERROR, "SendUPMessage cannot print message: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "JsonMessage::toString", "");
    }
    // The message is logged before the support check, so refused messages are logged as well.
    LogJson(800, "SendUPMessage blen:%d jm:%s", text, length);
    if (!IsPeerSupportUPC())
        return RFX_RECORD(ErrorCode::kPeerWithoutRpc, "", "");
    if (length > 0 && !attachment)
        return RFX_RECORD(ErrorCode::kInitObject, "SendUPMessage attachment", "");
    // The sum is taken in 64 bits, so a huge attachment length cannot wrap below the 16 MiB limit.
    const unsigned long long total = kHeaderSize + static_cast<unsigned long long>(text.size()) + length;
    if (total > kMaxForwardMessageSize)
        return RFX_RECORD(ErrorCode::kSizeLimit, "SendUPMessage message too large", "");
    std::string frame(kHeaderSize, '\0');
    // Header layout: 16-bit header size at offset 0, 32-bit JSON length at 2, 32-bit attachment
    // length at 6; OnForwardMessageImpl reads the same offsets.
    writeGu16(&frame[0], static_cast<uint16_t>(kHeaderSize));
    writeGu32(&frame[2], static_cast<uint32_t>(text.size()));
    writeGu32(&frame[6], length);
    frame += text;
    if (length > 0)
        frame.append(attachment, length);
    const int sent = ForwardMessage(kForwardId, static_cast<unsigned long>(frame.size()), frame.data());
    // Returns the ForwardMessage error as it is, otherwise records a successful send.
    return sent < 0 ? sent : RecordSendOk(__LINE__, __FILE__);
}

int ClientBaseUPC::SendNotification(const char* method, const Json::Value& params, const char* attachment,
                                    unsigned int length)
{
    JsonMessage message;
    message.setMessageType(unifiedprotocol::JSONRPC_NOTIFICATION);
    // A notification carries no id and no pending entry is made, so the peer's answer is never
    // awaited; a null method is sent as an empty name.
    message.setMethod(method ? method : "");
    message.setParams(params);
    LogJson(800, "SendNotification params:%s", JsonText(message), static_cast<unsigned int>(-1));
    return SendUPMessage(message, attachment, length);
}

int ClientBaseUPC::RequestMethod(const char* method, const Json::Value& params, JsonMessage& reply,
                                 unsigned long timeoutMs)
{
    // Synchronous request: an entry with an empty method is registered before sending, so a reply
    // the network thread receives before waiting starts is stored rather than dropped as unknown.
    const std::string name = method ? method : "";
    const int id = GenerateJsonRpcID();
    JsonMessage request;
    request.setRequestId(JsonRpcID(id));
    request.setMethod(name);
    request.setParams(params);
    request.setMessageType(unifiedprotocol::JSONRPC_REQUEST);
    if (Logger* logger = GetLogger(); logger && logger->IsOpen())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, "RequestMethod timeout:%d, params:%s",
                      static_cast<int>(timeoutMs), MaskForLog(JsonText(request)).c_str());

    // JSONRPC_NONE marks "no answer yet"; OnRecvUPMessage overwrites the pending entry's reply,
    // and the loop below watches for the type to change.
    reply.setMessageType(unifiedprotocol::JSONRPC_NONE);
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        m_pending[id] = Pending{reply, std::string()};
    }
    // Removes the pending entry on every return path, including a failed send and a lost
    // connection.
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

    if (const int failed = SendUPMessage(request, nullptr, 0); failed < 0)
        return failed;

    // A plain timed wait: the answer arrives on the connection's own thread.
    ReceiverWait::CheckNotWindowThread("ClientBaseUPC::RequestMethod");
    const uint64_t start = GetTickCount();
    for (;;) {
        // With a timeout of 0 the loop ends at once, so the request is sent but not awaited.
        if (GetTickCount() - start >= timeoutMs)
            break;
        // The connection closed while waiting: the cause recorded by the network thread is
        // returned when negative, otherwise kNoAnswer.
        if (!IsConnected()) {
            // The network thread recorded why the connection closed.
            if (const int cause = GetErrorCode(); cause < 0)
                return cause;
            return RFX_RECORD(ErrorCode::kNoAnswer, name.c_str(), "?");
        }
        std::unique_lock<std::mutex> lock(m_pendingLock);
        auto it = m_pending.find(id);
        if (it != m_pending.end() && it->second.reply.getMessageType() != unifiedprotocol::JSONRPC_NONE)
            break;
        // Woken by m_replyCond when a reply is stored, or after kReplyPollMs so timeout and
        // connection state are rechecked.
        m_replyCond.wait_for(lock, std::chrono::milliseconds(kReplyPollMs));
    }
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        auto it = m_pending.find(id);
        // The reply is copied out while the entry still exists; the Erase guard removes it when
        // the function returns.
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
            // Only a negative error code fails the call; an error reply whose integer code is zero
            // or positive falls through and returns success.
            if (code.asInt() < 0) {
                const Json::Value& text = Member(error, "message");
                return RFX_RECORD(code.asInt(), text.isString() ? text.asCString() : "", "");
            }
        }
        return RFX_RECORD_OK();
    }
    // The timeout is reported in whole seconds: 2500 ms is recorded as "2".
    if (timeoutMs != 0)
        return RFX_RECORD(ErrorCode::kNoAnswer, name.c_str(), std::to_string(timeoutMs / 1000).c_str());
    RFX_LOG(LOGLEVEL_NOTICE, "%s command will not wait for response due to timeout is set to 0 second.", name.c_str());
    return RFX_RECORD_OK();
}

int ClientBaseUPC::RequestMethod(const char* method, const Json::Value& params, unsigned long timeoutMs)
{
    JsonMessage reply;
    // Same request with the reply discarded; only the return code tells the outcome.
    return RequestMethod(method, params, reply, timeoutMs);
}

// Sends a request without waiting. The pending entry stores the method name, so its reply is
// passed to the result handler registered under that name rather than stored for a waiter.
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
    // A failed send removes the entry at once, since no reply can come for it.
    if (const int failed = SendUPMessage(request, nullptr, 0); failed < 0) {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        m_pending.erase(id);
        return failed;
    }
    return RFX_RECORD_OK();
}

// Sends a reply produced after HandleIncoming returned. The id must still be in m_inProgress;
// erasing it keeps one reply per request, so a second call, or a reply HandleIncoming already
// sent, turns this into a silent success.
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
    // Counts synchronous and asynchronous entries alike.
    std::lock_guard<std::mutex> lock(m_pendingLock);
    return m_pending.size();
}

// ---- receiving ------------------------------------------------------------

int ClientBaseUPC::OnForwardMessageImpl(char* body)
{
    // Body layout: 32-bit size, 32-bit forward id, then size bytes of data.
    const unsigned int size = readGu32(body);
    const int id = static_cast<int>(readGu32(body + 4));
    char* data = body + 8;
    // Any id other than kForwardId is not a UP message and goes to OnForwardMessage, with null
    // data when size is 0. Every path returns -1.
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
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage not enough length for UP payload: json:%u bin:%u size:%u", json, bin,
                size);
        return -1;
    }
    if (need > size) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage too long length for UP payload: json:%u bin:%u size:%u", json, bin,
                size);
        return -1;
    }
    if (json == 0) {
        RFX_LOG(LOGLEVEL_ERROR, "OnForwardMessage zero json length for UP payload: json:%u bin:%u size:%u", json, bin,
                size);
        return -1;
    }
    // A message that fails to parse or to handle is logged and dropped; the connection stays up.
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
    // Passes forwarded messages with other ids to the base class unchanged.
    ClientBase::OnForwardMessage(id, size, data);
}

void ClientBaseUPC::OnRecvUPMessage(JsonMessage& message, const char* attachment, unsigned int length)
{
    LogJson(700, "OnRecvUPMessage blen:%d jm:%s", JsonText(message), length);
    const int kind = message.getMessageType();
    // Requests and notifications are copied, attachment included, into the queue for the
    // dispatcher thread, so handlers never run on the network thread.
    if (kind == unifiedprotocol::JSONRPC_REQUEST || kind == unifiedprotocol::JSONRPC_NOTIFICATION) {
        // Replies are matched by integer id, so a request whose id is not an integer could never
        // be answered and is dropped.
        if (kind == unifiedprotocol::JSONRPC_REQUEST && !IsIntId(message.getRequestId())) {
            RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage request with a non-integer id dropped: %s",
                    message.getMethod().c_str());
            return;
        }
        // A null attachment is stored as an empty string; HandleIncoming turns an empty attachment
        // back into null, so a zero-length attachment arrives as null.
        Incoming entry{message, std::string(attachment ? attachment : "", attachment ? length : 0)};
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // At kMaxQueued entries further requests and notifications are dropped; a dropped
            // request gets no reply.
            if (m_queue.size() >= kMaxQueued) {
                RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage queue full, %s dropped", message.getMethod().c_str());
                return;
            }
            m_queue.push_back(std::move(entry));
        }
        m_queueCond.notify_all();
        return;
    }
    // Results and errors are matched to m_pending by id; a reply for an unknown or already removed
    // id is logged and dropped.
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
                // GetResultPtr takes m_tableLock while m_pendingLock is held, so code must never
                // take these locks in the opposite order.
                handler = GetResultPtr(it->second.method);
                // An asynchronous reply nobody handles is not kept.
                if (!handler) {
                    RFX_LOG(LOGLEVEL_WARN, "OnRecvUPMessage no result handler for %s", it->second.method.c_str());
                    m_pending.erase(it);
                    return;
                }
            }
            // For a synchronous request this stored reply is what the waiting RequestMethod reads
            // after the notify below.
            it->second.reply = message;
        }
        m_replyCond.notify_all();
        // An asynchronous handler runs outside m_pendingLock; its entry is removed only
        // afterwards, even when the handler throws.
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

void ClientBaseUPC::WakeWaiters()
{
    // Besides the base class waiters, wakes the dispatcher so it rechecks m_running.
    ClientBase::WakeWaiters();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_queueCond.notify_all();
}

// m_queueLock is held except while one entry is handled, so OnRecvUPMessage can keep queueing
// during a long handler.
void ClientBaseUPC::UPCDispatcherThread()
{
    RFX_LOG(LOGLEVEL_DEBUG, "UPCDispatcherThread begin this:%p", static_cast<void*>(this));
    std::unique_lock<std::mutex> lock(m_queueLock);
    while (m_running) {
        if (m_queue.empty()) {
            // Waits at most kQueueIdleMs, waking early on a new entry or on stop.
            m_queueCond.wait_for(lock, std::chrono::milliseconds(kQueueIdleMs),
                                 [this] { return !m_queue.empty() || !m_running; });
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
        // The handler may have reconnected or destroyed the client; the thread then returns
        // without touching any member.
        if (ConnectionThreads::MustLeave())
            return;
        lock.lock();
    }
    if (!lock.owns_lock())
        lock.lock();
    // Entries left at stop are discarded without handling.
    m_queue.clear();
    RFX_LOG(LOGLEVEL_DEBUG, "UPCDispatcherThread end this:%p", static_cast<void*>(this));
}

// Drains the queue on the caller's thread until it is empty, handling each entry outside the lock;
// unlike the dispatcher it catches only std::exception.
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
    // Notifications get no reply; one without a handler is logged and dropped.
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
        // The id is marked in progress before the handler runs, so the handler may answer later
        // through AsyncSendResult; the send below happens only if the id is still marked.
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
            // Null params become an object so the request id can be added as "RequestID" for the
            // handler.
            params["RequestID"] = id;
            rc = handler(params, attachment, length, result);
        } catch (const std::exception& e) {
            if (ConnectionThreads::MustLeave())
                return;
            RFX_LOG(LOGLEVEL_WARN, "Method %s has invalid params: %s", method.c_str(), e.what());
            // Any exception thrown from params or the handler is answered as invalid params rather
            // than closing the connection.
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
            ReplyError(reply, rc);
        } else {
            reply.setMessageType(unifiedprotocol::JSONRPC_RESULT);
            // An empty result is answered with the string "ok".
            reply.setResult(IsEmptyResult(result) ? Json::Value("ok") : result);
        }
    } else {
        // -32601 is the JSON-RPC "method not found" code.
        SetError(-32601, "", "");
        ReplyError(reply, -32601);
    }
    // Once stopping, no reply is sent and the id stays marked until InitThread clears the set.
    if (!m_running)
        return;
    {
        std::lock_guard<std::mutex> lock(m_inProgressLock);
        if (m_inProgress.erase(id) == 0)
            return;
    }
    SendUPMessage(reply, nullptr, 0);
}

void ClientBaseUPC::ReplyError(JsonMessage& reply, int code)
{
    Json::Value error(Json::objectValue);
    error["code"] = code;
    {
        // The recorded text, when another thread has not recorded since.
        std::lock_guard<std::recursive_mutex> lock(m_errLock);
        // m_errLock keeps the recorded code and message one record; the text is used only when the
        // recorded code matches, otherwise "Error".
        error["message"] = GetErrorCode() == code ? WithoutPlace(GetErrorMessage()) : std::string("Error");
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
    // The prefixes are copied once; the loop compares every frame against these copies.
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
            // A result of 1 restarts the pass, so peer liveness and m_running are rechecked before
            // reading.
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
                // MSG_PEEK leaves the bytes in the socket: a mismatch then consumes only one byte,
                // and the next pass retries the prefix from the following byte.
                const int n = Read(&prefixBuf[0], static_cast<int>(prefixLen), MSG_PEEK, m_running, Timings().readMs);
                if (n <= 0) {
                    fail(n == 0 ? ErrorCode::kConnectionLost : n);
                    stop = true;
                } else if (static_cast<size_t>(n) < prefixLen) {
                    RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread no enough data to match prefix %d channel:%p this:%p", n,
                            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
                    std::this_thread::sleep_for(std::chrono::milliseconds(kNoDataSleepMs));
                    break;
                } else if (prefixBuf == cmdPrefix || prefixBuf == custPrefix) {
                    // Bytes skipped before a prefix are logged as one run rather than one line per
                    // byte.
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
                        // Each unmatched byte is collected in m_skipped until the next prefix or
                        // the end of the loop.
                        m_skipped.Add(static_cast<unsigned char>(skip));
                    }
                }
            }
            if (!matched)
                continue;
            // Any framed message, not only a keep-alive, counts as a sign that the peer is alive.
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
            // At least 8 bytes are needed for the size and id words OnForwardMessageImpl reads; a
            // shorter body is ignored.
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
    // Skipped bytes seen last, with no prefix after them, are logged too.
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
    // The stored reply is cleared first, so a reply that does not parse leaves it null and
    // IsPeerSupportUPC then returns false.
    std::lock_guard<std::mutex> lock(m_replyLock);
    m_peerConnectReply = Json::Value();
    Json::CharReaderBuilder builder;
    // Comments in the reply are not kept in the parsed value.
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
    // A missing key or a non-boolean value means no support.
    const Json::Value& support = Member(m_peerConnectReply, SUPPORT_UPC.c_str());
    return support.isBool() && support.asBool();
}

// ---- threads ----------------------------------------------------------------

int ClientBaseUPC::InitThread(bool noDispatcher)
{
    {
        // Wakes and joins the previous dispatcher before anything is reset, so no old handler runs
        // while the tables are cleared.
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_queueCond.notify_all();
    m_threads.Join(kRpcDispatcherThread);
    {
        std::lock_guard<std::mutex> lock(m_inProgressLock);
        // Requests of the earlier connection are no longer marked, so a late AsyncSendResult for
        // one of them sends nothing.
        m_inProgress.clear();
    }
    {
        // Replies to requests of an earlier connection can no longer come.
        std::lock_guard<std::mutex> lock(m_pendingLock);
        // Only asynchronous entries are erased; synchronous entries are left to the waiting
        // RequestMethod, whose guard removes them.
        for (auto it = m_pending.begin(); it != m_pending.end();)
            it = it->second.method.empty() ? std::next(it) : m_pending.erase(it);
    }
    if (const int failed = ClientBase::InitThread(true); failed < 0)
        return failed;
    // The queue is cleared and the dispatcher started only when a dispatcher is wanted; otherwise
    // queued entries stay where DispatchQueued can drain them.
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
    // The dispatcher is tried only after every base class thread has been joined; false means some
    // thread still runs.
    if (!ClientBase::TryJoinThreads())
        return false;
    return m_threads.TryJoin(kRpcDispatcherThread);
}

// ---- own property -------------------------------------------------------------

void ClientBaseUPC::SetActiveCipherProp(CipherProperty prop)
{
    // m_propertyLock guards m_ownProperty; GetOwnProperty returns a copy taken under the same
    // lock.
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
    // Always reports OS_SENDER; the string argument is left untouched.
    type = OS_SENDER;
}

} // namespace Reflexon2
