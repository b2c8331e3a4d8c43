/*
 * Declares the module error raised when a module has no listener; its message is a fixed sentence
 * plus optional details, composed in ModuleErrors.cpp.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// The module has no listener to report to.
class ListenerNotConfiguredError : public ModuleError
{
public:
    ListenerNotConfiguredError(ProtocolModule module, const char* file, const char* function, int line);
    ListenerNotConfiguredError(ProtocolModule module, const std::string& details, const char* file,
                               const char* function, int line);
    ~ListenerNotConfiguredError() override;

    static std::string buildErrorMessage(ProtocolModule module, const std::string& details);
};

} // namespace unifiedprotocol
