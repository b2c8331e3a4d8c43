/*
 * Declares an error that records, besides the failing module, the module it needs; the two
 * constructors differ only by an added details text.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// A module needs another module that is not set up.
class DependentModuleNotConfiguredError : public ModuleError
{
public:
    DependentModuleNotConfiguredError(ProtocolModule module, ProtocolModule dependentModule, const char* file,
                                      const char* function, int line);
    DependentModuleNotConfiguredError(ProtocolModule module, ProtocolModule dependentModule, const std::string& details,
                                      const char* file, const char* function, int line);
    ~DependentModuleNotConfiguredError() override;

    ProtocolModule getDependentModule() const { return m_dependentModule; }

    // Being static, it can be called in a constructor's base initialiser, before any member is
    // set.
    static std::string buildErrorMessage(ProtocolModule module, ProtocolModule dependentModule,
                                         const std::string& details);

private:
    // The module that was needed, as passed to the constructor.
    ProtocolModule m_dependentModule;
};

} // namespace unifiedprotocol
