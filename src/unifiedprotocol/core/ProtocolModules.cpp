// The engine's module registry.
#include "unifiedprotocol/core/Protocol.h"

#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/core/ExtensionModule.h"
#include "unifiedprotocol/core/ModuleFactory.h"
#include "unifiedprotocol/core/ProtocolLog.h"

namespace unifiedprotocol
{

// Only ROLE_CLIENT and ROLE_SERVER have maps. Any other role yields null, which each caller treats
// as nothing to find or change.
std::map<ProtocolModule, Module*>* Protocol::roleModules(SupportedRoleTypes role)
{
    if (role == ROLE_CLIENT)
        return &_clientModules;
    if (role == ROLE_SERVER)
        return &_serverModules;
    return nullptr;
}

std::map<std::string, ExtensionModule*>* Protocol::roleExtensions(SupportedRoleTypes role)
{
    if (role == ROLE_CLIENT)
        return &_clientExtensionModules;
    if (role == ROLE_SERVER)
        return &_serverExtensionModules;
    return nullptr;
}

// Logs and returns null when the kind has no module for that role, so callers must check the
// result.
Module* Protocol::getOptionalModule(ProtocolModule kind, SupportedRoleTypes role)
{
    auto* modules = roleModules(role);
    if (!modules)
        return nullptr;
    auto it = modules->find(kind);
    if (it == modules->end()) {
        if (role == ROLE_CLIENT)
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::getOptionalModule]: client module not configured");
        else
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::getOptionalModule]: server module not configured");
        return nullptr;
    }
    return it->second;
}

void Protocol::createOptionalModule(ProtocolModule kind, SupportedRoleTypes role)
{
    auto* modules = roleModules(role);
    Module* module = ModuleFactory::createModule(kind, role, _negotiatedVersion, _platform, this);
    if (!module) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::createOptionalModule]: module not created");
        return;
    }
    // The module was already built for a role without a map; it is deleted here so nothing leaks.
    if (!modules) {
        delete module;
        return;
    }
    // operator[] inserts an empty slot for a new kind, so replaced is null the first time.
    Module*& slot = (*modules)[kind];
    Module* replaced = slot;
    slot = module;
    // Nobody can reach a replaced module any more; its requests go with it.
    if (replaced && replaced != module) {
        deleteModulesPendingRequest(replaced);
        delete replaced;
    }
}

void Protocol::deleteOptionalModule(const ProtocolModule& kind, const SupportedRoleTypes& role)
{
    auto* modules = roleModules(role);
    if (!modules)
        return;
    auto it = modules->find(kind);
    if (it == modules->end())
        return;
    Module* module = it->second;
    // Erased before deletion, so the module's destructor, and any lookup it makes, no longer finds
    // it in the map.
    modules->erase(it);
    deleteModulesPendingRequest(module);
    delete module;
}

Module* Protocol::getExtensionModule(const std::string& name, SupportedRoleTypes role)
{
    auto* modules = roleExtensions(role);
    if (!modules)
        return nullptr;
    auto it = modules->find(name);
    if (it == modules->end()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::getExtensionModule]: module not configured");
        return nullptr;
    }
    return it->second;
}

void Protocol::setupExtensionModule(const std::string& name, ExtensionModule* module, SupportedRoleTypes role)
{
    auto* modules = roleExtensions(role);
    // An existing entry under the same name is overwritten without being deleted.
    if (modules)
        (*modules)[name] = module;
}

void Protocol::removeExtensionModule(const std::string& name, const SupportedRoleTypes& role)
{
    auto* modules = roleExtensions(role);
    if (!modules)
        return;
    auto it = modules->find(name);
    if (it == modules->end())
        return;
    deleteModulesPendingRequest(it->second);
    // Only the map entry goes; the module object itself stays with whoever registered it.
    modules->erase(it);
}

void Protocol::deleteModulesPendingRequest(const Module* module)
{
    // erase returns the next position, so the loop advances by hand only when nothing was removed.
    for (auto it = _pendingRequests.begin(); it != _pendingRequests.end();) {
        if (it->second.module == module)
            it = _pendingRequests.erase(it);
        else
            ++it;
    }
}

void Protocol::deleteModules()
{
    for (auto* modules : {&_clientModules, &_serverModules}) {
        // Take the map first: a module's destructor may look modules up.
        std::map<ProtocolModule, Module*> taken;
        taken.swap(*modules);
        for (auto& entry : taken) {
            delete entry.second;
            entry.second = nullptr;
        }
    }
    // Extension modules are not owned, so they are only dropped.
    _clientExtensionModules.clear();
    _serverExtensionModules.clear();
    // Each pointer is nulled before its delete, so a destructor that reaches back into the engine
    // finds no dangling authentication or base module.
    AuthenticationModule* authentication = _authenticationModule;
    _authenticationModule = nullptr;
    delete authentication;
    BaseModule* base = _baseModule;
    _baseModule = nullptr;
    delete base;
}

} // namespace unifiedprotocol
