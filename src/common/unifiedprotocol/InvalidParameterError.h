/*
 * Declares an error that keeps the refused parameter's name and its value as text, next to the
 * module; the second constructor adds a details text.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// A parameter holds a value the module refuses.
class InvalidParameterError : public ModuleError
{
public:
    InvalidParameterError(ProtocolModule module, const std::string& parameterName, const std::string& value,
                          const char* file, const char* function, int line);
    InvalidParameterError(ProtocolModule module, const std::string& parameterName, const std::string& value,
                          const std::string& details, const char* file, const char* function, int line);
    ~InvalidParameterError() override;

    const std::string& getParameterName() const { return m_parameterName; }
    const std::string& getValue() const { return m_value; }

    // Being static, it can be called in a constructor's base initialiser, before the name and
    // value members are set.
    static std::string buildErrorMessage(ProtocolModule module, const std::string& parameterName,
                                         const std::string& value, const std::string& details);

private:
    std::string m_parameterName;
    // The value is held as text whatever its JSON type was.
    std::string m_value;
};

} // namespace unifiedprotocol
