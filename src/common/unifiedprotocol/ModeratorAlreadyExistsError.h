/*
 * Declares the module error for a second moderator; both constructors end in buildErrorMessage,
 * which joins a fixed sentence with optional details in ModuleErrors.cpp.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// A second moderator was asked for.
class ModeratorAlreadyExistsError : public ModuleError
{
public:
    ModeratorAlreadyExistsError(ProtocolModule module, const char* file, const char* function, int line);
    ModeratorAlreadyExistsError(ProtocolModule module, const std::string& details, const char* file,
                                const char* function, int line);
    ~ModeratorAlreadyExistsError() override;

    static std::string buildErrorMessage(ProtocolModule module, const std::string& details);
};

} // namespace unifiedprotocol
