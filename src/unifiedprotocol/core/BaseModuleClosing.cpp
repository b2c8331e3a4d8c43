// Closing of modules through the base module ("base.closedModulesNotification").
#include "unifiedprotocol/core/BaseModule.h"

#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "basemodule";
}

// Runs the three steps in a fixed order. Validation throws before anything is deleted, so a bad
// list leaves every module in place. The notification goes out only after deletion, so if sending
// fails the listed modules are already gone and the caller sees a JsonError. The boolean returned
// by deleteModules is not checked here.
void BaseModule::closeModules(const ClosedModulesParam& param)
{
    validateCloseModules(param);
    deleteModules(param);
    sendClosedNotification(param);
}

void BaseModule::validateCloseModules(const ClosedModulesParam& param)
{
    // A request that names no module at all is refused, rather than sending an empty notification.
    if (param.optionalModules.empty() && param.extensionModules.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: validateCloseModules]: module list is empty");
        throw ParameterNotConfiguredError(MODULE_BASE, "modules", "null", kFile, "validateCloseModules", __LINE__);
    }
    // Each optional module needs at least one role, and every listed role must match a module
    // instance the protocol currently holds; the first gap throws.
    for (const OptionalModuleClosedParams& entry : param.optionalModules) {
        const std::string name = modulesToString(entry.module);
        if (entry.roles.empty()) {
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: validateCloseModules]: module <<%s>>role is not set",
                   name.c_str());
            throw ParameterNotConfiguredError(MODULE_BASE, "roles", "null", kFile, "validateCloseModules", __LINE__);
        }
        for (SupportedRoleTypes role : entry.roles) {
            if (!_protocol->getOptionalModule(entry.module, role)) {
                UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                       "[BaseModule: validateCloseModules]: optinalmodule <<%s>> with role <<%s>>is not set",
                       name.c_str(), supportedRoleTypesToString(role).c_str());
                throw InvalidParameterError(MODULE_BASE, name, "null", kFile, "validateCloseModules", __LINE__);
            }
        }
    }
    // Extension modules get the same checks, looked up by name instead of by module enum.
    for (const ExtensionModuleClosedParams& entry : param.extensionModules) {
        if (entry.roles.empty()) {
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                   "[BaseModule: validateCloseModules]: extensionModule <<%s>>role is not set", entry.name.c_str());
            throw ParameterNotConfiguredError(MODULE_BASE, "roles", "null", kFile, "validateCloseModules", __LINE__);
        }
        for (SupportedRoleTypes role : entry.roles) {
            if (!_protocol->getExtensionModule(entry.name, role)) {
                UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                       "[BaseModule: validateCloseModules]: extensionModule <<%s>> with role <<%s>>is not set",
                       entry.name.c_str(), supportedRoleTypesToString(role).c_str());
                throw InvalidParameterError(MODULE_BASE, entry.name, "null", kFile, "validateCloseModules", __LINE__);
            }
        }
    }
}

// Removes each listed (module, role) pair that still exists and returns true only if every pair
// was found. For example, a module listed with two roles, where one instance is already gone, has
// the other deleted and returns false. Missing pairs are logged and skipped, never thrown, so this
// also serves incoming notifications that may name modules closed earlier.
bool BaseModule::deleteModules(const ClosedModulesParam& param)
{
    bool all = true;
    for (const OptionalModuleClosedParams& entry : param.optionalModules) {
        for (SupportedRoleTypes role : entry.roles) {
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: deleteModules]: <<%s>> module(optional) deletion",
                   modulesToString(entry.module).c_str());
            if (_protocol->getOptionalModule(entry.module, role)) {
                _protocol->deleteOptionalModule(entry.module, role);
            } else {
                UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: deleteModules]: module already deleted");
                all = false;
            }
        }
    }
    for (const ExtensionModuleClosedParams& entry : param.extensionModules) {
        for (SupportedRoleTypes role : entry.roles) {
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: deleteModules]: <<%s>> module(extension) deletion",
                   entry.name.c_str());
            if (_protocol->getExtensionModule(entry.name, role)) {
                _protocol->removeExtensionModule(entry.name, role);
            } else {
                UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: deleteModules]: module already deleted");
                all = false;
            }
        }
    }
    return all;
}

void BaseModule::sendClosedNotification(const ClosedModulesParam& param)
{
    // Builds an array with one object per module, holding its name and its roles as strings.
    // Optional modules come first, then extension modules.
    Json::Value params(Json::arrayValue);
    // Converts a role set to a JSON array in the set's own iteration order.
    auto roleArray = [](const std::set<SupportedRoleTypes>& roles) {
        Json::Value list(Json::arrayValue);
        for (SupportedRoleTypes role : roles)
            list.append(supportedRoleTypesToString(role));
        return list;
    };
    for (const OptionalModuleClosedParams& entry : param.optionalModules) {
        Json::Value item(Json::objectValue);
        item[CLOSED_MODULES_NAME] = modulesToString(entry.module);
        item[CLOSED_MODULES_ROLES] = roleArray(entry.roles);
        params.append(item);
    }
    for (const ExtensionModuleClosedParams& entry : param.extensionModules) {
        Json::Value item(Json::objectValue);
        item[CLOSED_MODULES_NAME] = entry.name;
        item[CLOSED_MODULES_ROLES] = roleArray(entry.roles);
        params.append(item);
    }
    // Goes out as a notification rather than a request, and a send failure is rethrown as
    // JsonError after logging.
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(CLOSED_MODULES_NOTIFICATION);
    notification.setParams(params);
    try {
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[BaseModule: closeModules] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_BASE, e.getMessageText(), kFile, "sendClosedNotification", __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: closeModules]: closeModules notification sent");
}

// Handles the peer's list of modules it closed. It parses the list, deletes the matching local
// counterparts and tells the application, then echoes the list back when every counterpart was
// found.
void BaseModule::handleClosedModulesNotification(const JsonMessage& notification)
{
    const Json::Value params = notification.getParams();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[BaseModule: handleClosedModulesNotification]: new closed notification notification  Received");
    // A params value that is not an array is dropped with only a log line; nothing is sent back
    // for it.
    if (params.isNull() || !params.isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[BaseModule: handleClosedModulesNotification]: Invalid notification received");
        return;
    }
    ClosedModulesParam collected;
    // Each element is read on its own, so a bad name or role list only affects that element.
    for (const Json::Value& element : params) {
        std::string name;
        std::set<SupportedRoleTypes> roles;
        const Json::Value& nameValue = element[CLOSED_MODULES_NAME];
        if (element.isMember(CLOSED_MODULES_NAME) && !nameValue.isNull() && nameValue.isString())
            name = nameValue.asString();
        else
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                   "[BaseModule: handleClosedModulesNotification]: Invalid/missing name of module recieved.");
        const Json::Value& roleList = element[CLOSED_MODULES_ROLES];
        if (element.isMember(CLOSED_MODULES_ROLES) && !roleList.isNull() && roleList.isArray()) {
            // Non-string roles are skipped one at a time, so a list mixing valid and invalid
            // entries keeps the valid ones; duplicates collapse in the set.
            for (const Json::Value& role : roleList) {
                if (role.isNull() || !role.isString()) {
                    UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                           "[BaseModule: handleClosedModulesNotification]: role parameter is non-string typr");
                    continue;
                }
                // The peer names its own roles: the counterpart here has the other one.
                roles.insert(stringToSupportedRoleTypes(role.asString()) == ROLE_SERVER ? ROLE_CLIENT : ROLE_SERVER);
            }
        } else {
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                   "[BaseModule: handleClosedModulesNotification]: Invalid/missing roles recieved ");
        }
        // Entries with no usable name, or whose role list gave no valid role, are ignored and
        // never reach deleteModules.
        if (name.empty() || roles.empty())
            continue;
        // Names that isExtensionModule accepts go to the extension set with the flipped roles; all
        // others are mapped to a module enum.
        if (isExtensionModule(name)) {
            collected.extensionModules.insert(ExtensionModuleClosedParams{name, roles});
        } else {
            const ProtocolModule module = stringToModule(name);
            // Only enum values ordered after MODULE_AUTHENTICATION count as optional modules. A
            // name mapping to that value or any earlier one is logged and dropped.
            if (module > MODULE_AUTHENTICATION)
                collected.optionalModules.insert(OptionalModuleClosedParams{module, roles});
            else
                UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                       "[BaseModule: handleClosedModulesNotification]: Invalid module name received");
        }
    }
    // all is false when at least one parsed pair had no local instance. It is passed to the
    // listener inverted, as a flag that some modules were already closed.
    const bool all = deleteModules(collected);
    // Without a listener the modules are still deleted, but neither the application event nor the
    // echo happens.
    if (!_eventListener)
        return;
    _eventListener->modulesClosedEvent(collected, !all);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleClosedModulesNotification]: notified to application");
    // Nothing usable to close: answering with an empty list would make two
    // peers echo empty notifications at each other for ever.
    if (all && !(collected.optionalModules.empty() && collected.extensionModules.empty()))
        sendClosedNotification(collected);
}

} // namespace unifiedprotocol
