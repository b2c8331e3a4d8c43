/*
 * Declares the error raised when a binary resource buffer is refused, keeping the buffer pointer
 * and its size beside the module error data.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// A binary resource buffer was refused. The buffer is only referenced.
class ResourceBufferError : public ModuleError
{
public:
    ResourceBufferError(ProtocolModule module, char* buffer, unsigned int size, const char* file, const char* function,
                        int line);
    ResourceBufferError(ProtocolModule module, char* buffer, unsigned int size, const std::string& details,
                        const char* file, const char* function, int line);
    ~ResourceBufferError() override;

    // Returns the stored pointer itself, so it is usable only while the caller's buffer still
    // exists.
    char* getBuffer() const { return m_buffer; }
    unsigned int getSize() const { return m_size; }

    // Takes a const pointer, unlike the constructors, so a message can be built from a read-only
    // buffer.
    static std::string buildErrorMessage(ProtocolModule module, const char* buffer, unsigned int size,
                                         const std::string& details);

private:
    char* m_buffer;
    unsigned int m_size;
};

} // namespace unifiedprotocol
