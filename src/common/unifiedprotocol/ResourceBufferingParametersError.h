/*
 * Declares the error raised when the sender's and receiver's maximum segment sizes and the maximum
 * allowed resource size do not permit a resource. Each constructor, and buildErrorMessage, takes
 * the three limits in the same order: sender, receiver, allowed size. One constructor also takes
 * details; the getters return the stored limits unchanged.
 */
#pragma once

#include "common/unifiedprotocol/ModuleError.h"

namespace unifiedprotocol
{

// The segment sizes of the two peers and the size limit do not allow a resource.
class ResourceBufferingParametersError : public ModuleError
{
public:
    // The three unsigned values are easy to swap at a call site because they share one type; keep
    // the order sender, receiver, maximum resource size.
    ResourceBufferingParametersError(ProtocolModule module, unsigned int senderMaxSegmentSize,
                                     unsigned int receiverMaxSegmentSize, unsigned int maxAllowedResourceSize,
                                     const char* file, const char* function, int line);
    ResourceBufferingParametersError(ProtocolModule module, unsigned int senderMaxSegmentSize,
                                     unsigned int receiverMaxSegmentSize, unsigned int maxAllowedResourceSize,
                                     const std::string& details, const char* file, const char* function, int line);
    ~ResourceBufferingParametersError() override;

    unsigned int getSenderMaxSegmentSize() const { return m_senderMaxSegmentSize; }
    unsigned int getReceiverMaxSegmentSize() const { return m_receiverMaxSegmentSize; }
    unsigned int getMaxAllowedResourceSize() const { return m_maxAllowedResourceSize; }

    static std::string buildErrorMessage(ProtocolModule module, unsigned int senderMaxSegmentSize,
                                         unsigned int receiverMaxSegmentSize, unsigned int maxAllowedResourceSize,
                                         const std::string& details);

private:
    // Stored in the same order as the constructor arguments, so member initialisation follows
    // argument order.
    unsigned int m_senderMaxSegmentSize;
    unsigned int m_receiverMaxSegmentSize;
    unsigned int m_maxAllowedResourceSize;
};

} // namespace unifiedprotocol
