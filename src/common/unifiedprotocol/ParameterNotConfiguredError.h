/*
 * Declares the error raised when a mandatory parameter of a protocol module was not given, keeping
 * the parameter's name beside the module error data. Both constructors take the module, the name
 * and the source location, and one of them also takes details; buildErrorMessage is static and
 * builds a message from those same inputs.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// A mandatory parameter was not given.
class ParameterNotConfiguredError : public ModuleError
{
public:
    ParameterNotConfiguredError(ProtocolModule module, const std::string& parameterName, const char* file,
                                const char* function, int line);
    ParameterNotConfiguredError(ProtocolModule module, const std::string& parameterName, const std::string& details,
                                const char* file, const char* function, int line);
    ~ParameterNotConfiguredError() override;

    // The returned reference stays valid only while this error object lives.
    const std::string& getParameterName() const { return m_parameterName; }

    static std::string buildErrorMessage(ProtocolModule module, const std::string& parameterName,
                                         const std::string& details);

private:
    std::string m_parameterName;
};

} // namespace unifiedprotocol
