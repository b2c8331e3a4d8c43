#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// A message of a module could not be built or sent; carries the JSON-RPC
// layer's message unchanged.
class JsonError : public ModuleError
{
public:
    JsonError(ProtocolModule module, const std::string& message, const char* file, const char* function, int line);
    ~JsonError() override;

    static std::string buildErrorMessage(ProtocolModule module, const std::string& message);
};

} // namespace unifiedprotocol
