// The base module itself: routing, capabilities, vocabularies, error replies.
#include "unifiedprotocol/core/BaseModule.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <json/value.h>

namespace unifiedprotocol
{

namespace
{
// File tag passed into every error this file throws.
const char* const kFile = "basemodule";
// Prepended to each line that the fail helper in parseCapsNotificationParams logs.
const char* const kParsePrefix = "[BaseModule::parseCapsNotificationParams] ";
} // namespace

const std::string BaseModule::CAPS_NOTIFICATION = "base.capsNotification";
const std::string BaseModule::CAPS_MODULES = "modules";
// CAPS_MODULES_NAME, SETUP_MODULES_NAME and CLOSED_MODULES_NAME share the text "name". They are
// kept apart only by the message each one keys, so changing one affects only that message.
const std::string BaseModule::CAPS_MODULES_NAME = "name";
const std::string BaseModule::CAPS_MODULES_VERSIONS = "versions";
const std::string BaseModule::CAPS_MODULES_SUPPORTED_ROLE_TYPES = "supportedRoleTypes";
const std::string BaseModule::CAPS_CAN_SHOW_MESSAGES = "canShowMessages";
const std::string BaseModule::CAPS_CAN_RESUME_SESSIONS = "canResumeSession";
const std::string BaseModule::SETUP_MODULES_METHOD = "base.setupModules";
const std::string BaseModule::SETUP_MODULES_NAME = "name";
const std::string BaseModule::SETUP_MODULES_VERSION = "version";
const std::string BaseModule::CLOSED_MODULES_NOTIFICATION = "base.closedModulesNotification";
const std::string BaseModule::CLOSED_MODULES_NAME = "name";
const std::string BaseModule::CLOSED_MODULES_ROLES = "roles";
const std::string BaseModule::SHOWMESSAGE_METHOD = "base.showMessage";
const std::string BaseModule::SHOWMESSAGE_MSG = "message";
const std::string BaseModule::SHOWMESSAGE_TITLE = "title";
const std::string BaseModule::SHOWMESSAGE_LEVEL = "level";

// Adds nothing to Module. The listener starts null, so setCapability throws until setEventListener
// is called.
BaseModule::BaseModule(Platform* platform, Protocol* protocol) : Module(platform, protocol)
{
}

// Reports the removal to the listener so it can drop IncomingShowMessage and IncomingSetupModules
// objects that point here. Every exception is caught because a destructor is noexcept by default,
// and one leaving it would call std::terminate.
BaseModule::~BaseModule()
{
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "~BaseModule:: EventListener not configured");
        return;
    }
    try {
        _eventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in BaseModule deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in BaseModule deletion");
    }
}

// There is no null check, so passing nullptr switches events off again and makes setCapability
// throw.
void BaseModule::setEventListener(BaseModuleEventListener* listener)
{
    _eventListener = listener;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: setEventListener]: BaseModule EventListener has set");
}

BaseModule::BaseModuleEventListener* BaseModule::getEventListener()
{
    return _eventListener;
}

void BaseModule::setCapability(const Capability& capability)
{
    // Checked before anything is built, so without a listener no notification is sent.
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_PROTOCOL, kFile, "setCapability", __LINE__);
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(CAPS_NOTIFICATION);
    Json::Value params(Json::objectValue);
    // May throw for a module that cannot be announced. That happens before sending, so nothing
    // goes out and _localCapability is left as it was.
    generateCapsNotificationParams(capability, params);
    notification.setParams(params);
    try {
        // A notification carries no binary part, hence the null pointer and zero length.
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[BaseModule: setCapabilty] %s", e.getErrorMessage().c_str());
        // The protocol's exception is rethrown as a JsonError tagged MODULE_BASE, and the stored
        // capability is not updated.
        throw JsonError(MODULE_BASE, e.getMessageText(), kFile, "setCapability", __LINE__);
    }
    // Stored only after a successful send, so the local copy matches what the peer was told last.
    _localCapability = capability;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: setCapabilty]: caps Notification sent");
}

// Builds the caps params. Optional modules come first, then extension modules, each with its name
// and role list; extension modules also carry their versions. Example: one optional compositor
// module with the client role and both flags false gives modules
// [{"name":"compositor","supportedRoleTypes":["client"]}], canResumeSession false and
// canShowMessages false.
void BaseModule::generateCapsNotificationParams(const Capability& capability, Json::Value& params)
{
    Json::Value modules(Json::arrayValue);
    // Without a protocol, the default-constructed Version is compared instead.
    const Version negotiated = _protocol ? _protocol->getNegotiatedVersion() : Version();
    for (const OptionalModuleCapability& entry : capability.optionalModules) {
        const std::string name = modulesToString(entry.module);
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule::generateCapsNotificationParams] moduleName <<%s>>",
               name.c_str());
        // Under a negotiated 1.0, the moderation and whiteboard modules cannot be announced.
        // Throwing here aborts the whole notification rather than dropping one entry.
        if (negotiated == Version(1, 0) && (entry.module == MODULE_MODERATION || entry.module == MODULE_WHITEBOARD))
            throw InvalidParameterError(MODULE_BASE, CAPS_MODULES, name, kFile, "generateCapsNotificationParams",
                                        __LINE__);
        Json::Value item(Json::objectValue);
        item[CAPS_MODULES_NAME] = name;
        // Each module must list at least one role; an empty set throws ParameterNotConfiguredError
        // naming the module.
        if (entry.supportedRoleTypes.empty())
            throw ParameterNotConfiguredError(MODULE_BASE, CAPS_MODULES_SUPPORTED_ROLE_TYPES, name, kFile,
                                              "generateCapsNotificationParams", __LINE__);
        Json::Value roles(Json::arrayValue);
        for (SupportedRoleTypes role : entry.supportedRoleTypes)
            roles.append(supportedRoleTypesToString(role));
        item[CAPS_MODULES_SUPPORTED_ROLE_TYPES] = roles;
        modules.append(item);
    }
    for (const ExtensionModuleCapability& entry : capability.extensionModules) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule::generateCapsNotificationParams] moduleName <<%s>>",
               entry.name.c_str());
        Json::Value item(Json::objectValue);
        item[CAPS_MODULES_NAME] = entry.name;
        if (entry.supportedRoleTypes.empty())
            throw ParameterNotConfiguredError(MODULE_BASE, CAPS_MODULES_SUPPORTED_ROLE_TYPES, entry.name, kFile,
                                              "generateCapsNotificationParams", __LINE__);
        Json::Value roles(Json::arrayValue);
        for (SupportedRoleTypes role : entry.supportedRoleTypes)
            roles.append(supportedRoleTypesToString(role));
        item[CAPS_MODULES_SUPPORTED_ROLE_TYPES] = roles;
        // Extension modules also need at least one version; this error carries the text "null" as
        // its value.
        if (entry.versions.empty())
            throw ParameterNotConfiguredError(MODULE_BASE, CAPS_MODULES_VERSIONS, "null", kFile,
                                              "generateCapsNotificationParams", __LINE__);
        Json::Value versions(Json::arrayValue);
        for (const Version& version : entry.versions)
            versions.append(versionToString(version));
        item[CAPS_MODULES_VERSIONS] = versions;
        modules.append(item);
    }
    // The "modules" key is written only if at least one module was configured, while both flags
    // below are always written.
    if (!modules.empty())
        params[CAPS_MODULES] = modules;
    params[CAPS_CAN_RESUME_SESSIONS] = capability.canResumeSession;
    params[CAPS_CAN_SHOW_MESSAGES] = capability.canShowMessages;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[BaseModule::generateCapsNotificationParams]: canResumeSession = %d canShowMessage = %d",
           capability.canResumeSession ? 1 : 0, capability.canShowMessages ? 1 : 0);
}

void BaseModule::handleCapsNotification(const JsonMessage& notification)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule::handleCapsNotification] :capsNotification received");
    const Json::Value params = notification.getParams();
    // Reset before parsing, so anything the peer leaves out reverts to Capability's defaults
    // instead of keeping values from an earlier notification.
    _peerCapability = Capability();
    parseCapsNotificationParams(params, _peerCapability);
    // The event fires even when parsing dropped every module. Without a listener the new peer
    // capability is still stored, only not reported.
    if (_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule::handleCapsNotification] :capsNotificationEvent sent to application.");
        _eventListener->capsNotificationEvent(_peerCapability);
    } else {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule::handleCapsNotification] :_eventListener not set");
    }
}

// Reads the peer's caps leniently. A bad module entry is logged, its faults are collected in a
// per-entry string and the entry is skipped, while good entries and the two flags are still taken.
void BaseModule::parseCapsNotificationParams(const Json::Value& params, Capability& capability)
{
    // Logs the line and appends the fragment to errors; a non-empty errors string is what later
    // drops the entry.
    auto fail = [this](std::string& errors, Platform::PLATFORM_LOGLEVEL level, const char* line, const char* fragment) {
        if (_platform)
            _platform->log(level, "%s%s", kParsePrefix, line);
        errors += fragment;
    };
    // A missing or non-array role list counts as one error, and each non-string role counts as
    // another, though the loop goes on. Unknown role text is not an error:
    // stringToSupportedRoleTypes maps it to ROLE_CLIENT, so ["server","viewer"] gives ROLE_SERVER
    // and ROLE_CLIENT with no error.
    auto readRoles = [&](const Json::Value& element, std::set<SupportedRoleTypes>& roles, std::string& errors,
                         bool extension) {
        const Json::Value& list = element[CAPS_MODULES_SUPPORTED_ROLE_TYPES];
        if (!element.isMember(CAPS_MODULES_SUPPORTED_ROLE_TYPES) || list.isNull() || !list.isArray()) {
            if (extension)
                fail(errors, Platform::PLATFORM_LOG_WARNING, "invalid/missing of roles in extension module",
                     " :Invalid/missing of roles in extension module");
            else
                fail(errors, Platform::PLATFORM_LOG_VERBOSE, "invalid/missing of role in optional module",
                     " :Invalid/missing of role in optional module");
            return;
        }
        for (const Json::Value& role : list) {
            if (role.isNull() || !role.isString()) {
                if (extension)
                    fail(errors, Platform::PLATFORM_LOG_VERBOSE, "role is non-string type in extension module",
                         " :Role is non-string type in extension module");
                else
                    fail(errors, Platform::PLATFORM_LOG_VERBOSE, "invalid optional module role recieved.",
                         " :Invalid optional module role recieved.");
                continue;
            }
            roles.insert(stringToSupportedRoleTypes(role.asString()));
        }
    };

    // Without an array under "modules" no module is read, but the flags below are still read if
    // params is an object.
    const bool hasModules = params.isObject() && params.isMember(CAPS_MODULES) && params[CAPS_MODULES].isArray();
    if (!hasModules) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[BaseModule::parseCapsNotificationParams] invalid modeuls parameter received.");
    } else {
        for (const Json::Value& element : params[CAPS_MODULES]) {
            std::string errors;
            const Json::Value& name = element[CAPS_MODULES_NAME];
            const bool nameValid = element.isMember(CAPS_MODULES_NAME) && !name.isNull() && name.isString();
            // The presence of a "versions" key, not the name, makes an entry an extension module.
            // So {"name":"compositor","versions":["1.0"],...} is stored as an extension named
            // "compositor".
            if (element.isMember(CAPS_MODULES_VERSIONS)) {
                ExtensionModuleCapability entry;
                if (nameValid)
                    entry.name = name.asString();
                else
                    fail(errors, Platform::PLATFORM_LOG_VERBOSE, "invalid module name recieved in extension module.",
                         " :Invalid module name recieved in extension module.");
                readRoles(element, entry.supportedRoleTypes, errors, true);
                const Json::Value& versions = element[CAPS_MODULES_VERSIONS];
                if (versions.isArray() && !versions.isNull()) {
                    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                           "[BaseModule::parseCapsNotificationParams] in extension module version");
                    for (const Json::Value& version : versions) {
                        if (version.isNull() || !version.isString()) {
                            fail(errors, Platform::PLATFORM_LOG_VERBOSE,
                                 "version is non-string type in extension module",
                                 " :Version is non-string type in extension module");
                            continue;
                        }
                        // A version string that stringToVersion rejects counts as an error, so one
                        // bad version drops the whole entry.
                        try {
                            entry.versions.insert(stringToVersion(version.asString()));
                        } catch (const std::exception&) {
                            fail(errors, Platform::PLATFORM_LOG_VERBOSE, "invalid version in extension module",
                                 " :Invalid version in extension module");
                        }
                    }
                } else {
                    fail(errors, Platform::PLATFORM_LOG_VERBOSE, "invalid/missing of version in extension module",
                         " :Invalid/missing of version in extension module");
                }
                // Added only when every check on the entry passed.
                if (errors.empty())
                    capability.extensionModules.push_back(entry);
            } else {
                OptionalModuleCapability entry;
                if (nameValid)
                    entry.module = stringToModule(name.asString());
                else
                    fail(errors, Platform::PLATFORM_LOG_VERBOSE, "invalid module name recieved in optional module",
                         " :Invalid module name recieved in optional module");
                readRoles(element, entry.supportedRoleTypes, errors, false);
                if (errors.empty())
                    capability.optionalModules.push_back(entry);
            }
            if (!errors.empty())
                UP_LOG(_platform, PLATFORM_LOG_WARNING,
                       "[BaseModule::parseCapsNotificationParams] Inavlid optional module %s", errors.c_str());
        }
    }

    // A non-object params leaves both flags at whatever the capability already held.
    if (!params.isObject())
        return;
    // A missing or non-boolean flag leaves its field unchanged. A non-boolean canResumeSession is
    // logged as a warning, whereas canShowMessages is logged only at debug level.
    if (params.isMember(CAPS_CAN_RESUME_SESSIONS)) {
        const Json::Value& flag = params[CAPS_CAN_RESUME_SESSIONS];
        if (flag.isBool()) {
            capability.canResumeSession = flag.asBool();
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule::parseCapsNotificationParams] canResumeSession = %d",
                   capability.canResumeSession ? 1 : 0);
        } else {
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[BaseModule::parseCapsNotificationParams] invalid canResumeSession received canResumeSession.");
        }
    }
    if (params.isMember(CAPS_CAN_SHOW_MESSAGES)) {
        const Json::Value& flag = params[CAPS_CAN_SHOW_MESSAGES];
        if (flag.isBool()) {
            capability.canShowMessages = flag.asBool();
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule::parseCapsNotificationParams] canShowMessages = %d",
                   capability.canShowMessages ? 1 : 0);
        } else {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                   "[BaseModule::parseCapsNotificationParams] invalid canShowMessages received.");
        }
    }
}

// Marks out as an error in every case. It then fills the code only from an unsigned integer "code"
// and the message only from a string "message"; a field that fails its check keeps its prior value
// in out.
void BaseModule::parseErrorReply(const JsonMessage& reply, ReplyMessage& out)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: parseErrorReply]: In function");
    out.error = true;
    const Json::Value error = reply.getError();
    const Json::Value& code = error["code"];
    if (error.isMember("code") && !code.isNull() && code.isUInt())
        out.code = static_cast<ErrorCodes>(code.asUInt());
    else
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: parseErrorReply]: invalid error code received");
    const Json::Value& text = error["message"];
    if (error.isMember("message") && !text.isNull() && text.isString())
        out.message = text.asString();
    else
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: parseErrorReply]: invalid message received");
}

// Converts the protocol's JsonRpcException into a JsonError tagged MODULE_BASE, so callers see one
// error type for a failed send.
void BaseModule::sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id)
{
    try {
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[BaseModule: sendErrorMessage] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_BASE, e.getMessageText(), kFile, "sendErrorMessage", __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: sendErrorMessage]: sending Error Message");
}

// Answers an incoming request with an error, once: the id is cleared after.
void BaseModule::sendIncomingError(JsonRpcID& id, const ErrorCodes& code)
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_BASE, "Reply/error already sent for this request", kFile, "sendError",
                                    __LINE__);
    // The error text is the standard text for the code, with nothing added.
    sendErrorMessage(code, errorCodesToString(code), id);
    // Cleared only after the send returns; if sending throws, the id stays set and the request can
    // still be answered.
    id = JsonRpcID();
}

// The "OK" result of an incoming request; a failed send is thrown as a
// JsonError that names the caller.
void BaseModule::sendOkReply(const std::string& method, const JsonRpcID& id, const char* caller)
{
    // The result is the JSON string "OK". The caller text only labels the log line and the thrown
    // JsonError.
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setMethod(method);
    reply.setRequestId(id);
    reply.setResult(Json::Value("OK"));
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[BaseModule: %s] %s", caller, e.getErrorMessage().c_str());
        throw JsonError(MODULE_BASE, e.getMessageText(), kFile, caller, __LINE__);
    }
}

// Gives the wire name of a built-in module; any value outside the switch gives an empty string.
std::string BaseModule::modulesToString(ProtocolModule module)
{
    switch (module) {
    case MODULE_PROTOCOL:
        return "protocol";
    case MODULE_BASE:
        return "base";
    case MODULE_AUTHENTICATION:
        return "authentication";
    case MODULE_COMPOSITOR:
        return "compositor";
    case MODULE_RESOURCE:
        return "resource";
    case MODULE_POINTER:
        return "pointer";
    case MODULE_MODERATION:
        return "moderation";
    case MODULE_WHITEBOARD:
        return "whiteboard";
    default:
        return "";
    }
}

// Relies on ProtocolModule values 0 to 7 following the order of names, since the index is cast
// straight to the enum; reordering either side maps names to the wrong module. Matching is exact
// and case-sensitive, so "Compositor" yields MODULE_UNKNOWN.
ProtocolModule BaseModule::stringToModule(std::string text)
{
    static const char* const names[] = {"protocol", "base",    "authentication", "compositor",
                                        "resource", "pointer", "moderation",     "whiteboard"};
    // 8 is the length of names and must change with it.
    for (int i = 0; i < 8; ++i) {
        if (text == names[i])
            return static_cast<ProtocolModule>(i);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule::stringToModule]: extended module =%s", text.c_str());
    return MODULE_UNKNOWN;
}

std::string BaseModule::supportedRoleTypesToString(SupportedRoleTypes role)
{
    if (role == ROLE_CLIENT)
        return "client";
    if (role == ROLE_SERVER)
        return "server";
    return "";
}

// Unknown text is logged as an error but still returns ROLE_CLIENT, so callers cannot tell it
// apart from "client".
SupportedRoleTypes BaseModule::stringToSupportedRoleTypes(const std::string& text)
{
    if (text == "client")
        return ROLE_CLIENT;
    if (text == "server")
        return ROLE_SERVER;
    UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule::stringToSupportedRoleTypes]: string =%s", text.c_str());
    return ROLE_CLIENT;
}

// True for any name outside the eight built-in ones, including empty text.
bool BaseModule::isExtensionModule(const std::string& name)
{
    return stringToModule(name) == MODULE_UNKNOWN;
}

void BaseModule::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

// The binary payload is ignored. Replies to this side's requests arrive through handleResponse, so
// other message types are only logged here.
void BaseModule::handleMessage(JsonMessage& message, char*, unsigned)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleMessage]: New Message in BaseModule");
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleMessage]: invalid message type");
}

void BaseModule::handleRequest(const JsonMessage& request)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleRequest]: New Message in BaseModule");
    // Methods other than these two get no reply at all.
    try {
        if (request.getMethod() == SHOWMESSAGE_METHOD)
            handleShowMessageRequest(request);
        else if (request.getMethod() == SETUP_MODULES_METHOD)
            handleSetupModulesRequest(request);
    } catch (const Json::LogicError& e) {
        // A Json::LogicError thrown while reading a malformed request becomes an invalid-parameter
        // error reply. Its text is the standard code text with the jsoncpp message appended
        // directly.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleRequest]: error in request parsing = %s", e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         request.getRequestId());
    }
}

void BaseModule::handleNotification(const JsonMessage& notification)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleNotification]: New Message in BaseModule");
    try {
        if (notification.getMethod() == CAPS_NOTIFICATION) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule::handleNotification] is capsNotification");
            handleCapsNotification(notification);
        } else if (notification.getMethod() == CLOSED_MODULES_NOTIFICATION) {
            handleClosedModulesNotification(notification);
        }
    } catch (const Json::LogicError& e) {
        // Notifications cannot be answered, so a parse failure is only logged.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleNotification]: error in notification parsing = %s",
               e.what());
    }
}

// method is the name of the request this side sent. context is handed unchanged to the matching
// reply handler, and replies to other methods are ignored.
void BaseModule::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleResponse]: Reply received in BaseModule");
    try {
        if (method == SHOWMESSAGE_METHOD)
            handleShowMessageReply(reply, context);
        else if (method == SETUP_MODULES_METHOD)
            handleSetupModulesReply(reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleResponse]: error in response parsing = %s", e.what());
    }
}

} // namespace unifiedprotocol
