#pragma once

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/ProtocolModule.h"

namespace unifiedprotocol
{

// A failure that belongs to one module of the protocol.
class ModuleError : public Exception
{
public:
    ModuleError(ProtocolModule module, const std::string& message, const char* file, const char* function, int line);
    ~ModuleError() override;

    ProtocolModule getModule() const { return m_module; }

protected:
    // The fixed wording of a subclass, then ". " and the details when there are any.
    static std::string appendDetails(std::string message, const std::string& details);

private:
    ProtocolModule m_module;
};

} // namespace unifiedprotocol
