/*
 * Declares the handler that listens to the base module's events and reports module availability to
 * a Delegate. It keeps the protocol, platform and base module passed to its constructor, and a
 * delegate that is null until setDelegate is called.
 */
#pragma once

#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/core/Capability.h"
#include "unifiedprotocol/core/SupportedRoleTypes.h"

#include <memory>
#include <vector>

namespace unifiedprotocol
{

class ExtensionModule;
class Platform;
class Protocol;

// Offers the sender's modules, asks the receiver to set up every module it
// offers (and the product module "orvento"), accepts the receiver's set-up
// requests and reports the configured modules to the facade.
class BaseProtocolHandler : public BaseModule::BaseModuleEventListener
{
public:
    // Receives the modules the handler reports. Only the orvento callback returns a value, an
    // ExtensionModule pointer for the given version.
    class Delegate
    {
    public:
        virtual void onCompositorModuleAvailable(const SupportedRoleTypes& role) = 0;
        virtual void onResourceModuleAvailable(const SupportedRoleTypes& role) = 0;
        virtual void onModerationModuleAvailable(const SupportedRoleTypes& role) = 0;
        virtual void onPointerModuleAvailable(const SupportedRoleTypes& role) = 0;
        virtual void onWhiteBoardModuleAvailable(const SupportedRoleTypes& role) = 0;
        virtual ExtensionModule* onOrventoModuleAvailable(Version version) = 0;
        virtual void onConfigureModulesDone() = 0;

    protected:
        // Protected and non-virtual, so a Delegate cannot be deleted through a Delegate pointer;
        // the object must be deleted through its own type.
        ~Delegate() = default;
    };

    static const char* const ORVENTO_MODULE_NAME;

    BaseProtocolHandler(Protocol* protocol, Platform* platform, BaseModule* baseModule);
    ~BaseProtocolHandler() override;

    void showMessageRequestEvent(std::shared_ptr<BaseModule::IncomingShowMessage> request) override;
    void showMessageReplyEvent(const ReplyMessage& reply, void* context) override;
    void capsNotificationEvent(const Capability& capability) override;
    void setupModulesRequestEvent(std::shared_ptr<BaseModule::IncomingSetupModules> request) override;
    void setupModulesReplyEvent(const ReplyMessage& reply, void* context) override;
    void modulesConfiguredEvent(std::vector<OptionalModulesConfigParam> modules,
                                const SupportedRoleTypes& role) override;
    void modulesClosedEvent(const ClosedModulesParam& modules, bool alreadyClosed) override;
    void moduleRemovedEvent() override;

    void setDelegate(Delegate* delegate) { _delegate = delegate; }
    void setProtocolCapabilityWithVersion();
    Capability getProtocolCapability() const;

private:
    // Starts null. setDelegate replaces it without deleting the previous delegate.
    Delegate* _delegate = nullptr;
    BaseModule* _baseModule;
    Protocol* _protocol;
    Platform* _platform;
};

} // namespace unifiedprotocol
