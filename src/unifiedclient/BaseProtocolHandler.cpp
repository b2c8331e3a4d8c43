/*
 * Handles the base module for the sending side. It advertises the optional and extension modules
 * this side supports, answers the peer's capability notice with a setup request, and passes each
 * configured module on to the delegate. The advertised set depends on the negotiated protocol
 * version. The ORVENTO_MODULE_NAME extension is created by the delegate while the peer's
 * capabilities are processed. onConfigureModulesDone fires after a configured list that includes
 * the compositor.
 */
#include "unifiedclient/BaseProtocolHandler.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedprotocol/core/ExtensionModulesSetupParams.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/SetupModulesParam.h"

namespace unifiedprotocol
{

const char* const BaseProtocolHandler::ORVENTO_MODULE_NAME = "orvento";

BaseProtocolHandler::BaseProtocolHandler(Protocol* protocol, Platform* platform, BaseModule* baseModule)
    : _baseModule(baseModule), _protocol(protocol), _platform(platform)
{
    // Undone in the destructor, and dropped when moduleRemovedEvent clears the pointer.
    if (_baseModule)
        _baseModule->setEventListener(this);
}

BaseProtocolHandler::~BaseProtocolHandler()
{
    if (_baseModule)
        _baseModule->setEventListener(nullptr);
}

Capability BaseProtocolHandler::getProtocolCapability() const
{
    // Without a protocol object the version is taken as 1.0.
    const Version version = _protocol ? _protocol->getNegotiatedVersion() : Version(1, 0);
    // True for 1.1 and any later version, written with operator< alone; for example 1.2 gives true
    // and 1.0 gives false.
    const bool v11 = !(version < Version(1, 1));
    Capability capability;
    auto add = [&capability](ProtocolModule kind, std::set<SupportedRoleTypes> roles) {
        OptionalModuleCapability entry;
        entry.module = kind;
        entry.supportedRoleTypes = std::move(roles);
        capability.optionalModules.push_back(entry);
    };
    add(MODULE_COMPOSITOR, {ROLE_CLIENT});
    // Resource is offered in both roles from 1.1 on, and only as client before that.
    add(MODULE_RESOURCE,
        v11 ? std::set<SupportedRoleTypes>{ROLE_CLIENT, ROLE_SERVER} : std::set<SupportedRoleTypes>{ROLE_CLIENT});
    add(MODULE_POINTER, {ROLE_CLIENT});
    // Moderation and whiteboard are advertised only from 1.1 on.
    if (v11) {
        add(MODULE_MODERATION, {ROLE_CLIENT});
        add(MODULE_WHITEBOARD, {ROLE_CLIENT});
    }
    ExtensionModuleCapability orvento;
    orvento.name = ORVENTO_MODULE_NAME;
    orvento.supportedRoleTypes = {ROLE_CLIENT};
    // The extension is offered at the negotiated version only.
    orvento.versions = {version};
    capability.extensionModules.push_back(orvento);
    capability.canShowMessages = false;
    capability.canResumeSession = false;
    return capability;
}

void BaseProtocolHandler::setProtocolCapabilityWithVersion()
{
    if (!_baseModule)
        return;
    try {
        // A module error here is dropped without logging.
        _baseModule->setCapability(getProtocolCapability());
    } catch (const ModuleError&) {
    }
}

// The sender shows no messages.
void BaseProtocolHandler::showMessageRequestEvent(std::shared_ptr<BaseModule::IncomingShowMessage>)
{
}

void BaseProtocolHandler::showMessageReplyEvent(const ReplyMessage& reply, void*)
{
    if (reply.error && _platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [BaseProtocolHandler::%s] Error: (%d) %s", __LINE__,
                       "showMessageReplyEvent", static_cast<int>(reply.code), reply.message.c_str());
}

void BaseProtocolHandler::capsNotificationEvent(const Capability& capability)
{
    SetupModulesParam request;
    // Every optional module the peer lists is requested, whatever its roles.
    for (const auto& module : capability.optionalModules)
        request.optionalModules.insert(module.module);
    if (!capability.extensionModules.empty()) {
        ExtensionModulesSetupParams prepared;
        prepared.name = ORVENTO_MODULE_NAME;
        // Starts at 1.0 and moves to 1.1 when a matching entry lists 1.1. Because prepared is
        // reused across entries, that 1.1 carries into later matching entries.
        prepared.version = Version(1, 0);
        for (const auto& entry : capability.extensionModules) {
            // Only entries with the extension's name that the peer offers in the server role are
            // used.
            if (entry.name != ORVENTO_MODULE_NAME || !entry.supportedRoleTypes.count(ROLE_SERVER))
                continue;
            if (entry.versions.count(Version(1, 1)))
                prepared.version = Version(1, 1);
            // The delegate creates the module for the chosen version; with no delegate the module
            // is null.
            prepared.module = _delegate ? _delegate->onOrventoModuleAvailable(prepared.version) : nullptr;
            if (!prepared.module && _platform)
                _platform->log(Platform::PLATFORM_LOG_ERROR,
                               "(%04d) [BaseProtocolHandler::%s] Orvento module cannot be null!!!!", __LINE__,
                               "capsNotificationEvent");
            // The entry is requested even when its module is null, after the error is logged.
            request.extensionModules.push_back(prepared);
        }
    }
    // Checked only after the delegate was asked, so a module may be created even when no request
    // is sent.
    if (!_baseModule)
        return;
    try {
        _baseModule->setupModules(request, nullptr);
    } catch (const ModuleError& error) {
        if (_platform) {
            _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [BaseProtocolHandler::%s] setup modules Error.",
                           __LINE__, "capsNotificationEvent");
            _platform->log(Platform::PLATFORM_LOG_ERROR, "Module:%d %s", static_cast<int>(error.getModule()),
                           error.what());
        }
    }
}

void BaseProtocolHandler::setupModulesRequestEvent(std::shared_ptr<BaseModule::IncomingSetupModules> request)
{
    // Every setup request from the peer is accepted with a plain reply.
    request->sendReply();
}

void BaseProtocolHandler::setupModulesReplyEvent(const ReplyMessage& reply, void*)
{
    if (reply.error && _platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [BaseProtocolHandler::%s] Error: (%d) %s", __LINE__,
                       "setupModulesReplyEvent", static_cast<int>(reply.code), reply.message.c_str());
}

void BaseProtocolHandler::modulesConfiguredEvent(std::vector<OptionalModulesConfigParam> modules,
                                                 const SupportedRoleTypes& role)
{
    // Tracks the compositor so completion is signalled only for a list that configures it.
    bool compositorSeen = false;
    for (const auto& entry : modules) {
        switch (entry.module) {
        case MODULE_COMPOSITOR:
            compositorSeen = true;
            if (_delegate)
                _delegate->onCompositorModuleAvailable(role);
            break;
        case MODULE_RESOURCE:
            if (_delegate)
                _delegate->onResourceModuleAvailable(role);
            break;
        case MODULE_POINTER:
            if (_delegate)
                _delegate->onPointerModuleAvailable(role);
            break;
        case MODULE_MODERATION:
            if (_delegate)
                _delegate->onModerationModuleAvailable(role);
            break;
        case MODULE_WHITEBOARD:
            if (_delegate)
                _delegate->onWhiteBoardModuleAvailable(role);
            break;
        // Core and unknown modules are not configured here; they are logged and skipped.
        case MODULE_PROTOCOL:
        case MODULE_BASE:
        case MODULE_AUTHENTICATION:
        case MODULE_UNKNOWN:
            if (_platform)
                _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [BaseProtocolHandler::%s] Unhandled module %d",
                               __LINE__, "modulesConfiguredEvent", static_cast<int>(entry.module));
            break;
        default:
            if (_platform)
                _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [BaseProtocolHandler::%s] Unknown module %d",
                               __LINE__, "modulesConfiguredEvent", static_cast<int>(entry.module));
            break;
        }
    }
    // Fires after all per-module callbacks of this list, once for each such event.
    if (compositorSeen && _delegate)
        _delegate->onConfigureModulesDone();
}

void BaseProtocolHandler::modulesClosedEvent(const ClosedModulesParam&, bool)
{
}

void BaseProtocolHandler::moduleRemovedEvent()
{
    // Afterwards capability setting and setup requests are skipped, and the destructor does not
    // unregister.
    _baseModule = nullptr;
}

} // namespace unifiedprotocol
