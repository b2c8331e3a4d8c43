/*
 * Declares the error raised when a pointer is still attached to a shared source, keeping both
 * identifiers beside the module error data. The constructors and buildErrorMessage take the shared
 * source id before the pointer id, and one constructor also takes details.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// A pointer is still attached to a shared source.
class PointerAttachedtoSourceError : public ModuleError
{
public:
    // The arguments come in the order source, then pointer, while the members are declared pointer
    // first, so the members are initialised in declaration order, not argument order.
    PointerAttachedtoSourceError(ProtocolModule module, const std::string& sharedSourceId, const std::string& pointerId,
                                 const char* file, const char* function, int line);
    PointerAttachedtoSourceError(ProtocolModule module, const std::string& sharedSourceId, const std::string& pointerId,
                                 const std::string& details, const char* file, const char* function, int line);
    ~PointerAttachedtoSourceError() override;

    const std::string& getPointerId() const { return m_pointerId; }
    const std::string& getSharedSourceId() const { return m_sharedSourceId; }

    static std::string buildErrorMessage(ProtocolModule module, const std::string& sharedSourceId,
                                         const std::string& pointerId, const std::string& details);

private:
    // Each getter returns a reference that is valid only while this error lives.
    std::string m_pointerId;
    std::string m_sharedSourceId;
};

} // namespace unifiedprotocol
