#pragma once

#include "common/unifiedprotocol/JsonMessage.h"
#include "mirroring/ClientBase.h"
#include "common/reflexon2/CommonProperty.h"
#include "common/reflexon2/CommonStatus.h"

#include <json/value.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace boost
{
class thread;
}

namespace Reflexon2
{

// JSON-RPC 2.0 inside the forwarded messages (0xC0, id "wDf$") of a native
// command connection. Both ends are equal: each sends requests and
// notifications and answers the other's.
//
// Inner frame (big-endian): u16 header length (16), u32 JSON length J,
// u32 attachment length B, 6 zero bytes, J bytes of JSON text, B bytes of
// attachment; the forwarded data is exactly 16 + J + B bytes.
//
// Threads: callers block in RequestMethod (pumping their event loop); the
// network thread reads frames, stores replies and runs result handlers; the
// dispatcher thread runs the peer's methods and notifications one at a time
// and sends their replies. No exception leaves either thread: a request whose
// handler throws is answered with -32602, a notification is dropped.
class ClientBaseUPC : public virtual ClientBase
{
public:
    using MethodHandler =
        std::function<int(const Json::Value& params, const char* attachment, unsigned int length, Json::Value& result)>;
    using NotificationHandler =
        std::function<void(const Json::Value& params, const char* attachment, unsigned int length)>;
    using ResultHandler = std::function<void(const unifiedprotocol::JsonMessage& reply)>;

    static const std::string SUPPORT_UPC;
    static const std::string USERDATA;
    static constexpr int kForwardId = 0x77446624;
    static constexpr unsigned int kHeaderSize = 16;

    ClientBaseUPC();
    ~ClientBaseUPC() override;

    virtual int ShowMessage(const wchar_t* message, MessageLevelEnum level, const wchar_t* title) override;
    virtual void SetActiveCipherProp(CipherProperty prop);
    int InitThread(bool noDispatcher) override;
    bool TryJoinThreads() override;
    void WakeWaiters() override;

    int SetRetransmit(int id, bool enable) override;
    int StartSend(int id, ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int StopSend(int id, unsigned long timeout) override;
    int PauseSend(int id) override;
    int ResumeSend(int id) override;
    int StartRecv(int id, ScreenParamType* param) override;
    int StopRecv(int id, unsigned long timeout) override;
    int PauseRecv(int id) override;
    int ResumeRecv(int id) override;
    int ChangeLayout(int id, LayoutActionTypeEnum layout) override;
    int NotifyScreenParamChanged(int id, ScreenParamType param) override;
    int RequestChangeScreenParam(int id, ScreenParamType param) override;
    int RequestMute(int id, bool mute) override;
    int VolumeNotification(int id, unsigned short volume) override;
    int RequestFullFrame(int id, unsigned long timeout) override;
    int RequestThumbnail(int id, VideoParamType param) override;
    void StopThumbnail(int id) override;
    int SendPointerNotification(int id, PointerParamType param) override;
    virtual int SendDisconnectNotification();
    void OnForwardMessage(int id, unsigned long size, const char* data) override;
    virtual void OnExit();
    int OnForwardMessageImpl(char* body) override;
    void NetworkThread() override;

    // Handler tables; a second registration under a name replaces the first.
    void RegisterMethodPtr(const std::string& name, MethodHandler handler);
    void RegisterNotificationPtr(const std::string& name, NotificationHandler handler);
    void RegisterResultPtr(const std::string& name, ResultHandler handler);
    MethodHandler GetMethodPtr(const std::string& name);
    NotificationHandler GetNotificationPtr(const std::string& name);
    ResultHandler GetResultPtr(const std::string& name);

    int GenerateJsonRpcID();
    int RequestMethod(const char* method, const Json::Value& params, unifiedprotocol::JsonMessage& reply,
                      unsigned long timeoutMs);
    int RequestMethod(const char* method, const Json::Value& params, unsigned long timeoutMs);
    int AsyncRequestMethod(const char* method, const Json::Value& params);
    int SendNotification(const char* method, const Json::Value& params, const char* attachment, unsigned int length);
    int AsyncSendResult(unifiedprotocol::JsonMessage reply);
    int SendUPMessage(unifiedprotocol::JsonMessage& message, const char* attachment, unsigned int length);
    void OnRecvUPMessage(unifiedprotocol::JsonMessage& message, const char* attachment, unsigned int length);

    int SetPeerConnectReply(const std::string& reply);
    bool IsPeerSupportUPC();

    int GetPeerPropertyImp();
    int GetPeerProperty(CommonProperty* out);
    int GetPeerEndpointType();
    int GetPeerProtocolVersion();
    int GetPeerStatus(CommonStatus* out);
    int GetPeerStatusImp(CommonStatus* out);
    void GetOSTypeImp(OSType& type, std::string& name);

    // Number of own requests still waiting for a reply (diagnostics, tests).
    size_t PendingReplyCount();
    // The own property answered to the peer's "GetProperty".
    CommonProperty GetOwnProperty();

    // A JSON text with the secrets of this protocol masked, for log lines.
    static std::string MaskForLog(const std::string& text);

protected:
    void UPCDispatcherThread();
    // Closes the connection and joins every thread of this layer. The
    // destructor of each class that handlers may reach calls it first, so no
    // handler runs into a half-destroyed object.
    void JoinRpcThreads();
    // Handles every queued request and notification on the calling thread;
    // for a connection whose dispatcher thread was not started (fuzzing).
    void DispatchQueued();

    std::mutex m_connectLock; // held by derived classes across their connect

private:
    struct Incoming
    {
        unifiedprotocol::JsonMessage message;
        std::string attachment;
    };
    struct Pending
    {
        unifiedprotocol::JsonMessage reply;
        std::string method; // empty for a synchronous request
    };

    void RegisterBuiltIns();
    void HandleIncoming(Incoming& entry);
    // An error answer with the handler's own code.
    void ReplyError(unifiedprotocol::JsonMessage& reply, int code);
    int SendScreenParamNotification(const char* method, int id, const ScreenParamType& param);
    std::string JsonText(const unifiedprotocol::JsonMessage& message);
    void LogJson(int level, const char* format, const std::string& text, unsigned int blen);

    // Built-in handlers (the peer's calls).
    int OnGetPropertyImpl(const Json::Value& params, Json::Value& result);
    int OnGetStatusImpl(const Json::Value& params, Json::Value& result);
    int OnShowMessageImpl(const Json::Value& params, Json::Value& result);
    int OnStartRecvImpl(const Json::Value& params, Json::Value& result);
    int OnStartSendImpl(const Json::Value& params, Json::Value& result);
    int OnChangeLayoutImpl(const Json::Value& params, Json::Value& result);
    int OnRequestThumbnailImpl(const Json::Value& params, Json::Value& result);
    void OnMouseNotificationImpl(const Json::Value& params);
    void OnKeyboardNotificationImpl(const Json::Value& params);

    std::atomic<int> m_requestId{0};

    std::mutex m_pendingLock;
    std::condition_variable m_replyCond;
    std::map<int, Pending> m_pending;

    std::mutex m_inProgressLock;
    std::set<int> m_inProgress;

    std::mutex m_tableLock;
    std::unordered_map<std::string, MethodHandler> m_methods;
    std::unordered_map<std::string, NotificationHandler> m_notifications;
    std::unordered_map<std::string, ResultHandler> m_results;

    std::mutex m_replyLock;
    Json::Value m_peerConnectReply;

    std::mutex m_queueLock;
    std::condition_variable m_queueCond;
    std::deque<Incoming> m_queue;
    static constexpr int kRpcDispatcherThread = kFirstDerivedThread + 1;

    std::mutex m_propertyLock;
    CommonProperty m_ownProperty;
    std::unique_ptr<CommonProperty> m_peerProperty;
};

} // namespace Reflexon2
