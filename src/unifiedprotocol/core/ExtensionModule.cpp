/*
 * Forwards an extension module's requests and responses unchanged to the Protocol given at
 * construction. For a request, the engine returns the request id.
 */
#include "unifiedprotocol/core/ExtensionModule.h"

#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

JsonRpcID ExtensionModule::sendRequestMessage(JsonMessage& message, Module* module, void* context, char* binary,
                                              unsigned length)
{
    return _protocol->sendRequestMessage(message, module, context, binary, length);
}

void ExtensionModule::sendResponseMessage(JsonMessage& message, char* binary, unsigned length)
{
    _protocol->sendResponseMessage(message, binary, length);
}

} // namespace unifiedprotocol
