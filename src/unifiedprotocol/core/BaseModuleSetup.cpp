// Module set-up through the base module ("base.setupModules").
#include "unifiedprotocol/core/BaseModule.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/core/ExtensionModule.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <algorithm>

namespace unifiedprotocol
{

namespace
{

// Source tag passed to every error thrown in this file.
const char* const kFile = "basemodule";

// Linear search that returns the first entry whose key matches, or null. OptionalModuleCapability
// entries compare their module field, and every other entry type compares its name field; if
// constexpr keeps the branch that does not apply from being compiled. The pointer refers into the
// vector and is valid only while that vector is unchanged.
template <typename Entry, typename Key>
const Entry* findFirst(const std::vector<Entry>& entries, const Key& key)
{
    for (const Entry& entry : entries) {
        if constexpr (std::is_same<Entry, OptionalModuleCapability>::value) {
            if (entry.module == key)
                return &entry;
        } else {
            if (entry.name == key)
                return &entry;
        }
    }
    return nullptr;
}

} // namespace

// Sends a request asking the peer to serve the listed modules while this end takes the client
// role. Each module is validated as it is added, so the first invalid one throws and nothing is
// sent.
void BaseModule::setupModules(const SetupModulesParam& param, void* context)
{
    if (param.optionalModules.empty() && param.extensionModules.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[BaseModule: setupModules]: module list is empty");
        throw ParameterNotConfiguredError(MODULE_BASE, "modules", "null", kFile, "setupModules", __LINE__);
    }
    Json::Value params(Json::arrayValue);
    // Optional modules go out with only a name, while extension modules also carry a version
    // string. handleSetupModulesRequest on the receiving end uses that extra field to tell the two
    // kinds apart.
    for (ProtocolModule module : param.optionalModules) {
        validateOptionalModule(module);
        Json::Value entry(Json::objectValue);
        entry[SETUP_MODULES_NAME] = modulesToString(module);
        params.append(entry);
    }
    for (const ExtensionModulesSetupParams& extension : param.extensionModules) {
        validateExtensionModule(extension);
        Json::Value entry(Json::objectValue);
        entry[SETUP_MODULES_NAME] = extension.name;
        entry[SETUP_MODULES_VERSION] = versionToString(extension.version);
        params.append(entry);
    }
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(SETUP_MODULES_METHOD);
    request.setParams(params);
    JsonRpcID id;
    try {
        id = _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[BaseModule: setupModules] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_BASE, e.getMessageText(), kFile, "setupModules", __LINE__);
    }
    // The parameters are stored under the request id only after a successful send.
    // handleSetupModulesReply looks them up by that id to learn which modules to create.
    _pendingSetupModules[id] = param;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: setupModules]: setupModules request sent");
}

// An optional module can be requested only if it is not one of the three core modules, the local
// capability lists it with the client role, no client instance exists yet, and the peer capability
// lists it with the server role. The checks run in that order and the first failure throws.
void BaseModule::validateOptionalModule(ProtocolModule module)
{
    const std::string name = modulesToString(module);
    if (module == MODULE_PROTOCOL || module == MODULE_BASE || module == MODULE_AUTHENTICATION) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: validateOptionalModule]: trying to set core module");
        throw InvalidParameterError(MODULE_BASE, "name", name, kFile, "validateOptionalModule", __LINE__);
    }
    const OptionalModuleCapability* local = findFirst(_localCapability.optionalModules, module);
    if (!local)
        throw InvalidParameterError(MODULE_BASE, name, "module not supported at local end", kFile,
                                    "validateOptionalModule", __LINE__);
    if (!local->supportedRoleTypes.count(ROLE_CLIENT)) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: validateOptionalModule]: <<%s>>Invalid Role at local end",
               name.c_str());
        throw InvalidParameterError(MODULE_BASE, "supportedRoleTypes", "Invalid Role at local end", kFile,
                                    "validateOptionalModule", __LINE__);
    }
    if (_protocol->getOptionalModule(module, ROLE_CLIENT)) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule: validateOptionalModule]: <<%s>> module is already configured", name.c_str());
        throw InvalidOperationError(MODULE_BASE, name, "already configured", kFile, "validateOptionalModule", __LINE__);
    }
    const OptionalModuleCapability* peer = findFirst(_peerCapability.optionalModules, module);
    if (!peer)
        throw InvalidParameterError(MODULE_BASE, name, "module not supported at remote end", kFile,
                                    "validateOptionalModule", __LINE__);
    if (!peer->supportedRoleTypes.count(ROLE_SERVER)) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule: validateOptionalModule]: <<%s>>Invalid Role at remote end", name.c_str());
        throw InvalidParameterError(MODULE_BASE, "supportedRoleTypes", "Invalid Role at remote end", kFile,
                                    "validateOptionalModule", __LINE__);
    }
}

// Extension modules go through the same steps as optional ones, with two additions: a module
// object must be supplied, and the requested version must appear in both the local and the peer
// version sets.
void BaseModule::validateExtensionModule(const ExtensionModulesSetupParams& entry)
{
    const char* name = entry.name.c_str();
    if (!entry.module) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule: validateExtensionModule]: <<%s>> module object is not set", name);
        throw ParameterNotConfiguredError(MODULE_BASE, "moduleObject", "null", kFile, "validateExtensionModule",
                                          __LINE__);
    }
    const ExtensionModuleCapability* local = findFirst(_localCapability.extensionModules, entry.name);
    if (!local)
        throw InvalidParameterError(MODULE_BASE, entry.name, "module not supported at local end", kFile,
                                    "validateExtensionModule", __LINE__);
    if (!local->supportedRoleTypes.count(ROLE_CLIENT)) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule: validateExtensionModule]: <<%s>>Invalid Role at local end", name);
        throw InvalidParameterError(MODULE_BASE, "supportedRoleTypes", "Invalid Role at local end", kFile,
                                    "validateExtensionModule", __LINE__);
    }
    if (!local->versions.count(entry.version)) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: validateExtensionModule]: <<%s>>Invalid version <<%s>>",
               name, versionToString(entry.version).c_str());
        throw InvalidParameterError(MODULE_BASE, "version", "Invalid version", kFile, "validateExtensionModule",
                                    __LINE__);
    }
    if (_protocol->getExtensionModule(entry.name, ROLE_CLIENT)) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule: validateExtensionModule]: <<%s>>module is already configured", name);
        throw InvalidOperationError(MODULE_BASE, entry.name, "already configured", kFile, "validateExtensionModule",
                                    __LINE__);
    }
    const ExtensionModuleCapability* peer = findFirst(_peerCapability.extensionModules, entry.name);
    if (!peer)
        throw InvalidParameterError(MODULE_BASE, entry.name, "module not supported at remote end", kFile,
                                    "validateExtensionModule", __LINE__);
    if (!peer->supportedRoleTypes.count(ROLE_SERVER))
        throw InvalidParameterError(MODULE_BASE, "supportedRoleTypes", "Invalid Role at remote end", kFile,
                                    "validateExtensionModule", __LINE__);
    if (!peer->versions.count(entry.version))
        throw InvalidParameterError(MODULE_BASE, "version", "Invalid version", kFile, "validateExtensionModule",
                                    __LINE__);
}

// On a success reply, the stored request is looked up and its modules are created in the client
// role. Error replies, and any result other than the exact string "OK", create nothing.
void BaseModule::handleSetupModulesReply(const JsonMessage& reply, void* context)
{
    ReplyMessage record;
    const JsonRpcID id = reply.getRequestId();
    if (reply.getMessageType() == JSONRPC_ERROR) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: handleSetupModulesReply]: error reply received");
        parseErrorReply(reply, record);
    } else {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleSetupModulesReply]: In function");
        const Json::Value result = reply.getResult();
        if (result.isString() && result.asString() == "OK") {
            SetupModulesParam param;
            auto pending = _pendingSetupModules.find(id);
            // If no entry matches the id, param stays empty and createModulesAndNotify still runs,
            // so the listener receives a configured event with an empty list.
            if (pending != _pendingSetupModules.end())
                param = pending->second;
            createModulesAndNotify(param, ROLE_CLIENT);
            record.error = false;
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleSetupModulesReply]: result is OK");
        } else {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleSetupModulesReply]: result is not OK");
            record.error = true;
            record.message = "NotOk";
        }
    }
    // The pending entry is erased for every outcome, so each request id is consumed by its first
    // reply.
    _pendingSetupModules.erase(id);
    if (_eventListener) {
        _eventListener->setupModulesReplyEvent(record, context);
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule: handleSetupModulesReply]: setupModules reply notified to application");
    } else {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleSetupModulesReply]: _eventListener not set");
    }
}

// Creates optional modules through the protocol and registers extension objects supplied by the
// caller, both in the given role. Only optional modules that the protocol returns afterwards are
// reported in the event. Extension modules are set up but not listed, and the event fires even
// when the list is empty.
void BaseModule::createModulesAndNotify(const SetupModulesParam& param, SupportedRoleTypes role)
{
    std::vector<OptionalModulesConfigParam> created;
    for (ProtocolModule module : param.optionalModules) {
        _protocol->createOptionalModule(module, role);
        Module* object = _protocol->getOptionalModule(module, role);
        if (object)
            created.push_back(OptionalModulesConfigParam{module, object});
        else
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[BaseModule: createModulesAndNotify]: object of optional module <<%s>> is empty",
                   modulesToString(module).c_str());
    }
    for (const ExtensionModulesSetupParams& extension : param.extensionModules) {
        if (extension.module)
            _protocol->setupExtensionModule(extension.name, extension.module, role);
        else
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[BaseModule: createModulesAndNotify]: object of extended module <<%s>> is empty",
                   extension.name.c_str());
    }
    if (_eventListener)
        _eventListener->modulesConfiguredEvent(created, role);
}

// Parses an incoming setup request into a SetupModulesParam and passes it to the application as an
// IncomingSetupModules. No capability or existing-module checks happen here.
void BaseModule::handleSetupModulesRequest(const JsonMessage& request)
{
    const JsonRpcID id = request.getRequestId();
    const Json::Value params = request.getParams();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleSetupModulesRequest]: new setupModule request Received");
    std::string errors;
    SetupModulesParam param;

    // Records a missing or non-string name in errors and returns false, leaving out untouched.
    auto readName = [&errors](const Json::Value& element, std::string& out) {
        if (!element.isMember(SETUP_MODULES_NAME)) {
            errors += SETUP_MODULES_NAME + " :Parameter is required,";
            return false;
        }
        const Json::Value& name = element[SETUP_MODULES_NAME];
        if (name.isNull() || !name.isString()) {
            errors += SETUP_MODULES_NAME + " :Required type is string,";
            return false;
        }
        out = name.asString();
        return true;
    };

    // A params value that is not an array is reported as an error. An empty array passes and
    // reaches the listener with no modules.
    if (params.isNull() || !params.isArray()) {
        errors += " :Params field should be array type,";
    } else {
        for (const Json::Value& element : params) {
            // An element with a non-null version field is treated as an extension module; anything
            // else is treated as an optional module.
            const bool extension = element.isMember(SETUP_MODULES_VERSION) && !element[SETUP_MODULES_VERSION].isNull();
            std::string name;
            if (extension) {
                ExtensionModulesSetupParams entry;
                if (readName(element, name))
                    entry.name = name;
                const Json::Value& version = element[SETUP_MODULES_VERSION];
                if (!version.isString()) {
                    errors += SETUP_MODULES_VERSION + " :Required type is string,";
                } else {
                    try {
                        entry.version = stringToVersion(version.asString());
                    } catch (const std::exception&) {
                        errors += SETUP_MODULES_VERSION + " :Invalid version,";
                    }
                }
                // The entry is kept even when its name or version was bad. In that case errors is
                // non-empty and the whole request is refused below, so no partial list reaches the
                // application.
                param.extensionModules.push_back(entry);
            } else if (readName(element, name)) {
                // Optional names are collected in a set, so a name listed twice appears once.
                param.optionalModules.insert(stringToModule(name));
            }
        }
    }

    // All problems found across every element are reported in one ERROR_INVALID_PARAMETER reply.
    // For example, one element with a numeric name and another with a non-string version both
    // appear in the same message.
    if (!errors.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleSetupModulesRequest]: Invalid request received : %s",
               errors.c_str());
        sendErrorMessage(ERROR_INVALID_PARAMETER,
                         errorCodesToString(ERROR_INVALID_PARAMETER) +
                             ": parameter is invalid/missing in setupModule Request," + errors,
                         id);
        return;
    }
    // Without a listener a valid request gets no reply.
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleSetupModulesRequest]: _eventListener not set");
        return;
    }
    _eventListener->setupModulesRequestEvent(std::make_shared<IncomingSetupModules>(param, this, id));
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
           "[BaseModule: handleSetupModulesRequest]: new SetupModule request event sent to application");
}

BaseModule::IncomingSetupModules::IncomingSetupModules(const SetupModulesParam& param, BaseModule* baseModule,
                                                       const JsonRpcID& id)
    : _param(param), _baseModule(baseModule), _id(id)
{
}

// A reply without module objects is allowed only when no extension module was requested, because
// each requested extension needs an object supplied by the application. The id is cleared after
// acceptance, so a second call throws.
void BaseModule::IncomingSetupModules::sendReply()
{
    if (_id.isNull())
        throw InvalidOperationError(MODULE_BASE, "Reply/error already sent for this request", kFile, "sendReply",
                                    __LINE__);
    if (!_param.extensionModules.empty())
        throw ParameterNotConfiguredError(MODULE_BASE, "Extension Module setup required", kFile, "sendReply", __LINE__);
    _baseModule->acceptSetupModules(this);
    _id = JsonRpcID();
}

// The counts must match, and each requested extension must be matched by name in modules, with a
// non-null object whose version equals the requested one. For example, a request for A and B
// answered with A and A passes the size check but fails when B is not found.
void BaseModule::IncomingSetupModules::sendReply(std::vector<ExtensionModulesSetupParams> modules)
{
    if (_id.isNull())
        throw InvalidOperationError(MODULE_BASE, "Reply/error already sent for this request", kFile, "sendReply",
                                    __LINE__);
    if (modules.size() != _param.extensionModules.size())
        throw InvalidOperationError(MODULE_BASE, "ExtensionModule",
                                    "no of extenion module is not matched with request modules", kFile, "sendReply",
                                    __LINE__);
    if (_param.extensionModules.empty())
        throw ParameterNotConfiguredError(MODULE_BASE, "Extension Module setup required", kFile, "sendReply", __LINE__);
    // Check everything before touching the request, so a refused call can be retried.
    SetupModulesParam accepted = _param;
    // If modules names the same extension twice, find_if uses only the first match.
    for (ExtensionModulesSetupParams& requested : accepted.extensionModules) {
        auto given = std::find_if(modules.begin(), modules.end(), [&requested](const ExtensionModulesSetupParams& m) {
            return m.name == requested.name;
        });
        if (given == modules.end())
            throw ParameterNotConfiguredError(MODULE_BASE, requested.name, "Extension Module setup required", kFile,
                                              "sendReply", __LINE__);
        if (!given->module)
            throw InvalidParameterError(MODULE_BASE, requested.name, "null", kFile, "sendReply", __LINE__);
        requested.module = given->module;
        if (!(given->module->version == requested.version))
            throw InvalidParameterError(MODULE_BASE, requested.name, "invalid version", kFile, "sendReply", __LINE__);
    }
    // _param is replaced only after every extension has passed, so acceptSetupModules sees the
    // objects the application supplied.
    _param = accepted;
    _baseModule->acceptSetupModules(this);
    _id = JsonRpcID();
}

// Forwards the stored id to the shared error path without clearing it.
void BaseModule::IncomingSetupModules::sendError(const ErrorCodes& code)
{
    _baseModule->sendIncomingError(_id, code);
}

// Without a listener this throws before anything is sent. Otherwise the OK reply goes out first,
// and then the modules are created in the server role and the listener is told.
void BaseModule::acceptSetupModules(IncomingSetupModules* incoming)
{
    if (!_eventListener)
        throw ListenerNotConfiguredError(MODULE_BASE, kFile, "acceptSetupModules", __LINE__);
    if (!incoming)
        return;
    sendOkReply(SETUP_MODULES_METHOD, incoming->getId(), "acceptSetupModules");
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: acceptSetupModules]: setupModules Reply sent");
    createModulesAndNotify(incoming->getParam(), ROLE_SERVER);
}

} // namespace unifiedprotocol
