/*
 * Declares the base module and the types an application uses with it. Incoming messages enter
 * through the two handleMessage overloads and are split into requests and notifications, while
 * replies to requests this side sent come back through handleResponse with the original method
 * name and a context pointer. Results reach the application through BaseModuleEventListener.
 * Incoming requests are handed over as shared IncomingShowMessage or IncomingSetupModules objects
 * that answer through a raw pointer back to the module. setCapability needs a listener first, and
 * each received caps notification replaces the stored peer capability whole.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ProtocolModule.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/core/Capability.h"
#include "unifiedprotocol/core/ClosedModulesParam.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/core/OptionalModulesConfigParam.h"
#include "unifiedprotocol/core/SetupModulesParam.h"
#include "unifiedprotocol/core/ShowMessageParams.h"
#include "unifiedprotocol/core/SupportedRoleTypes.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace unifiedprotocol
{

// The "base" module every connection has: capability exchange, set-up and
// closing of optional and extension modules, and user-visible messages. Runs
// on the thread that drives its engine; has no lock, timer or thread.
class BaseModule : public Module
{
public:
    // A received "base.showMessage", answered at most once. It must be answered
    // or dropped before the base module goes (moduleRemovedEvent).
    class IncomingShowMessage
    {
    public:
        IncomingShowMessage(const ShowMessageParams& params, BaseModule* baseModule, const JsonRpcID& id);
        void sendReply();
        void sendError(const ErrorCodes& code);
        const ShowMessageParams& getParams() const { return _params; }
        const JsonRpcID& getId() const { return _id; }

    private:
        ShowMessageParams _params;
        // Not owned, and not kept alive by this object.
        BaseModule* _baseModule;
        JsonRpcID _id;
    };

    // A received "base.setupModules", answered at most once.
    class IncomingSetupModules
    {
    public:
        IncomingSetupModules(const SetupModulesParam& param, BaseModule* baseModule, const JsonRpcID& id);
        void sendReply();
        void sendReply(std::vector<ExtensionModulesSetupParams> modules);
        void sendError(const ErrorCodes& code);
        const SetupModulesParam& getParam() const { return _param; }
        const JsonRpcID& getId() const { return _id; }

    private:
        SetupModulesParam _param;
        BaseModule* _baseModule;
        JsonRpcID _id;
    };

    class BaseModuleEventListener
    {
    public:
        virtual void showMessageRequestEvent(std::shared_ptr<IncomingShowMessage> request) = 0;
        virtual void showMessageReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void capsNotificationEvent(const Capability& capability) = 0;
        virtual void setupModulesRequestEvent(std::shared_ptr<IncomingSetupModules> request) = 0;
        virtual void setupModulesReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void modulesConfiguredEvent(std::vector<OptionalModulesConfigParam> modules,
                                            const SupportedRoleTypes& role) = 0;
        virtual void modulesClosedEvent(const ClosedModulesParam& modules, bool alreadyClosed) = 0;
        // The base module is going; drop every pointer to it.
        virtual void moduleRemovedEvent() = 0;
        virtual ~BaseModuleEventListener() = default;
    };

    static const std::string CAPS_NOTIFICATION;
    static const std::string CAPS_MODULES;
    static const std::string CAPS_MODULES_NAME;
    static const std::string CAPS_MODULES_VERSIONS;
    static const std::string CAPS_MODULES_SUPPORTED_ROLE_TYPES;
    static const std::string CAPS_CAN_SHOW_MESSAGES;
    static const std::string CAPS_CAN_RESUME_SESSIONS;
    static const std::string SETUP_MODULES_METHOD;
    static const std::string SETUP_MODULES_NAME;
    static const std::string SETUP_MODULES_VERSION;
    static const std::string CLOSED_MODULES_NOTIFICATION;
    static const std::string CLOSED_MODULES_NAME;
    static const std::string CLOSED_MODULES_ROLES;
    static const std::string SHOWMESSAGE_METHOD;
    static const std::string SHOWMESSAGE_MSG;
    static const std::string SHOWMESSAGE_TITLE;
    static const std::string SHOWMESSAGE_LEVEL;

    BaseModule(Platform* platform, Protocol* protocol);
    ~BaseModule() override;

    // Routes by method to handleShowMessageReply or handleSetupModulesReply; a Json::LogicError
    // raised while reading the reply is logged, not passed on.
    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    // binary and length are ignored. The one-argument overload forwards here with a null pointer
    // and zero, and only requests and notifications are handled.
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    virtual void showMessage(const ShowMessageParams& params, void* context);
    virtual void setupModules(const SetupModulesParam& param, void* context);
    // Throws ListenerNotConfiguredError without a listener, plus parameter errors or a JsonError
    // raised while building or sending. On any throw the stored local capability keeps its earlier
    // value.
    virtual void setCapability(const Capability& capability);
    virtual void closeModules(const ClosedModulesParam& param);
    // Not checked for null; a null listener silences events and makes setCapability throw again.
    virtual void setEventListener(BaseModuleEventListener* listener);
    virtual BaseModuleEventListener* getEventListener();
    virtual void showMessageSuccess(IncomingShowMessage* incoming);
    virtual void acceptSetupModules(IncomingSetupModules* incoming);
    // A failed send comes back as a JsonError tagged MODULE_BASE.
    virtual void sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id);

    const Capability& getLocalCapability() const { return _localCapability; }
    const Capability& getPeerCapability() const { return _peerCapability; }
    size_t getPendingSetupModulesCount() const { return _pendingSetupModules.size(); }

    static std::string modulesToString(ProtocolModule module);
    // Not static, unlike modulesToString, because it logs unknown names through the platform. Any
    // name outside the eight built-in modules yields MODULE_UNKNOWN.
    ProtocolModule stringToModule(std::string text);
    // Any text other than "client" or "server" is logged and mapped to ROLE_CLIENT.
    SupportedRoleTypes stringToSupportedRoleTypes(const std::string& text);
    static std::string supportedRoleTypesToString(SupportedRoleTypes role);
    static std::string showLogLevelToString(ShowMessageLevel level);
    ShowMessageLevel stringToShowLogLevel(std::string text);
    bool isExtensionModule(const std::string& name);

protected:
    virtual void handleShowMessageReply(const JsonMessage& reply, void* context);
    virtual void handleRequest(const JsonMessage& request);
    virtual void handleNotification(const JsonMessage& notification);
    virtual void handleShowMessageRequest(const JsonMessage& request);
    virtual void handleSetupModulesRequest(const JsonMessage& request);
    virtual void parseErrorReply(const JsonMessage& reply, ReplyMessage& out);
    virtual void handleSetupModulesReply(const JsonMessage& reply, void* context);
    virtual void createModulesAndNotify(const SetupModulesParam& param, SupportedRoleTypes role);
    // Entries that fail checks are logged and left out rather than raised, so one bad module does
    // not lose the rest.
    virtual void parseCapsNotificationParams(const Json::Value& params, Capability& capability);
    virtual void generateCapsNotificationParams(const Capability& capability, Json::Value& params);
    virtual void validateOptionalModule(ProtocolModule module);
    virtual void validateExtensionModule(const ExtensionModulesSetupParams& entry);
    virtual void handleCapsNotification(const JsonMessage& notification);
    virtual void handleClosedModulesNotification(const JsonMessage& notification);
    virtual void validateCloseModules(const ClosedModulesParam& param);
    virtual bool deleteModules(const ClosedModulesParam& param);
    virtual void sendClosedNotification(const ClosedModulesParam& param);

private:
    void sendOkReply(const std::string& method, const JsonRpcID& id, const char* caller);
    // Takes the id by reference so it can clear it after a successful send; a null id throws
    // InvalidOperationError.
    void sendIncomingError(JsonRpcID& id, const ErrorCodes& code);

    // Not owned, and null until setEventListener is called. The destructor reports
    // moduleRemovedEvent to it.
    BaseModuleEventListener* _eventListener = nullptr;
    Capability _localCapability;
    Capability _peerCapability;
    // Keyed by request id, so JsonRpcID needs an ordering usable by std::map.
    std::map<JsonRpcID, SetupModulesParam> _pendingSetupModules;
};

} // namespace unifiedprotocol
