/*
 * Declares the engine that carries JSON-RPC traffic between a PacketChannel and the modules.
 * Incoming packets enter through packetReceived, go to the current State, and come back through
 * handleRequest or handleReply, which pick a module by the method's prefix or by the
 * pending-request table. Outgoing requests take an id from generateId, pass the State, and are
 * then recorded in that table with their module and context. The engine owns the modules in its
 * per-role maps, but it only references extension modules. CallScope counts nested entries so that
 * a channel loss can be acted on once the outermost call returns.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ProtocolModule.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/core/ConnectParams.h"
#include "unifiedprotocol/core/ConnectReplyParams.h"
#include "unifiedprotocol/core/PacketChannelEventListener.h"
#include "unifiedprotocol/core/PendingRequest.h"
#include "unifiedprotocol/core/PlatformEventListener.h"
#include "unifiedprotocol/core/ProductConfig.h"
#include "unifiedprotocol/core/SupportedRoleTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace unifiedprotocol
{

class AuthenticationModule;
class BaseModule;
class ExtensionModule;
class Module;
class PacketChannel;
class Platform;
class State;

// The engine of one control connection: JSON-RPC 2.0 over a PacketChannel,
// connection states, connect handshake, keep-alive, session resume and the
// module registry. It has no thread and no lock: every call into it, and every
// channel and timer event for it, must be serialised by the caller.
//
// A channel loss reported while the engine is inside a call (typically from
// inside a failing write that a module started) is only noted: the modules
// are torn down when the outermost channel or timer event returns, or, for a
// call from outside any event, on the platform's next timer turn. Until then
// nothing more is written to the lost channel.
class Protocol : public PacketChannelEventListener, public PlatformEventListener
{
public:
    // Largest signed 32-bit value. generateId wraps back to 1 once _lastRequestId reaches it, so
    // ids always fit the int that sendRequestMessage builds its JsonRpcID from.
    static const unsigned MAXID_JSON = 2147483647;
    // Default for _authenticationTimeout, in milliseconds as setAuthenticationTimeout takes them,
    // so 120 seconds.
    static const unsigned AUTHENTICATION_TIMEOUT = 120000;
    static const unsigned KEEPALIVE_TIMER = 2000;
    static const unsigned KEEPALIVE_TIMEOUT = 5000;
    // packetReceived logs this name when an incoming packet sets _missedAliveChecks back to zero.
    static const unsigned KEEPALIVE_TIMEOUT_TRESHOLD = 2;
    static const unsigned RESUME_SESSION_TIMEOUT = 15000;
    static const unsigned RESUMECOUNTER_RESET = 1;

    // handleProtocolModuleRequest routes requests with this method to handleConnectRequest.
    // handleReply passes replies to a pending entry with this method and no module to
    // handleConnectReply.
    static const std::string CONNECT_METHOD;
    static const std::string DISCONNECT_NOTIFICATION;
    static const std::string CONNECT_SESSIONID;
    static const std::string CONNECT_SUPPORTED_PROTOCOL;
    static const std::string CONNECT_VENDOR;
    static const std::string CONNECT_PRODUCT_RANGE;
    static const std::string CONNECT_PRODUCT_NAME;
    static const std::string CONNECT_PRODUCT_VERSION;
    static const std::string CONNECT_OS;
    static const std::string CONNECT_GUID;
    static const std::string CONNECT_TIME;
    static const std::string CONNECT_USER_NAME;
    static const std::string CONNECT_USE_FOR_MEDIA;

    // A received "protocol.connect" held for the server-side application,
    // answered once with accept() or reject(). Keeps a plain pointer to its
    // engine, which must still exist when it is answered.
    class IncomingConnectRequest
    {
    public:
        IncomingConnectRequest(const ConnectParams& params, const JsonRpcID& id, Protocol* protocol);
        void accept();
        void reject(const ErrorCodes& code);
        const ConnectParams& getParams() const { return _params; }
        const JsonRpcID& getId() const { return _id; }

    private:
        ConnectParams _params;
        JsonRpcID _id;
        Protocol* _protocol;
    };

    // Callbacks from the engine to the application, held as a plain pointer that setEventListener
    // sets and that is null until then. The connect callbacks receive a shared
    // IncomingConnectRequest for the application to answer.
    class ProtocolEventListener
    {
    public:
        virtual void channelOpenedEvent() = 0;
        virtual void channelClosedEvent() = 0;
        virtual void connectRequestEvent(std::shared_ptr<IncomingConnectRequest> request) = 0;
        virtual void resumeSessionRequestEvent(std::shared_ptr<IncomingConnectRequest> request,
                                               PacketChannel* channel) = 0;
        virtual void resumeSessionStartedEvent(PacketChannel* channel) = 0;
        virtual void resumeSessionClosedEvent() = 0;
        virtual void connectedEvent(const ConnectReplyParams& reply, void* context) = 0;
        virtual void baseModuleAddedEvent(BaseModule* baseModule) = 0;
        virtual void disconnectedEvent() = 0;
        virtual void detachMediaChannelRequestEvent(std::shared_ptr<IncomingConnectRequest> request,
                                                    PacketChannel* channel) = 0;
        virtual void detachedMediaChannelEvent(const ConnectParams& params, PacketChannel* channel) = 0;
        virtual ~ProtocolEventListener() = default;
    };

    // isClient fixes the role for the engine's lifetime. Copying is deleted because the module
    // factory is handed this pointer and each IncomingConnectRequest keeps one.
    Protocol(Platform* platform, bool isClient);
    virtual ~Protocol();
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // --- configuration and connection (client and server) ---
    void configure(const ProductConfig& config);
    void setEventListener(ProtocolEventListener* listener);
    ProtocolEventListener* getEventListener() const { return _protocolEventListener; }
    bool isClient() const { return _isClient; }
    const std::set<Version>& getSupportedVersions() const { return _supportedVersions; }
    void start(PacketChannel* channel);
    void connect(bool useForMedia, void* context);
    void disconnect();
    unsigned setAuthenticationTimeout(const unsigned& milliseconds);
    void resumeSession(PacketChannel* channel, const JsonRpcID& id);

    // --- channel events ---
    void packetReceived(Packet* packet) override;
    void connectedEvent() override;
    void disconnectedEvent(std::string reason) override;
    void timerEvent(int id, void* context) override;

    // --- called by the states ---
    void setState(State* next);
    // Dispatches by the method's prefix. Protocol methods are handled here, base and
    // authentication go to their single modules if present, and known optional kinds go to both
    // the client-role and the server-role module. Any other prefix goes to the matching extension
    // modules of both roles.
    void handleRequest(JsonMessage& message, char* binary, unsigned length);
    void handleReply(JsonMessage& message, char* binary, unsigned length);
    // Writes straight to the channel without passing the State. Returns -1 when there is no
    // channel or a loss has been noted, and otherwise the channel's own result.
    int sendMessage(JsonMessage& message, char* binary, unsigned length);
    void decideOnResume();
    void resetResumeCounter();
    void cleanupResources();
    void cleanUpConnectFailedRequest();
    void detachChannel();
    void closeAndCleanupChannel();
    void disconnectChannel();
    void registerAuthenticationTimer();
    void unregisterAuthenticationTimer();
    void registerKeepAliveTimer();
    void registerResumeSessionTimer();

    // --- sending, for modules and the application ---
    JsonRpcID sendRequestMessage(JsonMessage& message, Module* module, void* context, char* binary, unsigned length);
    // Unlike sendRequestMessage, this assigns no id and records no pending entry; the message only
    // passes the State on its way out.
    void sendResponseMessage(JsonMessage& message, char* binary, unsigned length);
    // Goes through the State, which may throw. answerRefusedRequest catches an Exception from here
    // and retries with sendMessage.
    void sendErrorPacket(const ErrorCodes& code, const std::string& text, const JsonRpcID& id);
    int sendTextMessage(std::string text);
    void parseErrorPacket(Json::Value& error, ReplyMessage& reply);
    unsigned generateId();
    static ProtocolModule getModuleType(const std::string& method);

    // --- timers for modules: context is null or the Module* to call ---
    int registerTimer(unsigned milliseconds, void* context, bool singleShot);
    void unregisterTimer(unsigned id);
    void checkAlive();

    // --- module registry ---
    Module* getOptionalModule(ProtocolModule kind, SupportedRoleTypes role);
    // Builds the module for the negotiated version as it stands at the call. An existing module of
    // the same kind and role is replaced and deleted along with its pending requests.
    void createOptionalModule(ProtocolModule kind, SupportedRoleTypes role);
    void deleteOptionalModule(const ProtocolModule& kind, const SupportedRoleTypes& role);
    Module* getExtensionModule(const std::string& name, SupportedRoleTypes role);
    // Stores the pointer without taking ownership. Neither removeExtensionModule nor deleteModules
    // deletes it, so the caller keeps it alive while it is registered and deletes it afterwards.
    void setupExtensionModule(const std::string& name, ExtensionModule* module, SupportedRoleTypes role);
    void removeExtensionModule(const std::string& name, const SupportedRoleTypes& role);
    // Forgets every pending request made by the module, so a late reply to one of them finds no
    // entry and is dropped.
    void deleteModulesPendingRequest(const Module* module);
    void deleteModules();

    // --- server side of the handshake ---
    static bool negotiateProtocolVersion(std::set<Version> ours, std::set<Version> theirs, Version& result);

    // --- read access ---
    State* getState() const { return _state; }
    Platform* getPlatform() const { return _platform; }
    PacketChannel* getPacketChannel() const { return _packetChannel; }
    BaseModule* getBaseModule() const { return _baseModule; }
    AuthenticationModule* getAuthenticationModule() const { return _authenticationModule; }
    const Version& getNegotiatedVersion() const { return _negotiatedVersion; }
    const std::string& getSessionId() const { return _sessionId; }
    const ProductConfig& getProductConfig() const { return _productConfig; }
    const ProductConfig& getPeerConfig() const { return _peerConfig; }
    size_t getPendingRequestCount() const { return _pendingRequests.size(); }
    unsigned getAuthenticationTimeout() const { return _authenticationTimeout; }

private:
    // Lets IncomingConnectRequest, which holds only a Protocol pointer, use the engine's private
    // members.
    friend class IncomingConnectRequest;

    // Marks an engine call on the stack; see the class comment.
    class CallScope
    {
    public:
        // event is true for channel and timer events such as packetReceived, and false for writes
        // from sendMessage and sendTextMessage. The destructor hands it to leaveCall, which is
        // noexcept because it also runs during unwinding.
        CallScope(Protocol& engine, bool event) : _engine(engine), _event(event) { ++_engine._callDepth; }
        ~CallScope() { _engine.leaveCall(_event); }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Protocol& _engine;
        bool _event;
    };

    void leaveCall(bool event) noexcept;
    void noteChannelLoss(const std::string& reason);
    void deliverChannelLoss();
    void handleChannelLoss(const std::string& reason);

    void attachChannel(PacketChannel* channel);
    void releaseChannel();
    void stopTimer(int& member);
    void giveUpSession();
    void checkAndClearExistingJsonID(const JsonRpcID& id);
    void answerRefusedRequest(ErrorCodes code, const std::string& text, const JsonRpcID& id);
    void handleProtocolModuleRequest(JsonMessage& message);
    void handleConnectRequest(JsonMessage& message);
    void handleDisconnect();
    void handleConnectReply(JsonMessage& reply, void* context);
    void createBaseModuleAndNotify();
    void connectCreateConfig(const Json::Value& params, ConnectParams& out, std::string& errors);
    void validateProtocolVersion(const std::set<Version>& versions);
    void acceptConnect(const ConnectParams& params, const JsonRpcID& id);
    Json::Value identityResult(const Version& version);
    std::map<ProtocolModule, Module*>* roleModules(SupportedRoleTypes role);
    std::map<std::string, ExtensionModule*>* roleExtensions(SupportedRoleTypes role);
    std::string describe(const JsonMessage& message) const;
    static JsonMessage errorReply(ErrorCodes code, const std::string& text, const JsonRpcID& id);

    int _keepAliveTimerId = 0;
    int _resumeSessionTimerId = 0;
    int _authenticationTimerId = 0;
    int _channelLossTimerId = 0;
    int _callDepth = 0;
    // While set, sendMessage and sendTextMessage return -1 without touching the channel.
    bool _channelLost = false;
    std::string _channelLossReason;
    std::string _sessionId;
    unsigned _authenticationTimeout = AUTHENTICATION_TIMEOUT;
    PacketChannel* _packetChannel = nullptr;
    Platform* _platform;
    ProtocolEventListener* _protocolEventListener = nullptr;
    bool _isClient;
    std::set<Version> _supportedVersions;
    Version _negotiatedVersion;
    // packetReceived sets this from the platform clock on every packet, even empty or unparsable
    // ones, and moves the old value to _previousPacketTime. It stays 0 without a platform.
    uint64_t _lastPacketTime = 0;
    uint64_t _previousPacketTime = 0;
    uint64_t _lastAliveCheckTime = 0;
    uint64_t _previousAliveCheckTime = 0;
    uint64_t _missedAliveChecks = 0;
    BaseModule* _baseModule = nullptr;
    AuthenticationModule* _authenticationModule = nullptr;
    int _lastRequestId = 0;
    bool _resuming = false;
    // Outstanding requests by id, each with its module, method and context. The module is null for
    // requests the engine answers itself, such as connect. An entry goes when its reply is
    // handled, when its module is replaced, deleted or removed, or when its id is reused.
    std::map<JsonRpcID, PendingRequest> _pendingRequests;
    ProductConfig _productConfig;
    ProductConfig _peerConfig;
    // Owned: createOptionalModule on replacement, deleteOptionalModule and deleteModules delete
    // the values.
    std::map<ProtocolModule, Module*> _clientModules;
    std::map<ProtocolModule, Module*> _serverModules;
    std::map<std::string, ExtensionModule*> _clientExtensionModules;
    std::map<std::string, ExtensionModule*> _serverExtensionModules;
    State* _state = nullptr;
    unsigned _resumeCounter = 0;
};

} // namespace unifiedprotocol
