/*
 * Declares an error that names the refused operation alongside the module; the second constructor
 * adds a details text.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// An operation that the module cannot perform in its present state or role.
class InvalidOperationError : public ModuleError
{
public:
    InvalidOperationError(ProtocolModule module, const std::string& operation, const char* file, const char* function,
                          int line);
    InvalidOperationError(ProtocolModule module, const std::string& operation, const std::string& details,
                          const char* file, const char* function, int line);
    ~InvalidOperationError() override;

    const std::string& getOperation() const { return m_operation; }

    // Being static, it can be called in a constructor's base initialiser, where m_operation is not
    // yet set.
    static std::string buildErrorMessage(ProtocolModule module, const std::string& operation,
                                         const std::string& details);

private:
    // The operation text, kept as given and returned by getOperation.
    std::string m_operation;
};

} // namespace unifiedprotocol
